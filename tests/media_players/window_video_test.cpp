// castora in its window on a virtual X server, driven with xdotool as a
// person would: a phone video tapped in the media home plays on the phone with
// its moving picture in the player's picture area; a video whose picture
// cannot be decoded (its sound plays, its time runs) ends in the
// player's own error state instead of running its time over a black picture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "PhoneLibraryWindow.h"

using namespace xwindow;

namespace {

bool makeVideo(const std::string& path, int seconds) {
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" +
                    std::to_string(seconds) + " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                    " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

// The picture area of the video screen for a 4:3 video: the full width,
// centred, clear of the bars.
constexpr int kPx = 20, kPy = 180, kPw = 280, kPh = 200;

}  // namespace

class VideoWindow : public PhoneLibraryWindow {};

TEST_F(VideoWindow, PhoneVideoShowsMovingPictureAndUndecodableVideoShowsTheErrorState) {
  const std::filesystem::path& dir = temp_.path();
  // Two videos told apart by their lengths: 20 s that plays, 12 s that cannot show its picture.
  std::filesystem::create_directories(dir / "library" / "Photos" / "Clips");
  ASSERT_TRUE(makeVideo((dir / "library" / "Photos" / "Clips" / "Moving.mp4").string(), 20));
  ASSERT_TRUE(spoiledVideo((dir / "library" / "Photos" / "Clips" / "Broken.mp4").string(), 12));

  Display x;
  const std::string& disp = x.name();
  Castora app = startCastora(x, dir, "02:00:00:00:00:0d", {"--audio-out", "null"});
  ASSERT_TRUE(windowShown(x, app));

  // The media sharing item, first in the menu, then the videos' tab.
  ASSERT_TRUE(openMediaHome(app, x)) << app.lines();

  // Each row of the video list in turn (the list's order is its own); the
  // length the player reports says which video plays.
  bool sawMoving = false, sawBroken = false;
  for (int row = 0; row < 2; ++row) {
    std::size_t before = app.lines().size();
    bool playing = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!playing && std::chrono::steady_clock::now() < deadline) {
      click(disp, 150, 87);
      click(disp, 160, 158 + 78 * row);
      playing = app.waitFor("\"screen\":\"VideoMediaPlayerViewController\"", std::chrono::seconds(15), before);
    }
    ASSERT_TRUE(playing) << app.lines();
    ASSERT_TRUE(app.waitFor("Player duration available:", std::chrono::seconds(120), before)) << app.lines();
    auto at = app.lines().find("Player duration available:", before);
    app.waitFor("\n", std::chrono::seconds(60), at);
    int seconds = std::atoi(app.lines().c_str() + at + std::string("Player duration available:").size());

    if (seconds == 20) {
      sawMoving = true;
      // The picture: not one colour, and moving.
      Shot first = shotUntil(
          x, dir, [&](const Shot& s) { return s.differing(kPx, kPy, kPw, kPh) >= kPw * kPh / 4; },
          std::chrono::seconds(120));
      screenshot(x, dir, "video.png");
      ASSERT_GT(first.width, 0) << "no screenshot";
      EXPECT_GT(first.differing(kPx, kPy, kPw, kPh), kPw * kPh / 4) << "no picture in the player";
      Shot later = shotUntil(
          x, dir, [&](const Shot& s) { return s.changedFrom(first, kPx, kPy, kPw, kPh) >= 100; },
          std::chrono::seconds(120));
      ASSERT_GT(later.width, 0) << "no screenshot";
      EXPECT_GE(later.changedFrom(first, kPx, kPy, kPw, kPh), 100) << "the picture does not move";
      EXPECT_EQ(app.lines().find("\"name\":\"LocalVideoPlayErrorNotification\",\"value\":-", before), std::string::npos)
          << app.lines().substr(before);
    } else {
      ASSERT_EQ(seconds, 12) << app.lines().substr(before);
      sawBroken = true;
      // The player's format error and its tip, not time running over black.
      EXPECT_TRUE(app.waitFor("\"name\":\"LocalVideoPlayErrorNotification\",\"value\":-16",
                              std::chrono::seconds(120), before))
          << app.lines().substr(before);
      // The tip's push button is orange.
      auto orange = [](const Shot& tip) {
        for (int y = 190; y < 400; y += 2)
          for (int px = 40; px < 280; px += 2) {
            const unsigned char* c = tip.at(px, y);
            if (c[0] > 220 && c[1] > 110 && c[1] < 170 && c[2] < 40) return true;
          }
        return false;
      };
      Shot tip = shotUntil(x, dir, orange, std::chrono::seconds(120));
      bool shown = tip.width > 0 && orange(tip);
      screenshot(x, dir, "broken.png");
      EXPECT_TRUE(shown) << "the player's error tip is not on the screen";
    }
    // Back to the list with the player's return button.
    std::size_t back = app.lines().size();
    click(disp, 22, 42);
    app.waitFor("\"screen\":\"MainMediaViewController\"", std::chrono::seconds(60), back);
  }
  EXPECT_TRUE(sawMoving && sawBroken) << app.lines();

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
}
