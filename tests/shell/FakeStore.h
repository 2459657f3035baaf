/*
 * Serves HTTP on a loopback port chosen by the system, from one background thread that handles one
 * connection at a time. For each connection it reads up to the blank line, takes the path between
 * the request line's first two spaces, records it, and writes that path's configured reply or a
 * 404 with an empty body before closing. Tests set replies with answer() and read paths() under
 * the same mutex the server thread uses.
 */
#pragma once

// A store lookup endpoint on loopback: answers each path with its configured
// reply and records the paths asked, in order.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeStore {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  // The zeroed address leaves port 0, so bind takes a free port and getsockname reads the chosen
  // one back.
  FakeStore() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first, and shutdown makes the blocked accept fail, so serve returns and join can
  // finish.
  ~FakeStore() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(const std::string& path, Reply r) {
    std::lock_guard<std::mutex> g(m_);
    replies_[path] = std::move(r);
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> g(m_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[2048];
      // Only the headers are read; any request body is ignored.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, n);
      }
      auto sp1 = request.find(' ');
      auto sp2 = request.find(' ', sp1 + 1);
      // "GET /a?b HTTP/1.1" gives "/a?b"; a request with no space gives "".
      std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      Reply r{404, ""};
      {
        std::lock_guard<std::mutex> g(m_);
        paths_.push_back(path);
        if (auto it = replies_.find(path); it != replies_.end()) r = it->second;
      }
      // Content-Length comes from the body and the connection is closed afterwards, so the client
      // reads exactly one reply.
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: text/javascript\r\n"
                         "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
      std::string all = head + r.body;
      std::size_t off = 0;
      // write may take only part of the buffer, so the loop resumes from off until all bytes are
      // out or writing fails.
      while (off < all.size()) {
        ssize_t n = write(c, all.data() + off, all.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex m_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> paths_;
};
