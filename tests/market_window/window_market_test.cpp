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

#include "tests/remote_screens/link/BoxNet.h"
#include "tests/remote_screens/link/StandinBox.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_app.h"

using namespace xwindow;
using boxnet::StandinBox;
using nlohmann::json;

namespace {

json waiting() { return {{"installStatus", "installing"}, {"actionStatus", "downloadWaiting"}}; }
json downloading(int percent) {
  return {{"installStatus", "installing"}, {"actionStatus", "downloading"}, {"actionResult", percent}};
}

}  // namespace

TEST(MarketWindow, InstallsOnTheStandinBoxAndShowsNoToastOverTheMenuOnceLeft) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  testsupport::TempDir dir("castora-market-window");
  ASSERT_TRUE(secondStart(dir));
  // Pictures for a person to look at, kept when CASTORA_SHOTS names a folder.
  auto keep = [&](const std::string& name) {
    if (const char* to = std::getenv("CASTORA_SHOTS")) {
      std::error_code ec;
      std::filesystem::copy_file(dir / (name + ".png"), std::filesystem::path(to) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
  };
  auto shot = [&](const Display& x, const std::string& name) {
    Shot s = screenshot(x, dir, name + ".png");
    keep(name);
    return s;
  };

  // A second of the box's screen (the stand-in serves one).
  StandinBox box((dir / "box-screen.h264").string(), "320x240", 25);
  ASSERT_TRUE(box.ready()) << box.lines();

  std::filesystem::create_directories(dir / "library");
  Display x;
  const std::string& disp = x.name();
  Castora app = startCastora(x, dir, "02:00:00:00:00:0d", {"--ip", boxnet::kPhoneIp, "--audio-out", "null"});
  ASSERT_TRUE(windowShown(x, app));

  // The menu's market item.
  ASSERT_TRUE(openFromMenu(app, x, 125, 345, "\"open\":true,\"screen\":\"TvAppMarketViewController\"",
                           std::chrono::seconds(90)))
      << app.lines();

  // The rows ask the box for their states once the market has connected to
  // it; a tap on a row's button, while not connected, makes it try again.
  // Once the box has taken a command the market is connected, its rows ask on
  // their own, and a tap would install.
  const std::string shafa = "com.shafa.market", aijia = "tv.tv9ikan.app";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  bool asked = false;
  while (!asked && std::chrono::steady_clock::now() < deadline) {
    asked = box.waitRequests("/app/action", aijia, 1, std::chrono::seconds(10), 0);
    bool connected = box.lines().find("\"event\":\"box\",\"received\"") != std::string::npos;
    if (!asked && !connected) click(disp, 293, 241);
  }
  ASSERT_TRUE(asked) << box.lines() << app.lines();
  auto until = [&](const std::string& name, const std::function<bool(const Shot&)>& done) {
    Shot s = shotUntil(x, dir, done, std::chrono::seconds(180), name + ".png");
    keep(name);
    return s;
  };
  // The second store's row: its icon, and its button once the row has its
  // state (install, from x 261; busy or in progress, the button starts at
  // x 279, and a tap on a busy button does nothing).
  const int ix = 14, iy = 236, iw = 52, ih = 48;
  auto offersInstall = [](const Shot& s) { return s.brightness(262, 230, 14, 24) < 200; };
  Shot before = until("market", offersInstall);
  ASSERT_TRUE(offersInstall(before)) << "the button does not offer install";
  // Its install, held at 40 % until the ring over the icon has been seen: at
  // the market's pace of queries the download would be over in seconds.
  ASSERT_TRUE(box.command({{"cmd", "on_push"},
                           {"package", aijia},
                           {"replies", json::array({waiting(), downloading(0), downloading(20), downloading(40)})}}))
      << box.lines();
  std::size_t mark = box.lines().size();
  click(disp, 293, 241);
  ASSERT_TRUE(box.waitRequests("/app/uploadurl", aijia, 1, std::chrono::seconds(120), mark)) << box.lines();
  Shot ring = until("market-installing",
                    [&](const Shot& s) { return s.changedFrom(before, ix, iy, iw, ih) > iw * ih / 4; });
  EXPECT_GT(ring.changedFrom(before, ix, iy, iw, ih), iw * ih / 4) << "no progress ring over the icon";
  // The rest of the download, installing, installed: the ring goes and the
  // button says uninstall. Only then does it cover the strip left of where
  // install began; the right ends of the two titles look alike ("…stall").
  json rest = json::array();
  for (int p = 60; p <= 100; p += 20) rest.push_back(downloading(p));
  rest.push_back({{"installStatus", "installing"}, {"actionStatus", "installing"}});
  rest.push_back({{"installStatus", "installed"}});
  ASSERT_TRUE(box.command({{"cmd", "state"}, {"package", aijia}, {"replies", rest}})) << box.lines();
  // The strip is read by itself, as the install offer is: a row whose state
  // came in between pictures could make a comparison with the first one miss.
  const int bx = 246, by = 230, bw = 12, bh = 24;
  auto saysUninstall = [&](const Shot& s) { return s.brightness(bx, by, bw, bh) < 200; };
  Shot installed = until("market-installed", [&](const Shot& s) {
    return s.changedFrom(before, ix, iy, iw, ih) < iw * ih / 10 && saysUninstall(s);
  });
  EXPECT_LT(installed.changedFrom(before, ix, iy, iw, ih), iw * ih / 10) << "the ring stays after the install\n" << box.lines();
  EXPECT_TRUE(saysUninstall(installed)) << installed.brightness(bx, by, bw, bh) << ": the button does not say uninstall\n" << box.lines();

  // The first store: a download that goes on until the market is left, then
  // fails for lack of room.
  ASSERT_TRUE(box.command({{"cmd", "on_push"}, {"package", shafa}, {"replies", json::array({downloading(30)})}}))
      << box.lines();
  mark = box.lines().size();
  click(disp, 293, 91);
  ASSERT_TRUE(box.waitRequests("/app/action", shafa, 2, std::chrono::seconds(120), mark)) << box.lines();
  // Back to the menu while the row polls.
  std::size_t left = app.lines().size();
  click(disp, 26, 42);
  ASSERT_TRUE(app.waitFor("\"open\":false,\"screen\":\"TvAppMarketViewController\"", std::chrono::seconds(120), left))
      << app.lines();
  ASSERT_TRUE(box.command({{"cmd", "state"},
                           {"package", shafa},
                           {"replies", json::array({{{"installStatus", "notInstalled"},
                                                     {"actionStatus", "downloadFailed"},
                                                     {"actionResult", -33}}})}}))
      << box.lines();
  // The failure reached the row...
  ASSERT_TRUE(box.waitRequests("/app/action", shafa, 1, std::chrono::seconds(120), box.lines().size())) << box.lines();
  // ... and a toast of it would follow at once: none in a few seconds.
  EXPECT_FALSE(app.waitFor("\"event\":\"toast\"", std::chrono::seconds(4), left)) << app.lines().substr(left);
  shot(x, "menu-after-market");

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
}
