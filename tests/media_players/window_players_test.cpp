// castora in its window on a virtual X server beside rygel's renderer, in the
// test's own network namespace, driven with xdotool as a person would: open
// the media home from the menu, press the first phone photo and drag it up.
// The image viewer comes on top and rygel fetches the photo's JPEG copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../dlna_dmc/dmc_test_support.h"
#include "platform/foundation/PropertyList.h"

namespace {

bool onPath(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int devnull = open("/dev/null", O_RDWR);
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd >= 0 ? outFd : devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, outFd >= 0 ? outFd : devnull, 2);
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

// Reads from fd until the text holds `want` or the deadline passes.
bool waitFor(int fd, const std::string& want, std::string& text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }
  return text.find(want) != std::string::npos;
}

void xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, {"DISPLAY=" + display}, -1);
  if (pid > 0) waitpid(pid, nullptr, 0);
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

TEST(PlayersWindow, DraggingAPhotoUpOpensTheViewerAndTheRendererFetchesTheJpeg) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  ASSERT_TRUE(enginetest::OwnNetwork());
  std::string dir = dmctest::TempDir("players_window");
  auto prefs = std::filesystem::path(dir) / "home" / "Library" / "Preferences" / "castora.plist";
  std::filesystem::create_directories(prefs.parent_path());
  // A second start: no help guide, no first-use tip over the photos.
  platform::writePropertyListFile(
      prefs, platform::Value(platform::Dictionary{{"FirstSetup", "no"}, {"FirstSeePicture", "no"}}));

  // rygel's player says which URL it opens and what it reads.
  std::filesystem::create_directories(dir + "/rygel/cfg");
  {
    std::ofstream conf(dir + "/rygel/cfg/rygel.conf");
    conf << "[general]\ninterface=lo\nport=0\nupnp-enabled=true\nenable-transcoding=false\n\n"
            "[Playbin]\nenabled=true\ntitle=Castora Window Renderer\n"
            "audio-sink=fakesink sync=true\nvideo-sink=fakesink sync=true\n\n[MediaExport]\nenabled=false\n\n"
            "[External]\nenabled=false\n\n[MPRIS]\nenabled=false\n\n[Tracker]\nenabled=false\n\n"
            "[Tracker3]\nenabled=false\n\n[LMS]\nenabled=false\n";
  }
  dmctest::Peer rygel;
  std::string r = dir + "/rygel";
  ASSERT_TRUE(rygel.Start({"rygel"},
                          {"HOME=" + r, "XDG_CACHE_HOME=" + r + "/cache", "XDG_CONFIG_HOME=" + r + "/cfg",
                           "XDG_DATA_HOME=" + r + "/data", "GST_REGISTRY=" + r + "/gst-registry.bin",
                           "GST_DEBUG=souphttpsrc:5", "GST_DEBUG_NO_COLOR=1"},
                          r + "/rygel.log"));

  int display = 100 + (getpid() + 377) % 500;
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
  std::vector<std::string> env = {"DISPLAY=" + disp, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0",
                                  "LANGUAGE=en"};
  pid_t app = spawn({std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", "--window", "--home", dir + "/home",
                     "--library", dir + "/library", "--ip", "127.0.0.1", "--mac", "02:00:00:00:00:0a",
                     "--store-base", "http://127.0.0.1:1", "--audio-out", "null"},
                    env, out[1]);
  close(out[1]);
  ASSERT_GT(app, 0);
  Reaper appReaper{app};
  std::string lines;
  ASSERT_TRUE(waitFor(out[0], "\"event\":\"window\"", lines, std::chrono::seconds(180))) << lines;
  ASSERT_TRUE(waitFor(out[0], "Castora Window Renderer", lines, std::chrono::seconds(60))) << lines;

  // The media sharing item, first in the menu.
  bool home = false;
  for (int attempt = 0; attempt < 5 && !home; ++attempt) {
    xdotool(disp, {"mousemove", "--sync", "125", "130", "click", "1"});
    home = waitFor(out[0], "\"screen\":\"MainMediaViewController\"", lines, std::chrono::seconds(5));
  }
  ASSERT_TRUE(home) << lines;

  // The first phone photo, held past the long press and moved up; tried again
  // while the phone's photos are still being found.
  bool viewer = false;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!viewer && std::chrono::steady_clock::now() < deadline) {
    xdotool(disp, {"mousemove", "--sync", "41", "161", "mousedown", "1", "sleep", "0.8", "mousemove", "--sync", "41",
                   "151", "mousemove", "--sync", "41", "125", "mouseup", "1"});
    viewer = waitFor(out[0], "\"screen\":\"ImageMediaPlayViewController\"", lines, std::chrono::seconds(5));
  }
  ASSERT_TRUE(viewer) << lines;
  EXPECT_TRUE(waitFor(out[0], "\"name\":\"remoteImagePlayErrorNotification\",\"value\":0", lines,
                      std::chrono::seconds(60)))
      << lines;

  // rygel opened the photo's JPEG copy on the phone's server and read it.
  std::string log;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto fetched = [&] {
    log = dmctest::ReadFile(r + "/rygel.log");
    auto at = log.find(".JPG\")");  // the phone's server hands the copy out under its own path
    return at != std::string::npos && log.find("bytes from http input", at) != std::string::npos;
  };
  while (!fetched() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(fetched()) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);

  kill(app, SIGTERM);
  EXPECT_TRUE(waitFor(out[0], "\"event\":\"exit\"", lines, std::chrono::seconds(30))) << lines;
  waitpid(app, nullptr, 0);
  appReaper.pid = -1;
  close(out[0]);
  rygel.Stop();
  enginetest::Shell("rm -rf '" + dir + "'");
}
