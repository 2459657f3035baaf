/*
 * Builds one market row in code and drives its install state from the box's answers. setAppInfo
 * bumps a generation. initState starts loadAppState, which queries on the row's serial queue and
 * posts the reply to the main loop. There appStateLoaded drops stale replies and picks the
 * not-installed, installing or installed update; installing schedules the next query. A button tap
 * chooses install, cancel or uninstall from appInstallSate_, and each posts its outcome back to
 * the main loop in the same way. mQueryInFlight and mGeneration keep at most one query per row and
 * tie each query to the app it was for.
 */
#include "Castora/TvAppMarket/TvAppItemCellTableViewCell.h"

#include <cstdint>
#include <limits>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Graphics.h"

using namespace ui;
using platform::localized;

namespace {
constexpr const char* kLoadAppState = "loadAppState";
}  // namespace

// The row's "nib": icon left, name and description beside it, the button at
// the top right.
TvAppItemCellTableViewCell::TvAppItemCellTableViewCell() : TableViewCell(kReuseIdentifier) {
  selectionStyle = CellSelectionStyle::None;
  setFrame({0, 0, 320, 150});
  icon_ = make<ImageView>(Rect{12, 14, 64, 64});
  icon_->setAccessibilityIdentifier("appIcon");
  name_ = make<Label>(Rect{88, 14, 140, 24});
  name_->setFont(Font::boldSystem(16));
  name_->setAccessibilityIdentifier("appName");
  description_ = make<Label>(Rect{88, 44, 222, 80});
  description_->setFont(Font::system(11));
  description_->setTextColor(Color::white(0.4));
  description_->setNumberOfLines(0);
  description_->setLineBreakMode(LineBreak::WordWrap);
  description_->setAccessibilityIdentifier("appDescription");
  button_ = std::make_shared<ZVProcessStateButton>(Rect{244, 12, 66, 30});
  button_->setAccessibilityIdentifier("appLoadButton");
  for (auto& v : std::initializer_list<std::shared_ptr<View>>{icon_, name_, description_, button_})
    contentView()->addSubview(v);
  // Called here because no nib loads the row; it must run after the subviews exist, since it reads
  // button_ and icon_->frame().
  awakeFromNib();
}

std::shared_ptr<TvAppItemCellTableViewCell> TvAppItemCellTableViewCell::self() {
  return std::static_pointer_cast<TvAppItemCellTableViewCell>(shared_from_this());
}

void TvAppItemCellTableViewCell::awakeFromNib() {
  button_->startStateTitle = localized("STB_INSTALL");
  button_->endStateTitle = localized("STB_UNINSTALL");
  button_->setTitle(button_->startStateTitle);
  button_->awakeFromNib();
  button_->addTarget(this, TouchUpInside, [this](Control&) { onLoadAppBtnClick(); });
  // A serial queue per row, so one row's install, cancel, uninstall and state requests run one at
  // a time, in order.
  mWorkQueue = platform::DispatchQueue::createSerial("app_install_queue");
  icon_->setCornerRadius(12);
  icon_->setClipsToBounds(true);
  // The ring takes the icon's frame and sits just above it, so it covers the icon while a download
  // runs.
  mProgressView = std::make_shared<ZVCircleProgressView>(icon_->frame(), 0.4, 0.5, 0.15);
  mProgressView->setHidden(true);
  contentView()->insertSubviewAbove(mProgressView, icon_.get());
  mAppPushManager = AppPushManager::getInstance();
}

// Puts a reused row back to the not-installed look with a hidden, empty ring before it gets new
// data.
void TvAppItemCellTableViewCell::initView() {
  button_->setTitle(localized("STB_INSTALL"));
  updateViewWithAppState(StbAppNotInstalled);
  mProgressView->setProgress(0);
  mProgressView->setHidden(true);
}

void TvAppItemCellTableViewCell::setAppInfo(const std::shared_ptr<ZVStbAppInfo>& info) {
  appInfo = info;
  // Bumped before the null check, so a reply still on its way for the previous app is dropped even
  // when the row is cleared.
  ++mGeneration;
  if (!info) return;
  name_->setText(info->name);
  icon_->setImageNamed(info->iconUrl);
  description_->setText(info->description);
  button_->updateState(ProcessButtonInstall);
  Rect f = description_->frame();
  Size wrapped = text::measure(info->description, description_->font(), f.width(), 0, LineBreak::WordWrap);
  (void)wrapped.height;  // the height is the row's, not the text's (at most 20000 points)
  // Width never exceeds the label's. Height follows the row: a 150-point row gives 80, a 210-point
  // row gives 140, and a row under 70 points gives 0.
  description_->setFrame({f.x(), f.y(), std::min(wrapped.width, f.width()), std::max(0.0, frame().height() - 70)});
  // -1 means no tap yet for this app, so a cancel tap made for the previous app does not hide a
  // cancel toast for this one.
  mUserAction = -1;
}

// Shows busy, drops any pending scheduled query and queries now.
void TvAppItemCellTableViewCell::initState() {
  button_->updateState(ProcessButtonBusy);
  platform::RunLoop::main().cancelPerforms(this, kLoadAppState);
  loadAppState();
}

bool TvAppItemCellTableViewCell::checkNetWork() {
  auto d = cellDelegate.lock();
  // With no delegate the row treats the network as down and does nothing.
  return d && d->checkNetWorkBeforeAction(*this);
}

void TvAppItemCellTableViewCell::scheduleLoadAppState(double seconds) {
  // One chain of queries per row: a newer schedule replaces the older.
  auto& loop = platform::RunLoop::main();
  loop.cancelPerforms(this, kLoadAppState);
  std::weak_ptr<TvAppItemCellTableViewCell> weak = self();
  loop.performAfter(platform::seconds(seconds), this, kLoadAppState, [weak] {
    if (auto s = weak.lock()) s->loadAppState();
  });
}

std::optional<int> TvAppItemCellTableViewCell::intOf(const std::optional<nlohmann::json>& v) {
  if (!v) return std::nullopt;
  // A number an int cannot hold is bad input, not a result to cast.
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      auto n = v->get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(n);
    }
    auto n = v->get<int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(n);
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Truncation keeps values in (min - 1, max + 1); NaN fails both tests.
    if (!(d > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
          d < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
      return std::nullopt;
    return static_cast<int>(d);
  }
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    char* end = nullptr;
    // strtol stops at the first non-digit; end equal to the start means no digits were read.
    long n = std::strtol(s.c_str(), &end, 10);
    if (end != s.c_str()) return static_cast<int>(std::clamp(n, -100000L, 100000L));
  }
  return std::nullopt;
}

// Needs the delegate's network check, an app still alive and no query in flight. The queue work
// captures package, client and generation by value and touches the row only through weak posts to
// the main loop.
void TvAppItemCellTableViewCell::loadAppState() {
  if (!checkNetWork()) return;
  auto info = appInfo.lock();
  if (!info) return;
  // A query on its way schedules the next itself.
  if (mQueryInFlight) return;
  mQueryInFlight = true;
  std::weak_ptr<TvAppItemCellTableViewCell> weak = self();
  std::string package = info->packageName;
  auto client = mAppPushManager;
  unsigned gen = mGeneration;
  mWorkQueue->async([weak, package, client, gen] {
    AppPushError error;
    auto reply = client->syncGetAppInstallState(package, error);
    if (!reply) {
      // A failed query toasts for codes 1000 and 1003 and shows not installed. It schedules no
      // next query, so polling stops.
      platform::postToMain(weak, [error, gen](TvAppItemCellTableViewCell& s) {
        if (s.stale(gen)) return;
        s.handleLoadAppError(error);
        s.updateViewWithAppState(StbAppNotInstalled);
      });
      return;
    }
    ZVLog::systemLog(AppPushManager::logText(*reply));
    // Missing, null and non-object replies all read as absent.
    auto field = [&](const char* key) -> std::optional<nlohmann::json> {
      if (!reply->is_object()) return std::nullopt;
      auto it = reply->find(key);
      if (it == reply->end() || it->is_null()) return std::nullopt;
      return *it;
    };
    auto statusText = [&](const char* key) -> std::optional<std::string> {
      auto v = field(key);
      if (v && v->is_string()) return v->get<std::string>();
      return std::nullopt;
    };
    // A missing or non-string installStatus becomes "", which matches no branch in appStateLoaded.
    // That reply only clears the in-flight flag and schedules nothing.
    auto installStatus = statusText("installStatus").value_or("");
    std::optional<std::string> action = statusText("actionStatus");
    std::optional<nlohmann::json> result = field("actionResult");
    platform::postToMain(weak, [gen, installStatus, action, result](TvAppItemCellTableViewCell& s) {
      s.appStateLoaded(gen, installStatus, action, result);
    });
  });
}

void TvAppItemCellTableViewCell::appStateLoaded(unsigned generation, const std::string& installStatus,
                                                std::optional<std::string> action,
                                                std::optional<nlohmann::json> result) {
  // stale runs first on every reply, because it is what clears mQueryInFlight.
  if (stale(generation)) return;
  if (installStatus == "notInstalled") {
    mDownloadProgress = 0;
    // An outcome the row did not see installing is old news.
    if (appInstallSate_ != StbAppInstalling) action.reset(), result.reset();
    updateViewUnInstallState(action, result);
  } else if (installStatus == "installing") {
    updateViewInstallingState(action, result);
  } else if (installStatus == "installed") {
    mDownloadProgress = 0;
    updateViewInstalledState(std::nullopt, std::nullopt);
  }
}

// Ends the query on its way; true when it was for an app the row no longer
// shows, in which case a fresh query for the current one starts.
bool TvAppItemCellTableViewCell::stale(unsigned generation) {
  // Cleared before the generation check so that the loadAppState below passes its in-flight guard.
  mQueryInFlight = false;
  if (generation == mGeneration) return false;
  loadAppState();
  return true;
}

void TvAppItemCellTableViewCell::updateViewUnInstallState(const std::optional<std::string>& actionStatus,
                                                          const std::optional<nlohmann::json>& actionResult) {
  // Kept before the overwrite, because the cancel toast depends on whether the row had seen
  // installing.
  int previous = appInstallSate_;
  appInstallSate_ = StbAppNotInstalled;
  updateLoadProgress(false, 0, true);
  std::optional<int> result = intOf(actionResult);
  std::string toast;
  // Toasts: downloadFailed with -33 says insufficient space, otherwise download failed.
  // installCanceled toasts only when the row was installing and the tap was not the user's cancel
  // (mUserAction 1). installFinished with -4 says insufficient, any other negative says failed,
  // and 0 or above shows nothing.
  if (actionStatus == "downloadFailed") {
    toast = result == -33 ? "STB_INSUFFICIENT" : "STB_DOWNLOAD_APP_FAILED";
  } else if (actionStatus == "installCanceled") {
    if (previous == StbAppInstalling && mUserAction != 1) toast = "STB_APP_INSTALL_CANCELED";
  } else if (actionStatus == "installFinished" && result) {
    if (*result == -4) toast = "STB_INSUFFICIENT";
    else if (*result < 0) toast = "STB_INSTALL_APP_FAILED";
  }
  if (!toast.empty()) {
    if (auto d = cellDelegate.lock()) d->showCellViewFailedInfo(*this, localized(toast));
  }
  button_->updateState(ProcessButtonInstall);
}

void TvAppItemCellTableViewCell::updateViewInstallingState(const std::optional<std::string>& actionStatus,
                                                           const std::optional<nlohmann::json>&
                                                               actionResult) {
  // Every installing reply schedules the next query 0.6 s later, so the chain runs until the box
  // reports another status.
  appInstallSate_ = StbAppInstalling;
  if (actionStatus == "downloading") {
    // For example, 57 gives a 0.57 ring, 150 clamps to 1.0, and a missing or unreadable value
    // gives 0.
    int percent = std::clamp(intOf(actionResult).value_or(0), 0, 100);
    mDownloadProgress = percent / 100.0f;
    ZVLog::systemLog("download.." + std::to_string(percent));
    button_->updateState(ProcessButtonProgress);
    updateLoadProgress(true, mDownloadProgress, true);
  } else if (actionStatus == "installing" || actionStatus == "downloadWaiting") {
    button_->updateState(ProcessButtonBusy);
  }
  scheduleLoadAppState(kPollSeconds);
}

void TvAppItemCellTableViewCell::updateViewInstalledState(const std::optional<std::string>&,
                                                          const std::optional<nlohmann::json>&) {
  appInstallSate_ = StbAppInstalled;
  updateLoadProgress(false, 0, true);
  button_->updateState(ProcessButtonUninstall);
}

// States other than the three listed are ignored. Only installing schedules a query, 1.0 s later.
void TvAppItemCellTableViewCell::updateViewWithAppState(int state) {
  switch (state) {
    case StbAppInstalled:
      updateLoadProgress(false, 0, true);
      appInstallSate_ = StbAppInstalled;
      button_->updateState(ProcessButtonUninstall);
      break;
    case StbAppNotInstalled:
      updateLoadProgress(false, 0, true);
      appInstallSate_ = StbAppNotInstalled;
      button_->updateState(ProcessButtonInstall);
      break;
    case StbAppInstalling:
      appInstallSate_ = StbAppInstalling;
      button_->updateState(ProcessButtonProgress);
      updateLoadProgress(true, mDownloadProgress, true);
      scheduleLoadAppState(kDirectPollSeconds);
      break;
    default:
      break;
  }
}

// Showing cancels a pending hide and replays the open animation when the ring is hidden or still
// fading (alpha under 1). Hiding does nothing if the ring is already hidden.
void TvAppItemCellTableViewCell::updateLoadProgress(bool show, float progress, bool anim) {
  auto& loop = platform::RunLoop::main();
  if (show) {
    // A hide still closing must not take the ring away again.
    loop.cancelPerforms(this, "hideProgress");
    if (mProgressView->isHidden() || mProgressView->alpha() < 1) {
      mProgressView->setHidden(false);
      mProgressView->playOpenAnimation();
    }
    mProgressView->setProgress(progress);
    return;
  }
  if (mProgressView->isHidden()) return;
  mProgressView->setProgress(0);
  if (!anim) {
    mProgressView->setHidden(true);
    return;
  }
  mProgressView->playCloseAnimation();
  // The button stays disabled until the close animation's delay ends. The delayed block enables it
  // again unless the button is busy, and restores alpha to 1 for the next open.
  button_->setUserInteractionEnabled(false);
  std::weak_ptr<TvAppItemCellTableViewCell> weak = self();
  loop.performAfter(platform::seconds(mProgressView->animationSeconds()), this, "hideProgress", [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->mProgressView->setProgress(0);
    s->mProgressView->setHidden(true);
    s->mProgressView->setAlpha(1);
    s->button_->setUserInteractionEnabled(s->button_->processState() != ProcessButtonBusy);
  });
}

// Every error is logged, but only codes 1000 and 1003 raise a toast; 1001 and 1004 stay silent.
void TvAppItemCellTableViewCell::handleLoadAppError(const AppPushError& error) {
  ZVLog::systemLog("app install error " + std::to_string(error.code()) +
                   (error.userInfo ? " " + AppPushManager::logText(*error.userInfo) : std::string()));
  std::string key;
  if (error.code() == AppPushErrorNoResponse) key = "STB_LINK_FAILED";
  else if (error.code() == AppPushErrorNoDevice) key = "REMOTE_OPERATE_NOT_CONNECT_TOAST_MSG";
  if (key.empty()) return;
  if (auto d = cellDelegate.lock()) d->showCellViewFailedInfo(*this, localized(key));
}

void TvAppItemCellTableViewCell::onLoadAppBtnClick() {
  // Taps while busy are ignored, so one request of each kind is queued per tap sequence.
  if (button_->processState() == ProcessButtonBusy) return;
  switch (appInstallSate_) {
    case StbAppNotInstalled:
      // Recorded before the request leaves: 0 install, 1 cancel, 2 uninstall.
      mUserAction = 0;
      installApp();
      break;
    case StbAppInstalling:
      mUserAction = 1;
      cancelInstall();
      break;
    case StbAppInstalled:
      mUserAction = 2;
      uninstallApp();
      break;
  }
}

// main.sync blocks the worker until the busy look is set. Success shows downloadWaiting, which
// schedules a query, and then also queries at once; a failure queries so the look follows the box.
void TvAppItemCellTableViewCell::installApp() {
  if (!checkNetWork()) return;
  auto info = appInfo.lock();
  if (!info) return;
  std::weak_ptr<TvAppItemCellTableViewCell> weak = self();
  std::string package = info->packageName, url = info->downloadUrl;
  auto client = mAppPushManager;
  mWorkQueue->async([weak, package, url, client] {
    auto& main = platform::DispatchQueue::main();
    // The busy look shows before the request leaves.
    main.sync([weak] {
      if (auto s = weak.lock()) s->button_->updateState(ProcessButtonBusy);
    });
    AppPushError error;
    bool ok = client->syncPushApp(package, url, error);
    platform::postToMain(weak, [ok, error](TvAppItemCellTableViewCell& s) {
      if (ok) s.updateViewInstallingState(std::string("downloadWaiting"), std::nullopt);
      else s.handleLoadAppError(error);
      s.loadAppState();
    });
  });
}

// Sets no busy look first. On success the row shows not installed with no toast, because
// mUserAction is 1 and "user" reads as no number. On failure the state is left as it was.
void TvAppItemCellTableViewCell::cancelInstall() {
  if (!checkNetWork()) return;
  auto info = appInfo.lock();
  if (!info) return;
  std::weak_ptr<TvAppItemCellTableViewCell> weak = self();
  std::string package = info->packageName;
  auto client = mAppPushManager;
  mWorkQueue->async([weak, package, client] {
    AppPushError error;
    bool ok = client->syncCancelAppDownload(package, error);
    platform::postToMain(weak, [ok, error](TvAppItemCellTableViewCell& s) {
      if (ok) {
        s.updateLoadProgress(false, 0, true);
        s.updateViewUnInstallState(std::string("installCanceled"), nlohmann::json("user"));
      } else {
        s.handleLoadAppError(error);
        ZVLog::systemLog("取消下载失败");
      }
    });
  });
}

// On success the row shows not installed without asking the box; on failure it asks, so the look
// follows the box.
void TvAppItemCellTableViewCell::uninstallApp() {
  if (!checkNetWork()) return;
  auto info = appInfo.lock();
  if (!info) return;
  std::weak_ptr<TvAppItemCellTableViewCell> weak = self();
  std::string package = info->packageName;
  auto client = mAppPushManager;
  mWorkQueue->async([weak, package, client] {
    auto& main = platform::DispatchQueue::main();
    main.sync([weak] {
      if (auto s = weak.lock()) s->button_->updateState(ProcessButtonBusy);
    });
    AppPushError error;
    bool ok = client->syncUninstallApp(package, error);
    platform::postToMain(weak, [ok, error](TvAppItemCellTableViewCell& s) {
      if (ok) {
        s.updateViewWithAppState(StbAppNotInstalled);
      } else {
        s.handleLoadAppError(error);
        s.loadAppState();
      }
    });
  });
}
