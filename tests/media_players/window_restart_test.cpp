// castora closed and started again on the same X server, as a user who quits
// and reopens the app does: the second window comes up and answers a click,
// also after the first run played a song on the phone and opened its players.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/temp_dir.h"
#include "../support/window_app.h"

using namespace xwindow;

namespace {

class RestartWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
    ASSERT_TRUE(enginetest::OwnNetwork());
    ASSERT_TRUE(secondStart(dir_));
    std::filesystem::create_directories(dir_ + "/library/Music");
    std::filesystem::create_directories(dir_ + "/library/Photos");
    ASSERT_EQ(enginetest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=2"
                                " -c:a aac -metadata title=Short -metadata artist=Tests '" +
                                dir_ + "/library/Music/a.m4a'"),
              0);
  }
  std::unique_ptr<Castora> start(const Display& x, int n) {
    return std::make_unique<Castora>(castoraBinary(), x, dir_, "02:00:00:00:01:" + std::to_string(10 + n),
                                     std::vector<std::string>{"--audio-out", "null"});
  }
  testsupport::TempDir temp_{"castora-restart-window"};
  std::string dir_ = temp_.string();
};

// The media sharing item, first in the menu, clicked until its screen opens.
bool openMedia(Castora& app, const Display& x) {
  return app.waitFor("\"event\":\"stack_started\"", std::chrono::seconds(60)) &&
         openMediaHome(app, x, "\"open\":true,\"screen\":\"MainMediaViewController\"");
}

}  // namespace

TEST_F(RestartWindow, TheSecondStartOnTheSameServerShowsItsWindowAndAnswersAClick) {
  Display x;
  const std::string& disp = x.name();
  {
    auto first = start(x, 1);
    ASSERT_TRUE(windowShown(x, *first, std::chrono::seconds(120)));
    ASSERT_TRUE(openMedia(*first, x)) << first->lines();
    // A song played on the phone to its end, so the players ran in this run.
    click(disp, 254, 87);
    std::size_t mark = first->lines().size();
    ASSERT_TRUE(clickUntil(*first, x, 150, 200, "\"screen\":\"AudioMediaPlayerViewController\"",
                           std::chrono::seconds(50)))
        << first->lines().substr(mark);
    EXPECT_TRUE(first->waitFor("\"name\":\"LocalAudioPlayCompleteNotification\"", std::chrono::seconds(30), mark))
        << first->lines().substr(mark);
    int status = 0;
    ASSERT_TRUE(first->terminate(std::chrono::seconds(30), &status)) << first->lines();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int n = 2; n <= 3; ++n) {
    auto again = start(x, n);
    ASSERT_TRUE(windowShown(x, *again, std::chrono::seconds(120)));
    EXPECT_TRUE(openMedia(*again, x)) << "start " << n << "\n" << again->lines();
    int status = 0;
    EXPECT_TRUE(again->terminate(std::chrono::seconds(30), &status)) << again->lines();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
