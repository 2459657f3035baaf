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
#include <functional>
#include <string>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/temp_dir.h"
#include "../support/window_app.h"
#include "platform/media/Picture.h"

using namespace xwindow;
namespace fs = std::filesystem;

TEST(PickerWindow, ThePhotoPickedAfterTheCameraButtonIsSavedAndTheRendererFetchesIt) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  ASSERT_TRUE(enginetest::OwnNetwork());
  testsupport::TempDir dir("castora-picker-window");
  ASSERT_TRUE(secondStart(dir));
  // The user's home of the run: one photo in Pictures.
  fs::path user = dir / "user";
  fs::create_directories(user / "Pictures");
  // And an older green one that will be written on while it is shown.
  for (int channel : {0, 1}) {
    platform::media::Picture p;
    p.width = 400;
    p.height = 300;
    p.rgb.assign(400 * 300 * 3, 30);
    for (std::size_t i = static_cast<std::size_t>(channel); i < p.rgb.size(); i += 3) p.rgb[i] = 220;
    auto bytes = platform::media::encodeJpeg(p);
    fs::path file = user / "Pictures" / (channel == 0 ? "Window Pick.jpg" : "Still Writing.jpg");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::last_write_time(user / "Pictures" / "Still Writing.jpg",
                      fs::last_write_time(user / "Pictures" / "Window Pick.jpg") - std::chrono::hours(1));

  dmctest::Peer rygel;
  std::string r = dir.string() + "/rygel";
  dmctest::RygelLaunch launch;
  ASSERT_TRUE(launch.Start(&rygel, r, "Castora Picker Renderer", {"GST_DEBUG=souphttpsrc:5", "GST_DEBUG_NO_COLOR=1"}));

  Display x;
  const std::string& disp = x.name();
  // rygel's start-up round is over before castora searches: a search reply
  // could admit rygel before its round's byebye, which would then drop it.
  ASSERT_TRUE(launch.Settled());

  // castora runs with the user's home made above (its Pictures and its config).
  std::string realHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", user.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
  Castora app = startCastora(x, dir, "02:00:00:00:00:0b", {"--audio-out", "null"});
  setenv("HOME", realHome.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(windowShown(x, app));
  ASSERT_TRUE(app.waitFor("Castora Picker Renderer", std::chrono::seconds(120))) << app.lines();

  ASSERT_TRUE(openMediaHome(app, x)) << app.lines();

  // The camera button: no camera here, so the photo library's list.
  // A click that reaches the home while its panel still settles is tried again
  // (a second one would land on the picker's title).
  ASSERT_TRUE(clickUntil(app, x, 256, 42, "picker over the photo library", std::chrono::seconds(120))) << app.lines();

  // The phone library's four items come first, then the Pictures folder's
  // photos, newest first; the one in `row` is checked and shown (its colour
  // in the middle of the preview), then used. Tried again while the list is
  // still being made.
  auto pick = [&](int row, int channel, const std::string& name, const std::function<void()>& meanwhile) {
    auto shown = [channel](const Shot& s) {
      const unsigned char* c = s.at(160, 268);
      return c[channel] > 180 && c[1 - channel] < 90 && c[2] < 90;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t before = app.lines().size();
      click(disp, 160, 64 + row * 64 + 32);
      Shot review = shotUntil(x, dir, shown, std::chrono::seconds(20));
      if (review.width == 0 || !shown(review)) continue;
      meanwhile();
      click(disp, 253, 568 - 96 + 48);
      if (app.waitFor("picked " + name, std::chrono::seconds(20), before)) return true;
    }
    return false;
  };

  // The green photo is written on while it is shown: it is not saved, and
  // the user is told.
  std::size_t before = app.lines().size();
  ASSERT_TRUE(pick(5, 1, "Still Writing.jpg", [&] {
    std::ofstream(user / "Pictures" / "Still Writing.jpg", std::ios::binary | std::ios::app) << std::string(4096, 'x');
  })) << app.lines();
  ASSERT_TRUE(app.waitFor("cannot save Still Writing.jpg: the file changed since it was picked",
                          std::chrono::seconds(120), before))
      << app.lines();
  ASSERT_TRUE(app.waitFor("\"event\":\"toast\"", std::chrono::seconds(120), before)) << app.lines();
  std::string toast = app.lines().substr(app.lines().find("\"event\":\"toast\"", before));
  EXPECT_TRUE(toast.find("The photo or movie was not saved") != std::string::npos ||
              toast.find("照片或视频未能保存") != std::string::npos)
      << toast;
  EXPECT_NE(toast.find("\"failed\":true"), std::string::npos) << toast;
  shotUntil(x, dir, [](const Shot&) { return true; }, std::chrono::seconds(10), "save-failed.png");
  EXPECT_FALSE(fs::exists(dir / "library" / "Photos" / "Still Writing.jpg"));

  // The red one is used as it is (below the green one, newer now).
  ASSERT_TRUE(clickUntil(app, x, 256, 42, "picker over the photo library", std::chrono::seconds(120))) << app.lines();
  ASSERT_TRUE(pick(5, 0, "Window Pick.jpg", [] {})) << app.lines();
  ASSERT_TRUE(app.waitFor("saved as assets-library://asset/asset.JPG?id=", std::chrono::seconds(120))) << app.lines();
  ASSERT_TRUE(app.waitFor("\"screen\":\"ImageMediaPlayViewController\"", std::chrono::seconds(120))) << app.lines();
  EXPECT_TRUE(app.waitFor("\"name\":\"remoteImagePlayErrorNotification\",\"value\":0", std::chrono::seconds(120)))
      << app.lines();
  // Saved into the phone library's camera roll, the user's file left as it was.
  EXPECT_TRUE(fs::exists(dir / "library" / "Photos" / "Window Pick.jpg"));
  EXPECT_TRUE(fs::exists(user / "Pictures" / "Window Pick.jpg"));

  // rygel opened the photo's copy on the phone's server and read it.
  std::string log;
  EXPECT_TRUE(dmctest::WaitRygelRead(r, ".JPG", &log)) << log;

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
  rygel.Stop();
}
