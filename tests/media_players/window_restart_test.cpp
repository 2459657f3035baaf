// castora closed and started again on the same X server, as a user who quits
// and reopens the app does: the second window comes up and answers a click,
// also after the first run played a song on the phone and opened its players.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "PhoneLibraryWindow.h"

using namespace xwindow;

namespace {

class RestartWindow : public PhoneLibraryWindow {
 protected:
  void SetUp() override {
    PhoneLibraryWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    song("a.m4a", "Short", 2);
  }
  std::unique_ptr<Castora> start(const Display& x, int n) {
    return PhoneLibraryWindow::start(x, "02:00:00:00:01:" + std::to_string(10 + n));
  }
};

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
                           std::chrono::seconds(120)))
        << first->lines().substr(mark);
    EXPECT_TRUE(first->waitFor("\"name\":\"LocalAudioPlayCompleteNotification\"", std::chrono::seconds(120), mark))
        << first->lines().substr(mark);
    int status = 0;
    ASSERT_TRUE(first->terminate(std::chrono::seconds(120), &status)) << first->lines();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int n = 2; n <= 3; ++n) {
    auto again = start(x, n);
    ASSERT_TRUE(windowShown(x, *again, std::chrono::seconds(120)));
    EXPECT_TRUE(openMedia(*again, x)) << "start " << n << "\n" << again->lines();
    int status = 0;
    EXPECT_TRUE(again->terminate(std::chrono::seconds(120), &status)) << again->lines();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
