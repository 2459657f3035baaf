// castora in its window on a virtual X server, in Chinese, driven with xdotool
// as a person would: a song the phone cannot play (a broken file, and a song
// cut in half) tapped in the music list shows the push tip with its words and
// its push button, and the play button says play, not pause, while nothing
// plays, also after a press of it that tries the song again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PhoneLibraryWindow.h"

using namespace xwindow;

namespace {

// The music player's push tip card and play button, in window points (the
// window stands at the screen's top left at scale 1).
constexpr int kCardX = 30, kCardY = 124, kCardW = 260;
constexpr int kPlayX = 160, kPlayY = 485;

// Light pixels in the card's text rows: the words of the tip.
long tipText(const Shot& s) {
  long n = 0;
  for (int y = kCardY + 58; y < kCardY + 116; ++y)
    for (int x = kCardX + 14; x < kCardX + kCardW - 14; ++x) {
      const unsigned char* c = s.at(x, y);
      if (c[0] > 200 && c[1] > 200 && c[2] > 200) ++n;
    }
  return n;
}

// Orange pixels in the card's button row: its push button.
long tipButton(const Shot& s) {
  long n = 0;
  for (int y = kCardY + 126; y < kCardY + 166; ++y)
    for (int x = kCardX; x < kCardX + kCardW; ++x) {
      const unsigned char* c = s.at(x, y);
      if (c[0] > 220 && c[1] > 110 && c[1] < 170 && c[2] < 40) ++n;
    }
  return n;
}

// The play button shows its play mark: the triangle lights the button's
// centre, where the pause mark's two bars leave a dark gap.
bool showsPlay(const Shot& s) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const unsigned char* c = s.at(kPlayX + dx, kPlayY + dy);
      if (c[0] < 200 || c[1] < 200 || c[2] < 200) return false;
    }
  return true;
}

std::string note(const std::string& name, int value) {
  return "\"name\":\"" + name + "\",\"value\":" + std::to_string(value) + "}";
}

}  // namespace

class PushTipWindow : public PhoneLibraryWindow {};

TEST_F(PushTipWindow, SongsThePhoneCannotPlayShowTheTipInChineseAndNeverPause) {
  const std::filesystem::path& dir = temp_.path();
  // A file that is no song at all, and a song whose second half (and with it
  // its index, written last) is gone.
  {
    std::ofstream broken(dir / "library" / "Music" / "broken.m4a", std::ios::binary);
    for (int i = 0; i < 20000; ++i) broken.put(static_cast<char>((i * 7919) % 251));
  }
  song("whole.m4a", "Whole", 20);
  auto whole = dir / "library" / "Music" / "whole.m4a";
  std::filesystem::resize_file(whole, std::filesystem::file_size(whole) / 2);
  std::filesystem::rename(whole, dir / "library" / "Music" / "half.m4a");

  Display x;
  const std::string& disp = x.name();
  auto app = start(x, "02:00:00:00:00:1e", {"LANGUAGE=zh_CN"});
  ASSERT_TRUE(windowShown(x, *app));
  ASSERT_TRUE(openMediaTab(*app, x, 254, dir_)) << app->lines();

  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    // The song's row, tapped until its player shows.
    std::size_t before = app->lines().size();
    ASSERT_TRUE(clickUntil(*app, x, 160, 200 + 70 * row, "\"screen\":\"AudioMediaPlayerViewController\"",
                           std::chrono::seconds(120), std::chrono::seconds(15)))
        << app->lines().substr(before);
    ASSERT_TRUE(app->waitFor(note("LocalAudioPlayErrorNotification", -16), std::chrono::seconds(120), before))
        << app->lines().substr(before);
    std::size_t failed = app->lines().find(note("LocalAudioPlayErrorNotification", -16), before);
    EXPECT_NE(app->lines().find(note("LocalAudioPlayStateChangeNotification", 0), before), std::string::npos)
        << "the player never said it stopped: " << app->lines().substr(before);

    // The tip with its words and its push button, and the play mark.
    Shot tip = shotUntil(
        x, dir, [](const Shot& s) { return tipText(s) > 150 && tipButton(s) > 2000 && showsPlay(s); },
        std::chrono::seconds(60), row == 0 ? "tip-first.png" : "tip-second.png");
    ASSERT_GT(tip.width, 0) << "no screenshot";
    EXPECT_GT(tipText(tip), 150) << "the tip shows no words";
    EXPECT_GT(tipButton(tip), 2000) << "the tip shows no push button";
    EXPECT_TRUE(showsPlay(tip)) << "the play button shows pause while nothing plays";

    // Play, pressed: the song is tried again, fails again, and the button
    // comes back to play.
    std::size_t press = app->lines().size();
    click(disp, kPlayX, kPlayY);
    ASSERT_TRUE(app->waitFor(note("LocalAudioPlayErrorNotification", -16), std::chrono::seconds(120), press))
        << app->lines().substr(press);
    std::size_t again = app->lines().find(note("LocalAudioPlayErrorNotification", -16), press);
    EXPECT_GT(again, failed);
    Shot after = shotUntil(x, dir, showsPlay, std::chrono::seconds(60), row == 0 ? "play-first.png" : "play-second.png");
    ASSERT_GT(after.width, 0) << "no screenshot";
    EXPECT_TRUE(showsPlay(after)) << "the play button shows pause after the song failed again: "
                                  << app->lines().substr(press);

    // Back to the list.
    std::size_t back = app->lines().size();
    ASSERT_TRUE(clickUntil(*app, x, 22, 42, "\"event\":\"screen\"", std::chrono::seconds(120),
                           std::chrono::seconds(10)))
        << app->lines().substr(back);
  }

  int status = 0;
  EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
}
