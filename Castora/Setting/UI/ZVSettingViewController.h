#pragma once

// The settings screen (the panel's screen of menu tag 105): the vibration
// switch for key presses, the phone-media sharing switch, the manual update
// check and the configured rows (box Wi-Fi setup, help guide, about screen,
// log and crash viewers).

#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

// What the box's Wi-Fi setup screens are given (they are found by class name).
class TavixSettingScreen {
 public:
  virtual ~TavixSettingScreen() = default;
  virtual void setPassString(const std::string& text) = 0;
  virtual void setShouldConnectWifiSsid(const std::string& ssid) = 0;
};

class ZVSettingViewController : public ui::ViewController,
                                public AppUpdateManagerDelegate,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public ToastHost {
 public:
  static constexpr const char* kTavixSsid = "Tavix_K410";
  static constexpr const char* kCrashTitle = "查看上次崩溃信息";
  static constexpr const char* kLogTitle = "查看最近日志信息";

  ZVSettingViewController();
  const char* className() const override { return "ZVSettingViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void localizedLabel();

  int numberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(datas.size()); }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 48; }
  void didSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;

  void back();
  void onShakeSwitchChange();
  void onShareSwitchChange();
  void checkVersion();
  void getAppStoreVersionSuccess(const AppStoreInfo& info) override;
  void getAppStoreVersionFaild(int code, const platform::Error& error) override;
  void showLoading();
  void hideLoading();
  void jumpTavixSetting();
  void jumpHelp();
  void jumpAbout();
  void onReadCrash();
  void onReadLog();

  bool shouldAutorotate() const override { return false; }
  bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 1; }
  unsigned supportedInterfaceOrientations() const override { return 2; }

  // Row titles in display order.
  std::vector<std::string> datas;
  std::shared_ptr<ui::Label> settingLabel, shakeSwitchLabel, shareSwitchLabel;
  std::shared_ptr<ui::Switch> shakeSwitch, shareSwitch;
  std::shared_ptr<ui::View> switchSuperView, otherView;
  std::shared_ptr<ui::ImageView> switchSuperBackgroundView;
  std::shared_ptr<ui::TableView> tableView;
  std::shared_ptr<ui::Button> checkButton;
  ui::ActivityIndicatorView* loadingView() const { return loading_.get(); }
  std::shared_ptr<ui::AlertView> updateAlert() const { return alert_; }

 private:
  std::shared_ptr<AppUpdateManager> appUpdateManager_;
  std::shared_ptr<ui::ActivityIndicatorView> loading_;
  std::shared_ptr<ui::AlertView> alert_;
};

// The sharing switch: stored under "ShareStatus" and handed to the running stack.
void applyShareStatus(bool on);
