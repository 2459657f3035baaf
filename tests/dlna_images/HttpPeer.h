/*
 * Runs the peers/http_peer.py script under python3 as a child process on loopback and learns its
 * port from the first line the script prints to standard output. While the peer runs, the tests
 * see what it did only through its access log: log(), lines() and maxActive() read the file afresh
 * on each call, and waitLines polls them. release() creates an empty file named release-<gate>
 * beside the log, which lets the requests held with that gate answer. The destructor sends SIGTERM
 * and reaps the child, so the peer ends with the fixture.
 */
#pragma once

// Starts tests/dlna_images/peers/http_peer.py on loopback and reads its access
// log. The peer dies with the fixture.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"

namespace testpeer {

class HttpPeer {
 public:
  explicit HttpPeer(const std::filesystem::path& dir, const std::string& lyricsDir = {})
      : log_(dir / "access.log") {
    std::filesystem::create_directories(dir);
    int fds[2];
    // The pipe carries the child's standard output to the parent, and is used only to read the
    // port line.
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::string script = std::string(CASTORA_TEST_DATA) + "/peers/http_peer.py";
    pid_ = fork();
    // In the child, standard output becomes the pipe's write end before the exec, so the port line
    // the script prints reaches the parent.
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<const char*> argv{"/usr/bin/python3", script.c_str(), log_.c_str()};
      if (!lyricsDir.empty()) argv.push_back(lyricsDir.c_str());
      argv.push_back(nullptr);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      // Reached only when execv fails; _exit leaves the process without running the parent's
      // destructors in this copy.
      _exit(127);
    }
    // The parent closes its write end so the read below ends at end of file if the child dies
    // before printing; the port is then 0 and the constructor throws.
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("http peer did not start");
  }
  ~HttpPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Copies are deleted so that exactly one object kills and reaps the child.
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Lines starting with `prefix`.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : log())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Most connections the peer held at once.
  int maxActive() const {
    int best = 0;
    for (auto& l : lines("START ")) {
      auto p = l.rfind("active=");
      // Seven is the length of "active="; for example "START /img/a active=3" counts as 3, and the
      // largest count over all START lines is kept.
      if (p != std::string::npos) best = std::max(best, std::atoi(l.c_str() + p + 7));
    }
    return best;
  }
  // Lets the requests held with "?hold=`gate`" answer.
  void release(const std::string& gate) const {
    std::ofstream(log_.parent_path() / ("release-" + gate));
  }
  // Waits until `n` lines start with `prefix` (`timeout` guards a hang).
  bool waitLines(const std::string& prefix, std::size_t n,
                 std::chrono::milliseconds timeout = testsupport::kWaitLimit) const {
    return testsupport::WaitUntil([&] { return lines(prefix).size() >= n; }, timeout);
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testpeer
