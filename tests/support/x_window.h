#pragma once

// What the window tests share: a virtual X server of their own, programs
// started with their output on a pipe, waits for a line with a deadline, and
// xdotool as the person at the mouse.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace xwindow {

// Xvfb and xdotool are there (scripts/install-deps.sh installs them).
inline bool toolsPresent() {
  return std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") == 0;
}

// Starts argv with `env` before the inherited environment; standard output
// and error go to `outFd` and `errFd` (/dev/null for -1). -1 on failure.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
                   int errFd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd >= 0 ? outFd : devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, errFd >= 0 ? errFd : devnull, 2);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> all = env;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  for (auto& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(devnull);
  return pid;
}

// Reads from fd into `text` until it holds `want` at or after `from`, the
// stream ends or the deadline passes.
inline bool waitFor(int fd, const std::string& want, std::string& text, std::chrono::seconds limit,
                    std::size_t from = 0) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find(want, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }
  return text.find(want, from) != std::string::npos;
}

// Runs xdotool with `args` on `display` and waits for it.
inline void xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, {"DISPLAY=" + display}, -1);
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// Where the pointer is, or (-1, -1).
inline std::pair<int, int> pointer(const std::string& display) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
  pid_t pid = spawn({"xdotool", "getmouselocation"}, {"DISPLAY=" + display}, fds[1]);
  close(fds[1]);
  std::string text;
  waitFor(fds[0], "\n", text, std::chrono::seconds(60));
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  int x = -1, y = -1;
  if (std::sscanf(text.c_str(), "x:%d y:%d", &x, &y) != 2) return {-1, -1};
  return {x, y};
}

// Moves the pointer to (x, y), waiting until it is there. A move with --sync
// waits for the pointer to leave where it stands: to the point it already
// stood on, xdotool waited 15 s for a move that never came.
inline void moveTo(const std::string& display, int x, int y) {
  if (pointer(display) != std::make_pair(x, y))
    xdotool(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

inline void click(const std::string& display, int x, int y) {
  moveTo(display, x, y);
  xdotool(display, {"click", "1"});
}

// Ends a started program when the test leaves (pid -1: nothing to end).
struct Reaper {
  pid_t pid;
  int signal = SIGKILL;
  ~Reaper() {
    if (pid > 0) {
      kill(pid, signal);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A virtual X server (400 x 700) of the test's own. The server takes the
// first display number free in this network namespace and reports it on a
// pipe once it accepts connections, so window tests can run side by side.
// `salt` no longer matters; it stays for the callers that pass one.
class Display {
 public:
  explicit Display(int salt = 0) {
    (void)salt;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    // The inherited end must not be 0-2 (those get /dev/null) nor collide.
    int childFd = report[1] == 3 ? 4 : 3;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&fa, devnull, fd);
    posix_spawn_file_actions_adddup2(&fa, report[1], childFd);
    // -noreset: by default the server resets when its last client leaves, and a
    // client connecting during that reset is never answered (a second app
    // started after the first one quit would hang in XOpenDisplay).
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(childFd), "-screen", "0", "400x700x24",
                                  "-nolisten", "tcp", "-noreset"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(devnull);
    close(report[1]);
    server_.pid = pid;
    // The number arrives as one line; the pipe ends early if the server gave
    // up. The limit is a hang guard: a loaded machine starts it in seconds.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pid > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{report[0], POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char chunk[32];
        ssize_t n = read(report[0], chunk, sizeof chunk);
        if (n <= 0) break;
        number.append(chunk, static_cast<std::size_t>(n));
      }
    }
    close(report[0]);
    std::size_t end = number.find('\n');
    if (pid > 0 && end != std::string::npos && end > 0 &&
        number.find_first_not_of("0123456789") == end) {
      name_ = ":" + number.substr(0, end);
      started_ = true;
    }
  }
  bool started() const { return started_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Reaper server_{-1, SIGTERM};  // SIGTERM: the server removes its socket
  bool started_ = false;
};

// castora in its window on `display`, with its home and library under `dir`,
// the phone's address 127.0.0.1 with `mac` and no store to reach; `extra`
// arguments follow. It speaks English unless `env` says otherwise (for
// example "LANGUAGE=zh_CN"). Its event lines and its log come on one pipe.
class Castora {
 public:
  Castora(const std::string& binary, const Display& display, const std::filesystem::path& dir, const std::string& mac,
          const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
    if (pipe(out_) != 0) return;
    std::vector<std::string> argv = {binary, "--window", "--home", (dir / "home").string(), "--library",
                                     (dir / "library").string(), "--ip", "127.0.0.1", "--mac", mac,
                                     "--store-base", "http://127.0.0.1:1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The first of two settings of one name is the one read.
    std::vector<std::string> all = env;
    for (const char* e : {"SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0", "LANGUAGE=en"}) all.push_back(e);
    all.insert(all.begin(), "DISPLAY=" + display.name());
    app_.pid = spawn(argv, all, out_[1], out_[1]);
    close(out_[1]);
  }
  ~Castora() {
    if (out_[0] >= 0) close(out_[0]);
  }
  bool started() const { return app_.pid > 0; }
  // Waits for `want` in what it printed so far (lines()), from offset `from` on.
  bool waitFor(const std::string& want, std::chrono::seconds limit, std::size_t from = 0) {
    return xwindow::waitFor(out_[0], want, lines_, limit, from);
  }
  const std::string& lines() const { return lines_; }
  // Where each of its threads is, for a castora that stopped answering: the
  // debugger's stacks when the machine has one, else each thread's state.
  std::string stacks() const {
    if (app_.pid <= 0) return {};
    std::string pid = std::to_string(app_.pid), out;
    std::string cmd = "command -v gdb >/dev/null && gdb -batch -p " + pid +
                      " -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)' || "
                      "for t in /proc/" + pid + "/task/*; do echo \"$t $(cut -d' ' -f3 $t/stat) $(cat $t/wchan)\"; done";
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
      pclose(f);
    }
    return out;
  }
  // SIGTERM: true once it printed its exit line; `status` is its wait status.
  bool terminate(std::chrono::seconds limit, int* status) {
    kill(app_.pid, SIGTERM);
    bool said = waitFor("\"event\":\"exit\"", limit);
    waitpid(app_.pid, status, 0);
    app_.pid = -1;
    return said;
  }

 private:
  int out_[2] = {-1, -1};
  Reaper app_{-1};
  std::string lines_;
};

// The whole virtual screen as 8-bit RGB, rows top first (imagemagick's
// import); empty when it could not be taken. With `png` set, the same
// picture is also kept there for a person to look at.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  const unsigned char* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
  // Pixels of the rectangle whose channels differ from the first one's by more than `tolerance`.
  long differing(int x0, int y0, int w, int h, int tolerance = 24) const {
    long n = 0;
    const unsigned char* first = at(x0, y0);
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        for (int c = 0; c < 3; ++c)
          if (std::abs(at(x, y)[c] - first[c]) > tolerance) {
            ++n;
            break;
          }
    return n;
  }
  // Pixels of the rectangle that differ from the same pixel of `other`.
  long changedFrom(const Shot& other, int x0, int y0, int w, int h, int tolerance = 24) const {
    long n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        for (int c = 0; c < 3; ++c)
          if (std::abs(at(x, y)[c] - other.at(x, y)[c]) > tolerance) {
            ++n;
            break;
          }
    return n;
  }
  // Mean of all channels over the rectangle, 0 (black) to 255.
  double brightness(int x0, int y0, int w, int h) const {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) sum += at(x, y)[0] + at(x, y)[1] + at(x, y)[2];
    return sum / (3.0 * w * h);
  }
};

inline Shot screenshot(const Display& display, const std::filesystem::path& dir, const std::string& png = {}) {
  Shot shot;
  std::filesystem::path raw = dir / "shot.rgb";
  std::vector<std::string> argv{"import", "-window", "root", "-depth", "8", "rgb:" + raw.string()};
  pid_t pid = spawn(argv, {"DISPLAY=" + display.name()}, -1);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return shot;
  std::error_code ec;
  auto size = std::filesystem::file_size(raw, ec);
  // The display is 400 x 700.
  if (ec || size != 400u * 700u * 3u) return shot;
  shot.width = 400;
  shot.height = 700;
  shot.rgb.resize(size);
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    if (std::fread(shot.rgb.data(), 1, size, f) != size) shot.rgb.clear();
    std::fclose(f);
  }
  std::filesystem::remove(raw, ec);
  if (shot.rgb.empty()) shot.width = shot.height = 0;
  if (!png.empty() && shot.width > 0) {
    pid = spawn({"import", "-window", "root", (dir / png).string()}, {"DISPLAY=" + display.name()}, -1);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  return shot;
}

}  // namespace xwindow
