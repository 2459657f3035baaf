// The real window path: uishot shows a button in an SDL2 window on a virtual X
// server, xdotool clicks it, and the button's action line comes back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool onPath(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int devnull = open("/dev/null", O_RDWR);
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd >= 0 ? outFd : devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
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

// Reads lines from fd until one contains `want` or the deadline passes.
bool waitForLine(int fd, const std::string& want, std::string& buffer, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (buffer.find(want) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char chunk[512];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return buffer.find(want) != std::string::npos;
      buffer.append(chunk, n);
    }
  }
  return buffer.find(want) != std::string::npos;
}

int runQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = spawn(argv, env, -1);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
  }
};

}  // namespace

TEST(UiWindow, AClickThroughXReachesTheButtonInTheSdlWindow) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  int display = 100 + getpid() % 500;
  std::string disp = ":" + std::to_string(display);
  pid_t xvfb = spawn({"Xvfb", disp, "-screen", "0", "400x700x24", "-nolisten", "tcp"}, {}, -1);
  ASSERT_GT(xvfb, 0);
  Reaper xReaper{xvfb};
  std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(socket)) << "the virtual X server did not start";

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::vector<std::string> env = {"DISPLAY=" + disp, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"};
  pid_t shot = spawn({std::string(CASTORA_BINARY_DIR) + "/tools/uishot/uishot", "Button", "--window"}, env, out[1]);
  close(out[1]);
  ASSERT_GT(shot, 0);
  Reaper shotReaper{shot};
  std::string lines;
  ASSERT_TRUE(waitForLine(out[0], "\"event\":\"window\"", lines, std::chrono::seconds(30))) << lines;

  // The button is at (60, 300) 200 x 60 points; the window shows points 1:1 at (0, 0).
  std::vector<std::string> xenv = {"DISPLAY=" + disp};
  bool tapped = false;
  for (int attempt = 0; attempt < 5 && !tapped; ++attempt) {
    runQuiet({"xdotool", "mousemove", "--sync", "160", "330", "click", "1"}, xenv);
    tapped = waitForLine(out[0], "\"event\":\"tap\"", lines, std::chrono::seconds(3));
  }
  EXPECT_TRUE(tapped) << lines;
  EXPECT_NE(lines.find("\"count\":1"), std::string::npos) << lines;
  close(out[0]);
}
