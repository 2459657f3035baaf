// The real window path: uishot shows a button in an SDL2 window on a virtual X
// server, xdotool clicks it, and the button's action line comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/x_window.h"

using namespace xwindow;

TEST(UiWindow, AClickThroughXReachesTheButtonInTheSdlWindow) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  Display x(0);
  ASSERT_TRUE(x.started()) << "the virtual X server did not start";
  const std::string& disp = x.name();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::vector<std::string> env = {"DISPLAY=" + disp, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"};
  pid_t shot = spawn({std::string(CASTORA_BINARY_DIR) + "/tools/uishot/uishot", "Button", "--window"}, env, out[1]);
  close(out[1]);
  ASSERT_GT(shot, 0);
  Reaper shotReaper{shot, SIGTERM};
  std::string lines;
  ASSERT_TRUE(waitFor(out[0], "\"event\":\"window\"", lines, std::chrono::seconds(120))) << lines;

  // The button is at (60, 300) 200 x 60 points; the window shows points 1:1 at (0, 0).
  // A click before the window takes input is lost: clicked again, each given
  // long enough for a loaded machine to answer.
  bool tapped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!tapped && std::chrono::steady_clock::now() < deadline) {
    click(disp, 160, 330);
    tapped = waitFor(out[0], "\"event\":\"tap\"", lines, std::chrono::seconds(15));
  }
  EXPECT_TRUE(tapped) << lines;
  EXPECT_NE(lines.find("\"count\":1"), std::string::npos) << lines;
  close(out[0]);
}
