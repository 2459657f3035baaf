// castora in its window on a virtual X server, with the stand-in box (the box
// simulator and its H.264 screen stream) in a box namespace joined to this
// test's phone namespace: opened from the menu with xdotool, the mirror screen
// shows the stream's moving picture in the window itself, and a tap on the
// picture reaches the box as a mouse event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/remote_screens/link/BoxNet.h"
#include "tests/remote_screens/link/StandinBox.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_app.h"

using namespace xwindow;

TEST(MirrorWindow, TheStreamShowsInTheWindowAndATapOnItReachesTheBox) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  testsupport::TempDir dir("castora-mirror-window");
  ASSERT_TRUE(secondStart(dir));

  // Two seconds of the box's screen, looped by the box.
  boxnet::StandinBox box((dir / "box-screen.h264").string(), "960x640", 50);
  ASSERT_TRUE(box.ready()) << box.lines();

  std::filesystem::create_directories(dir / "library");
  Display x;
  const std::string& disp = x.name();
  Castora app = startCastora(x, dir, "02:00:00:00:00:0c", {"--ip", boxnet::kPhoneIp, "--audio-out", "null"});
  ASSERT_TRUE(windowShown(x, app));

  // The menu's mirror item, offered once the box is found.
  ASSERT_TRUE(openFromMenu(app, x, 125, 272, "\"screen\":\"ZVRemoteReverseMirrorViewController\"",
                           std::chrono::seconds(90)))
      << app.lines();

  // The picture area, clear of the screen's buttons and handle.
  const int px = 60, py = 110, pw = 200, ph = 340;
  // Opened before discovery found the box, the screen says so and a tap on it
  // tries again, as a person would.
  auto showing = [&](const Shot& s) {
    return s.width > 0 && s.brightness(px, py, pw, ph) > 40 && s.differing(px, py, pw, ph) > pw * ph / 4;
  };
  auto retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Shot first = shotUntil(
      x, dir,
      [&](const Shot& s) {
        if (showing(s)) return true;
        if (std::chrono::steady_clock::now() > retryAt) {
          click(disp, 200, 300);
          retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        }
        return false;
      },
      std::chrono::seconds(90));
  ASSERT_GT(first.width, 0) << "no screenshot";
  screenshot(x, dir, "mirror.png");
  EXPECT_GT(first.brightness(px, py, pw, ph), 40) << "the mirror picture is black\n" << app.lines();
  EXPECT_GT(first.differing(px, py, pw, ph), pw * ph / 4) << "the mirror picture is one colour";
  // The stream moves: a later picture differs in the same area.
  Shot later = shotUntil(
      x, dir, [&](const Shot& s) { return s.changedFrom(first, px, py, pw, ph) >= 200; }, std::chrono::seconds(120));
  ASSERT_GT(later.width, 0);
  EXPECT_GE(later.changedFrom(first, px, py, pw, ph), 200) << "the mirror picture does not move";

  // A tap on the picture goes to the box as a pressed and a released mouse event.
  std::size_t before = box.lines().size();
  click(disp, 200, 300);
  EXPECT_TRUE(box.waitFor("abs_mouse_event", std::chrono::seconds(120), before)) << box.lines();
  EXPECT_TRUE(box.waitFor(" 1\"}", std::chrono::seconds(120), before)) << box.lines();

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
}
