// Small helpers for the box-link tests: a blocking TCP peer on loopback, free
// ports, and running the main loop until something happened.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/wait.h"
#include "platform/runtime/RunLoop.h"

namespace testsupport {

// `seconds` guards a hang only.
inline bool runMainUntil(const std::function<bool()>& done, double seconds = 20.0) {
  // Waits through the main run loop, with the seconds cut to whole milliseconds.
  return WaitUntil(platform::RunLoop::main(), done, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// Keeps the main loop running until the time is up. The guard gets one second more so it never
// ends the wait first.
inline void runMainFor(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  runMainUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1);
}

// Returns a listening IPv4 socket bound to ip and port with a backlog of 16, or -1 if bind or
// listen fails. Port 0 lets the system pick the port.
inline int listenSocket(const char* ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns the port the socket was actually bound to, which is how a port-0 bind learns its number.
inline int boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Takes a port the system picked and closes the socket again before returning the number.
inline int freePort() {
  int fd = listenSocket("127.0.0.1", 0);
  int port = boundPort(fd);
  ::close(fd);
  return port;
}

// A TCP peer that accepts on 127.0.0.1 and keeps what each connection sent.
class FakePeer {
 public:
  // Starts listening and the accept thread at once, so port() is ready as soon as the object
  // exists.
  explicit FakePeer(int port = 0) {
    mFd = listenSocket("127.0.0.1", port);
    mPort = boundPort(mFd);
    mThread = std::thread([this] { acceptLoop(); });
  }
  // Order matters here. Closing the listener ends accept, and shutting each connection ends its
  // reader's recv. The accept thread is joined before the readers because it is the one adding
  // them, and the descriptors are closed only after every reader is done.
  ~FakePeer() {
    stopListening();
    std::vector<int> fds;
    {
      std::lock_guard lock(mMutex);
      for (auto& c : mConns) fds.push_back(c.fd);
    }
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    if (mThread.joinable()) mThread.join();
    for (auto& t : mReaders) t.join();
    for (int fd : fds) ::close(fd);
  }
  int port() const { return mPort; }
  // A second call does nothing, since the descriptor is set to -1.
  void stopListening() {
    if (mFd >= 0) {
      ::shutdown(mFd, SHUT_RDWR);
      ::close(mFd);
      mFd = -1;
    }
  }
  size_t connections() {
    std::lock_guard lock(mMutex);
    return mConns.size();
  }
  std::string bytes(size_t i) {
    std::lock_guard lock(mMutex);
    // An index with no connection gives an empty string.
    return i < mConns.size() ? mConns[i].data : std::string();
  }
  bool closed(size_t i) {
    std::lock_guard lock(mMutex);
    return i < mConns.size() && mConns[i].closed;
  }
  // Shuts the connection down without closing the descriptor; its reader then sees the end and
  // marks it closed.
  void closeConnection(size_t i) {
    std::lock_guard lock(mMutex);
    if (i < mConns.size()) ::shutdown(mConns[i].fd, SHUT_RDWR);
  }
  void send(size_t i, const std::string& data) {
    std::lock_guard lock(mMutex);
    // MSG_NOSIGNAL turns a send to a gone peer into an error return instead of SIGPIPE.
    if (i < mConns.size()) (void)::send(mConns[i].fd, data.data(), data.size(), MSG_NOSIGNAL);
  }
  // Answer to send on every new connection once it sent something.
  void setReply(std::string reply) {
    std::lock_guard lock(mMutex);
    mReply = std::move(reply);
  }

 private:
  struct Conn {
    int fd;
    std::string data;
    bool closed = false;
  };
  // Takes the listening descriptor once. Accept fails after stopListening, which ends the loop.
  void acceptLoop() {
    int lfd = mFd;
    while (true) {
      int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      size_t index;
      {
        std::lock_guard lock(mMutex);
        mConns.push_back(Conn{c, std::string(), false});
        index = mConns.size() - 1;
      }
      // There is one reader thread per connection. It keeps the index rather than a reference
      // because mConns may grow and move its elements.
      mReaders.emplace_back([this, c, index] {
        char buf[4096];
        bool replied = false;
        while (true) {
          ssize_t n = ::recv(c, buf, sizeof(buf), 0);
          if (n <= 0) break;
          std::string reply;
          {
            std::lock_guard lock(mMutex);
            mConns[index].data.append(buf, static_cast<size_t>(n));
            // The reply is sent once, after the first chunk arrives; later chunks are only stored.
            if (!replied) reply = mReply;
          }
          // Sent outside the lock so a slow send does not hold up other threads.
          if (!reply.empty()) (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
          replied = true;
        }
        std::lock_guard lock(mMutex);
        // The connection is marked closed on end of stream or on a receive error.
        mConns[index].closed = true;
      });
    }
  }
  int mFd = -1;
  int mPort = 0;
  std::thread mThread;
  std::vector<std::thread> mReaders;
  std::mutex mMutex;
  std::vector<Conn> mConns;
  std::string mReply;
};

// Polls from a plain thread (not the main loop).
inline bool waitFor(const std::function<bool()>& done, double seconds = 20.0) {
  // Plain polling without running the main loop, with the seconds cut to whole milliseconds.
  return WaitUntil(done, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

}  // namespace testsupport
