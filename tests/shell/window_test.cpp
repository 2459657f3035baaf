// castora in its window on a virtual X server, driven with xdotool as a
// person would: open settings, switch sharing off, go back. The settings
// file and the stack's sharing follow, and SIGTERM ends the run cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/x_window.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

using namespace xwindow;

TEST(CastoraWindow, SettingsSwitchTurnsSharingOffInTheFileAndTheStack) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  auto dir = std::filesystem::temp_directory_path() / ("castora-window-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto prefs = dir / "home" / "Library" / "Preferences" / "castora.plist";
  std::filesystem::create_directories(prefs.parent_path());
  // A second start: no help guide, and sharing on.
  platform::writePropertyListFile(prefs, platform::Value(platform::Dictionary{{"FirstSetup", "no"}, {"ShareStatus", true}}));

  Display x(250);
  ASSERT_TRUE(x.started()) << "the virtual X server did not start";
  const std::string& disp = x.name();

  Castora app(std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", x, dir, "02:00:00:00:00:09");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitFor("\"event\":\"window\"", std::chrono::seconds(180))) << app.lines();
  ASSERT_TRUE(app.waitFor("\"event\":\"sharing\",\"on\":true", std::chrono::seconds(60))) << app.lines();

  // The settings button at the foot of the menu; the panel slides open over it.
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    click(disp, 212, 526);
    opened = app.waitFor("\"screen\":\"ZVSettingViewController\"", std::chrono::seconds(5));
  }
  ASSERT_TRUE(opened) << app.lines();
  // The sharing switch, second row of the settings.
  click(disp, 264, 146);
  ASSERT_TRUE(app.waitFor("\"event\":\"sharing\",\"on\":false", std::chrono::seconds(10))) << app.lines();
  // Back to the menu with the bar's menu button.
  click(disp, 26, 42);
  ASSERT_TRUE(app.waitFor("\"open\":false", std::chrono::seconds(10))) << app.lines();

  platform::UserDefaults written(prefs);
  EXPECT_EQ(written.object("ShareStatus"), platform::Value(false));

  // SIGTERM takes the termination path: the stack is stopped and the run ends.
  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(30), &status)) << app.lines();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove_all(dir);
}
