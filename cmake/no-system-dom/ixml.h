// Reached only by an include of a system XML DOM header. The stack's DOM is
// its own: include "upnp/ixml/ixml.h".
#error "system XML DOM header included; use \"upnp/ixml/ixml.h\""
