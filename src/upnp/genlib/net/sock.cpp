/*
 * Wraps the engine's sockets: setup (SIGPIPE ignored, a 3 s linger, the peer address copied),
 * switching blocking mode, teardown, and time-limited reads and writes. sock_read and sock_write
 * share one path. It polls in slices of SOCK_SLICE_MS so the engine's stop flag is noticed, then
 * does one recv or sends the whole buffer. It then charges the elapsed time to the caller's
 * seconds budget, carrying leftover milliseconds across calls in SocketInfo::spent_ms.
 */
#include "upnp/genlib/net/sock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_log.h"

void sock_ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int get_port(int sockfd, uint16_t* port) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(sockfd, reinterpret_cast<sockaddr*>(&ss), &len) == -1) return -1;
  // For any other address family *port is left unchanged, yet 0 is still returned.
  if (ss.ss_family == AF_INET)
    *port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  else if (ss.ss_family == AF_INET6)
    *port = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

int SetSocketDelayClose(int sock) {
  linger lg{};
  lg.l_onoff = 1;
  lg.l_linger = 3;
  return setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

int sock_init(SocketInfo* info, int sockfd) {
  sock_ignore_sigpipe();
  // Zeroing also clears listen_socket and spent_ms, so a new connection starts with no time
  // already spent.
  std::memset(info, 0, sizeof *info);
  info->socket = sockfd;
  SetSocketDelayClose(sockfd);
  return 0;
}

int sock_init_with_ip(SocketInfo* info, int sockfd, const sockaddr* foreign_sockaddr) {
  int rc = sock_init(info, sockfd);
  if (rc != 0) return rc;
  // Copy only what the address family holds: callers may pass a plain sockaddr_in.
  size_t len = sizeof info->foreign_sockaddr;
  if (foreign_sockaddr->sa_family == AF_INET)
    len = sizeof(sockaddr_in);
  else if (foreign_sockaddr->sa_family == AF_INET6)
    len = sizeof(sockaddr_in6);
  std::memcpy(&info->foreign_sockaddr, foreign_sockaddr, len);
  return 0;
}

namespace {
// Waits for the socket to be ready, at most budget_ms (-1: without limit).
// 0 ready, or an engine code.
int WaitReady(int sock, short events, long budget_ms) {
  pollfd pfd{sock, events, 0};
  // An unlimited budget polls without slicing, so the stop flag is not checked while waiting.
  if (budget_ms < 0) {
    for (;;) {
      int n = poll(&pfd, 1, -1);
      if (n > 0) return 0;
      if (n < 0 && errno != EINTR) return UPNP_E_SOCKET_ERROR;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  for (;;) {
    pfd.revents = 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
    // Rounding up means 0.3 ms left still polls for 1 ms instead of timing out early.
    if (left <= 0) return UPNP_E_TIMEDOUT;
    int n = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, SOCK_SLICE_MS)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return UPNP_E_SOCKET_ERROR;
    }
    // This is checked after every poll, even one that found the socket ready, so a stop wins over
    // readiness.
    if (UpnpSdkPreFinish == 1) return UPNP_E_TIMEDOUT;
    if (n > 0) return 0;
  }
}

int sock_read_write(SocketInfo* info, char* buffer, size_t bufsize, int* timeoutSecs,
                    bool bRead) {
  if (*timeoutSecs < 0) return UPNP_E_TIMEDOUT;
  const bool limited = *timeoutSecs > 0;
  // A carried remainder outside 0..999 ms is treated as stale and dropped.
  if (info->spent_ms < 0 || info->spent_ms >= 1000) info->spent_ms = 0;
  // Example: *timeoutSecs 5 with 400 ms carried gives a budget of 4600 ms.
  long budget_ms = limited ? static_cast<long>(*timeoutSecs) * 1000 - info->spent_ms : -1;
  auto start = std::chrono::steady_clock::now();
  // What the wait used counts even when it fails.
  auto charge = [&] {
    if (!limited) return;
    // Example: 1700 ms elapsed plus 400 carried is 2100, so *timeoutSecs goes from 5 to 3 and
    // spent_ms becomes 100. A budget that reaches 0 becomes -1, so the next call times out at
    // once.
    long spent = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()) +
                 info->spent_ms;
    *timeoutSecs -= static_cast<int>(spent / 1000);
    info->spent_ms = static_cast<int>(spent % 1000);
    if (*timeoutSecs <= 0) {
      *timeoutSecs = -1;
      info->spent_ms = 0;
    }
  };
  int rc = WaitReady(info->socket, bRead ? POLLIN : POLLOUT, budget_ms);
  if (rc != 0) {
    charge();
    return rc;
  }

  long done = 0;
  if (bRead) {
    ssize_t n;
    do {
      n = recv(info->socket, buffer, bufsize, 0);
    } while (n < 0 && errno == EINTR);
    // A failed recv returns before charge(), so its time is not deducted.
    if (n < 0) return UPNP_E_SOCKET_ERROR;
    done = n;
  } else {
    size_t sent = 0;
    // Short sends resume from the sent offset. Readiness was only awaited before the first send,
    // and a zero or failed send gives -1 without charging the time.
    while (sent < bufsize) {
      ssize_t n = send(info->socket, buffer + sent, bufsize - sent, MSG_DONTROUTE | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      sent += static_cast<size_t>(n);
    }
    done = static_cast<long>(sent);
  }
  charge();
  return static_cast<int>(done);
}
}  // namespace

int sock_read(SocketInfo* info, char* buffer, size_t bufsize, int* timeoutSecs) {
  return sock_read_write(info, buffer, bufsize, timeoutSecs, true);
}

int sock_write(SocketInfo* info, const char* buffer, size_t bufsize, int* timeoutSecs) {
  return sock_read_write(info, const_cast<char*>(buffer), bufsize, timeoutSecs, false);
}

int sock_destroy(SocketInfo* info, int ShutdownMethod) {
  int rc = 0;
  if (info->socket != -1) {
    shutdown(info->socket, ShutdownMethod);
    // The socket becomes -1 even when close fails, so a repeated destroy does nothing.
    if (close(info->socket) == -1) {
      UpnpLogError("close socket error, socket=%d", info->socket);
      rc = UPNP_E_SOCKET_ERROR;
    }
    info->socket = -1;
  }
  return rc;
}

int sock_make_blocking(int sock) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags == -1) return -1;
  // Only O_NONBLOCK changes; other status flags are kept.
  return fcntl(sock, F_SETFL, flags & ~O_NONBLOCK) == -1 ? -1 : 0;
}

int sock_make_no_blocking(int sock) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags == -1) return -1;
  return fcntl(sock, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}
