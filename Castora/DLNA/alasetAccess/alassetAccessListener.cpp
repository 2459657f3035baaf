/*
 * Keeps one photo-access watcher per application context, which subscribes to activation and
 * photo-library-change notifications and shows or dismisses a warning alert from them. startListen
 * and stopListen add and remove both subscriptions together, guarded by started_ against repeats.
 * The handlers share needShowAlert_ and the alert pointer under a recursive lock; the show and
 * hide paths hop to the main thread and take the lock again there. Whether the first activation
 * has happened is kept as a separate per-context object, so it is judged once per context rather
 * than once per watcher.
 */
#include "Castora/DLNA/alasetAccess/alassetAccessListener.h"

#include <atomic>
#include <typeinfo>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"

namespace {
const char* const kTag = "alassetAccessListener";
// Whether the application has been activated once in this context's run.
struct FirstActivation {
  // exchange(true) returns false to exactly one caller, even with activations on several threads.
  std::atomic<bool> seen{false};
};
}  // namespace

std::shared_ptr<alassetAccessListener> alassetAccessListener::getInstance() {
  return platform::AppContext::current()->service<alassetAccessListener>(
      [] { return std::shared_ptr<alassetAccessListener>(new alassetAccessListener()); });
}

// The subscriptions are keyed by the two int tokens, not by this, because the callbacks are
// lambdas; removing them here ends delivery to this object.
alassetAccessListener::~alassetAccessListener() {
  ZVLog::debug(kTag, true, __func__, __LINE__, "%s dealloc", typeid(*this).name());
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(appObserver_.get());
  center.removeObserver(libraryObserver_.get());
}

void alassetAccessListener::startListen() {
  // The lock is recursive because the handlers, holding it, call showPhotoAlert or hidePhotoAlert,
  // which lock again when already on the main thread.
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (started_) return;
  addAppStateListener();
  addAccessStatusListener();
  started_ = true;
}

void alassetAccessListener::stopListen() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!started_) return;
  removeAppStateListener();
  removeAccessStatusListener();
  started_ = false;
}

void alassetAccessListener::addAppStateListener() {
  // The callback holds only a weak pointer, so the notification centre does not keep the watcher
  // alive; after it is gone the callback does nothing.
  std::weak_ptr<alassetAccessListener> weak = weak_from_this();
  platform::NotificationCenter::defaultCenter().addObserver(
      appObserver_, ui::kApplicationDidBecomeActiveNotification, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->appHasGoneForground(n);
      });
}

void alassetAccessListener::removeAppStateListener() {
  platform::NotificationCenter::defaultCenter().removeObserver(appObserver_.get());
}

void alassetAccessListener::addAccessStatusListener() {
  std::weak_ptr<alassetAccessListener> weak = weak_from_this();
  platform::NotificationCenter::defaultCenter().addObserver(
      libraryObserver_, platform::media::kAssetsLibraryChangedNotification, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->libraryChangedHandler(n);
      });
}

void alassetAccessListener::removeAccessStatusListener() {
  platform::NotificationCenter::defaultCenter().removeObserver(libraryObserver_.get());
}

bool alassetAccessListener::checkAlassetAccess() {
  ZVLog::debug(kTag, true, __func__, __LINE__, "ios ver >=  6.0");
  return isPhotoAceessEnabled();
}

bool alassetAccessListener::isPhotoAceessEnabled() {
  // Only Denied counts as refused; every other status passes.
  if (platform::media::MediaLibrary::authorizationStatus() == platform::media::AuthorizationStatus::Denied) {
    ZVLog::systemLog("Photo access status denied");
    return false;
  }
  return true;
}

void alassetAccessListener::appHasGoneForground(const platform::Notification&) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto first = platform::AppContext::current()->service<FirstActivation>(
      [] { return std::make_shared<FirstActivation>(); });
  // For example, a first activation with access denied sets the flag, shows the alert and clears
  // it; a later activation with no library change in between then only hides.
  if (!first->seen.exchange(true)) needShowAlert_ = !checkAlassetAccess();
  if (needShowAlert_) {
    ZVLog::debug(kTag, true, __func__, __LINE__, "Alasset access denied");
    showPhotoAlert();
    needShowAlert_ = false;
  } else {
    hidePhotoAlert();
  }
}

void alassetAccessListener::libraryChangedHandler(const platform::Notification&) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Denied access arms the alert for the next activation rather than showing it now.
  if (checkAlassetAccess()) {
    needShowAlert_ = false;
    hidePhotoAlert();
  } else {
    needShowAlert_ = true;
  }
}

void alassetAccessListener::showPhotoAlert() {
  if (!platform::RunLoop::isMainThread()) {
    // The strong copy keeps the watcher alive until the main-thread call runs. Each call builds a
    // new alert and replaces the stored one.
    auto self = shared_from_this();
    platform::DispatchQueue::main().async([self] { self->showPhotoAlert(); });
    return;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  ZVLog::debug(kTag, true, __func__, __LINE__, "Show photo alert diag");
  photoAlertView_ = std::make_shared<ui::AlertView>(platform::localized("ALERT_WARNING_TITLE"),
                                                    platform::localized("MSG_CHECK_PHOTO_ACCESS"),
                                                    platform::localized("ALERT_BUTTON_OK"));
  photoAlertView_->show();
}

void alassetAccessListener::hidePhotoAlert() {
  if (!platform::RunLoop::isMainThread()) {
    auto self = shared_from_this();
    platform::DispatchQueue::main().async([self] { self->hidePhotoAlert(); });
    return;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Without an alert ever shown there is nothing to dismiss; button index 0 is passed, animated.
  if (!photoAlertView_) return;
  ZVLog::debug(kTag, true, __func__, __LINE__, "Hide photo alert diag");
  photoAlertView_->dismissWithClickedButtonIndex(0, true);
}

bool alassetAccessListener::needShowAlert() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return needShowAlert_;
}

std::shared_ptr<ui::AlertView> alassetAccessListener::photoAlertView() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return photoAlertView_;
}
