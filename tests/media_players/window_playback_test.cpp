// castora in its window on a virtual X server beside rygel's renderer, in the
// test's own network namespace, driven with xdotool as a person would: a song
// and a video dragged up to the renderer, paused, resumed, sought, the volume
// set, the video pulled back; the renderer's text says playing while it
// plays, and a list that ends on the renderer stays there. Songs played on the
// phone are listed under recently played, also after a restart, and the log
// page shows the log's lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "PhoneLibraryWindow.h"

using namespace xwindow;

namespace {

constexpr const char* kRenderer = "Castora Window Renderer";

// The phone library's window (see PhoneLibraryWindow) and rygel's renderer
// when asked for.
class PlaybackWindow : public PhoneLibraryWindow {
 protected:
  void TearDown() override {
    if (rygelStarted_) rygel_.Stop();
  }
  void startRenderer() {
    std::string r = dir_ + "/rygel";
    ASSERT_TRUE(dmctest::StartRygel(&rygel_, r, kRenderer)) << dmctest::RygelNeverCame(kRenderer);
    rygelStarted_ = true;
  }
  std::unique_ptr<Castora> start(const Display& x, int salt) {
    return PhoneLibraryWindow::start(x, "02:00:00:00:00:" + std::to_string(10 + salt));
  }

  dmctest::Peer rygel_;
  bool rygelStarted_ = false;
};

// The return button of the screen on top, pressed until another screen shows
// (a toast may lie over it for a while); once only, as the media home has its
// menu button in that place. Each press is given long enough for a loaded
// machine to answer: a second press on the screen below would open the menu.
bool back(Castora& app, const std::string& disp) {
  std::size_t from = app.lines().size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    click(disp, 22, 42);
    if (app.waitFor("\"event\":\"screen\"", std::chrono::seconds(10), from)) return true;
  }
  return false;
}

// Recently played, at the foot of the music page, tapped until it has read
// its list once (a tap before the page shows its foot does nothing); then the
// list `want`, which the page reads again once the history has been read
// back after a start.
bool recentlyPlayedLists(Castora& app, const Display& x, const std::string& want) {
  std::size_t from = app.lines().size();
  return clickUntil(app, x, 110, 537, " played songs: ", std::chrono::seconds(120), std::chrono::seconds(20)) &&
         app.waitFor(want, std::chrono::seconds(120), from);
}

// A player notification with exactly this value, from offset `from` on.
std::string note(const std::string& name, const std::string& value) {
  return "\"name\":\"" + name + "\",\"value\":" + value + "}";
}

// Waits for a position report of `name` at `atLeast` seconds or more; its value.
int waitPosition(Castora& app, const std::string& name, int atLeast, std::size_t from, std::chrono::seconds limit) {
  std::regex re("\"name\":\"" + name + "\",\"value\":([0-9]+)\\}");
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t scanned = from;
  int last = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string& all = app.lines();
    for (auto it = std::sregex_iterator(all.begin() + static_cast<std::ptrdiff_t>(scanned), all.end(), re);
         it != std::sregex_iterator(); ++it) {
      last = std::stoi((*it)[1]);
      if (last >= atLeast) return last;
    }
    scanned = all.rfind('\n') == std::string::npos ? from : std::max(from, all.rfind('\n'));
    app.waitFor("\n", std::chrono::seconds(1), all.size());
  }
  return last;
}

// The thumb of a position slider from `x0` to `x1` (0 to `duration` seconds) at
// height `y`, taken at `now` seconds and let go at `target`.
void seek(const std::string& disp, int x0, int x1, int y, int duration, int now, int target) {
  auto at = [&](int s) { return std::to_string(x0 + (x1 - x0) * s / duration); };
  xdotool(disp, {"mousemove", "--sync", at(now), std::to_string(y), "mousedown", "1", "mousemove", "--sync",
                 at((now + target) / 2), std::to_string(y), "mousemove", "--sync", at(target), std::to_string(y),
                 "mouseup", "1"});
}

}  // namespace

TEST_F(PlaybackWindow, PushedSongIsPausedSoughtAndItsListEndsOnTheRenderer) {
  song("a.m4a", "A Long Song", 30);
  song("b.m4a", "B Short Song", 4);
  startRenderer();
  Display x;
  const std::string& disp = x.name();
  auto app = start(x, 1);
  ASSERT_TRUE(windowShown(x, *app));
  ASSERT_TRUE(app->waitFor(kRenderer, std::chrono::seconds(120))) << app->lines();
  ASSERT_TRUE(PhoneLibraryWindow::openMediaTab(*app, x, 254, dir_)) << app->lines();

  // The first song dragged up: the renderer plays it and the text says so.
  std::size_t pushed = app->lines().size();
  ASSERT_TRUE(dragUp(*app, x, 150, 200, "AudioMediaPlayerViewController")) << app->lines().substr(pushed);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), pushed))
      << app->lines().substr(pushed);
  EXPECT_TRUE(app->waitFor(std::string("renderer text: Playing on ") + kRenderer, std::chrono::seconds(120), pushed))
      << app->lines().substr(pushed);
  int now = waitPosition(*app, "remoteAudioPlayPositionUpdateNotification", 2, pushed, std::chrono::seconds(120));
  ASSERT_GE(now, 2) << app->lines().substr(pushed);

  // Paused and resumed with the play button.
  std::size_t mark = app->lines().size();
  click(disp, 160, 486);
  EXPECT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "1"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  mark = app->lines().size();
  click(disp, 160, 486);
  EXPECT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);

  // Sought near the end with the position slider (0 to 30 s from x 68 to 252).
  now = waitPosition(*app, "remoteAudioPlayPositionUpdateNotification", 0, mark, std::chrono::seconds(120));
  mark = app->lines().size();
  seek(disp, 68, 252, 436, 30, std::max(now, 0), 26);
  EXPECT_GE(waitPosition(*app, "remoteAudioPlayPositionUpdateNotification", 24, mark, std::chrono::seconds(120)), 24)
      << app->lines().substr(mark);

  // The song ends, the second song plays on, and the list ends on the renderer:
  // the phone does not take the rest over.
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayItemChangeNotification", "1"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayCompleteNotification", "true"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  // Back to the media home (the toast of the end may lie over the button for
  // a while): whatever the end set off has reported by then.
  std::size_t ended = app->lines().size();
  EXPECT_TRUE(back(*app, disp)) << app->lines().substr(ended);
  EXPECT_EQ(app->lines().find("LocalAudioPlayStateChangeNotification", pushed), std::string::npos)
      << app->lines().substr(pushed);
  EXPECT_EQ(app->lines().find("程序逻辑有误", pushed), std::string::npos) << app->lines().substr(pushed);

  int status = 0;
  EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
}

TEST_F(PlaybackWindow, PushedVideoIsPausedSoughtItsVolumeSetAndPulledBack) {
  video("movie.mp4", 30);
  startRenderer();
  Display x;
  const std::string& disp = x.name();
  auto app = start(x, 2);
  ASSERT_TRUE(windowShown(x, *app));
  ASSERT_TRUE(app->waitFor(kRenderer, std::chrono::seconds(120))) << app->lines();
  ASSERT_TRUE(PhoneLibraryWindow::openMediaTab(*app, x, 150, dir_)) << app->lines();

  std::size_t pushed = app->lines().size();
  ASSERT_TRUE(dragUp(*app, x, 150, 155, "VideoMediaPlayerViewController")) << app->lines().substr(pushed);
  ASSERT_TRUE(app->waitFor(note("remoteVideoPlayStateChangeNotification", "2"), std::chrono::seconds(120), pushed))
      << app->lines().substr(pushed);
  EXPECT_TRUE(app->waitFor(std::string("renderer text: Playing on ") + kRenderer, std::chrono::seconds(120), pushed))
      << app->lines().substr(pushed);

  // Paused and resumed.
  std::size_t mark = app->lines().size();
  click(disp, 160, 533);
  EXPECT_TRUE(app->waitFor(note("remoteVideoPlayStateChangeNotification", "1"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  mark = app->lines().size();
  click(disp, 160, 533);
  EXPECT_TRUE(app->waitFor(note("remoteVideoPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);

  // The volume panel opened and its slider (0 at y 440 to 100 at y 312) pulled
  // up to three quarters: the renderer is asked for that volume.
  // The slider is taken once the panel shows its track and thumb: a loaded
  // machine may open it later than a fixed pause.
  mark = app->lines().size();
  Shot closed = screenshot(x, dir_);
  ASSERT_GT(closed.width, 0) << "no screenshot";
  click(disp, 280, 536);
  auto panelShown = [&](const Shot& s) { return s.changedFrom(closed, 270, 300, 20, 150) >= 200; };
  ASSERT_TRUE(panelShown(shotUntil(x, dir_, panelShown, std::chrono::seconds(120)))) << "no volume panel";
  xdotool(disp, {"mousemove", "--sync", "280", "376", "mousedown", "1", "mousemove", "--sync", "280", "366",
                 "mousemove", "--sync", "280", "350", "mousemove", "--sync", "280", "344", "mouseup", "1"});
  std::regex sent("Send remote volume:([0-9]+)");
  int volume = -1;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(volume >= 70 && volume <= 80) && std::chrono::steady_clock::now() < until) {
    app->waitFor("\n", std::chrono::seconds(1), app->lines().size());
    std::string tail = app->lines().substr(mark);
    for (std::sregex_iterator it(tail.begin(), tail.end(), sent), end; it != end; ++it) volume = std::stoi((*it)[1]);
  }
  EXPECT_TRUE(volume >= 70 && volume <= 80) << volume << "\n" << app->lines().substr(mark);

  // Sought with the position slider (0 to 30 s from x 78 to 242).
  int now = waitPosition(*app, "remoteVideoPlayPositionUpdateNotification", 0, mark, std::chrono::seconds(120));
  mark = app->lines().size();
  seek(disp, 78, 242, 488, 30, std::max(now, 0), 22);
  EXPECT_GE(waitPosition(*app, "remoteVideoPlayPositionUpdateNotification", 21, mark, std::chrono::seconds(120)), 21)
      << app->lines().substr(mark);

  // Pulled back with the phone button: the renderer stops and the phone plays on.
  mark = app->lines().size();
  click(disp, 40, 536);
  EXPECT_TRUE(app->waitFor(note("remoteVideoPlayStateChangeNotification", "0"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  EXPECT_TRUE(app->waitFor(note("LocalVideoPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);

  int status = 0;
  EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
}

TEST_F(PlaybackWindow, RecentlyPlayedListsThePhonesSongsAcrossARestartAndTheLogPageShowsLines) {
  song("a.m4a", "First Tune", 2);
  song("b.m4a", "Second Tune", 2);
  Display x;
  const std::string& disp = x.name();
  {
    auto app = start(x, 3);
    ASSERT_TRUE(windowShown(x, *app));
    ASSERT_TRUE(PhoneLibraryWindow::openMediaTab(*app, x, 254, dir_)) << app->lines();
    // Each song tapped plays on the phone to its end; back to the list.
    for (int y : {200, 270}) {
      std::size_t mark = app->lines().size();
      ASSERT_TRUE(clickUntil(*app, x, 150, y, "\"screen\":\"AudioMediaPlayerViewController\"",
                             std::chrono::seconds(120)))
          << app->lines().substr(mark);
      EXPECT_TRUE(app->waitFor("\"name\":\"LocalAudioPlayCompleteNotification\"", std::chrono::seconds(120), mark))
          << app->lines().substr(mark);
      mark = app->lines().size();
      ASSERT_TRUE(back(*app, disp)) << app->lines().substr(mark);
    }
    // Recently played, at the foot of the music page: the newest first.
    std::size_t mark = app->lines().size();
    EXPECT_TRUE(recentlyPlayedLists(*app, x, "2 played songs: Second Tune, First Tune")) << app->lines().substr(mark);
    mark = app->lines().size();
    ASSERT_TRUE(back(*app, disp)) << app->lines().substr(mark);

    // The log page, last row of the settings, shows the log's last lines.
    click(disp, 26, 42);  // the menu
    mark = app->lines().size();
    ASSERT_TRUE(clickUntil(*app, x, 212, 526, "\"screen\":\"ZVSettingViewController\"", std::chrono::seconds(120)))
        << app->lines().substr(mark);
    mark = app->lines().size();
    click(disp, 160, 399);
    ASSERT_TRUE(app->waitFor("\"screen\":\"ZVLogViewController\"", std::chrono::seconds(120), mark))
        << app->lines().substr(mark);
    std::regex shown("log page shows ([0-9]+) bytes");
    std::smatch m;
    ASSERT_TRUE(app->waitFor("log page shows ", std::chrono::seconds(120), mark)) << app->lines().substr(mark);
    app->waitFor(" bytes", std::chrono::seconds(60), app->lines().find("log page shows ", mark));
    std::string tail = app->lines().substr(mark);
    ASSERT_TRUE(std::regex_search(tail, m, shown)) << tail;
    EXPECT_GT(std::stoi(m[1]), 100) << tail;
    // The log file holds the lines the app wrote, as the page reads them.
    std::ifstream log(dir_ + "/home/tmp/castora.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Add audio play history:"), std::string::npos);

    int status = 0;
    EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
  }
  // A new start: recently played reads the same two songs back.
  Display y;
  auto app = start(y, 4);
  ASSERT_TRUE(windowShown(y, *app));
  ASSERT_TRUE(PhoneLibraryWindow::openMediaTab(*app, y, 254, dir_)) << app->lines();
  EXPECT_TRUE(recentlyPlayedLists(*app, y, "2 played songs: Second Tune, First Tune")) << app->lines();
  int status = 0;
  EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
}
