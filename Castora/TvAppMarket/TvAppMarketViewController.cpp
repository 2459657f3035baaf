/*
 * The market screen lists two fixed apps in rows of TvAppItemCellTableViewCell, acting as the
 * table's data source and delegate and as each row's delegate. It keeps AppPushManager's device in
 * step with the remote client: set on appear or connect, cleared on disappear, background or lost
 * connection. When no box is connected, a delayed handleDeviceConnectContext searches, connects to
 * the only device found or offers a choice sheet. Toasts show only while the screen is visible,
 * tracked by mIsAppear.
 */
#include "Castora/TvAppMarket/TvAppMarketViewController.h"

#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "Castora/Log/ZVLog.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

using namespace ui;
using platform::localized;

namespace {

constexpr const char* kConnectContext = "handleDeviceConnectContext";

// Reads the bundle's custom info and falls back when the key is missing or its value is empty.
std::string customUrl(const char* key, const char* fallback) {
  auto info = Application::shared().customInfo();
  auto it = info.find(key);
  return it != info.end() && !it->second.empty() ? it->second : fallback;
}

}  // namespace

// Always two entries, in a fixed order; cellForRowAtIndexPath maps rows onto this order.
std::vector<std::shared_ptr<ZVStbAppInfo>> TvAppMarketViewController::loadAppInfo() {
  auto shafa = std::make_shared<ZVStbAppInfo>();
  shafa->name = "沙发管家";
  shafa->packageName = "com.shafa.market";
  shafa->iconUrl = "tvmarket_shafa_icon";
  shafa->description =
      "沙发管家是一款基于安卓电视的管理软件，具有应用程序安装、卸载、更新，远程云端管理电视应用程序等功能，"
      "全面支持遥控器操作，帮助用户以最便捷的方式管理自己的安卓电视.";
  // The download hosts are bundle configuration.
  shafa->downloadUrl = customUrl("TvMarketShafaDownloadUrl", "http://app.shafa.com/shafa.apk");
  auto aijia = std::make_shared<ZVStbAppInfo>();
  aijia->name = "爱家市场";
  aijia->packageName = "tv.tv9ikan.app";
  aijia->iconUrl = "tv_market_aishichang_icon";
  aijia->version = "TV版";
  aijia->description =
      "爱家TV应用市场是一款基于Android专门针对智能电视系统的软件市场，拥有海量精品软件，"
      "同时为用户精心打造的多种特色功能，满足了不同用户的个性化需求。爱家TV应用市场是有多种客户端组成的"
      "全方位下载渠道，力求给用户带来全方位的下载体验，无论何时何地，只需打开爱家TV应用市场，精彩生活尽在掌握。";
  aijia->downloadUrl = customUrl("TvMarketAijiaDownloadUrl", "http://down.tv9ikan.com/aijiamarket.apk");
  // Each file name is the package name plus ".apk".
  for (auto& a : {shafa, aijia}) a->fileName = a->packageName + ".apk";
  return {shafa, aijia};
}

// Registers the builder once per name. Outlets and the back action are wired only when the owner
// is this screen class.
void TvAppMarketViewController::registerNib() {
  if (NibRegistry::has("TvAppMarketViewController")) return;
  NibRegistry::add("TvAppMarketViewController", [](ViewController& owner) {
    auto view = make<View>(Rect{0, 0, 320, 568});
    view->setBackgroundColor(Color::white(0.96));
    auto bar = make<View>(Rect{0, 0, 320, 64});
    bar->setBackgroundColor(Color::rgb(32, 36, 44));
    bar->setAutoresizingMask(FlexibleWidth);
    auto title = make<Label>(Rect{60, 20, 200, 44});
    title->setFont(Font::boldSystem(18));
    title->setTextColor(Color::white(1));
    title->setTextAlignment(TextAlignment::Center);
    title->setAccessibilityIdentifier("titleLabel");
    auto back = make<Button>(Rect{4, 20, 52, 44});
    back->setImage(Image::icon("menu", Color::white(1), {24, 24}));
    back->setAccessibilityIdentifier("backMenuButton");
    auto table = make<TableView>(Rect{0, 64, 320, 504});
    table->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    table->setBackgroundColor(Color::white(1));
    table->setAccessibilityIdentifier("appListTableView");
    bar->addSubview(title);
    bar->addSubview(back);
    // The table is added before the bar, so the bar draws on top of it.
    view->addSubview(table);
    view->addSubview(bar);
    if (auto* s = dynamic_cast<TvAppMarketViewController*>(&owner)) {
      s->appListTableView = table;
      s->titleLabel = title;
      s->backButton = back;
      back->addTarget(s, TouchUpInside, [s](Control&) { s->onBackMenuBtnClick(); });
    }
    return view;
  });
}

void registerTvAppMarketScreens() {
  TvAppMarketViewController::registerNib();
  ScreenClassRegistry::registerClass("TvAppMarketViewController",
                                     [] { return std::make_shared<TvAppMarketViewController>(); });
  // Bundle pictures of the market, drawn by the toolkit.
  Image::registerName("tvmarket_button_bg", {Image::Kind::Panel, "", Color::rgb(46, 140, 230),
                                             Color::rgb(30, 110, 200), 6, {40, 40}});
  Image::registerName("tvmarket_download_stop", {Image::Kind::Icon, "stop_circle", Color::rgb(46, 140, 230),
                                                 {}, 0, {30, 30}});
  Image::registerName("tvmarket_data_load", {Image::Kind::Icon, "autorenew", Color::rgb(46, 140, 230), {}, 0,
                                             {30, 30}});
  Image::registerName("tvmarket_shafa_icon", {Image::Kind::Icon, "weekend", Color::rgb(236, 120, 40), {}, 0,
                                              {64, 64}});
  Image::registerName("tv_market_aishichang_icon", {Image::Kind::Icon, "storefront", Color::rgb(60, 170, 90),
                                                    {}, 0, {64, 64}});
}

TvAppMarketViewController::TvAppMarketViewController() { registerTvAppMarketScreens(); }

// Delayed calls hold the screen weakly and die with it; the loop may be
// dropping its work when the last reference goes, so none is cancelled here.
TvAppMarketViewController::~TvAppMarketViewController() {
  // Removes the observers registered under the screen's own address.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<TvAppMarketViewController> TvAppMarketViewController::self() {
  return std::static_pointer_cast<TvAppMarketViewController>(shared_from_this());
}

void TvAppMarketViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The table is wired before mAppList is filled; rows appear on the reload in handleViewAppear.
  if (auto table = appListTableView.lock()) {
    table->dataSource = this;
    table->setTableDelegate(this);
  }
  if (auto title = titleLabel.lock()) title->setText(localized("TV_MARKET"));
  mAppList = loadAppInfo();
}

void TvAppMarketViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Set before handleViewAppear so that its toasts can show.
  mIsAppear = true;
  Application::shared().setStatusBarHidden(false);
  mRemoteClient = ZVRemoteClient::getInstance();
  mRemoteClient->addRemoteClientDelegate(self());
  handleViewAppear();
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<TvAppMarketViewController> weak = self();
  // Observers are keyed by the ViewController address, which viewDidDisappear passes back to
  // removeObserver. Each appear adds them and each disappear removes them.
  auto token = std::static_pointer_cast<const void>(std::shared_ptr<const ViewController>(self()));
  center.addObserver(token, kApplicationDidEnterBackgroundNotification, [weak](const platform::Notification&) {
    if (auto s = weak.lock()) s->handleViewDisappear();
  });
  center.addObserver(token, kApplicationWillEnterForegroundNotification, [weak](const platform::Notification&) {
    if (auto s = weak.lock()) s->handleViewAppear();
  });
}

void TvAppMarketViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  mIsAppear = false;
  if (mRemoteClient) mRemoteClient->removeRemoteClientDelegate(self());
  mRemoteClient.reset();
  handleViewDisappear();
  platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const ViewController*>(this));
}

// With a box connected, the client gets its device. Otherwise one delayed connect attempt replaces
// any pending one, and the device is cleared so row requests fail with 1003. The reload lets rows
// query only when connected.
void TvAppMarketViewController::handleViewAppear() {
  auto client = ZVRemoteClient::getInstance();
  if (client->isConnected()) {
    AppPushManager::getInstance()->setDevice(client->getConnectedDevice());
  } else {
    std::weak_ptr<TvAppMarketViewController> weak = self();
    platform::RunLoop::main().cancelPerforms(this, kConnectContext);
    platform::RunLoop::main().performAfter(platform::seconds(kConnectDelaySeconds), this, kConnectContext, [weak] {
      if (auto s = weak.lock()) s->handleDeviceConnectContext();
    });
    AppPushManager::getInstance()->setDevice(nullptr);
  }
  if (auto table = appListTableView.lock()) table->reloadData();
}

// Called on disappear and on entering the background: the sheet closes and row requests stop
// reaching the box.
void TvAppMarketViewController::handleViewDisappear() {
  dismissSheet();
  AppPushManager::getInstance()->setDevice(nullptr);
}

void TvAppMarketViewController::dismissSheet() {
  if (!mDevicesSheet) return;
  // Moved out and stripped of onClick before dismissing, so the dismissal cannot call back into
  // actionSheetClickedButtonAtIndex.
  auto sheet = std::move(mDevicesSheet);
  sheet->onClick = nullptr;
  sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex, false);
}

void TvAppMarketViewController::toast(const std::string& key, bool failure) {
  // Nothing of the market's shows over the menu while its panel is away.
  if (!mIsAppear) return;
  auto host = std::static_pointer_cast<ToastHost>(self());
  if (failure) ToastQueue::shared().showFaildMessageInfo(host, localized(key));
  else ToastQueue::shared().showMessageInfo(host, localized(key));
}

// No devices: with Wi-Fi it toasts and starts a search; without Wi-Fi it toasts that. One device
// connects directly; several open the choice sheet. mDeviceList is kept so sheet indexes map onto
// it.
void TvAppMarketViewController::handleDeviceConnectContext() {
  auto client = ZVRemoteClient::getInstance();
  mDeviceList = client->getDeviceList();
  if (mDeviceList.empty()) {
    if (WifiListenerManager::getInstance()->checkForWIFIConnection()) {
      if (mIsAppear) toast("REMOTE_LOCAL_NO_DEVICE_MSG", true);
      client->searchDevices(true, 1);
    } else if (mIsAppear) {
      toast("MSG_NO_WIFI", true);
    }
  } else if (mDeviceList.size() == 1) {
    connectToDevice(mDeviceList.front());
  } else {
    showDeviceListSheet(mDeviceList);
  }
}

// Skipped when the client is already connected to a device at the same IP address.
void TvAppMarketViewController::connectToDevice(const ZVDevicePtr& device) {
  auto client = ZVRemoteClient::getInstance();
  auto connected = client->getConnectedDevice();
  if (client->isConnected() && connected && device && connected->getDeviceIpAddr() == device->getDeviceIpAddr())
    return;
  client->connectToDevice(device);
}

void TvAppMarketViewController::showDeviceListSheet(const std::vector<ZVDevicePtr>& devices) {
  if (!mIsAppear) return;
  dismissSheet();
  auto sheet = make<ActionSheet>();
  sheet->setTitle(localized("REMOTE_SELECT_DEVICE_STR"));
  // Device i gets button index i. A missing name shows an empty title.
  for (auto& d : devices) sheet->addButtonWithTitle(d->getDeviceName().value_or(""));
  // Cancel is added last, so its index equals the list size and is outside the range checked in
  // actionSheetClickedButtonAtIndex.
  sheet->cancelButtonIndex = sheet->addButtonWithTitle(localized("REMOTE_CANCLE_STR"));
  std::weak_ptr<TvAppMarketViewController> weak = self();
  sheet->onClick = [weak](ActionSheet& s, int index) {
    if (auto self = weak.lock()) self->actionSheetClickedButtonAtIndex(s, index);
  };
  mDevicesSheet = sheet;
  sheet->showInView(view());
}

void TvAppMarketViewController::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  // Forgets the sheet only when it is the one on show, so an older sheet's click does not drop a
  // newer one.
  if (&sheet == mDevicesSheet.get()) mDevicesSheet.reset();
  if (index >= 0 && index < static_cast<int>(mDeviceList.size())) connectToDevice(mDeviceList[index]);
}

void TvAppMarketViewController::onBackMenuBtnClick() { CastoraMainViewController::backHome(); }

void TvAppMarketViewController::onDeviceConnectFailed() { toast("REMOTE_DEVICE_CONNECT_FAILED_MSG", true); }

// The reload re-runs cellForRowAtIndexPath, which starts each row's state query now that the
// client is connected.
void TvAppMarketViewController::onDeviceConnectSuccess() {
  auto client = ZVRemoteClient::getInstance();
  auto device = client->getConnectedDevice();
  AppPushManager::getInstance()->setDevice(device);
  if (auto table = appListTableView.lock()) table->reloadData();
  ZVLog::systemLog("------" + (device ? device->getDeviceFeature().value_or("") : std::string()));
}

void TvAppMarketViewController::onDeviceDisConnected() {
  toast("REMOTE_DEVICE_DISCONNECTED_MSG", false);
  // The reload resets rows to not installed; initState is skipped while the client is not
  // connected.
  if (auto table = appListTableView.lock()) table->reloadData();
}

// Refuses row actions while no box is connected, schedules one reconnect attempt and clears the
// device.
bool TvAppMarketViewController::checkNetWorkBeforeAction(TvAppItemCellTableViewCell&) {
  if (ZVRemoteClient::getInstance()->isConnected()) return true;
  std::weak_ptr<TvAppMarketViewController> weak = self();
  platform::RunLoop::main().cancelPerforms(this, kConnectContext);
  platform::RunLoop::main().performAfter(platform::seconds(kRetryConnectSeconds), this, kConnectContext, [weak] {
    if (auto s = weak.lock()) s->handleDeviceConnectContext();
  });
  AppPushManager::getInstance()->setDevice(nullptr);
  return false;
}

void TvAppMarketViewController::showCellViewFailedInfo(TvAppItemCellTableViewCell&, const std::string& info) {
  if (!mIsAppear) return;
  ToastQueue::shared().showFaildMessageInfo(std::static_pointer_cast<ToastHost>(self()), info);
}

int TvAppMarketViewController::numberOfRowsInSection(TableView&, int) {
  return static_cast<int>(mAppList.size());
}

double TvAppMarketViewController::heightForRowAtIndexPath(TableView&, IndexPath ip) {
  // Row 0 is 150 points high; every other row is 210.
  return ip.row == 0 ? 150 : 210;
}

std::shared_ptr<TableViewCell> TvAppMarketViewController::cellForRowAtIndexPath(TableView& table, IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<TvAppItemCellTableViewCell>(
      table.dequeueReusableCellWithIdentifier(TvAppItemCellTableViewCell::kReuseIdentifier));
  // A new row is made when the table has none to reuse, or gives one of another class.
  if (!cell) cell = std::make_shared<TvAppItemCellTableViewCell>();
  Rect f = cell->frame();
  // The frame is set before setAppInfo, because the description's height is derived from the row
  // height.
  cell->setFrame({f.x(), f.y(), table.bounds().width(), heightForRowAtIndexPath(table, ip)});
  cell->cellDelegate = std::static_pointer_cast<TvAppItemCellDelegate>(self());
  cell->initView();
  // Row 0 shows the first app and every other row shows the second.
  cell->setAppInfo(mAppList.at(ip.row == 0 ? 0 : 1));
  if (ZVRemoteClient::getInstance()->isConnected()) cell->initState();
  return cell;
}
