// castora closed and started again on the same X server, as a user who quits
// and reopens the app does: the second window comes up and answers a click,
// also after the first run played a song on the phone and opened its players.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/x_window.h"
#include "platform/foundation/PropertyList.h"

using namespace xwindow;

namespace {

class RestartWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = dmctest::TempDir("restart_window");
    auto prefs = std::filesystem::path(dir_) / "home" / "Library" / "Preferences" / "castora.plist";
    std::filesystem::create_directories(prefs.parent_path());
    platform::writePropertyListFile(
        prefs, platform::Value(platform::Dictionary{{"FirstSetup", "no"}, {"FirstSeePicture", "no"}}));
    std::filesystem::create_directories(dir_ + "/library/Music");
    std::filesystem::create_directories(dir_ + "/library/Photos");
    ASSERT_EQ(enginetest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=2"
                                " -c:a aac -metadata title=Short -metadata artist=Tests '" +
                                dir_ + "/library/Music/a.m4a'"),
              0);
  }
  void TearDown() override {
    if (!dir_.empty()) enginetest::Shell("rm -rf '" + dir_ + "'");
  }
  std::unique_ptr<Castora> start(const Display& x, int n) {
    return std::make_unique<Castora>(std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", x, dir_,
                                     "02:00:00:00:01:" + std::to_string(10 + n),
                                     std::vector<std::string>{"--audio-out", "null"});
  }
  std::string dir_;
};

// The media sharing item, first in the menu, clicked until its screen opens.
bool openMedia(Castora& app, const std::string& disp) {
  if (!app.waitFor("\"event\":\"stack_started\"", std::chrono::seconds(60))) return false;
  std::size_t from = app.lines().size();
  for (int attempt = 0; attempt < 5; ++attempt) {
    click(disp, 125, 130);
    if (app.waitFor("\"open\":true,\"screen\":\"MainMediaViewController\"", std::chrono::seconds(5), from))
      return true;
  }
  return false;
}

}  // namespace

TEST_F(RestartWindow, TheSecondStartOnTheSameServerShowsItsWindowAndAnswersAClick) {
  Display x(391);
  ASSERT_TRUE(x.started()) << "the virtual X server did not start";
  const std::string& disp = x.name();
  {
    auto first = start(x, 1);
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(first->waitFor("\"event\":\"window\"", std::chrono::seconds(120))) << first->lines();
    ASSERT_TRUE(openMedia(*first, disp)) << first->lines();
    // A song played on the phone to its end, so the players ran in this run.
    click(disp, 254, 87);
    std::size_t mark = first->lines().size();
    bool player = false;
    for (int attempt = 0; attempt < 10 && !player; ++attempt) {
      click(disp, 150, 200);
      player = first->waitFor("\"screen\":\"AudioMediaPlayerViewController\"", std::chrono::seconds(5), mark);
    }
    ASSERT_TRUE(player) << first->lines().substr(mark);
    EXPECT_TRUE(first->waitFor("\"name\":\"LocalAudioPlayCompleteNotification\"", std::chrono::seconds(30), mark))
        << first->lines().substr(mark);
    int status = 0;
    ASSERT_TRUE(first->terminate(std::chrono::seconds(30), &status)) << first->lines();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int n = 2; n <= 3; ++n) {
    auto again = start(x, n);
    ASSERT_TRUE(again->started());
    ASSERT_TRUE(again->waitFor("\"event\":\"window\"", std::chrono::seconds(120))) << again->lines();
    EXPECT_TRUE(openMedia(*again, disp)) << "start " << n << "\n" << again->lines();
    int status = 0;
    EXPECT_TRUE(again->terminate(std::chrono::seconds(30), &status)) << again->lines();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
