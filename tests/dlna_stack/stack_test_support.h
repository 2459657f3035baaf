#pragma once

// Shared by the stack tests: a stack start as the application makes it, an
// SSDP listener on loopback, and HTTP through curl.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "../upnp/engine_test_support.h"
#include "dlna/common/dlnastack/dlna_api.h"

namespace stacktest {

// A listening TCP socket on a free loopback port (a peer's event endpoint);
// the port goes to `port`.
inline int ListenOnLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  listen(fd, backlog);
  return fd;
}

// A fresh stack folder per test.
inline std::string TempDir() {
  char templ[] = "/tmp/dlna_stack_XXXXXX";
  // No fallback to a shared folder: the fixtures remove theirs whole.
  char* dir = mkdtemp(templ);
  if (!dir) throw std::runtime_error(std::string("cannot make ") + templ);
  return dir;
}

struct StackStart {
  std::string dir = TempDir();
  DlnaStackInitConfig config{1, nullptr};
  DlnaStackInitParams params{0, &config};
  StackStart() { config.appPath = dir.data(); }
  int Start(int option) {
    DlnaApiRegisterSysCallback(0, reinterpret_cast<void*>(enginetest::LoopbackAddress));
    return DlnaApiStackInit(option, &params, 0);
  }
  ~StackStart() { enginetest::Shell("rm -rf '" + dir + "'"); }
};

// Every SSDP datagram seen on 239.255.255.250:1900 through loopback.
class SsdpListener {
 public:
  SsdpListener() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1900);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ip_mreq m{};
    m.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    m.imr_interface.s_addr = inet_addr("127.0.0.1");
    setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    thread_ = std::thread([this] { Run(); });
  }
  ~SsdpListener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Waits until pred holds for the datagrams seen so far (the limit guards a hang).
  template <typename Pred>
  bool WaitFor(Pred pred, int ms = static_cast<int>(testsupport::kWaitLimit.count())) {
    return testsupport::WaitUntil([&] { return pred(Seen()); }, std::chrono::milliseconds(ms),
                                  std::chrono::milliseconds(20));
  }
  // Waits until every datagram that has arrived so far is in Seen().
  bool Drained(int ms = static_cast<int>(testsupport::kWaitLimit.count())) {
    return testsupport::WaitUntil(
        [&] {
          int queued = 0;
          ioctl(fd_, FIONREAD, &queued);
          return queued == 0 && !taking_;
        },
        std::chrono::milliseconds(ms));
  }

 private:
  void Run() {
    char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      taking_ = true;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.emplace_back(buf, static_cast<size_t>(n));
      }
      taking_ = false;
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> taking_{false};  // between taking a datagram and keeping it
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

// Sends one M-SEARCH for the target from an ephemeral port and collects the
// unicast replies for the given time.
// Sends an M-SEARCH (MX 1), again each second as control points do, and
// collects the replies until `enough` holds for them or `ms` have passed.
inline std::vector<std::string> Search(const std::string& target, int ms,
                                       const std::function<bool(const std::vector<std::string>&)>& enough =
                                           nullptr) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr iface{};
  inet_pton(AF_INET, "127.0.0.1", &iface);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
  std::string msg = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                    "MX: 1\r\nST: " + target + "\r\n\r\n";
  std::vector<std::string> replies;
  auto now = std::chrono::steady_clock::now();
  auto end = now + std::chrono::milliseconds(ms);
  auto resend = now;
  char buf[2048];
  while ((now = std::chrono::steady_clock::now()) < end && !(enough && enough(replies))) {
    if (now >= resend) {
      sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      resend = now + std::chrono::seconds(1);
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) replies.emplace_back(buf, static_cast<size_t>(n));
  }
  close(fd);
  return replies;
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::string HttpGet(const std::string& url) {
  std::string out;
  enginetest::Shell("curl -s --max-time 5 '" + url + "'", &out);
  return out;
}

}  // namespace stacktest
