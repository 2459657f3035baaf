/*
 * Builds the root screen: a menu column on the left and a full-screen content panel that slides
 * over it, parked so that a kStripWidth strip shows at the right edge. The embedded ZVMainMenuList
 * picks a screen and hands it back through passViewController, which places it in the panel under
 * a dimming mask. jumpToSubView, backToMainView, the pan handler and settlePanel move the panel
 * between x 0 and maxRightOriginX, and each settled state is reported through updataSubView.
 * viewDidLoad must follow loadView, because it reads the parked x and the mask alpha as the drag
 * limits. The same object restarts the DLNA stack on Wi-Fi changes, toasts departing devices and
 * offers store updates.
 */
#include "Castora/Main/UI/CastoraRootViewController.h"

#include <cmath>

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "Castora/Main/Common/CustomInfo.h"
#include "Castora/Main/Common/ShellStyle.h"
#include "Castora/Main/Common/StackStarter.h"
#include "Castora/Setting/UI/ZVHelpViewController.h"
#include "Castora/Share/ShareView.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Application.h"

using namespace ui;

namespace {
const char* kRootTag = "CastoraMainViewController";
constexpr double kStatusBarHeight = 20;

// Replaces only the first "%@" with value, and appends value when the format has none. For
// example, "Lost %@ now" with "TV" gives "Lost TV now", while "Lost" gives "LostTV".
std::string fillRootFormat(const std::string& format, const std::string& value) {
  auto at = format.find("%@");
  if (at == std::string::npos) return format + value;
  return format.substr(0, at) + value + format.substr(at + 2);
}

// Screens that hear of Wi-Fi changes are found by role, not by class.
template <typename T>
std::shared_ptr<T> as(const std::shared_ptr<ViewController>& vc) {
  // Yields null when the controller does not derive from T, so callers can test a screen for a
  // role with a plain if.
  return std::dynamic_pointer_cast<T>(vc);
}
}  // namespace

namespace {
// One function-local static listener serves the whole process and every root screen. It stays
// empty until setPanelListener is called, and updataSubView skips the call while it is empty.
std::function<void(bool, const std::string&)>& panelListener() {
  static std::function<void(bool, const std::string&)> l;
  return l;
}
}  // namespace

void CastoraRootViewController::setPanelListener(std::function<void(bool, const std::string&)> listener) {
  // Replaces any earlier listener. Passing an empty function stops the notices.
  panelListener() = std::move(listener);
}

CastoraRootViewController::CastoraRootViewController() {
  // This only reserves room. viewDidLoad adds at most the media screen to the list.
  FamilyDeviceViewControllerDelegateList.reserve(3);
}

CastoraRootViewController::~CastoraRootViewController() = default;

// Lays out the left column at fixed points and the panel at full size. adjustView later stretches
// the views to the screen and moves the panel and the bottom buttons into place.
void CastoraRootViewController::loadView() {
  Rect screen = Application::shared().screenBounds();
  auto root = std::make_shared<View>(screen);
  mainView = std::make_shared<View>(screen);
  mainView->setBackgroundColor(Color::rgb(34, 38, 44));
  // The name stands below the top 50 points, where toasts slide in over the screen.
  auto logo = std::make_shared<ImageView>(Image::icon("cast_connected", shell::kAccent, {34, 34}));
  logo->setFrame({18, 57, 34, 34});
  mainView->addSubview(logo);
  auto name = std::make_shared<Label>(Rect{62, 52, 180, 44});
  name->setAccessibilityIdentifier("root_title");
  name->setText(platform::localized("ABOUT_APP_NAME"));
  name->setFont(Font::boldSystem(22));
  name->setTextColor(Color::whiteColor());
  name->setTextAlignment(TextAlignment::Left);
  mainView->addSubview(name);
  menuView = std::make_shared<View>(Rect{0, 104, 250, 360});
  mainView->addSubview(menuView);

  // Makes a 44-point icon button on the main view at the given x, white with an accent image when
  // highlighted. Its y stays 0 until adjustView pins it near the bottom.
  auto bottomButton = [&](const char* icon, const char* id, double x) {
    auto b = std::make_shared<Button>(Rect{x, 0, 44, 44});
    b->setImage(Image::icon(icon, Color::white(0.85), {28, 28}));
    b->setImage(Image::icon(icon, shell::kAccent, {28, 28}), StateHighlighted);
    b->setAccessibilityIdentifier(id);
    mainView->addSubview(b);
    return b;
  };
  // The share button and the left settings button both sit at x 14. viewDidLoad shows one or the
  // other depending on IsDisplayShareButton.
  shareButton = bottomButton("share", "root_share", 14);
  btnSetting = bottomButton("settings", "root_setting", 190);
  btnSettingLeft = bottomButton("settings", "root_setting_left", 14);
  btnSetting->setTag(MainMenuTagSetting);
  btnSettingLeft->setTag(MainMenuTagSetting);
  btnSetting->addTarget(this, TouchUpInside, [this](Control&) { jumpToSetting(); });
  btnSettingLeft->addTarget(this, TouchUpInside, [this](Control&) { jumpToSetting(); });
  shareButton->addTarget(this, TouchUpInside, [this](Control&) { toPopShareView(); });
  root->addSubview(mainView);

  // The panel starts at x 0 covering the whole screen. adjustView then parks it at the screen
  // width minus kStripWidth, so only a strip shows over the menu.
  rightView = std::make_shared<View>(Rect{0, 0, screen.width(), screen.height()});
  rightView->setBackgroundColor(shell::kPageColor);
  rightView->setClipsToBounds(true);
  rightView->setAccessibilityIdentifier("content_panel");
  // The mask covers the panel's content and dims it while the panel is parked. A tap on it opens
  // the panel through onRightViewTouch. Content is inserted below the mask, so the mask stays on
  // top.
  windowMask = std::make_shared<Button>(Rect{0, 0, screen.width(), screen.height()});
  windowMask->setBackgroundColor(Color::black());
  windowMask->setAlpha(0.4);
  windowMask->setAccessibilityIdentifier("panel_mask");
  windowMask->addTarget(this, TouchUpInside, [this](Control&) { onRightViewTouch(); });
  rightView->addSubview(windowMask);
  root->addSubview(rightView);
  root->setAccessibilityIdentifier("CastoraMainViewController");
  setView(root);
}

// Stretches the main view and the mask to the screen and parks the panel at screen width minus
// kStripWidth. On a 320x568 screen the panel's x becomes 250.
void CastoraRootViewController::adjustView() {
  Rect screen = Application::shared().screenBounds();
  view()->setBackgroundColor(Color::clear());
  Rect m = mainView->frame();
  mainView->setFrame({m.x(), m.y(), screen.width(), screen.height()});
  Rect p = rightView->frame();
  rightView->setFrame({screen.width() - kStripWidth, p.y(), p.width(), screen.height()});
  Rect mask = windowMask->frame();
  windowMask->setFrame({mask.x(), mask.y(), mask.width(), screen.height()});
  for (auto* b : {btnSetting.get(), btnSettingLeft.get(), shareButton.get()}) {
    Rect f = b->frame();
    // Pins each button 20 points above the bottom edge. On a 568-high screen a 44-high button gets
    // y 568 - 44 - 20 = 504.
    b->setFrame({f.x(), screen.height() - f.height() - kStatusBarHeight, f.width(), f.height()});
  }
}

// adjustView must park the panel before maxMaskAlpha and maxRightOriginX are read. Dragging and
// settlePanel scale the mask between those two stored values, and the fully open position is x 0.
void CastoraRootViewController::viewDidLoad() {
  adjustView();
  isSubviewShowingFlag = false;
  setMainViewInstance(std::static_pointer_cast<CastoraMainViewController>(shared_from_this()));
  maxMaskAlpha = windowMask->alpha();
  maxRightOriginX = rightView->frame().x();

  panGesture = std::make_shared<PanGestureRecognizer>();
  panGesture->name = "panel";
  // The cast is sound because this callback is only attached to the pan recogniser made just
  // above.
  panGesture->addTarget(this, [this](GestureRecognizer& g) { onPanelDrag(static_cast<PanGestureRecognizer&>(g)); });
  GlobalVariable::setTopViewController(shared_from_this());
  rightView->addGestureRecognizer(panGesture);

  // The listeners and delegates below receive this one shared pointer to the root screen.
  auto self = std::dynamic_pointer_cast<CastoraRootViewController>(shared_from_this());
  WifiListenerManager::getInstance()->addWifiListener(self);
  DeviceManager::getInstance()->addDeviceDownListener(self);
  DeviceManager::getInstance()->addDeviceUpListener(self);

  // create has already run the menu's load steps, so isJumpToSubView, defaultBtnTag and
  // mediaController are set before they are read here.
  menuList = ZVMainMenuList::create();
  menuList->menuListDelegate = self;
  isJumpToSubView = menuList->isJumpToSubView;
  defaultBtnTag = menuList->defaultBtnTag;
  // Only the media screen can receive Wi-Fi notices, and only if it implements
  // FamilyDeviceMainViewDelegate. The list keeps a weak pointer, so it does not keep that screen
  // alive.
  if (auto media = as<FamilyDeviceMainViewDelegate>(menuList->mediaController)) {
    FamilyDeviceViewControllerDelegateList.push_back(media);
  }
  addChildViewController(menuList);
  menuList->view()->setFrame({0, 0, menuView->frame().width(), menuView->frame().height()});
  menuView->addSubview(menuList->viewShared());

  auto updates = AppUpdateManager::getInstance();
  updates->setAppUpdateDelegate(self);
  // The result comes back through getAppStoreVersionSuccess, or through getAppStoreVersionFaild,
  // which does nothing.
  updates->checkVersion();

  // Shows either the share button with the right settings button, or the left settings button
  // alone.
  bool share = CustomInfo::boolValue("IsDisplayShareButton");
  btnSetting->setHidden(!share);
  shareButton->setHidden(!share);
  btnSettingLeft->setHidden(share);
}

// Only the first appearance selects the default menu item. If DefaultRightView named no known
// item, the tag is 0 and the panel gets no screen.
void CastoraRootViewController::viewWillAppear(bool animated) {
  if (!firstIn_) {
    firstIn_ = true;
    menuList->onClick(defaultBtnTag, true);
  }
  if (!shareView) {
    Rect f = view()->frame();
    // The share view starts one full height below the view, out of sight. toPopShareView slides it
    // up to cover the view.
    shareView = std::make_shared<ShareView>(Rect{f.x(), f.height(), f.width(), f.height()});
    view()->addSubview(shareView);
  }
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  if (Application::shared().isStatusBarHidden()) Application::shared().setStatusBarHidden(false);
  // The panel's screen is a child placed by hand, so its appearance calls are forwarded here in
  // step with the root's. The same holds for the three methods below.
  if (auto screen = panelScreen()) screen->beginAppearance(true, animated);
}

void CastoraRootViewController::viewDidAppear(bool) {
  if (auto screen = panelScreen()) screen->endAppearance();
}

void CastoraRootViewController::viewWillDisappear(bool animated) {
  if (auto screen = panelScreen()) screen->beginAppearance(false, animated);
}

void CastoraRootViewController::viewDidDisappear(bool) {
  if (auto screen = panelScreen()) screen->endAppearance();
}

// Returns the current screen only while its view sits directly in the panel. The pushed mirror
// screen, or a screen whose view was removed, gives null.
std::shared_ptr<ViewController> CastoraRootViewController::panelScreen() const {
  if (!currentController || !currentController->isViewLoaded() || !rightView) return nullptr;
  return currentController->view()->superview() == rightView.get() ? currentController : nullptr;
}

// The panel counts as open only when its x equals the root view's x exactly. Any position partway
// through a drag counts as closed.
bool CastoraRootViewController::panelOpen() const { return view_ && rightView->frame().x() == view_->frame().x(); }

// The menu calls this after each selection. The pressed tag is copied first so that the later
// slide and drag checks use it.
void CastoraRootViewController::passViewController(const std::shared_ptr<ViewController>& vc, bool jump) {
  currentBtnTag = menuList->currentBtnTag;
  // The mirror screen is pushed on the navigation stack and the panel is hidden, rather than
  // hosting that screen in the panel.
  if (vc && std::string(vc->className()) == "ZVRemoteReverseMirrorViewController") {
    GlobalVariable::pushViewController(vc, true);
    rightView->setHidden(true);
    return;
  }
  rightView->setHidden(false);
  if (vc) {
    auto content = vc->viewShared();
    // The screen fills the panel and resizes with it. It goes below the mask so the mask keeps
    // receiving taps.
    content->setFrame(rightView->bounds());
    content->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    rightView->insertSubviewBelow(content, windowMask.get());
    addChildViewController(vc);
    // The new screen gets appearance calls only while the root is on screen. Otherwise the
    // forwarding in viewWillAppear delivers them later.
    if (isVisible()) {
      vc->beginAppearance(true, false);
      vc->endAppearance();
    }
  }
  currentController = vc;
  // With IsJumpToSubView off, the first selection that asks to jump only sets the flag, and later
  // ones slide the panel open. For example, the default item stays under the strip, and the next
  // tap opens.
  if (jump) {
    if (isJumpToSubView) jumpToSubView();
    else isJumpToSubView = true;
  }
}

// OTT and mirror never open the panel. The idle timer is switched off before the open check, so
// even when the panel is already open the device stays awake.
void CastoraRootViewController::jumpToSubView() {
  int tag = currentBtnTag;
  if (tag == MainMenuTagOTT || tag == MainMenuTagMirror) return;
  Application::shared().setIdleTimerDisabled(true);
  if (panelOpen()) return;
  // The flag is set before the slide starts. The completion reports the open state through
  // updataSubView, and holding self keeps the controller alive until the animation ends.
  isSubviewShowingFlag = true;
  auto self = shared_from_this();
  View::animate(kSlideSeconds, [this] {
    Rect f = rightView->frame();
    rightView->setFrame({view()->frame().x(), f.y(), f.width(), f.height()});
    windowMask->setAlpha(0);
  }, [this, self](bool) { updataSubView(); });
}

// Slides an open panel back to maxRightOriginX and restores the mask. The flag is cleared and
// updataSubView runs at once, without waiting for the animation to finish.
void CastoraRootViewController::backToMainView() {
  if (panelOpen()) {
    View::animate(kSlideSeconds, [this] {
      Rect f = rightView->frame();
      rightView->setFrame({maxRightOriginX, f.y(), f.width(), f.height()});
      windowMask->setAlpha(maxMaskAlpha);
    });
    isSubviewShowingFlag = false;
  }
  panGesture->setEnabled(true);
  updataSubView();
}

// Tells the listener about every settle. The remote screen gets viewDidAppear again only when the
// panel is open. A TV market screen that implements PanelAppearanceListener hears both the open
// and the closed state.
void CastoraRootViewController::updataSubView() {
  int tag = currentBtnTag;
  if (auto& l = panelListener()) l(isSubviewShowingFlag, currentController ? currentController->className() : "");
  if (tag == MainMenuTagRemote && isSubviewShowingFlag && currentController) {
    currentController->viewDidAppear(true);
  } else if (tag == MainMenuTagTvMarket && currentController) {
    if (auto* market = dynamic_cast<PanelAppearanceListener*>(currentController.get())) {
      market->setAppear(isSubviewShowingFlag);
    }
  }
}

// The panel counts as showing only when the target is exactly 0. The mask alpha is linear in x:
// with maxRightOriginX 250 and maxMaskAlpha 0.4, a target of 250 gives 0.4 and a target of 0 gives
// 0.
void CastoraRootViewController::settlePanel(double targetX, bool) {
  isSubviewShowingFlag = targetX == 0;
  auto self = shared_from_this();
  View::animate(kSlideSeconds, [this, targetX] {
    Rect f = rightView->frame();
    rightView->setFrame({targetX, f.y(), f.width(), f.height()});
    windowMask->setAlpha(targetX * maxMaskAlpha / maxRightOriginX);
  }, [this, self](bool) { updataSubView(); });
}

void CastoraRootViewController::onPanelDrag(PanGestureRecognizer& g) {
  int tag = currentBtnTag;
  if (tag == MainMenuTagOTT || tag == MainMenuTagMirror) return;
  // A pan that had two fingers at any time stays ignored to its end, when its
  // fingers lift one by one.
  bool ending = g.state() == GestureState::Ended || g.state() == GestureState::Cancelled ||
                g.state() == GestureState::Failed;
  // Once two fingers have been seen, multiTouchPan_ stays set until an ending state clears it, so
  // the next pan starts fresh.
  if (panGesture->numberOfTouches() >= 2 || multiTouchPan_) {
    ZVLOG_DEBUG(kRootTag, "numberOfTouches>1  === %d", static_cast<int>(panGesture->state()));
    multiTouchPan_ = !ending;
    return;
  }
  View* root = view();
  Point p = g.locationInView(root);
  Point v = g.velocityInView(root);
  // This is the vertical travel since Began, truncated to whole points. It is only used to tell
  // flicks apart when the gesture ends.
  double dy = std::trunc(p.y - startPoint_.y);
  switch (g.state()) {
    case GestureState::Began:
      // Keeping the offset between the panel's centre and the finger stops the panel from jumping
      // under the finger. touchesCancled_ allows moves only after a Began has been seen.
      centerOffsetX_ = rightView->center().x - p.x;
      startPoint_ = p;
      touchesCancled_ = true;
      break;
    case GestureState::Changed: {
      // c is the centre the panel would take. The panel moves only when its centre stays at or
      // right of the middle, it has not passed the right edge, and a pan has begun. When the panel
      // is open, it also needs mostly horizontal motion, so vertical scrolling inside it does not
      // drag it.
      double c = p.x + centerOffsetX_;
      double width = root->bounds().width();
      bool horizontal = std::fabs(std::trunc(v.x)) >= std::fabs(std::trunc(v.y));
      if (c >= width / 2 && rightView->frame().x() < width && touchesCancled_ && (!panelOpen() || horizontal)) {
        rightView->setCenter({c, rightView->center().y});
        // The mask follows x. For example, x 125 with a maximum of 250 and 0.4 gives alpha 0.2.
        windowMask->setAlpha(maxMaskAlpha * rightView->frame().x() / maxRightOriginX);
      }
      break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled:
    case GestureState::Failed: {
      touchesCancled_ = false;
      double target;
      // A flick faster than 600 points per second with at most 49 points of vertical travel goes
      // in the direction of the finger. Otherwise the panel snaps to the nearer side: at x 100 on
      // a 320-wide view, 100 < 160, so it opens.
      if (std::fabs(std::trunc(v.x)) > 600 && std::fabs(dy) <= 49) {
        target = p.x < startPoint_.x ? 0 : maxRightOriginX;
      } else {
        target = rightView->frame().x() < root->bounds().width() / 2 ? 0 : maxRightOriginX;
      }
      settlePanel(target, true);
      break;
    }
    default:
      break;
  }
}

// Takes the same path as a menu tap with tag 105, so the settings screen goes into the panel.
void CastoraRootViewController::jumpToSetting() { menuList->onClick(MainMenuTagSetting, true); }

// Help is pushed on the navigation stack instead of being placed in the panel.
void CastoraRootViewController::jumpToHelp() {
  GlobalVariable::pushViewController(std::make_shared<ZVHelpViewController>(), true);
}

void CastoraRootViewController::toPopShareView() {
  if (!shareView) return;
  // Brought to the front so that it covers the panel while it slides up.
  view()->bringSubviewToFront(shareView.get());
  View::animate(kSlideSeconds, [this] { shareView->setFrame(view()->frame()); });
}

// Each change clears the device list at once. The serial queue is made on first use so restarts
// never overlap. No restart is queued while a teardown is running, and the UI is told right away
// rather than after the restart.
void CastoraRootViewController::wifiStateChanged() {
  ZVLOG_INFO(kRootTag, "wifiStateChanged");
  if (!queue) queue = platform::DispatchQueue::createSerial(kStackQueueLabel);
  DeviceManager::getInstance()->clearAllDevice();
  if (!beDestroying) {
    auto wifi = WifiListenerManager::getInstance();
    ZVLOG_INFO(kRootTag, "wifiManager connect: %d", wifi->checkForWIFIConnection() ? 1 : 0);
    auto self = std::dynamic_pointer_cast<CastoraRootViewController>(shared_from_this());
    // The task checks Wi-Fi again when it runs and restarts only if Wi-Fi is connected: it
    // destroys the stack, clears the devices again, then starts the stack. Holding self keeps the
    // root alive until the task runs.
    queue->async([self, wifi] {
      if (!wifi->checkForWIFIConnection()) return;
      self->beDestroying = true;
      DLNAApiCommon::DlnaApiStackDestroy();
      self->beDestroying = false;
      DeviceManager::getInstance()->clearAllDevice();
      StackStarter::start();
    });
  }
  wifiStateChangedNotifyUI();
}

// Every live delegate gets the connection state and identifier. Expired entries are skipped but
// stay in the list.
void CastoraRootViewController::wifiStateChangedNotifyUI() {
  auto wifi = WifiListenerManager::getInstance();
  bool connected = wifi->checkForWIFIConnection();
  auto id = wifi->currentWIFIIdentifier();
  for (auto& weak : FamilyDeviceViewControllerDelegateList) {
    if (auto d = weak.lock()) d->wifiStateChanged(connected, id);
  }
}

// Arrivals are only logged.
void CastoraRootViewController::deviceAdded(const std::shared_ptr<DLNADeviceInfo>& d) {
  if (!d) return;
  ZVLOG_DEBUG(kRootTag, "deviceAdded ID = %d udn = %s name = %s type %d", static_cast<int>(d->dlnaDeviceID()),
              d->udn().c_str(), d->deviceName().c_str(), d->dlnaDeviceType());
}

void CastoraRootViewController::deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& d) {
  if (!d) return;
  ZVLOG_DEBUG(kRootTag, "deviceRemoved ID = %d udn = %s name = %s type %d", static_cast<int>(d->dlnaDeviceID()),
              d->udn().c_str(), d->deviceName().c_str(), d->dlnaDeviceType());
  // Toasts only while the app is active, and only if no renderer or server with the same name
  // remains. A same-named device still listed therefore shows no toast.
  if (Application::shared().applicationState() != ApplicationState::Active) return;
  if (checkExistDeviceWithName(d->deviceName())) return;
  auto self = std::dynamic_pointer_cast<ToastHost>(shared_from_this());
  ToastQueue::shared().showMessageInfo(self, fillRootFormat(platform::localized("MSG_DEVICE_REMOVED"), d->deviceName()));
}

// Searches the renderer and server dictionaries by display name and skips null entries. Matching
// is exact.
bool CastoraRootViewController::checkExistDeviceWithName(const std::string& name) {
  auto registry = DeviceManager::getInstance();
  for (const auto& dict : {registry->dmrDictionary(), registry->dmsDictionary()}) {
    for (const auto& [key, device] : dict) {
      if (device && device->deviceName() == name) return true;
    }
  }
  return false;
}

void CastoraRootViewController::getAppStoreVersionSuccess(const AppStoreInfo& info) {
  // An empty result shows no alert. Missing keys become empty strings in the title or message.
  if (info.empty()) return;
  auto get = [&](const char* k) {
    auto it = info.find(k);
    return it == info.end() ? std::string() : it->second;
  };
  updateAlert = std::make_shared<AlertView>(platform::localized("NEW_VERSION") + "\xEF\xBC\x9A" + get("new_version"),
                                            get("new_releaseNotes"), platform::localized("CANCEL_UPDATE"),
                                            std::vector<std::string>{platform::localized("UPDATE_VERSION")});
  // Only index 1 starts the update, and any other index does nothing. The alert is kept in
  // updateAlert while shown, and a later result replaces it.
  updateAlert->onClick = [](AlertView&, int index) {
    if (index == 1) AppUpdateManager::getInstance()->UpdateApp();
  };
  updateAlert->show();
}
