#pragma once

// One market row: an app's icon, name, description and action button, with
// its install state machine against the box's app-install service. Requests
// run on the row's own serial queue and read nothing of the row: their
// answers go to the main loop, where alone the row's state and look change.
// While the box installs, one chain of state queries runs per row, 0.6 s apart.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Castora/TvAppMarket/AppPushManager.h"
#include "Castora/TvAppMarket/ZVCircleProgressView.h"
#include "Castora/TvAppMarket/ZVProcessStateButton.h"
#include "Castora/TvAppMarket/ZVStbAppInfo.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/ScrollView.h"

class TvAppItemCellTableViewCell;

class TvAppItemCellDelegate {
 public:
  virtual ~TvAppItemCellDelegate() = default;
  virtual bool checkNetWorkBeforeAction(TvAppItemCellTableViewCell& cell) = 0;
  virtual void showCellViewFailedInfo(TvAppItemCellTableViewCell& cell, const std::string& info) = 0;
};

class TvAppItemCellTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "AppItemCell";
  static constexpr double kPollSeconds = 0.6;
  static constexpr double kDirectPollSeconds = 1.0;

  TvAppItemCellTableViewCell();
  const char* className() const override { return "TvAppItemCellTableViewCell"; }

  void awakeFromNib();
  void initView();
  void setAppInfo(const std::shared_ptr<ZVStbAppInfo>& info);
  void initState();
  void loadAppState();
  void installApp();
  void cancelInstall();
  void uninstallApp();
  void onLoadAppBtnClick();

  void updateViewUnInstallState(const std::optional<std::string>& actionStatus,
                                const std::optional<nlohmann::json>& actionResult);
  void updateViewInstallingState(const std::optional<std::string>& actionStatus,
                                 const std::optional<nlohmann::json>& actionResult);
  void updateViewInstalledState(const std::optional<std::string>& actionStatus,
                                const std::optional<nlohmann::json>& actionResult);
  void updateViewWithAppState(int state);
  void updateLoadProgress(bool show, float progress, bool anim);
  void handleLoadAppError(const AppPushError& error);

  std::weak_ptr<TvAppItemCellDelegate> cellDelegate;
  std::weak_ptr<ZVStbAppInfo> appInfo;

  // Outlets and state, for the screen and tests.
  ui::ImageView* appIconImageView() const { return icon_.get(); }
  ui::Label* appNameLabel() const { return name_.get(); }
  ui::Label* appDescriptionLabel() const { return description_.get(); }
  ZVProcessStateButton* appLoadButton() const { return button_.get(); }
  ZVCircleProgressView* progressView() const { return mProgressView.get(); }
  int appInstallSate() const { return appInstallSate_; }
  int userAction() const { return mUserAction; }
  float downloadProgress() const { return mDownloadProgress; }

 private:
  std::shared_ptr<TvAppItemCellTableViewCell> self();
  bool checkNetWork();
  bool stale(unsigned generation);
  // A state query's answer, on the main thread.
  void appStateLoaded(unsigned generation, const std::string& installStatus, std::optional<std::string> action,
                      std::optional<nlohmann::json> result);
  void scheduleLoadAppState(double seconds);
  static std::optional<int> intOf(const std::optional<nlohmann::json>& value);

  std::shared_ptr<ui::ImageView> icon_;
  std::shared_ptr<ui::Label> name_, description_;
  std::shared_ptr<ZVProcessStateButton> button_;
  std::shared_ptr<ZVCircleProgressView> mProgressView;

  int appInstallSate_ = StbAppNotInstalled;
  int mUserAction = -1;
  float mDownloadProgress = 0;
  bool mQueryInFlight = false;
  // Bumped when the row shows another app: replies of the earlier one are dropped.
  unsigned mGeneration = 0;
  std::shared_ptr<platform::DispatchQueue> mWorkQueue;
  std::shared_ptr<AppPushManager> mAppPushManager;
};
