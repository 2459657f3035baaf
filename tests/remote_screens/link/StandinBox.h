#pragma once

// The run command's stand-in box (box simulator, screen stream and the
// app-install service) in the box namespace, for the window tests: its lines
// come on a pipe, install-service commands go to its standard input. The
// test's target defines CASTORA_STANDIN_BOX (the script).

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/remote_screens/link/BoxNet.h"
#include "tests/support/x_window.h"

namespace boxnet {

// `frames` of a moving test picture (25 a second) as a raw H.264 stream for
// the box's screen, written to `path`; false when ffmpeg failed.
inline bool writeScreenStream(const std::string& path, const std::string& size, int frames) {
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                    ":rate=25 -frames:v " + std::to_string(frames) +
                    " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -f h264 '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

class StandinBox {
 public:
  // The box's screen: `frames` of a moving picture of `size` (looped),
  // written to `stream` first.
  StandinBox(const std::string& stream, const std::string& size, int frames) {
    if (!writeScreenStream(stream, size, frames)) return;
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out_, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<std::string> argv = {"ip", "netns", "exec", boxNamespace(), "/usr/bin/python3",
                                     CASTORA_STANDIN_BOX, "--ip", kBoxIp, "--stream", stream};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) pid_.pid = pid;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out_[1]);
    in_ = in[1];
  }
  ~StandinBox() {
    if (in_ >= 0) close(in_);
    if (out_[0] >= 0) close(out_[0]);
  }
  StandinBox(const StandinBox&) = delete;
  StandinBox& operator=(const StandinBox&) = delete;

  // Waits until it says it is ready to serve.
  bool ready() { return waitFor("\"event\":\"box_ready\"", std::chrono::seconds(120)); }
  // Waits for `want` in what it printed (lines()), from offset `from` on.
  bool waitFor(const std::string& want, std::chrono::seconds limit, std::size_t from = 0) {
    return xwindow::waitFor(out_[0], want, lines_, limit, from);
  }
  // Sends an install-service command and waits for its acknowledgement.
  bool command(const nlohmann::json& c) {
    std::size_t from = lines_.size();
    std::string line = c.dump() + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return waitFor("\"event\":\"box_install_ack\"", std::chrono::seconds(60), from);
  }
  // Waits until the install service took `n` requests of `path` for `package` after `from`.
  bool waitRequests(const std::string& path, const std::string& package, int n, std::chrono::seconds limit,
                    std::size_t from) {
    std::string line = "{\"event\":\"box_install\",\"path\":\"" + path + "\",\"package\":\"" + package + "\"}";
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (count(line, from) < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      waitFor("\n", std::chrono::seconds(1), lines_.size());
    }
    return true;
  }
  int count(const std::string& line, std::size_t from) const {
    int n = 0;
    for (auto at = lines_.find(line, from); at != std::string::npos; at = lines_.find(line, at + 1)) ++n;
    return n;
  }
  const std::string& lines() const { return lines_; }

 private:
  int in_ = -1;
  int out_[2] = {-1, -1};
  xwindow::Reaper pid_{-1, SIGTERM};
  std::string lines_;
};

}  // namespace boxnet
