/*
 * Builds the main menu from the MainMenuLists configuration and shows it as a fixed, non-scrolling
 * table of ZVMainMenuCell rows. A tag becomes a screen by name through ScreenClassRegistry.
 * onClick swaps the current screen, caches it under its tag and hands it to menuListDelegate.
 * defaultMenuList keeps every configured item and menuList the shown subset. When a connected
 * device lacks an item's capability, that item is hidden. If the hidden item was the shown screen,
 * the menu falls back to the media screen, either after an alert or at once, depending on a stored
 * preference.
 */
#include "Castora/Main/UI/ZVMainMenuList.h"

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "Castora/Main/Common/CustomInfo.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"
#include "Entity/ZVDevice.h"
#include "Client/ZVRemoteClient.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

using namespace ui;

namespace {
const char* kMainMenuTag = "ZVMainMenuList";

// r, g, b give the opaque focus line and the 10% selection tint. A nonzero capability character
// keys the item in capacityAndMenuDict.
struct ItemSpec {
  const char* name;
  int tag;
  const char* titleKey;
  const char* detailKey;
  const char* icon;
  const char* iconSelected;
  int r, g, b;
  char capability;  // 0: needs nothing
};

// Only these names are accepted from the configuration. Tags match MainMenuTag, and settings (105)
// has no row. The character '0' is not the value 0, so the TV market item is still
// capability-gated.
const ItemSpec kItems[] = {
    {"ottMenu", 101, "MAIN_OTTCLIENT", "MAIN_OTTCLIENT_DETAIL", "mainview_nav_video_icon_gray",
     "mainview_nav_video_icon", 240, 85, 40, 0},
    {"castoraMenu", 102, "MAIN_SHARING", "MAIN_SHARING_DETAIL", "mainview_nav_castora_icon_gray",
     "mainview_nav_castora_icon", 0, 170, 45, 0},
    {"remoteClientMenu", 103, "MAIN_REMOTE_CONTROL", "MAIN_REMOTE_CONTROL_DETAIL", "mainview_nav_control_icon_gray",
     "mainview_nav_control_icon", 45, 125, 250, 0},
    {"mirrorMenu", 104, "MAIN_MIRROR", "MAIN_MIRROR_DETAIL", "mainview_nav_tvnow_icon_gray", "mainview_nav_tvnow_icon",
     180, 60, 170, '6'},
    {"tvMarketMenu", 106, "TV_MARKET", "PHONE_HELP_TV_INSTALL_APP", "mainview_nav_tvmarket_iocn_gray",
     "mainview_nav_tvmarket_iocn_light", 21, 164, 223, '0'},
};

// Cache keys are decimal strings, so 103 becomes "103".
std::string tagKey(int tag) { return std::to_string(tag); }

// Fills a format that holds one "%@" with the text.
std::string fillMenuFormat(const std::string& format, const std::string& value) {
  auto at = format.find("%@");
  if (at == std::string::npos) return format + value;
  return format.substr(0, at) + value + format.substr(at + 2);
}
}  // namespace

// Calling view() forces the load steps, so defaultBtnTag, isJumpToSubView and mediaController are
// set before create returns.
std::shared_ptr<ZVMainMenuList> ZVMainMenuList::create() {
  std::shared_ptr<ZVMainMenuList> menu(new ZVMainMenuList());
  menu->view();  // loads the table and runs the load steps
  return menu;
}

ZVMainMenuList::~ZVMainMenuList() {
  platform::NotificationCenter::defaultCenter().removeObserver(observerToken_.get());
}

// Tags without a screen, such as 101 or 0, give an empty name, and makeScreen then returns null.
std::string ZVMainMenuList::screenClassForTag(int tag) {
  switch (tag) {
    case 103: return "ZVBlackRemoteViewController";
    case 102: return "MainMediaViewController";
    case 104: return "ZVRemoteReverseMirrorViewController";
    case 105: return "ZVSettingViewController";
    case 106: return "TvAppMarketViewController";
    default: return {};
  }
}

// Unknown names give 0, which no item uses.
int ZVMainMenuList::tagForDefaultName(const std::string& name) {
  if (name == "ottvideo") return 101;
  if (name == "castora") return 102;
  if (name == "remote") return 103;
  if (name == "mirror") return 104;
  if (name == "tvMarket") return 106;
  return 0;
}

// Returns null when the tag has no class or the class is not registered, and only the second case
// is logged.
std::shared_ptr<ViewController> ZVMainMenuList::makeScreen(int tag) {
  std::string cls = screenClassForTag(tag);
  if (cls.empty()) return nullptr;
  auto vc = ScreenClassRegistry::create(cls);
  if (!vc) ZVLOG_INFO(kMainMenuTag, "no screen class %s for tag %d", cls.c_str(), tag);
  return vc;
}

// Rebuilds everything from the configuration in its order. Rows that are not dictionaries, have no
// Name, or name an unknown item are skipped with a warning. Selected defaults to false, and for a
// repeated capability the later item wins in capacityAndMenuDict.
void ZVMainMenuList::initData() {
  cacheControllerDictionary.clear();
  capacityAndMenuDict.clear();
  defaultMenuList.clear();
  for (const auto& row : CustomInfo::arrayValue("MainMenuLists")) {
    const auto* entry = row.asDictionary();
    const std::string* name = entry ? row["Name"].asString() : nullptr;
    const ItemSpec* spec = nullptr;
    for (const auto& s : kItems) {
      if (name && *name == s.name) spec = &s;
    }
    if (!spec) {
      ZVLOG_WARNING(kMainMenuTag, "unknown menu item %s", name ? name->c_str() : "(no name)");
      continue;
    }
    auto item = std::make_shared<ZVMainMenu>();
    item->name = spec->name;
    item->tag = spec->tag;
    item->title = platform::localized(spec->titleKey);
    item->detail = platform::localized(spec->detailKey);
    item->icon = Image::named(spec->icon);
    item->iconSelected = Image::named(spec->iconSelected);
    item->fouceLineColor = Color::rgb(spec->r, spec->g, spec->b, 1.0);
    item->selectColor = Color::rgb(spec->r, spec->g, spec->b, 0.1);
    item->select = row["Selected"].asBool().value_or(false);
    defaultMenuList.push_back(item);
    if (spec->capability) capacityAndMenuDict[spec->capability] = item;
  }
  menuList = defaultMenuList;
}

void ZVMainMenuList::viewDidLoad() {
  initData();
  auto table = tableView();
  table->separatorLines = false;
  table->setBackgroundColor(Color::clear());
  table->scrollEnabled = false;
  table->dataSource = this;
  table->setTableDelegate(this);
  table->setAccessibilityIdentifier("main_menu");
  table->reloadData();

  // The screens made at load: box discovery runs from here on.
  if (auto remote = makeScreen(103)) cacheControllerDictionary[tagKey(103)] = remote;
  if (auto media = makeScreen(102)) {
    cacheControllerDictionary[tagKey(102)] = media;
    mediaController = media;
  }
  defaultBtnTag = tagForDefaultName(CustomInfo::stringValue("DefaultRightView").value_or(""));
  isJumpToSubView = CustomInfo::boolValue("IsJumpToSubView");
  // Only a cached tag (102 or 103) gives an early current screen. Other defaults leave it null
  // until onClick builds it.
  auto cached = cacheControllerDictionary.find(tagKey(defaultBtnTag));
  currentController = cached == cacheControllerDictionary.end() ? nullptr : cached->second;

  // The token is kept so the destructor can remove the observer, which captures this.
  platform::NotificationCenter::defaultCenter().addObserver(
      observerToken_, "DeviceConnectSuccessEvent",
      [this](const platform::Notification& n) { receiveNotificationWhenDeviceConnectSuccess(n); });
}

std::shared_ptr<TableViewCell> ZVMainMenuList::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
  // The frame, data and delegate are set on every call, because a reused cell may still hold
  // another row.
  auto cell = std::dynamic_pointer_cast<ZVMainMenuCell>(t.dequeueReusableCellWithIdentifier(ZVMainMenuCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<ZVMainMenuCell>();
  cell->setFrame({0, 0, t.bounds().width(), heightForRowAtIndexPath(t, ip)});
  cell->loadData(*menuList[ip.row], ip);
  cell->menuDelegate = this;
  return cell;
}

double ZVMainMenuList::heightForRowAtIndexPath(TableView&, IndexPath) {
  // The row height is 71 on devices matching isIphone5Device and 61 otherwise.
  return GlobalVariable::isIphone5Device() ? 71 : 61;
}

void ZVMainMenuList::onMenuClick(IndexPath ip) {
  // Out-of-range rows are ignored. Exactly the tapped row becomes selected, then the table reloads
  // to redraw the selection.
  if (ip.row < 0 || ip.row >= static_cast<int>(menuList.size())) return;
  for (std::size_t i = 0; i < menuList.size(); ++i) menuList[i]->select = static_cast<int>(i) == ip.row;
  onClick(menuList[ip.row]->tag, true);
  tableView()->reloadData();
}

void ZVMainMenuList::onClick(int tag, bool jumpToSubView) {
  ZVLOG_DEBUG(kMainMenuTag, "===>tag:%d", tag);
  // OTT only shows a fixed toast and never changes the screen.
  if (tag == MainMenuTagOTT) {
    auto self = std::dynamic_pointer_cast<ToastHost>(shared_from_this());
    ToastQueue::shared().showMessageInfo(self, "敬请期待");
    return;
  }
  // Pressing the current tag again skips the swap, except for mirror, and the same screen is
  // handed on again. Otherwise the old screen gets disappear calls if visible and leaves its
  // parent and superview.
  if (!(tag == currentBtnTag && tag != MainMenuTagMirror)) {
    if (currentController) {
      if (currentController->isVisible()) {
        currentController->beginAppearance(false, false);
        currentController->endAppearance();
      }
      currentController->removeFromParentViewController();
      if (currentController->isViewLoaded()) currentController->view()->removeFromSuperview();
    }
    currentController = nullptr;
    if (tag == MainMenuTagMirror) {
      // The mirror screen is built once and kept apart from the cache.
      if (!mirrorController) mirrorController = makeScreen(tag);
      currentController = mirrorController;
    } else {
      auto cached = cacheControllerDictionary.find(tagKey(tag));
      currentController = cached != cacheControllerDictionary.end() ? cached->second : makeScreen(tag);
    }
    currentBtnTag = tag;
    if (!(currentController && std::string(currentController->className()) == "ZVRemoteReverseMirrorViewController")) {
      // A null screen erases its cache entry, so the next press tries to build it again.
      if (currentController) cacheControllerDictionary[tagKey(currentBtnTag)] = currentController;
      else cacheControllerDictionary.erase(tagKey(currentBtnTag));
    }
  }
  // The delegate is held weakly, and nothing is handed on once it is gone.
  if (auto d = menuListDelegate.lock()) d->passViewController(currentController, jumpToSubView);
}

void ZVMainMenuList::receiveNotificationWhenDeviceConnectSuccess(const platform::Notification& n) {
  auto device = n.objectAs<ZVDevice>();
  // Starts from the full list each time, so items hidden for an earlier device come back. Without
  // a device, every gated item is hidden.
  menuList = defaultMenuList;
  std::string names;
  for (auto& [capability, item] : capacityAndMenuDict) {
    if (device && device->hasCapaCity(capability)) continue;
    item->select = false;
    if (!names.empty()) names += "、";
    names += item->title;
    std::erase(menuList, item);
    // If the shown screen was hidden, the media row is selected and a fallback is armed. fromType
    // is 1 for the TV market and 0 otherwise.
    if (item->tag == currentBtnTag) {
      isJumpToMainViewController = true;
      fromType = item->tag == MainMenuTagTvMarket ? 1 : 0;
      for (auto& row : menuList) {
        if (row->tag == MainMenuTagMedia) row->select = true;
      }
    }
  }
  auto pref = platform::UserDefaults::standard().object("isDisplayAlert");
  // A stored false falls back at once without an alert. A missing or true preference shows the
  // alert only when something was hidden, and the fallback then waits for its dismissal.
  if (pref && !pref->asBool().value_or(true)) {
    backToMainViewController();
  } else if (!names.empty()) {
    // The alert is built once and reused, and its message is refreshed on every connection.
    if (!capacitySupportAlert) {
      capacitySupportAlert = std::make_shared<AlertView>(
          platform::localized("NO_SUPPORT_CAPABILITY_TITLE"), "", platform::localized("ALERT_TIPS"),
          std::vector<std::string>{platform::localized("ALERT_NO_TIPS")});
      capacitySupportAlert->onClick = [this](AlertView&, int index) { alertDidDismiss(index); };
    }
    capacitySupportAlert->message = fillMenuFormat(platform::localized("NO_SUPPORT_CAPABILITY_MESSAGE"), names);
    capacitySupportAlert->show();
  }
  tableView()->reloadData();
}

void ZVMainMenuList::alertDidDismiss(int buttonIndex) {
  const auto& titles = capacitySupportAlert->buttonTitles();
  // Only the button titled ALERT_TIPS stores false, which hides the alert for later connections.
  // Any other index stores true.
  bool tips = buttonIndex >= 0 && buttonIndex < static_cast<int>(titles.size()) &&
              titles[buttonIndex] == platform::localized("ALERT_TIPS");
  platform::UserDefaults::standard().setBool("isDisplayAlert", !tips);
  backToMainViewController();
}

void ZVMainMenuList::backToMainViewController() {
  // Runs only when a hidden item was showing. It undoes the current navigation, then selects the
  // media screen without sliding the panel open.
  if (!isJumpToMainViewController) return;
  useMethodWithType(fromType);
  onClick(MainMenuTagMedia, false);
  isJumpToMainViewController = false;
}

void ZVMainMenuList::useMethodWithType(int type) {
  // Type 1 returns home, type 0 pops one screen, and other values do nothing.
  if (type == 1) CastoraMainViewController::backHome();
  else if (type == 0) GlobalVariable::popViewControllerAnimated(true);
}
