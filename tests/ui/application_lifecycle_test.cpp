// The application object's lifecycle as the window host drives it: the
// delegate and the notices in order, background tasks expiring on the clock
// only in the background, remote-control events only while received, and
// URLs from outside reaching the delegate without being opened.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// Logs each delegate call as a tagged string in seen. The fixture's notice observers push into the
// same vector, so a test can check one combined order.
class Recorder : public ui::ApplicationDelegate {
 public:
  std::vector<std::string> seen;
  void applicationDidBecomeActive() override { seen.push_back("delegate:active"); }
  void applicationDidEnterBackground() override {
    seen.push_back("delegate:background");
    // Lets a test act inside the background callback, for example beginning a background task at
    // the moment the application leaves.
    if (onBackground) onBackground();
  }
  void applicationWillEnterForeground() override { seen.push_back("delegate:foreground"); }
  void remoteControlReceivedWithEvent(const ui::RemoteControlEvent& e) override {
    seen.push_back("remote:" + std::to_string(e.subtype));
  }
  bool openURL(const std::string& url, const std::string&) override {
    seen.push_back("url:" + url);
    return url.rfind("chat://", 0) == 0;
  }
  std::function<void()> onBackground;
};

class Lifecycle : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    application->setDelegate(&delegate);
    // All three notices are registered under the same token, whose pointer TearDown passes to
    // removeObserver.
    for (const char* n : {ui::kApplicationDidEnterBackgroundNotification, ui::kApplicationWillEnterForegroundNotification,
                          ui::kApplicationDidBecomeActiveNotification}) {
      platform::NotificationCenter::defaultCenter().addObserver(token, n, [this](const platform::Notification& note) {
        // Notices go into delegate.seen as well, giving one timeline in which each delegate call
        // can be checked against its notice.
        delegate.seen.push_back("notice:" + note.name);
      });
    }
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token.get());
    UiTest::TearDown();
  }
  Recorder delegate;
  std::shared_ptr<int> token = std::make_shared<int>(0);
};

TEST_F(Lifecycle, MinimiseAndRestoreTellTheDelegateBeforeEachNoticeOncePerChange) {
  driver.minimize();
  EXPECT_EQ(application->applicationState(), ui::ApplicationState::Background);
  driver.minimize();  // hidden and minimised both come from one minimise
  driver.restore();
  driver.restore();
  EXPECT_EQ(application->applicationState(), ui::ApplicationState::Active);
  // Two minimises and two restores give one change each way, so each delegate call and notice
  // appears once, the delegate before its notice.
  std::vector<std::string> want = {"delegate:background", "notice:UIApplicationDidEnterBackgroundNotification",
                                   "delegate:foreground", "notice:UIApplicationWillEnterForegroundNotification",
                                   "delegate:active",     "notice:UIApplicationDidBecomeActiveNotification"};
  EXPECT_EQ(delegate.seen, want);

  // The launch's activation tells the delegate too.
  delegate.seen.clear();
  application->becomeActive();
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"delegate:active", "notice:UIApplicationDidBecomeActiveNotification"}));
}

TEST_F(Lifecycle, ABackgroundTaskExpiresOnceTheAllowanceHasPassedInTheBackgroundOnly) {
  // With an allowance of 30, 29 units in the background leave the task alive, while 29 + 2 = 31
  // passes the deadline.
  application->setBackgroundTimeAllowance(30);
  int expired = 0;
  unsigned long task = 0;
  // The task is begun inside the background callback, so its deadline counts from the minimise.
  // Its expiry handler ends its own task, which is why backgroundTaskCount falls to 0.
  delegate.onBackground = [&] { task = application->beginBackgroundTask([&] { ++expired; application->endBackgroundTask(task); }); };

  // Returned in time: the task never expires.
  driver.minimize();
  driver.advance(29);
  EXPECT_EQ(expired, 0);
  // Ending the task before the allowance runs out means the later 60-unit advance fires nothing.
  application->endBackgroundTask(task);
  driver.restore();
  driver.advance(60);
  EXPECT_EQ(expired, 0);

  // Stayed away: expires once, when the allowance has run out.
  driver.minimize();
  driver.advance(29);
  EXPECT_EQ(expired, 0);
  driver.advance(2);
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(application->backgroundTaskCount(), 0u);
  // A further 60 units after the expiry do not fire the handler a second time.
  driver.advance(60);
  EXPECT_EQ(expired, 1);
  driver.restore();

  // A task begun in the foreground has no deadline until the application leaves.
  delegate.onBackground = nullptr;
  int early = 0;
  // Begun while active, this task survives 60 units; its clock starts only at the minimise, and it
  // fires 31 units after that.
  application->beginBackgroundTask([&] { ++early; });
  driver.advance(60);
  EXPECT_EQ(early, 0);
  driver.minimize();
  driver.advance(31);
  EXPECT_EQ(early, 1);
}

TEST_F(Lifecycle, RemoteControlEventsReachTheDelegateOnlyWhileReceived) {
  std::vector<bool> source;
  application->remoteControlSource = [&](bool on) { source.push_back(on); };
  // Before beginReceivingRemoteControlEvents, sending is refused and the delegate logs nothing.
  EXPECT_FALSE(application->sendRemoteControlEvent({2, ui::RemoteControlEvent::TogglePlayPause}));
  application->beginReceivingRemoteControlEvents();
  // Begun twice, yet source records a single true: a repeated begin does not switch the source on
  // again.
  application->beginReceivingRemoteControlEvents();
  EXPECT_TRUE(application->sendRemoteControlEvent({2, ui::RemoteControlEvent::NextTrack}));
  application->endReceivingRemoteControlEvents();
  EXPECT_FALSE(application->sendRemoteControlEvent({2, ui::RemoteControlEvent::Stop}));
  // Only the NextTrack event, sent while receiving, reaches the delegate; the Stop event after the
  // end is refused.
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"remote:104"}));
  EXPECT_EQ(source, (std::vector<bool>{true, false}));
}

TEST_F(Lifecycle, AUrlFromOutsideGoesToTheDelegateAndIsNeverOpened) {
  // deliverOpenURL returns the delegate's answer, and the https URL is still passed to the
  // delegate, only refused.
  EXPECT_TRUE(application->deliverOpenURL("chat://back", ""));
  EXPECT_FALSE(application->deliverOpenURL("https://example.org/x", ""));
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"url:chat://back", "url:https://example.org/x"}));
  EXPECT_TRUE(application->openedURLs().empty());
  application->setDelegate(nullptr);
  // With no delegate set, the URL is refused.
  EXPECT_FALSE(application->deliverOpenURL("chat://back", ""));
}

}  // namespace
