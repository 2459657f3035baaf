// Requests from the network against a running stack (a visible media server
// with the controller, on loopback): the input's first byte picks the port,
// the media server's (web server, SOAP actions through the dispatcher,
// SUBSCRIBE and UNSUBSCRIBE) or the controller's (NOTIFY), and the rest is sent
// as it stands. The connection is half-closed and its answer read to the end,
// so each input has been handled before the next one goes.
//
// It listens and announces like the stack does, so it refuses to start outside
// a private network namespace (scripts/fuzz.sh puts it in one).

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"

namespace {

uint16_t gServerPort = 0;
uint16_t gClientPort = 0;

bool OnlyLoopback() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool only = true;
  for (struct if_nameindex* n = names; n->if_index != 0; ++n)
    if (std::strcmp(n->if_name, "lo") != 0) only = false;
  if_freenameindex(names);
  return only;
}

// The stack hands buffers of its own to the address callback.
void PutText(DlnaStringS* s, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(s->pucBuf, text, n);
  s->ulLen = static_cast<unsigned int>(n);
}

int Address(int* category, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS* broadcast) {
  PutText(ip, "127.0.0.1");
  PutText(mac, "a0b1c2d3e4f5");
  PutText(broadcast, "");
  *category = 0;
  return 0;
}

void Exchange(uint16_t port, const std::uint8_t* data, std::size_t size) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buf[16384];
    pollfd p{fd, POLLIN, 0};
    // An answer that never ends is the server's business (its own limits),
    // not a finding here; stop reading after a while.
    while (poll(&p, 1, 5000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!OnlyLoopback()) {
    std::fprintf(stderr, "stack_requests_fuzz: run it in a private network namespace (scripts/fuzz.sh)\n");
    std::exit(1);
  }
  gulUpnpLogLevel = 0;
  gulLogLevel = 0;
  static char dir[] = "/tmp/castora-fuzz-stack.XXXXXX";
  if (mkdtemp(dir) == nullptr) std::exit(1);
  static DlnaStackInitConfig config{1, dir};
  static DlnaStackInitParams params{0, &config};
  DlnaApiRegisterSysCallback(0, reinterpret_cast<void*>(Address));
  if (DlnaApiStackInit(2, &params, 0) != 0) {
    std::fprintf(stderr, "stack_requests_fuzz: the stack did not start\n");
    std::exit(1);
  }
  // libFuzzer ends with exit(): stop the stack first, so its threads are gone
  // before the engine's globals are destroyed.
  std::atexit([] { DlnaApiStackDestroy(); });
  gServerPort = UpnpGetServerPort(DlnaDmsDeviceHandle());
  gClientPort = UpnpGetServerPort(DlnaDmcClientHandle());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Exchange(data[0] % 2 == 0 ? gServerPort : gClientPort, data + 1, size - 1);
  return 0;
}
