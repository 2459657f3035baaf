// castora in its window on a virtual X server, driven with xdotool as a
// person would: open settings, switch sharing off, go back. The settings
// file and the stack's sharing follow, and SIGTERM ends the run cleanly.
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

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

extern char** environ;

namespace {

bool onPath(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd, int errFd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int devnull = open("/dev/null", O_RDWR);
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

// Reads lines from fd until the text holds `want` or the deadline passes.
bool waitFor(int fd, const std::string& want, std::string& text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char chunk[1024];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, n);
    }
  }
  return text.find(want) != std::string::npos;
}

void click(const std::string& display, int x, int y) {
  pid_t pid = spawn({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
                    {"DISPLAY=" + display}, -1);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST(CastoraWindow, SettingsSwitchTurnsSharingOffInTheFileAndTheStack) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  auto dir = std::filesystem::temp_directory_path() / ("castora-window-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto prefs = dir / "home" / "Library" / "Preferences" / "castora.plist";
  std::filesystem::create_directories(prefs.parent_path());
  // A second start: no help guide, and sharing on.
  platform::writePropertyListFile(prefs, platform::Value(platform::Dictionary{{"FirstSetup", "no"}, {"ShareStatus", true}}));

  int display = 100 + (getpid() + 250) % 500;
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
  // The window host announces the window on the log's stream: read both.
  std::vector<std::string> env = {"DISPLAY=" + disp, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0",
                                  "LANGUAGE=en"};
  pid_t app = spawn({std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", "--window", "--home",
                     (dir / "home").string(), "--library", (dir / "library").string(), "--ip", "127.0.0.1", "--mac",
                     "02:00:00:00:00:09", "--store-base", "http://127.0.0.1:1"},
                    env, out[1], out[1]);
  close(out[1]);
  ASSERT_GT(app, 0);
  Reaper appReaper{app};
  std::string lines;
  ASSERT_TRUE(waitFor(out[0], "\"event\":\"window\"", lines, std::chrono::seconds(180))) << lines;
  ASSERT_TRUE(waitFor(out[0], "\"event\":\"sharing\",\"on\":true", lines, std::chrono::seconds(60))) << lines;

  // The settings button at the foot of the menu; the panel slides open over it.
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    click(disp, 212, 526);
    opened = waitFor(out[0], "\"screen\":\"ZVSettingViewController\"", lines, std::chrono::seconds(5));
  }
  ASSERT_TRUE(opened) << lines;
  // The sharing switch, second row of the settings.
  click(disp, 264, 146);
  ASSERT_TRUE(waitFor(out[0], "\"event\":\"sharing\",\"on\":false", lines, std::chrono::seconds(10))) << lines;
  // Back to the menu with the bar's menu button.
  click(disp, 26, 42);
  ASSERT_TRUE(waitFor(out[0], "\"open\":false", lines, std::chrono::seconds(10))) << lines;

  platform::UserDefaults written(prefs);
  EXPECT_EQ(written.object("ShareStatus"), platform::Value(false));

  // SIGTERM takes the termination path: the stack is stopped and the run ends.
  kill(app, SIGTERM);
  EXPECT_TRUE(waitFor(out[0], "\"event\":\"exit\"", lines, std::chrono::seconds(30))) << lines;
  int status = 0;
  waitpid(app, &status, 0);
  appReaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(out[0]);
  std::filesystem::remove_all(dir);
}
