/*
 * Runs the fake install service as a child Python process joined by two pipes: commands are JSON
 * lines written to its stdin, and every JSON line it prints after its first is kept, in order, as
 * an event. The constructor reads the first line synchronously to learn the port, then hands
 * stdout to a reader thread that appends each parsed line to events_ under lock_ and wakes cv_.
 * Callers mark a position with count() and wait for later events with waitFor(), so an event seen
 * before the mark is never matched again.
 */
#pragma once

// The fake app-install service (app_install_service.py) as a child process:
// commands go to its stdin, its request lines are collected from its stdout.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

class ServiceProcess {
 public:
  ServiceProcess() {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/app_install_service.py"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    // In the child, the pipe ends become stdin and stdout and all four originals are closed, so
    // the write end of the command pipe lives only in the parent and the script sees end-of-file
    // when the parent closes it.
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execv(argv[0], argv.data());
      // `_exit` skips the stdio buffers and exit handlers copied from the parent; status 127 marks
      // a failed exec.
      _exit(127);
    }
    // The parent drops the child's ends so that the reader's `fgets` returns null once the child's
    // stdout closes.
    close(in[0]);
    close(out[1]);
    stdin_ = fdopen(in[1], "w");
    stdout_ = fdopen(out[0], "r");
    char line[256];
    // If no line comes or it does not match "listening %d", port_ stays 0, which the fixtures'
    // `ASSERT_GT(port, 0)` rejects.
    if (stdout_ && fgets(line, sizeof line, stdout_)) std::sscanf(line, "listening %d", &port_);
    // Started after the port line is consumed, so that line never becomes an event.
    reader_ = std::thread([this] { read(); });
  }
  ~ServiceProcess() {
    // Order matters: end-of-file on stdin, then SIGTERM and reaping, and only then joining,
    // because the reader leaves its loop only when the child's output ends.
    if (stdin_) fclose(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (stdout_) fclose(stdout_);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }

  // Sends a command and waits for its acknowledgement.
  void command(const nlohmann::json& c) {
    // The mark is taken before writing, so an acknowledgement left over from an earlier command
    // cannot satisfy this wait.
    std::size_t mark = count();
    std::string line = c.dump() + "\n";
    fwrite(line.data(), 1, line.size(), stdin_);
    fflush(stdin_);
    // The wait's result is not checked: a missing acknowledgement only costs the 60 s guard.
    waitFor([&](const nlohmann::json& e) { return e.value("ev", "") == "ack"; }, mark);
  }
  void state(const std::string& package, const nlohmann::json& replies) {
    command({{"cmd", "state"}, {"package", package}, {"replies", replies}});
  }
  void respond(const std::string& path, int status, const std::string& body, const std::string& mode = "") {
    command({{"cmd", "respond"}, {"path", path}, {"status", status}, {"body", body}, {"mode", mode}});
  }

  std::size_t count() {
    std::lock_guard l(lock_);
    return events_.size();
  }
  // Every request answered so far: the service prints a request before it
  // answers, so the acknowledgement of a round trip comes after its line.
  std::vector<nlohmann::json> requests(const std::string& path = "") {
    command({{"cmd", "sync"}});
    std::lock_guard l(lock_);
    std::vector<nlohmann::json> out;
    for (auto& e : events_)
      if (e.value("ev", "") == "request" && (path.empty() || e.value("path", "") == path)) out.push_back(e);
    return out;
  }
  // Waits (real time) for an event after `since`; null json when none came.
  // The default limit is a hang guard only.
  nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& pred, std::size_t since = 0,
                         double seconds = 60) {
    std::unique_lock l(lock_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
      // Each wake-up rescans from `since`, and `pred` runs with lock_ held, so a predicate must
      // not call back into this object.
      for (std::size_t i = since; i < events_.size(); ++i)
        if (pred(events_[i])) return events_[i];
      // A spurious wake-up just rescans; only reaching the deadline returns null.
      if (cv_.wait_until(l, deadline) == std::cv_status::timeout) return nullptr;
    }
  }
  nlohmann::json waitRequest(const std::string& path, std::size_t since = 0, double seconds = 60) {
    return waitFor([&](const nlohmann::json& e) { return e.value("ev", "") == "request" && e.value("path", "") == path; },
                   since, seconds);
  }

 private:
  void read() {
    char buf[65536];
    while (stdout_ && fgets(buf, sizeof buf, stdout_)) {
      // Parsed without exceptions; lines that are not JSON are dropped and never advance count().
      auto j = nlohmann::json::parse(buf, nullptr, false);
      if (j.is_discarded()) continue;
      std::lock_guard l(lock_);
      events_.push_back(std::move(j));
      cv_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
  FILE* stdin_ = nullptr;
  FILE* stdout_ = nullptr;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
};
