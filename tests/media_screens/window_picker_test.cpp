// castora in its window on a virtual X server beside rygel's renderer, in the
// test's own network namespace, driven with xdotool as a person would: the
// media home's camera button opens the picker over the photo library (this
// machine has no camera), a photo of the user's Pictures folder is picked and
// used; it is saved to the phone library, the image viewer comes on top and
// rygel fetches the photo.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/x_window.h"
#include "platform/foundation/PropertyList.h"
#include "platform/media/Picture.h"

using namespace xwindow;
namespace fs = std::filesystem;

TEST(PickerWindow, ThePhotoPickedAfterTheCameraButtonIsSavedAndTheRendererFetchesIt) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  ASSERT_TRUE(enginetest::OwnNetwork());
  std::string dir = dmctest::TempDir("picker_window");
  // Gone when the test leaves, after the programs below have ended.
  struct RemoveDir {
    std::string dir;
    ~RemoveDir() { enginetest::Shell("rm -rf '" + dir + "'"); }
  } removeDir{dir};
  auto prefs = fs::path(dir) / "home" / "Library" / "Preferences" / "castora.plist";
  fs::create_directories(prefs.parent_path());
  platform::writePropertyListFile(
      prefs, platform::Value(platform::Dictionary{{"FirstSetup", "no"}, {"FirstSeePicture", "no"}}));
  // The user's home of the run: one photo in Pictures.
  fs::path user = fs::path(dir) / "user";
  fs::create_directories(user / "Pictures");
  {
    platform::media::Picture p;
    p.width = 400;
    p.height = 300;
    p.rgb.assign(400 * 300 * 3, 30);
    for (std::size_t i = 0; i < p.rgb.size(); i += 3) p.rgb[i] = 220;  // red
    auto bytes = platform::media::encodeJpeg(p);
    std::ofstream(user / "Pictures" / "Window Pick.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::create_directories(dir + "/rygel/cfg");
  {
    std::ofstream conf(dir + "/rygel/cfg/rygel.conf");
    conf << "[general]\ninterface=lo\nport=0\nupnp-enabled=true\nenable-transcoding=false\n\n"
            "[Playbin]\nenabled=true\ntitle=Castora Picker Renderer\n"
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

  Display x(419);
  ASSERT_TRUE(x.started()) << "the virtual X server did not start";
  const std::string& disp = x.name();

  // castora runs with the user's home made above (its Pictures and its config).
  std::string realHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", user.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
  Castora app(std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", x, dir, "02:00:00:00:00:0b",
              {"--audio-out", "null"});
  setenv("HOME", realHome.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitFor("\"event\":\"window\"", std::chrono::seconds(180))) << app.lines();
  ASSERT_TRUE(app.waitFor("Castora Picker Renderer", std::chrono::seconds(60))) << app.lines();

  bool home = false;
  for (int attempt = 0; attempt < 5 && !home; ++attempt) {
    xdotool(disp, {"mousemove", "--sync", "125", "130", "click", "1"});
    home = app.waitFor("\"screen\":\"MainMediaViewController\"", std::chrono::seconds(5));
  }
  ASSERT_TRUE(home) << app.lines();

  // The camera button: no camera here, so the photo library's list.
  // A click that reaches the home while its panel still settles is tried again
  // (a second one would land on the picker's title).
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    click(disp, 256, 42);
    opened = app.waitFor("picker over the photo library", std::chrono::seconds(5));
  }
  ASSERT_TRUE(opened) << app.lines();

  // The phone library's four items come first, then the Pictures folder's
  // photo (row 4); it is shown, then used. Tried again while the list is
  // still being made.
  bool picked = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!picked && std::chrono::steady_clock::now() < deadline) {
    std::size_t before = app.lines().size();
    click(disp, 160, 64 + 4 * 64 + 32);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the photo is checked and shown
    click(disp, 253, 568 - 96 + 48);
    picked = app.waitFor("picked Window Pick.jpg", std::chrono::seconds(5), before);
  }
  ASSERT_TRUE(picked) << app.lines();
  ASSERT_TRUE(app.waitFor("saved as assets-library://asset/asset.JPG?id=", std::chrono::seconds(30))) << app.lines();
  ASSERT_TRUE(app.waitFor("\"screen\":\"ImageMediaPlayViewController\"", std::chrono::seconds(30))) << app.lines();
  EXPECT_TRUE(app.waitFor("\"name\":\"remoteImagePlayErrorNotification\",\"value\":0", std::chrono::seconds(60)))
      << app.lines();
  // Saved into the phone library's camera roll, the user's file left as it was.
  EXPECT_TRUE(fs::exists(fs::path(dir) / "library" / "Photos" / "Window Pick.jpg"));
  EXPECT_TRUE(fs::exists(user / "Pictures" / "Window Pick.jpg"));

  // rygel opened the photo's copy on the phone's server and read it.
  std::string log;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto fetched = [&] {
    log = dmctest::ReadFile(r + "/rygel.log");
    auto at = log.find(".JPG\")");
    return at != std::string::npos && log.find("bytes from http input", at) != std::string::npos;
  };
  while (!fetched() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(fetched()) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(30), &status)) << app.lines();
  rygel.Stop();
}
