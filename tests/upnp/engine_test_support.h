#pragma once

// Helpers shared by the engine's network tests: a host address callback for
// loopback, counts of open descriptors and threads, and running peers.

#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../support/wait.h"
#include "upnp/api/dlna_string.h"

namespace enginetest {

struct HostAddress {
  const char* ip = "127.0.0.1";
  const char* mac = "a0:b1:c2:d3:e4:f5";
  const char* broadcast = "";
  int category = 0;
  int result = 0;
};

inline HostAddress& Address() {
  static HostAddress address;
  return address;
}

inline int PutText(DlnaStringS* s, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(s->pucBuf, text, n);
  s->ulLen = static_cast<unsigned int>(n);
  return 0;
}

// The host's slot-0 callback, answering from Address().
inline int LoopbackAddress(int* category, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS* bc) {
  const HostAddress& a = Address();
  PutText(ip, a.ip);
  PutText(mac, a.mac);
  PutText(bc, a.broadcast);
  *category = a.category;
  return a.result;
}

// Moves the test into a network namespace of its own (loopback up, multicast
// routed on it), so engine tests running side by side never share ports. Call
// it before the engine starts: threads and children made later inherit it.
inline bool OwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok && std::system("ip route add 224.0.0.0/4 dev lo 2>/dev/null") == 0;
}

inline int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

inline int OpenFds() { return CountEntries("/proc/self/fd"); }
inline int Threads() { return CountEntries("/proc/self/task"); }

// Threads end just after they signal their pool; give them a moment.
inline int SettledThreads(int expected) {
  int n = Threads();
  testsupport::WaitUntil([&] { return (n = Threads()) == expected; }, std::chrono::seconds(5),
                         std::chrono::milliseconds(10));
  return n;
}

// Runs a command, returns its exit status and appends its output to *out.
inline int Shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    if (out) out->append(buf.data(), n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string TestData(const std::string& rel) {
  return std::string(CASTORA_TEST_DATA) + "/" + rel;
}

}  // namespace enginetest
