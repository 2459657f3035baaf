// The application's entry point. It grows into the whole application; until the
// stack can start it reports the engine it carries.
#include <cstdio>

#include "upnp/api/upnp_version.h"

int main() {
  std::printf("Castora with UPnP engine %s\n", upnp::EngineVersion());
  return 0;
}
