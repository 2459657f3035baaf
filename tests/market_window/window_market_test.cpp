// castora in its window on a virtual X server with the run command's stand-in
// box (box simulator and app-install service) in a box namespace: the market,
// opened from the menu with xdotool, installs a store on the box with its
// progress ring over the icon; a second install is left with the market's
// back button while the row still polls, and the failure the box then reports
// shows no toast over the main menu.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/PropertyList.h"
#include "tests/remote_screens/link/BoxNet.h"
#include "tests/support/x_window.h"

using namespace xwindow;
using nlohmann::json;

namespace {

// The stand-in box in the box namespace: its lines on a pipe, the install
// service's commands on its standard input.
class StandinBox {
 public:
  explicit StandinBox(const std::string& stream) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out_, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"ip", "netns", "exec", boxnet::boxNamespace(), "/usr/bin/python3",
                                     CASTORA_STANDIN_BOX, "--ip", boxnet::kBoxIp, "--stream", stream};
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
  bool waitFor(const std::string& want, std::chrono::seconds limit, std::size_t from = 0) {
    return xwindow::waitFor(out_[0], want, lines_, limit, from);
  }
  // Sends an install-service command and waits for its acknowledgement.
  bool command(const json& c) {
    std::size_t from = lines_.size();
    std::string line = c.dump() + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return waitFor("\"event\":\"box_install_ack\"", std::chrono::seconds(20), from);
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
  Reaper pid_{-1, SIGTERM};
  std::string lines_;
};

json downloading(int percent) {
  return {{"installStatus", "installing"}, {"actionStatus", "downloading"}, {"actionResult", percent}};
}

}  // namespace

TEST(MarketWindow, InstallsOnTheStandinBoxAndShowsNoToastOverTheMenuOnceLeft) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  char tmpl[] = "/tmp/castora-market-window.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  // Pictures for a person to look at, kept when CASTORA_SHOTS names a folder.
  const char* keep = std::getenv("CASTORA_SHOTS");
  auto shot = [&](const Display& x, const std::string& name) {
    Shot s = screenshot(x, dir, name + ".png");
    if (keep) {
      std::error_code ec;
      std::filesystem::copy_file(dir / (name + ".png"), std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    return s;
  };

  // A second of the box's screen (the stand-in serves one).
  std::string stream = (dir / "box-screen.h264").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
                         "-frames:v 25 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -f h264 '" +
                         stream + "'")
                            .c_str()),
            0);
  StandinBox box(stream);
  ASSERT_TRUE(box.waitFor("\"event\":\"box_ready\"", std::chrono::seconds(30))) << box.lines();

  auto prefs = dir / "home" / "Library" / "Preferences" / "castora.plist";
  std::filesystem::create_directories(prefs.parent_path());
  std::filesystem::create_directories(dir / "library");
  platform::writePropertyListFile(
      prefs, platform::Value(platform::Dictionary{{"FirstSetup", "no"}, {"FirstSeePicture", "no"}}));

  Display x(907);
  ASSERT_TRUE(x.started()) << "the virtual X server did not start";
  const std::string& disp = x.name();
  Castora app(std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", x, dir, "02:00:00:00:00:0d",
              {"--ip", boxnet::kPhoneIp, "--audio-out", "null"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitFor("\"event\":\"window\"", std::chrono::seconds(180))) << app.lines();

  // The menu's market item; the menu shows at the start, its button at the
  // top of a screen brings it back.
  bool market = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!market && std::chrono::steady_clock::now() < deadline) {
    std::size_t before = app.lines().size();
    click(disp, 125, 345);
    market = app.waitFor("\"open\":true,\"screen\":\"TvAppMarketViewController\"", std::chrono::seconds(5), before);
    if (!market && app.lines().find("\"open\":false", before) != std::string::npos) {
      click(disp, 26, 42);
      app.waitFor("\"open\":true", std::chrono::seconds(5), before);
    }
  }
  ASSERT_TRUE(market) << app.lines();

  // The rows ask the box for their states once the market has connected to
  // it; a tap on a row's button, while not connected, makes it try again.
  const std::string shafa = "com.shafa.market", aijia = "tv.tv9ikan.app";
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool asked = false;
  while (!asked && std::chrono::steady_clock::now() < deadline) {
    asked = box.waitRequests("/app/action", aijia, 1, std::chrono::seconds(5), 0);
    if (!asked) click(disp, 293, 241);
  }
  ASSERT_TRUE(asked) << box.lines() << app.lines();
  // The second store's row: its icon, then its install with the ring over it.
  const int ix = 14, iy = 236, iw = 52, ih = 48;
  Shot before = shot(x, "market");
  ASSERT_GT(before.width, 0);
  std::size_t mark = box.lines().size();
  click(disp, 293, 241);
  ASSERT_TRUE(box.waitRequests("/app/uploadurl", aijia, 1, std::chrono::seconds(30), mark)) << box.lines();
  // The ring over the icon while the download runs (the stand-in's steps:
  // waiting, 0 to 100 in tens, installing, installed).
  ASSERT_TRUE(box.waitRequests("/app/action", aijia, 4, std::chrono::seconds(60), mark)) << box.lines();
  auto until = [&](const std::string& name, const std::function<bool(const Shot&)>& done) {
    Shot s;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      s = shot(x, name);
    } while (s.width > 0 && !done(s) && std::chrono::steady_clock::now() < end);
    return s;
  };
  Shot ring = until("market-installing", [&](const Shot& s) { return s.changedFrom(before, ix, iy, iw, ih) > iw * ih / 4; });
  EXPECT_GT(ring.changedFrom(before, ix, iy, iw, ih), iw * ih / 4) << "no progress ring over the icon";
  // Installed: the box's last step; the ring goes and the button says uninstall.
  ASSERT_TRUE(box.waitRequests("/app/action", aijia, 14, std::chrono::seconds(60), mark)) << box.lines();
  Shot installed = until("market-installed", [&](const Shot& s) {
    return s.changedFrom(before, ix, iy, iw, ih) < iw * ih / 10 && s.changedFrom(before, 270, 228, 46, 28) > 40;
  });
  EXPECT_LT(installed.changedFrom(before, ix, iy, iw, ih), iw * ih / 10) << "the ring stays after the install";
  EXPECT_GT(installed.changedFrom(before, 270, 228, 46, 28), 40) << "the button did not change";

  // The first store: a download that goes on until the market is left, then
  // fails for lack of room.
  ASSERT_TRUE(box.command({{"cmd", "on_push"}, {"package", shafa}, {"replies", json::array({downloading(30)})}}))
      << box.lines();
  mark = box.lines().size();
  click(disp, 293, 91);
  ASSERT_TRUE(box.waitRequests("/app/action", shafa, 2, std::chrono::seconds(60), mark)) << box.lines();
  // Back to the menu while the row polls.
  std::size_t left = app.lines().size();
  click(disp, 26, 42);
  ASSERT_TRUE(app.waitFor("\"open\":false,\"screen\":\"TvAppMarketViewController\"", std::chrono::seconds(10), left))
      << app.lines();
  ASSERT_TRUE(box.command({{"cmd", "state"},
                           {"package", shafa},
                           {"replies", json::array({{{"installStatus", "notInstalled"},
                                                     {"actionStatus", "downloadFailed"},
                                                     {"actionResult", -33}}})}}))
      << box.lines();
  // The failure reached the row...
  ASSERT_TRUE(box.waitRequests("/app/action", shafa, 1, std::chrono::seconds(30), box.lines().size())) << box.lines();
  // ... and a toast of it would follow at once: none in a few seconds.
  EXPECT_FALSE(app.waitFor("\"event\":\"toast\"", std::chrono::seconds(4), left)) << app.lines().substr(left);
  shot(x, "menu-after-market");

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(30), &status)) << app.lines();
}
