// castora in its window on a virtual X server beside rygel's renderer, in the
// test's own network namespace, driven with xdotool as a person would: open
// the media home from the menu, press the first phone photo and drag it up.
// The image viewer comes on top and rygel fetches the photo's JPEG copy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/x_window.h"
#include "platform/foundation/PropertyList.h"

using namespace xwindow;

TEST(PlayersWindow, DraggingAPhotoUpOpensTheViewerAndTheRendererFetchesTheJpeg) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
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

  Display x(377);
  ASSERT_TRUE(x.started()) << "the virtual X server did not start";
  const std::string& disp = x.name();

  Castora app(std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", x, dir, "02:00:00:00:00:0a",
              {"--audio-out", "null"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitFor("\"event\":\"window\"", std::chrono::seconds(180))) << app.lines();
  ASSERT_TRUE(app.waitFor("Castora Window Renderer", std::chrono::seconds(60))) << app.lines();

  // The media sharing item, first in the menu.
  bool home = false;
  for (int attempt = 0; attempt < 5 && !home; ++attempt) {
    xdotool(disp, {"mousemove", "--sync", "125", "130", "click", "1"});
    home = app.waitFor("\"screen\":\"MainMediaViewController\"", std::chrono::seconds(5));
  }
  ASSERT_TRUE(home) << app.lines();

  // The first phone photo, held until the app has taken it as a long press,
  // then moved up; tried again while the phone's photos are still being found.
  // The window reads queued input in one go: a press released after a fixed
  // hold reaches a busy app together with its release and reads as a tap,
  // which opens the viewer on the phone and pushes nothing.
  bool viewer = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!viewer && std::chrono::steady_clock::now() < deadline) {
    std::size_t before = app.lines().size();
    xdotool(disp, {"mousemove", "--sync", "41", "161", "mousedown", "1"});
    bool held = app.waitFor("long press on item 0, drag up to push", std::chrono::seconds(10), before);
    if (held) {
      xdotool(disp, {"mousemove", "--sync", "41", "151", "mousemove", "--sync", "41", "125", "mouseup", "1"});
      viewer = app.waitFor("\"screen\":\"ImageMediaPlayViewController\"", std::chrono::seconds(30));
    } else {
      // Let go well away from the photo, so that neither a tap nor a push follows.
      xdotool(disp, {"mousemove", "--sync", "41", "400", "mouseup", "1"});
    }
  }
  ASSERT_TRUE(viewer) << app.lines();
  EXPECT_TRUE(app.waitFor("\"name\":\"remoteImagePlayErrorNotification\",\"value\":0", std::chrono::seconds(60)))
      << app.lines();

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

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(30), &status)) << app.lines();
  rygel.Stop();
  enginetest::Shell("rm -rf '" + dir + "'");
}
