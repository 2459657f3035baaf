// castora in its window on a virtual X server, driven with xdotool as a
// person would: open settings, switch sharing off, go back. The settings
// file and the stack's sharing follow, and SIGTERM ends the run cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "../support/window_app.h"
#include "platform/foundation/UserDefaults.h"

using namespace xwindow;

TEST(CastoraWindow, SettingsSwitchTurnsSharingOffInTheFileAndTheStack) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  testsupport::TempDir dir("castora-window");
  // A second start: no help guide, and sharing on.
  ASSERT_TRUE(secondStart(dir, {{"ShareStatus", true}}));

  Display x;
  const std::string& disp = x.name();
  Castora app = startCastora(x, dir, "02:00:00:00:00:09");
  ASSERT_TRUE(windowShown(x, app));
  ASSERT_TRUE(app.waitFor("\"event\":\"sharing\",\"on\":true", std::chrono::seconds(120))) << app.lines();

  // The settings button at the foot of the menu; the panel slides open over it.
  ASSERT_TRUE(openFromMenu(app, x, 212, 526, "\"screen\":\"ZVSettingViewController\"", std::chrono::seconds(120)))
      << app.lines();
  // The sharing switch, second row of the settings.
  click(disp, 264, 146);
  ASSERT_TRUE(app.waitFor("\"event\":\"sharing\",\"on\":false", std::chrono::seconds(120))) << app.lines();
  // Back to the menu with the bar's menu button.
  std::size_t back = app.lines().size();
  click(disp, 26, 42);
  ASSERT_TRUE(app.waitFor("\"open\":false", std::chrono::seconds(120), back)) << app.lines();

  platform::UserDefaults written(dir / "home" / "Library" / "Preferences" / "castora.plist");
  EXPECT_EQ(written.object("ShareStatus"), platform::Value(false));

  // SIGTERM takes the termination path: the stack is stopped and the run ends.
  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
