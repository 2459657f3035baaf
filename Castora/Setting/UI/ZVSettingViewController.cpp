/*
 * Runs the settings screen: a vibration switch row, a sharing switch, a version-check button and a
 * table of rows chosen by the CustomInfo list SettingViewDatas. loadView builds the views and
 * viewDidLoad fills datas with the rows' titles. viewWillAppear reloads the switch states and
 * texts, growing the vibration row when its title needs two lines. Row taps are dispatched by
 * comparing titles and switches write straight through to their settings. The version check
 * registers this controller as AppUpdateManager's delegate and answers with an alert or a toast,
 * and jumpTavixSetting disconnects the remote box before opening a set-up screen.
 */
#include "Castora/Setting/UI/ZVSettingViewController.h"

#include "Castora/DLNA/ShareManager/DLNAApiShare.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "Castora/Log/UI/ZVLogViewController.h"
#include "Castora/Log/ZVLog.h"
#include "Castora/Main/Common/CustomInfo.h"
#include "Castora/Main/Common/ShellStyle.h"
#include "Castora/Main/Common/StackStarter.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"
#include "Castora/Setting/UI/ZVAboutViewController.h"
#include "Castora/Setting/UI/ZVHelpViewController.h"
#include "Castora/Setting/UI/ZVTableViewCell.h"
#include "Client/ZVRemoteClient.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

using namespace ui;

namespace {
const char* kSettingTag = "ZVSettingViewController";
}

// Stores the choice before turning the media server's sharing on or off, so viewWillAppear reads
// back the same state; on maps to 1, off to 0.
void applyShareStatus(bool on) {
  platform::UserDefaults::standard().setBool("ShareStatus", on);
  DLNAApiShare::DlnaApiDmsEnableShare(on ? 1 : 0);
  ZVLOG_INFO(kSettingTag, "sharing %s", on ? "on" : "off");
  StackStarter::report("sharing", on);
}

ZVSettingViewController::ZVSettingViewController() : appUpdateManager_(AppUpdateManager::getInstance()) {}

void ZVSettingViewController::loadView() {
  auto root = std::make_shared<View>(Application::shared().screenBounds());
  root->setBackgroundColor(shell::kPageColor);
  auto backButton = shell::makeBarButton("menu", "settings_back");
  backButton->addTarget(this, TouchUpInside, [this](Control&) { back(); });
  root->addSubview(shell::makeTitleBar("", backButton, &settingLabel));

  switchSuperView = std::make_shared<View>(Rect{0, 74, 320, 47});
  switchSuperBackgroundView = std::make_shared<ImageView>(Rect{0, 0, 320, 47});
  switchSuperBackgroundView->setImageNamed("setting_item_bg");
  switchSuperView->addSubview(switchSuperBackgroundView);
  shakeSwitchLabel = std::make_shared<Label>(Rect{16, 0, 215, 47});
  shakeSwitchLabel->setFont(Font::system(16));
  shakeSwitchLabel->setTextAlignment(TextAlignment::Left);
  switchSuperView->addSubview(shakeSwitchLabel);
  shakeSwitch = std::make_shared<Switch>(Rect{239, 8, 51, 31});
  shakeSwitch->setAccessibilityIdentifier("shake_switch");
  shakeSwitch->addTarget(this, ValueChanged, [this](Control&) { onShakeSwitchChange(); });
  switchSuperView->addSubview(shakeSwitch);
  root->addSubview(switchSuperView);

  // Everything below the vibration row moves with it.
  otherView = std::make_shared<View>(Rect{0, 121, 320, 447});
  otherView->setAutoresizingMask(FlexibleHeight);
  auto shareRow = std::make_shared<View>(Rect{0, 1, 320, 47});
  shareRow->setBackgroundColor(Color::whiteColor());
  shareSwitchLabel = std::make_shared<Label>(Rect{16, 0, 215, 47});
  shareSwitchLabel->setFont(Font::system(16));
  shareSwitchLabel->setTextAlignment(TextAlignment::Left);
  shareRow->addSubview(shareSwitchLabel);
  shareSwitch = std::make_shared<Switch>(Rect{239, 8, 51, 31});
  shareSwitch->setAccessibilityIdentifier("share_switch");
  shareSwitch->addTarget(this, ValueChanged, [this](Control&) { onShareSwitchChange(); });
  shareRow->addSubview(shareSwitch);
  otherView->addSubview(shareRow);

  checkButton = std::make_shared<Button>(Rect{10, 60, 300, 40});
  checkButton->setBackgroundColor(shell::kAccent);
  checkButton->setCornerRadius(4);
  checkButton->setTitleColor(Color::whiteColor());
  checkButton->setAccessibilityIdentifier("check_version");
  checkButton->addTarget(this, TouchUpInside, [this](Control&) { checkVersion(); });
  otherView->addSubview(checkButton);

  tableView = std::make_shared<TableView>(Rect{0, 110, 320, 337});
  tableView->setAutoresizingMask(FlexibleHeight);
  tableView->setBackgroundColor(Color::clear());
  tableView->separatorLines = false;
  tableView->dataSource = this;
  tableView->setTableDelegate(this);
  otherView->addSubview(tableView);
  root->addSubview(otherView);
  setView(root);
}

void ZVSettingViewController::viewDidLoad() {
  struct Row {
    const char* id;
    std::string title;
  };
  const Row rows[] = {{"k410", platform::localized("TAVIX_SETTING")},
                      {"help", platform::localized("CELL_HELP_LABEL")},
                      {"about", platform::localized("CELL_ABOUT_LABEL")},
                      // The viewers are recognised by their titles.
                      {"crash", kCrashTitle},
                      {"log", kLogTitle}};
  datas.clear();
  // Rows appear in the configured order; an id that matches no known row, or an entry that isn't
  // text, is logged and skipped, and a repeated id gives a repeated row.
  for (const auto& v : CustomInfo::arrayValue("SettingViewDatas")) {
    const std::string* id = v.asString();
    bool known = false;
    for (const auto& r : rows) {
      if (id && *id == r.id) {
        datas.push_back(r.title);
        known = true;
      }
    }
    if (!known) ZVLOG_WARNING(kSettingTag, "unknown settings row %s", id ? id->c_str() : "(not a text)");
  }
  tableView->reloadData();
}

void ZVSettingViewController::viewWillAppear(bool) {
  // The switch goes back to its one-line spot first, because localizedLabel may recentre it in a
  // taller row.
  shakeSwitch->setFrame({239, 8, 51, 31});
  shakeSwitch->setOn(GlobalVariable::getShakeSwitch());
  shareSwitch->setOn(platform::UserDefaults::standard().boolForKey("ShareStatus"));
  localizedLabel();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  Application::shared().setStatusBarHidden(false);
}

void ZVSettingViewController::localizedLabel() {
  settingLabel->setText(platform::localized("SETTING_VIEW_TITLE"));
  shareSwitchLabel->setText(platform::localized("SETTING_SHARE_SWITCH"));
  checkButton->setTitle(platform::localized("SETTING_CHECK_VERSION"));
  shakeSwitchLabel->setNumberOfLines(1);
  shakeSwitchLabel->setText(platform::localized("SETTING_SHAKE_SWITCH"));
  // The title is measured for one line and compared with the label's 215-point width.
  Size natural = text::measure(shakeSwitchLabel->text(), shakeSwitchLabel->font(), 0, 1);
  if (natural.width > shakeSwitchLabel->frame().width()) {
    Rect l = shakeSwitchLabel->frame();
    shakeSwitchLabel->setNumberOfLines(2);
    shakeSwitchLabel->setFrame({l.x(), l.y(), l.width(), 70});
    Rect row = switchSuperView->frame();
    // On the first growth 70 - 47 = 23, so otherView moves from y 121 to 144 and its height drops
    // from 447 to 424; later calls find the row already 70 high, grow is 0 and nothing shifts
    // again.
    double grow = 70 - row.height();
    switchSuperView->setFrame({row.x(), row.y(), row.width(), 70});
    switchSuperBackgroundView->setFrame({0, 0, row.width(), 70});
    switchSuperBackgroundView->setImageNamed("setting_item_bg_140");
    Rect o = otherView->frame();
    otherView->setFrame({o.x(), o.y() + grow, o.width(), o.height() - grow});
    Rect s = shakeSwitch->frame();
    // The 31-point switch is centred in the 70-point row at y 19.5.
    shakeSwitch->setFrame({s.x(), (70 - s.height()) / 2, s.width(), s.height()});
  }
}

std::shared_ptr<TableViewCell> ZVSettingViewController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
  // Reuses a queued cell when one is available and makes a new one otherwise.
  auto cell = std::dynamic_pointer_cast<ZVTableViewCell>(t.dequeueReusableCellWithIdentifier(ZVTableViewCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<ZVTableViewCell>();
  cell->titleLabel()->setText(datas[ip.row]);
  cell->selectionStyle = CellSelectionStyle::None;
  cell->setAccessibilityIdentifier("setting_row_" + std::to_string(ip.row));
  return cell;
}

void ZVSettingViewController::didSelectRowAtIndexPath(TableView&, IndexPath ip) {
  if (ip.row < 0 || ip.row >= static_cast<int>(datas.size())) return;
  const std::string& title = datas[ip.row];
  // Titles are compared with freshly localised strings in this order, so if two texts localise
  // alike the earlier branch wins.
  if (title == platform::localized("TAVIX_SETTING")) jumpTavixSetting();
  else if (title == platform::localized("CELL_HELP_LABEL")) jumpHelp();
  else if (title == platform::localized("CELL_ABOUT_LABEL")) jumpAbout();
  else if (title == kCrashTitle) onReadCrash();
  else if (title == kLogTitle) onReadLog();
}

void ZVSettingViewController::back() { CastoraMainViewController::backHome(); }

// The shake setting is saved on every toggle.
void ZVSettingViewController::onShakeSwitchChange() { GlobalVariable::setShakeSwitchON(shakeSwitch->isOn()); }

void ZVSettingViewController::onShareSwitchChange() { applyShareStatus(shareSwitch->isOn()); }

void ZVSettingViewController::checkVersion() {
  showLoading();
  auto self = std::dynamic_pointer_cast<ZVSettingViewController>(shared_from_this());
  // shared_from_this needs this controller owned by a shared_ptr; the manager's answer comes
  // through the delegate methods below, which both hide the indicator.
  appUpdateManager_->setAppUpdateDelegate(self);
  appUpdateManager_->checkVersion();
}

void ZVSettingViewController::getAppStoreVersionSuccess(const AppStoreInfo& info) {
  hideLoading();
  // An empty answer only hides the indicator; missing keys read as empty strings in the alert.
  if (info.empty()) return;
  auto get = [&](const char* k) {
    auto it = info.find(k);
    return it == info.end() ? std::string() : it->second;
  };
  alert_ = std::make_shared<AlertView>(platform::localized("NEW_VERSION") + "\xEF\xBC\x9A" + get("new_version"),
                                       get("new_releaseNotes"), platform::localized("CANCEL_UPDATE"),
                                       std::vector<std::string>{platform::localized("UPDATE_VERSION")});
  auto manager = appUpdateManager_;
  // The handler holds the manager rather than the controller, and only button index 1 starts the
  // update.
  alert_->onClick = [manager](AlertView&, int index) {
    if (index == 1) manager->UpdateApp();
  };
  alert_->show();
}

void ZVSettingViewController::getAppStoreVersionFaild(int code, const platform::Error& error) {
  hideLoading();
  // Only codes 0 to 3 show their error as a toast; any other code just hides the indicator.
  if (code < 0 || code > 3) return;
  auto self = std::dynamic_pointer_cast<ToastHost>(shared_from_this());
  ToastQueue::shared().showFaildMessageInfo(self, error.localizedDescription());
}

void ZVSettingViewController::showLoading() {
  // Any earlier indicator is removed first, so repeated checks never stack overlays.
  hideLoading();
  loading_ = std::make_shared<ActivityIndicatorView>(0);
  loading_->setBackgroundColor(Color{0, 0, 0, 0.4});
  loading_->setFrame(view()->frame());
  loading_->setAccessibilityIdentifier("update_loading");
  loading_->startAnimating();
  // The indicator is added to the superview when there is one, so the dimmed overlay with the
  // view's frame covers the view from above.
  if (View* parent = view()->superview()) parent->addSubview(loading_);
  else view()->addSubview(loading_);
}

void ZVSettingViewController::hideLoading() {
  if (!loading_) return;
  loading_->stopAnimating();
  loading_->removeFromSuperview();
  loading_.reset();
}

void ZVSettingViewController::jumpTavixSetting() {
  // Without the box set-up screens the row cannot lead anywhere: say so, and
  // leave the box connected.
  if (!ScreenClassRegistry::hasClass("ZVStartSettingViewController") &&
      !ScreenClassRegistry::hasClass("ZVConnectSuccessViewController")) {
    ZVLOG_INFO(kSettingTag, "no box Wi-Fi set-up screens in this build");
    // The message's first "%@" becomes the row's own title; a text without it is shown as it is.
    std::string text = platform::localized("SETTING_ROW_UNAVAILABLE");
    auto at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, platform::localized("TAVIX_SETTING"));
    auto self = std::dynamic_pointer_cast<ToastHost>(shared_from_this());
    ToastQueue::shared().showMessageInfo(self, text);
    return;
  }
  // From here on the box is disconnected, even if no screen can be opened below.
  ZVRemoteClient::getInstance()->disconnectCurrentDevice();
  auto wifi = WifiListenerManager::getInstance();
  bool onBoxNetwork = false;
  if (wifi->checkForWIFIConnection()) {
    if (auto info = wifi->fetchSSIDInfo()) {
      auto it = info->find("SSID");
      const std::string* ssid = it == info->end() ? nullptr : it->second.asString();
      // The phone counts as on the box's network when the current Wi-Fi name contains kTavixSsid;
      // no Wi-Fi, no SSID or a non-text SSID means it is off it.
      onBoxNetwork = ssid && ssid->find(kTavixSsid) != std::string::npos;
    }
  }
  auto* nav = GlobalVariable::navigationController();
  const char* cls = onBoxNetwork ? "ZVConnectSuccessViewController" : "ZVStartSettingViewController";
  // A screen of the chosen class already on the stack is reused and popped to; otherwise a new one
  // is made from the registry and pushed.
  auto existing = nav ? GlobalVariable::viewControllerOfClass(cls, nav->viewControllers()) : nullptr;
  auto screen = existing ? existing : ScreenClassRegistry::create(cls);
  if (!screen) {
    ZVLOG_INFO(kSettingTag, "no screen of class %s", cls);
    return;
  }
  if (!onBoxNetwork) {
    // Only the start screen is told which network to join and what hint to show, and only if it is
    // a TavixSettingScreen.
    if (auto* tavix = dynamic_cast<TavixSettingScreen*>(screen.get())) {
      tavix->setPassString(platform::localized("CHOOSE_TAVIX_WI-FI_NETWORK"));
      tavix->setShouldConnectWifiSsid(kTavixSsid);
    }
  }
  if (existing && nav) nav->popToViewController(existing.get(), true);
  else GlobalVariable::pushViewController(screen, true);
}

void ZVSettingViewController::jumpHelp() {
  GlobalVariable::pushViewController(std::make_shared<ZVHelpViewController>(), true);
}

void ZVSettingViewController::jumpAbout() {
  GlobalVariable::pushViewController(std::make_shared<ZVAboutViewController>(), true);
}

void ZVSettingViewController::onReadCrash() {
  auto log = std::make_shared<ZVLogViewController>();
  // The crash row opens the log viewer with type 1, the log row with type 2.
  log->setLogType(1);
  GlobalVariable::pushViewController(log, true);
}

void ZVSettingViewController::onReadLog() {
  auto log = std::make_shared<ZVLogViewController>();
  log->setLogType(2);
  GlobalVariable::pushViewController(log, true);
}
