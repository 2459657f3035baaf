#pragma once

// The TV app market: the two built-in TV app stores, each in a row that
// installs, follows, cancels and uninstalls it on the connected box. The
// screen connects the phone to a box when none is: at once to the only box
// found, through a picker when several are.

#include <memory>
#include <vector>

#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/Main/UI/PanelAppearanceListener.h"
#include "Castora/TvAppMarket/TvAppItemCellTableViewCell.h"
#include "Castora/TvAppMarket/ZVStbAppInfo.h"
#include "Client/ZVRemoteClient.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

class TvAppMarketViewController : public ui::ViewController,
                                  public RemoteClientDelegate,
                                  public TvAppItemCellDelegate,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate,
                                  public ToastHost,
                                  public PanelAppearanceListener {
 public:
  static constexpr double kConnectDelaySeconds = 0.5;
  static constexpr double kRetryConnectSeconds = 0.1;

  TvAppMarketViewController();
  ~TvAppMarketViewController() override;
  const char* className() const override { return "TvAppMarketViewController"; }

  // The built-in list: the two stores, in row order.
  static std::vector<std::shared_ptr<ZVStbAppInfo>> loadAppInfo();
  // The screen's nib: a title bar with the back button, the table below.
  static void registerNib();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // The root screen's panel settled over the screen (true) or away from it.
  void setAppear(bool appear) override { mIsAppear = appear; }
  bool isAppear() const { return mIsAppear; }
  void handleViewAppear();
  void handleViewDisappear();

  void handleDeviceConnectContext();
  void showDeviceListSheet(const std::vector<ZVDevicePtr>& devices);
  void connectToDevice(const ZVDevicePtr& device);
  void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index);
  void onBackMenuBtnClick();

  // RemoteClientDelegate
  void onDeviceConnectFailed() override;
  void onDeviceConnectSuccess() override;
  void onDeviceDisConnected() override;

  // TvAppItemCellDelegate
  bool checkNetWorkBeforeAction(TvAppItemCellTableViewCell& cell) override;
  void showCellViewFailedInfo(TvAppItemCellTableViewCell& cell, const std::string& info) override;

  // Table
  int numberOfRowsInSection(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

  // Outlets and state, for the nib and tests.
  std::weak_ptr<ui::TableView> appListTableView;
  std::weak_ptr<ui::Label> titleLabel;
  std::weak_ptr<ui::Button> backButton;
  const std::vector<std::shared_ptr<ZVStbAppInfo>>& appList() const { return mAppList; }
  std::shared_ptr<ui::ActionSheet> devicesSheet() const { return mDevicesSheet; }

 private:
  std::shared_ptr<TvAppMarketViewController> self();
  void dismissSheet();
  void toast(const std::string& key, bool failure);

  std::vector<std::shared_ptr<ZVStbAppInfo>> mAppList;
  bool mIsAppear = false;
  std::shared_ptr<ZVRemoteClient> mRemoteClient;
  std::shared_ptr<ui::ActionSheet> mDevicesSheet;
  std::vector<ZVDevicePtr> mDeviceList;
};

// Registers the market's screen class and bundle pictures.
void registerTvAppMarketScreens();
