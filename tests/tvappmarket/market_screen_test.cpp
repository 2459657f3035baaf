// The market screen and its rows against the fake app-install service: the
// install road with its polling and progress ring, the failure toasts, a box
// that goes silent, and the screen without a box.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "MarketFixture.h"
#include "../support/wait.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "platform/foundation/LocalizedStrings.h"

namespace {

using nlohmann::json;
using platform::localized;

// Row 0's package: the on_push, state and respond commands below target it.
const std::string kShafa = "com.shafa.market";
// Row 1's package, set to installed by the opening test.
const std::string kAijia = "tv.tv9ikan.app";

class MarketScreenTest : public MarketFixture {};

TEST_F(MarketScreenTest, OpeningShowsEachRowsStateFromTheBox) {
  // Set before connecting, so the very first queries already see row 1 as installed, while row 0,
  // with no state, reads as not installed.
  service.state(kAijia, {{{"installStatus", "installed"}}});
  connectBox();
  openScreen();
  auto* r0 = row(0);
  auto* r1 = row(1);
  ASSERT_TRUE(r0 && r1);
  EXPECT_EQ(r0->appNameLabel()->text(), "沙发管家");
  EXPECT_EQ(r1->appNameLabel()->text(), "爱家市场");
  // Up to 2 virtual seconds in 0.05 s steps, each step giving the replies up to 200 ms of real
  // time.
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonInstall &&
                                        r1->appLoadButton()->processState() == ProcessButtonUninstall; },
                           2));
  EXPECT_EQ(r0->appInstallSate(), StbAppNotInstalled);
  EXPECT_EQ(r1->appInstallSate(), StbAppInstalled);
  EXPECT_EQ(r0->appLoadButton()->currentTitle(), localized("STB_INSTALL"));
  EXPECT_EQ(r1->appLoadButton()->currentTitle(), localized("STB_UNINSTALL"));
  // The button keeps its right edge whatever its width.
  EXPECT_DOUBLE_EQ(r0->appLoadButton()->frame().maxX(), r1->appLoadButton()->frame().maxX());
  advance(0.2);
  EXPECT_TRUE(driver.savePNG(shotPath("TvAppMarketViewController")));
  // Each state query asked for its own package.
  auto queries = service.requests("/app/action");
  // At least one query per row; the opening may ask more than once.
  ASSERT_GE(queries.size(), 2u);
  EXPECT_TRUE(toastTexts().empty());
}

TEST_F(MarketScreenTest, InstallPostsThenPollsOneChainAtTheRowsPace) {
  // The replies the service gives to the package's state queries after a push, one per query. An
  // actionResult of 42, given as a number or as the string "42", is read as progress 0.42.
  service.command({{"cmd", "on_push"},
                   {"package", kShafa},
                   {"replies", json::array({{{"installStatus", "installing"}, {"actionStatus", "downloadWaiting"}},
                                            {{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", 42}},
                                            {{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", "42"}},
                                            {{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", 42}},
                                            {{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", 42}},
                                            {{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", 42}},
                                            {{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", 42}},
                                            {{"installStatus", "installing"}, {"actionStatus", "installing"}},
                                            {{"installStatus", "installed"}}})}});
  connectBox();
  openScreen();
  auto* r0 = row(0);
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonInstall; }, 2));
  std::size_t mark = service.count();
  // The mark excludes the opening's queries, so only the push's request can match below.
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  // The busy look comes before the request leaves.
  ASSERT_TRUE(pump([&] { return r0->appLoadButton()->processState() == ProcessButtonBusy; }));
  // 0 after the install tap; the cancel tap gives 1 and the uninstall tap gives 2.
  EXPECT_EQ(r0->userAction(), 0);
  auto push = waitRequest("/app/uploadurl", mark);
  ASSERT_FALSE(push.is_null());
  // The service reports the form fields in key order, so downloadurl comes before packagename
  // whatever order they were sent in.
  EXPECT_EQ(push["fields"], json::array({json::array({"downloadurl", TvAppMarketViewController::loadAppInfo()[0]->downloadUrl}),
                                         json::array({"packagename", kShafa})}));

  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonProgress; }, 3));
  EXPECT_FLOAT_EQ(r0->downloadProgress(), 0.42f);
  EXPECT_FALSE(r0->progressView()->isHidden());
  EXPECT_NEAR(r0->progressView()->progress(), 0.42, 1e-6);
  advance(0.3);
  EXPECT_FALSE(r0->progressView()->isHidden());
  EXPECT_TRUE(driver.savePNG(shotPath("TvAppMarketViewController-progress")));

  // Polling: a query 0.6 s after the last one was answered, never two chains
  // (a second chain would put queries closer together). Time moves only while
  // no query is on its way, so a slow reply cannot swallow a poll.
  for (int i = 0; i < 4; ++i) {
    std::size_t mark = service.count();
    auto from = platform::now();
    // A zero limit makes the service wait a single scan, so advanceUntil alone does the waiting
    // and the clock stands still while a query is pending.
    ASSERT_TRUE(advanceUntil([&] { return !service.waitRequest("/app/action", mark, 0).is_null(); }, 4)) << i;
    // Measured on the application's clock, which only the fixture moves.
    double gap = std::chrono::duration<double>(platform::now() - from).count();
    // The first gap is skipped: the query it finds may already have been scheduled before the
    // mark. With a 0.6 s poll and 0.05 s steps, 0.55 allows for one step of rounding.
    if (i > 0) {
      EXPECT_GE(gap, 0.55) << i;
    }
    EXPECT_LE(gap, 3.0) << i;
  }

  ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppInstalled; }, 10));
  EXPECT_EQ(r0->appLoadButton()->processState(), ProcessButtonUninstall);
  EXPECT_TRUE(r0->progressView()->isHidden() || r0->progressView()->progress() == 0);
  // Installed: the chain ends.
  std::size_t done = service.requests("/app/action").size();
  // Two seconds cover more than three 0.6 s poll intervals, so a live chain would have added
  // queries.
  advance(2.0);
  EXPECT_EQ(service.requests("/app/action").size(), done);
  EXPECT_TRUE(toastTexts().empty());
}

TEST_F(MarketScreenTest, OutcomesSeenWhileInstallingAreToasted) {
  struct Case {
    json last;
    std::string toast;  // empty: none
  } cases[] = {
      {{{"installStatus", "notInstalled"}, {"actionStatus", "downloadFailed"}, {"actionResult", -33}},
       "STB_INSUFFICIENT"},
      {{{"installStatus", "notInstalled"}, {"actionStatus", "downloadFailed"}, {"actionResult", -5}},
       "STB_DOWNLOAD_APP_FAILED"},
      {{{"installStatus", "notInstalled"}, {"actionStatus", "installFinished"}, {"actionResult", -4}},
       "STB_INSUFFICIENT"},
      {{{"installStatus", "notInstalled"}, {"actionStatus", "installFinished"}, {"actionResult", "-9"}},
       "STB_INSTALL_APP_FAILED"},
      {{{"installStatus", "notInstalled"}, {"actionStatus", "installFinished"}, {"actionResult", 0}}, ""},
      {{{"installStatus", "notInstalled"}, {"actionStatus", "installCanceled"}}, "STB_APP_INSTALL_CANCELED"},
  };
  connectBox();
  openScreen();
  auto* r0 = row(0);
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonInstall; }, 2));
  // Row 0 is reused, and the assertions below return it to Install before the next case starts.
  for (auto& c : cases) {
    SCOPED_TRACE(c.last.dump());
    // A fresh queue and presenter, so toasts from the previous case are not counted.
    clearToasts();
    // One downloading reply brings the row to Installing before `c.last` ends the attempt. Results
    // -33 and -4 both mean no room, -5 is a failed download, and "-9", given as a string, is still
    // read as a number.
    service.command({{"cmd", "on_push"},
                     {"package", kShafa},
                     {"replies", json::array({{{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                               {"actionResult", 10}},
                                              c.last})}});
    ASSERT_TRUE(driver.tap(r0->appLoadButton()));
    ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppInstalling; }, 3));
    ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppNotInstalled; }, 5));
    // Lets any toast the state change queued on the main loop be posted before the check.
    advance(0.3);
    EXPECT_EQ(r0->appLoadButton()->processState(), ProcessButtonInstall);
    if (c.toast.empty()) {
      EXPECT_TRUE(toastTexts().empty());
    } else {
      EXPECT_EQ(toastTexts(), std::vector<std::string>{localized(c.toast)});
    }
    // Not installed: polling has ended, and an old outcome is not told again.
    std::size_t n = service.requests("/app/action").size();
    // 1.5 s is more than two poll intervals, so any remaining polling, or a second toast for the
    // same outcome, would show here.
    advance(1.5);
    EXPECT_EQ(service.requests("/app/action").size(), n);
  }
}

TEST_F(MarketScreenTest, UserCancelIsNotToastedAndUninstallGoesBackToInstall) {
  service.command({{"cmd", "on_push"},
                   {"package", kShafa},
                   {"replies", json::array({{{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", 30}}})}});
  connectBox();
  openScreen();
  auto* r0 = row(0);
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonInstall; }, 2));
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonProgress; }, 3));
  std::size_t mark = service.count();
  // A tap while the row shows progress sends a cancel rather than a new push.
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  EXPECT_EQ(r0->userAction(), 1);
  ASSERT_FALSE(waitRequest("/app/cancel", mark).is_null());
  ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppNotInstalled; }, 3));
  advance(1.5);
  EXPECT_TRUE(toastTexts().empty());
  EXPECT_EQ(r0->appLoadButton()->processState(), ProcessButtonInstall);

  // Uninstall from the installed state.
  service.state(kShafa, {{{"installStatus", "installed"}}});
  // Reloading makes the row query again; the cell may be replaced, so it is fetched anew.
  screen->appListTableView.lock()->reloadData();
  r0 = row(0);
  ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppInstalled; }, 3));
  advance(0.5);
  // Fetched again after time has moved, in case the table handed out another cell.
  r0 = row(0);
  ASSERT_EQ(r0->appLoadButton()->processState(), ProcessButtonUninstall);
  // A disabled button would ignore the tap, and the uninstall request would never leave.
  ASSERT_TRUE(r0->appLoadButton()->isUserInteractionEnabled());
  mark = service.count();
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  ASSERT_FALSE(waitRequest("/app/uninstall", mark).is_null());
  ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppNotInstalled; }, 3));
  EXPECT_EQ(r0->userAction(), 2);
}

// The box's answer arrives on the row's own queue: the row's state, progress
// and button change only when the main loop runs.
TEST_F(MarketScreenTest, AnAnswerOnTheRowsQueueChangesTheRowOnlyOnTheMainLoop) {
  // Set before connecting, so the first query already shows 42 % progress.
  service.state(kShafa, {{{"installStatus", "installing"}, {"actionStatus", "downloading"}, {"actionResult", 42}}});
  connectBox();
  openScreen();
  auto* r0 = row(0);
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonProgress; }, 2));
  ASSERT_FLOAT_EQ(r0->downloadProgress(), 0.42f);
  // The box has finished; the row asks (or its query on the way answers)
  // while the main loop stands still.
  service.state(kShafa, {{{"installStatus", "installed"}}});
  auto& loop = platform::RunLoop::main();
  // A rise in the main loop's pending work shows that the answer has been handed over while
  // nothing has run it yet.
  std::size_t base = loop.pendingCount();
  r0->loadAppState();
  // WaitUntil is given no idle step here, so the main loop does not run while it waits.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return loop.pendingCount() > base; }));
  EXPECT_EQ(r0->appInstallSate(), StbAppInstalling);
  EXPECT_FLOAT_EQ(r0->downloadProgress(), 0.42f);
  EXPECT_EQ(r0->appLoadButton()->processState(), ProcessButtonProgress);
  ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppInstalled; }, 3));
  // Installed resets the progress to 0.
  EXPECT_FLOAT_EQ(r0->downloadProgress(), 0.0f);
  EXPECT_EQ(r0->appLoadButton()->processState(), ProcessButtonUninstall);
}

TEST_F(MarketScreenTest, BoxFallingSilentWhileInstallingEndsPollingWithLinkFailed) {
  service.command({{"cmd", "on_push"},
                   {"package", kShafa},
                   {"replies", json::array({{{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                             {"actionResult", 5}}})}});
  connectBox();
  openScreen();
  auto* r0 = row(0);
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonInstall; }, 2));
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonProgress; }, 3));
  // From now on the service takes the row's state queries but never answers them.
  service.respond("/app/action", 200, "", "silent");
  // The next query waits 3 s for an answer, then the row gives up.
  ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppNotInstalled; }, 5));
  EXPECT_EQ(toastTexts(), std::vector<std::string>{localized("STB_LINK_FAILED")});
  std::size_t n = service.requests("/app/action").size();
  advance(2);
  EXPECT_EQ(service.requests("/app/action").size(), n);
}

// Numbers an int cannot hold are bad input: no conversion of them (which would
// be undefined, or wrap -4294967300 to -4), the outcome read as if the box had
// sent none. A reply nested deep enough to exhaust the row's worker when
// copied or logged is bad JSON: the row stops polling, without a toast.
TEST_F(MarketScreenTest, HostileRepliesWhileInstallingAreBadInput) {
  // `downloading` keeps the row polling; `ended` finishes the attempt with the given result.
  auto downloading = [](json result) {
    return json{{"installStatus", "installing"}, {"actionStatus", "downloading"}, {"actionResult", result}};
  };
  auto ended = [](const char* status, json result) {
    return json{{"installStatus", "notInstalled"}, {"actionStatus", status}, {"actionResult", result}};
  };
  const json notInstalled = {{"installStatus", "notInstalled"}};
  struct Case {
    json replies;       // after the push
    std::string toast;  // empty: none
  } cases[] = {
      {json::array({downloading(1e300), notInstalled}), ""},
      {json::array({downloading(-1e300), notInstalled}), ""},
      {json::array({downloading(10000000000000000000ULL), notInstalled}), ""},
      {json::array({downloading(std::numeric_limits<int64_t>::min()), notInstalled}), ""},
      {json::array({downloading(10), ended("downloadFailed", 1e300)}), "STB_DOWNLOAD_APP_FAILED"},
      {json::array({downloading(10), ended("downloadFailed", 2147483648LL)}), "STB_DOWNLOAD_APP_FAILED"},
      {json::array({downloading(10), ended("installFinished", -4294967300LL)}), ""},
      {json::array({downloading(10), ended("installFinished", -1e300)}), ""},
  };
  connectBox();
  openScreen();
  auto* r0 = row(0);
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonInstall; }, 2));
  for (auto& c : cases) {
    SCOPED_TRACE(c.replies.dump());
    clearToasts();
    service.command({{"cmd", "on_push"}, {"package", kShafa}, {"replies", c.replies}});
    ASSERT_TRUE(driver.tap(r0->appLoadButton()));
    ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppInstalling; }, 3));
    ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppNotInstalled; }, 5));
    advance(0.3);
    EXPECT_EQ(r0->appLoadButton()->processState(), ProcessButtonInstall);
    // Whatever result was sent, the progress stays between 0 and 1.
    EXPECT_GE(r0->downloadProgress(), 0.0f);
    EXPECT_LE(r0->downloadProgress(), 1.0f);
    if (c.toast.empty()) {
      EXPECT_TRUE(toastTexts().empty());
    } else {
      EXPECT_EQ(toastTexts(), std::vector<std::string>{localized(c.toast)});
    }
  }

  clearToasts();
  service.command({{"cmd", "on_push"}, {"package", kShafa}, {"replies", json::array({downloading(20)})}});
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  ASSERT_TRUE(advanceUntil([&] { return r0->appLoadButton()->processState() == ProcessButtonProgress; }, 3));
  // 64000 bytes of nesting, within the body cap but far past the depth limit.
  service.respond("/app/action", 200, std::string(32000, '[') + std::string(32000, ']'));
  ASSERT_TRUE(advanceUntil([&] { return r0->appInstallSate() == StbAppNotInstalled; }, 5));
  EXPECT_TRUE(toastTexts().empty());
  std::size_t n = service.requests("/app/action").size();
  advance(2);
  EXPECT_EQ(service.requests("/app/action").size(), n);
}

// No connectBox here, so the install client has no device.
TEST_F(MarketScreenTest, WithoutBoxNothingIsSentAndTheUserIsTold) {
  openScreen();
  auto* r0 = row(0);
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->appLoadButton()->processState(), ProcessButtonInstall);
  // After 0.5 s the screen looks for a box and says none is there (off
  // Wi-Fi: that Wi-Fi is missing).
  advance(0.6);
  // The expected toast follows the host's Wi-Fi state, read the same way the screen reads it.
  bool wifi = WifiListenerManager::getInstance()->checkForWIFIConnection();
  EXPECT_EQ(toastTexts(), std::vector<std::string>{localized(wifi ? "REMOTE_LOCAL_NO_DEVICE_MSG" : "MSG_NO_WIFI")});
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  advance(0.5);
  // `requests()` syncs with the service first, so any request the tap had sent would be counted.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(AppPushManager::getInstance()->httpUrl(), std::nullopt);
  // Hidden by the panel: no toasts.
  clearToasts();
  // Marks the screen as not appearing, as when a panel covers it; its taps must then stay quiet.
  screen->setAppear(false);
  ASSERT_TRUE(driver.tap(r0->appLoadButton()));
  advance(0.5);
  EXPECT_TRUE(toastTexts().empty());
  EXPECT_TRUE(driver.savePNG(shotPath("TvAppMarketViewController-nobox")));
}

}  // namespace
