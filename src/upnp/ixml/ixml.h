// The stack's XML DOM. Callers include this header, never a system one, so the
// implementation behind the ixml* names can change without touching them.
#pragma once
#include <upnp/ixml.h>
