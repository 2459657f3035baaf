// The photo-library access watch: when the warning shows, hides and is armed
// again, driven by activations and photo-library change notices.

#include <gtest/gtest.h>

#include "Castora/DLNA/alasetAccess/alassetAccessListener.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"

// Alerts lay out text; the toolkit's leak suppressions for the font caches
// live beside its renderer, which nothing else here would link.
extern "C" const char* __lsan_default_suppressions();
[[maybe_unused]] static auto* const kKeepSuppressions = &__lsan_default_suppressions;

namespace {

namespace media = platform::media;

class AccessWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::shared().setApplicationState(ui::ApplicationState::Inactive);
  }
  void TearDown() override {
    media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Authorized);
  }
  void Activate() {
    ui::Application::shared().setApplicationState(ui::ApplicationState::Active);
    time_.runUntilIdle();
    ui::Application::shared().setApplicationState(ui::ApplicationState::Inactive);
  }
  static void LibraryChanged() {
    platform::NotificationCenter::defaultCenter().post(media::kAssetsLibraryChangedNotification);
  }
  static std::size_t Shown() { return ui::Application::shared().alertHistory().size(); }
  platform::AppContext::Scope context_;  // a watcher and a first activation of the test's own
  ui::Application::Scope application_;
  platform::VirtualTime time_;
};

TEST_F(AccessWatchTest, DeniedWarnsOnceAndAgainAfterAChangeFindsItStillDenied) {
  media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Denied);
  auto watch = alassetAccessListener::getInstance();
  watch->startListen();
  watch->startListen();  // set up once: one warning per activation, not two
  Activate();
  ASSERT_EQ(Shown(), 1u);
  const auto& alert = ui::Application::shared().alertHistory().back();
  EXPECT_EQ(alert.title, platform::localized("ALERT_WARNING_TITLE"));
  EXPECT_EQ(alert.message, platform::localized("MSG_CHECK_PHOTO_ACCESS"));
  EXPECT_EQ(alert.buttons, std::vector<std::string>{platform::localized("ALERT_BUTTON_OK")});
  ASSERT_TRUE(watch->photoAlertView());
  EXPECT_TRUE(watch->photoAlertView()->isVisible());

  Activate();  // the next activation hides it
  EXPECT_EQ(Shown(), 1u);
  EXPECT_FALSE(watch->photoAlertView()->isVisible());

  LibraryChanged();  // still denied: armed for the next activation
  EXPECT_TRUE(watch->needShowAlert());
  Activate();
  EXPECT_EQ(Shown(), 2u);

  // Access granted later: a change takes the shown warning down.
  media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Authorized);
  LibraryChanged();
  time_.runUntilIdle();
  EXPECT_FALSE(watch->photoAlertView()->isVisible());
  Activate();
  EXPECT_EQ(Shown(), 2u);

  watch->stopListen();
  media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Denied);
  LibraryChanged();
  Activate();
  EXPECT_EQ(Shown(), 2u) << "no longer listening";
}

TEST_F(AccessWatchTest, RestrictedOrUndeterminedAccessShowsNothing) {
  for (auto status : {media::AuthorizationStatus::Restricted, media::AuthorizationStatus::NotDetermined}) {
    platform::AppContext::Scope caseContext;
    media::MediaLibrary::setAuthorizationStatus(status);
    auto watch = alassetAccessListener::getInstance();
    watch->startListen();
    Activate();
    LibraryChanged();
    Activate();
    EXPECT_EQ(Shown(), 0u);
    watch->hidePhotoAlert();  // none kept: nothing happens
    EXPECT_FALSE(watch->photoAlertView());
    watch->stopListen();
  }
}

TEST_F(AccessWatchTest, CallsFromOtherThreadsShowOnTheMainThread) {
  media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Denied);
  auto watch = alassetAccessListener::getInstance();
  std::thread([&] { watch->showPhotoAlert(); }).join();
  EXPECT_EQ(Shown(), 0u);
  time_.runUntilIdle();
  EXPECT_EQ(Shown(), 1u);
  std::thread([&] { watch->hidePhotoAlert(); }).join();
  EXPECT_TRUE(watch->photoAlertView()->isVisible());
  time_.runUntilIdle();
  EXPECT_FALSE(watch->photoAlertView()->isVisible());
}

}  // namespace
