// castora in its window on a virtual X server beside rygel's renderer, in the
// test's own network namespace, driven with xdotool as a person would: songs
// pushed to the renderer and played to the end of their list, pushed again,
// paused, sought, resumed and pulled back to the phone; then a clip pushed and
// played to its end on the renderer, its ended player's play button pressed
// twice, and the clip tapped in the list again. The renderer stands stopped by
// then: the tapped clip plays on the phone, as a tap on any video does when
// nothing plays, and no screen says the renderer plays it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "PhoneLibraryWindow.h"

using namespace xwindow;

namespace {

constexpr const char* kRenderer = "Castora Handover Renderer";

class VideoHandoverWindow : public PhoneLibraryWindow {
 protected:
  void TearDown() override {
    if (rygelStarted_) rygel_.Stop();
  }
  void startRenderer() {
    ASSERT_TRUE(dmctest::StartRygel(&rygel_, dir_ + "/rygel", kRenderer)) << dmctest::RygelNeverCame(kRenderer);
    rygelStarted_ = true;
  }

  dmctest::Peer rygel_;
  bool rygelStarted_ = false;
};

// A player notification with exactly this value.
std::string note(const std::string& name, const std::string& value) {
  return "\"name\":\"" + name + "\",\"value\":" + value + "}";
}

// Waits for a position report of `name` at `atLeast` seconds or more; its value.
int waitPosition(Castora& app, const std::string& name, int atLeast, std::size_t from, std::chrono::seconds limit) {
  std::regex re("\"name\":\"" + name + "\",\"value\":([0-9]+)\\}");
  auto deadline = std::chrono::steady_clock::now() + limit;
  int last = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string tail = app.lines().substr(from);
    for (std::sregex_iterator it(tail.begin(), tail.end(), re), end; it != end; ++it) {
      last = std::stoi((*it)[1]);
      if (last >= atLeast) return last;
    }
    app.waitFor("\n", std::chrono::seconds(1), app.lines().size());
  }
  return last;
}

// Escape, the phone's back key, until another screen shows; once only, as
// Escape on the media home opens the menu.
bool escapeToMediaHome(Castora& app, const std::string& disp) {
  std::size_t from = app.lines().size();
  xdotool(disp, {"key", "Escape"});
  return app.waitFor("\"event\":\"screen\"", std::chrono::seconds(120), from);
}

}  // namespace

TEST_F(VideoHandoverWindow, ClipTappedAfterItsListEndedOnTheRendererPlaysOnThePhone) {
  song("a.m4a", "A Short Tune", 3);
  song("b.m4a", "B Longer Tune", 12);
  song("c.m4a", "C Short Tune", 3);
  video("clip.mp4", 8);
  startRenderer();
  Display x;
  const std::string& disp = x.name();
  auto app = start(x, "02:00:00:00:00:1e");
  ASSERT_TRUE(windowShown(x, *app));
  ASSERT_TRUE(app->waitFor(kRenderer, std::chrono::seconds(120))) << app->lines();
  ASSERT_TRUE(openMedia(*app, x)) << app->lines();

  // The music tab; the first song dragged up plays its list to the end on the renderer.
  click(disp, 254, 87);
  std::size_t mark = app->lines().size();
  ASSERT_TRUE(dragUp(*app, x, 150, 200, "AudioMediaPlayerViewController")) << app->lines().substr(mark);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayCompleteNotification", "true"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);

  // The next song pushed from the list: paused, sought (0 to 12 s from x 68
  // to 252), the volume panel opened, resumed and played to its end.
  ASSERT_TRUE(escapeToMediaHome(*app, disp)) << app->lines().substr(mark);
  mark = app->lines().size();
  ASSERT_TRUE(dragUp(*app, x, 150, 270, "AudioMediaPlayerViewController")) << app->lines().substr(mark);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  // Its duration known (the position slider's scale) before it is paused.
  ASSERT_GE(waitPosition(*app, "remoteAudioPlayPositionUpdateNotification", 1, mark, std::chrono::seconds(120)), 1)
      << app->lines().substr(mark);
  std::size_t step = app->lines().size();
  click(disp, 160, 486);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "1"), std::chrono::seconds(120), step))
      << app->lines().substr(step);
  int now = waitPosition(*app, "remoteAudioPlayPositionUpdateNotification", 0, mark, std::chrono::seconds(120));
  step = app->lines().size();
  auto at = [](int s) { return std::to_string(68 + (252 - 68) * s / 12); };
  xdotool(disp, {"mousemove", "--sync", at(std::max(now, 0)), "436", "mousedown", "1", "mousemove", "--sync", at(5),
                 "436", "mousemove", "--sync", at(7), "436", "mouseup", "1"});
  ASSERT_TRUE(app->waitFor("Sending play position ", std::chrono::seconds(120), step)) << app->lines().substr(step);
  std::size_t sent = app->lines().find("Sending play position ", step) + std::string("Sending play position ").size();
  EXPECT_GE(std::atoi(app->lines().c_str() + sent), 5) << app->lines().substr(step);
  // The volume panel opened, its slider pulled up, and closed with its button.
  step = app->lines().size();
  // (In one go: the panel hides by itself 3 s after the slider is let go.)
  click(disp, 284, 486);
  xdotool(disp, {"mousemove", "--sync", "286", "400", "mousedown", "1", "mousemove", "--sync", "286", "380",
                 "mousemove", "--sync", "286", "340", "mouseup", "1", "mousemove", "--sync", "284", "486", "click",
                 "1"});
  EXPECT_TRUE(app->waitFor("Send remote volume:", std::chrono::seconds(120), step)) << app->lines().substr(step);
  step = app->lines().size();
  click(disp, 160, 486);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), step))
      << app->lines().substr(step);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayCompleteNotification", "true"), std::chrono::seconds(120), step))
      << app->lines().substr(step);

  // Pushed once more from its player, then back to the phone with the phone button.
  step = app->lines().size();
  click(disp, 160, 548);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), step))
      << app->lines().substr(step);
  step = app->lines().size();
  click(disp, 112, 548);
  ASSERT_TRUE(app->waitFor(note("remoteAudioPlayStateChangeNotification", "0"), std::chrono::seconds(120), step))
      << app->lines().substr(step);
  ASSERT_TRUE(escapeToMediaHome(*app, disp)) << app->lines().substr(step);

  // The video tab; the clip dragged up plays to its end on the renderer.
  click(disp, 150, 87);
  mark = app->lines().size();
  ASSERT_TRUE(dragUp(*app, x, 150, 155, "VideoMediaPlayerViewController")) << app->lines().substr(mark);
  ASSERT_TRUE(app->waitFor(note("remoteVideoPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  ASSERT_TRUE(app->waitFor(note("remoteVideoPlayCompleteNotification", "true"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  // The ended player's play button, twice.
  click(disp, 160, 533);
  click(disp, 160, 533);
  ASSERT_TRUE(escapeToMediaHome(*app, disp)) << app->lines().substr(mark);

  // The same clip tapped: it plays on the phone, the screen in phone mode.
  std::size_t tapped = app->lines().size();
  ASSERT_TRUE(clickUntil(*app, x, 160, 158, "\"screen\":\"VideoMediaPlayerViewController\"", std::chrono::seconds(120)))
      << app->lines().substr(tapped);
  EXPECT_TRUE(app->waitFor(note("LocalVideoPlayStateChangeNotification", "2"), std::chrono::seconds(120), tapped))
      << app->lines().substr(tapped);
  EXPECT_EQ(app->lines().find("renderer text:", tapped), std::string::npos) << app->lines().substr(tapped);
  // Paused: the phone pauses; nothing is asked of the renderer.
  std::size_t paused = app->lines().size();
  click(disp, 160, 533);
  EXPECT_TRUE(app->waitFor(note("LocalVideoPlayStateChangeNotification", "1"), std::chrono::seconds(120), paused))
      << app->lines().substr(tapped);
  // The phone's picture in the player, not the renderer's panel.
  auto picture = [](const Shot& s) { return s.differing(20, 180, 280, 200) >= 280 * 200 / 4; };
  Shot shown = shotUntil(x, temp_.path(), picture, std::chrono::seconds(120));
  EXPECT_TRUE(shown.width > 0 && picture(shown)) << "no phone picture in the player";
  EXPECT_EQ(app->lines().find("\"failed\":true", tapped), std::string::npos) << app->lines().substr(tapped);
  EXPECT_EQ(app->lines().find("remoteVideoPlay", tapped), std::string::npos) << app->lines().substr(tapped);

  int status = 0;
  EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
}
