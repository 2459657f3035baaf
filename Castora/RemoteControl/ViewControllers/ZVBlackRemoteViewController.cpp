/*
 * Runs the black remote-control screen: it finds boxes through the shared ZVRemoteClient, connects
 * to one, and turns button, pad and text events into key, mouse and text events for the connected
 * box. Client callbacks (list updates, connect success or failure, disconnects) and Wi-Fi changes
 * update mConnectState, the title and the connected look. handleDeviceConnectContext decides
 * whether to auto-connect, show the device sheet or toast. Delayed work runs on the main run loop
 * under per-operation keys so it can be cancelled, and run-loop, dispatch and completion closures
 * capture the controller weakly. A single top layer shows one overlay at a time (mode switch,
 * extra functions or text input) over a blurred snapshot.
 */
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"

#include <algorithm>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/RemoteControl/ViewControllers/RemoteBlur.h"
#include "Castora/RemoteControl/ViewControllers/RemoteUtil.h"
#include "Castora/RemoteControl/ViewControllers/ZVGameModelViewController.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

using namespace ui;
using platform::localized;

namespace {
const char* const kBlackRemoteTag = "ZVBlackRemoteViewController";
// Keys under which delayed run-loop calls are scheduled and cancelled; the two volume keys keep
// add and subtract repeats apart, so releasing one button never stops the other's repeat.
const char* const kRulesOp = "handleDeviceConnectContext";
const char* const kVolumeAddOp = "onVolumeAddBtnTouchDown";
const char* const kVolumeSubOp = "onVolumeSubBtnTouchDown";
}  // namespace

// Registers the new screen as a client delegate and starts a search right away, which needs a
// shared_ptr and so cannot happen in the constructor. Because mRemoteClient is set here, the first
// viewWillAppear skips registerWithClient.
std::shared_ptr<ZVBlackRemoteViewController> ZVBlackRemoteViewController::create() {
  auto screen = std::shared_ptr<ZVBlackRemoteViewController>(new ZVBlackRemoteViewController());
  screen->mRemoteClient = ZVRemoteClient::getInstance();
  screen->mRemoteClient->addRemoteClientDelegate(screen);
  screen->mRemoteClient->searchDevices(true, 1);
  return screen;
}

ZVBlackRemoteViewController::ZVBlackRemoteViewController() {
  registerNib();
  // The nib named after the class is used when isIphone5Device is true; any other device gets the
  // _iphone4 layout.
  setNibName(GlobalVariable::isIphone5Device() ? "ZVBlackRemoteViewController" : "ZVBlackRemoteViewController_iphone4");
  wantsFullScreenLayout = true;
}

ZVBlackRemoteViewController::~ZVBlackRemoteViewController() {
  // Pending delayed calls hold only a weak reference: they find nothing to do.
  remote_ui::log(kBlackRemoteTag, __func__, __LINE__, "Remote control－－－－－delloc!");
}

// Relies on shared_from_this, so it is only valid once the object is owned by a shared_ptr, as
// create() ensures.
std::shared_ptr<ZVBlackRemoteViewController> ZVBlackRemoteViewController::self() {
  return std::static_pointer_cast<ZVBlackRemoteViewController>(shared_from_this());
}

// Holds whatever asyncGetStbVersion last stored; it stays empty until the first connection's query
// returns.
std::optional<std::string> ZVBlackRemoteViewController::stbVersion() { return mCurStbVersion; }

// ---- lifecycle -------------------------------------------------------------

void ZVBlackRemoteViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // functionView aliases the extra-function container so its two buttons show and hide that same
  // view.
  functionView = exFunctionViewContainer;
  mConnectState = RemoteConnectStateNone;
  mOperateMode = RemoteOperateModeKeyboard;
  mIsAppear = false;
  // While true, handleDeviceConnectContext auto-connects when exactly one box is listed, and
  // initStateAndView shows the searching title and waits a second before running the rules.
  mFirstConnectDevice = true;
  mDeviceList.clear();
  if (auto b = cancelInputBtn.lock()) b->setTitle(localized("REMOTE_OK_STR"));
  std::weak_ptr<ZVBlackRemoteViewController> weak = self();
  if (auto field = inputTextField.lock()) {
    // Forwards to the controller while it lives; once it is gone every change is allowed.
    field->shouldChange = [weak](TextField& f, const std::string& r) {
      auto s = weak.lock();
      return s ? s->textFieldShouldChange(f, r) : true;
    };
    // Return arrives as its own key: the field gives up the keyboard instead.
    field->shouldReturn = [weak](TextField& f) {
      auto s = weak.lock();
      return s ? s->textFieldShouldChange(f, "\n") : true;
    };
    field->addTarget(this, EditingDidEnd, [weak](Control& c) {
      if (auto s = weak.lock()) s->textFieldDidEndEditing(static_cast<TextField&>(c));
    });
  }
  if (auto tv = inputTextView.lock()) {
    // Only change notifications from this text view (object tv.get()) reach textViewChanged; the
    // controller itself is the observer token.
    platform::NotificationCenter::defaultCenter().addObserver(
        std::static_pointer_cast<const void>(self()), kTextViewDidChangeNotification,
        [weak](const platform::Notification& n) {
          if (auto s = weak.lock()) s->textViewChanged(n);
        },
        tv.get());
  }
  initTopBarView();
  initModeView();
}

void ZVBlackRemoteViewController::textViewChanged(const platform::Notification&) { textViewDidChange(); }

void ZVBlackRemoteViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  Application::shared().setStatusBarHidden(true);
  // viewDidDisappear resets mRemoteClient, so coming back to the screen registers and searches
  // again; the first appearance after create() does not repeat it.
  if (!mRemoteClient) registerWithClient();
  // The list refresh must come first: it refills mDeviceList and may correct the title before
  // initStateAndView picks the state.
  updateDeviceList();
  initStateAndView();
  WifiListenerManager::getInstance()->addWifiListener(self());
}

void ZVBlackRemoteViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  mIsAppear = true;
  // Main-screen dragging is allowed only while no box is connected.
  CastoraMainViewController::setDragingEnable(!ZVRemoteClient::getInstance()->isConnected());
}

void ZVBlackRemoteViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  mIsAppear = false;
}

void ZVBlackRemoteViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  if (mRemoteClient) mRemoteClient->removeRemoteClientDelegate(self());
  // Clearing the pointer is what makes the next viewWillAppear register again.
  mRemoteClient.reset();
  if (deviceListSheet && deviceListSheet->isShowing()) deviceListSheet->dismiss();
  CastoraMainViewController::setDragingEnable(true);
  WifiListenerManager::getInstance()->removeWifiListener(this);
  // A hold cannot go on under another screen.
  if (keyViewController) keyViewController->cancelHold();
}

void ZVBlackRemoteViewController::registerWithClient() {
  mRemoteClient = ZVRemoteClient::getInstance();
  mRemoteClient->addRemoteClientDelegate(self());
  mRemoteClient->searchDevices(true, 1);
}

// When connected, shows the box name and the connected look and stops. Otherwise, on the first run
// the searching title is shown and the rules run after 1 s; later runs show the not-connected
// title and schedule the rules with no delay.
void ZVBlackRemoteViewController::initStateAndView() {
  auto client = ZVRemoteClient::getInstance();
  if (client->isConnected()) {
    mConnectState = RemoteConnectStateConnected;
    setTitleText(client->getConnectedDeviceName().value_or(""));
    setConnectedLook(true);
    return;
  }
  mConnectState = RemoteConnectStateNone;
  setTitleText(localized(mFirstConnectDevice ? "REMOTE_SEARCH_DEVICE" : "REMOTE_DEVICE_NOT_CONNECT_MSG"));
  setConnectedLook(false);
  runDeviceRulesAfter(mFirstConnectDevice ? 1.0 : 0.0);
}

void ZVBlackRemoteViewController::runDeviceRulesAfter(double seconds) {
  auto& loop = platform::RunLoop::main();
  // Cancelling before scheduling leaves at most one pending handleDeviceConnectContext, however
  // often this is called.
  loop.cancelPerforms(this, kRulesOp);
  std::weak_ptr<ZVBlackRemoteViewController> weak = self();
  loop.performAfter(platform::seconds(seconds), this, kRulesOp, [weak] {
    if (auto s = weak.lock()) s->handleDeviceConnectContext();
  });
}

// ---- top bar and looks -------------------------------------------------------

void ZVBlackRemoteViewController::initTopBarView() {
  // Both images sit inside stbChangeBtn with interaction off, so taps on them reach the button.
  // The indicator stays hidden until setConnectedLook shows it.
  auto button = stbChangeBtn.lock();
  if (!button) return;
  mStbImage = make<ImageView>(Rect{0, 10, 21, 23});
  mStbImage->setImageNamed("new_remote_stb_gray");
  mStbImage->setUserInteractionEnabled(false);
  mStbDropIndicator = make<ImageView>(Rect{0, 0, 6, 6});
  mStbDropIndicator->setImageNamed("new_remote_header_arrow.png");
  mStbDropIndicator->setUserInteractionEnabled(false);
  mStbDropIndicator->setHidden(true);
  button->addSubview(mStbImage);
  button->addSubview(mStbDropIndicator);
}

void ZVBlackRemoteViewController::setTitleText(const std::string& text) {
  if (auto title = stbTitle.lock()) title->setText(text);
  // Each title change resizes the tap area of the box button to fit the new text.
  initDropDownBtn();
}

// Sizes the box button around the title's measured text. Example: title frame x 60, y 20, width
// 200, height 20, text width 80 gives x = max(60 + 60, 60) = 120 and width 80, so the button
// becomes {96, 10, 113, 40} and the indicator {107, 21, 6, 6} in button coordinates.
void ZVBlackRemoteViewController::initDropDownBtn() {
  auto title = stbTitle.lock();
  auto button = stbChangeBtn.lock();
  if (!title || !button) return;
  Rect t = title->frame();
  double w = text::measure(title->text(), title->font(), 0, 1).width;
  // Centres on the text, but never left of the title's own x; text wider than the title is clamped
  // to the title width.
  double x = std::max(t.x() + (t.width() - w) / 2, t.x());
  double y = t.y() - 10;
  double width = std::min(w, t.width());
  double height = t.height() + 20;
  // The extra 24 points on the left hold the 21-point box icon; the 33 added to the width cover
  // the icon and the indicator.
  button->setFrame({x - 24, y, width + 33, height});
  if (mStbDropIndicator) mStbDropIndicator->setFrame({width + 33 - 6, height - 19, 6, 6});
}

void ZVBlackRemoteViewController::setConnectedLook(bool connected) {
  if (mStbImage) mStbImage->setImageNamed(connected ? "new_remote_stb" : "new_remote_stb_gray");
  if (mStbDropIndicator) mStbDropIndicator->setHidden(!connected);
  // Connecting disables main-screen dragging, and disconnecting enables it again.
  CastoraMainViewController::setDragingEnable(!connected);
}

// Shrinks the light's height to 0 in a 0.6 s animation, then hides it and restores height 15, so
// the next call starts from full size.
void ZVBlackRemoteViewController::showToastLight() {
  auto light = toastLight.lock();
  if (!light) return;
  light->setHidden(false);
  std::weak_ptr<ImageView> weak = light;
  View::animate(
      0.6,
      [&] {
        Rect f = light->frame();
        f.size.height = 0;
        light->setFrame(f);
      },
      [weak](bool) {
        // The completion may run after the view is gone, so it works only through the weak
        // reference.
        if (auto l = weak.lock()) {
          l->setHidden(true);
          Rect f = l->frame();
          f.size.height = 15;
          l->setFrame(f);
        }
      },
      1.0);
}

// ---- pads and modes ------------------------------------------------------------

void ZVBlackRemoteViewController::initModeView() {
  auto panel = optViewPanel.lock();
  // Requires the panel and both pad controllers; otherwise no pad is installed and no mode is
  // selected.
  if (!panel || !keyViewController || !cursorViewController) return;
  Rect r{0, 0, panel->bounds().width(), panel->bounds().height()};
  for (auto pad : {std::static_pointer_cast<ViewController>(keyViewController),
                   std::static_pointer_cast<ViewController>(cursorViewController)}) {
    pad->view()->setFrame(r);
    pad->view()->setBackgroundColor(Color::clear());
    // Both pads become children sized to the panel, but only the key pad's view is added;
    // changeModeView swaps views later.
    addChildViewController(pad);
  }
  keyViewController->opeDelegate = self();
  cursorViewController->delegate = self();
  mCurModeController = keyViewController;
  mCurModeBtn = keyboardModeBtn;
  panel->addSubview(keyViewController->viewShared());
  if (auto b = keyboardModeBtn.lock()) b->setSelected(true);
  if (auto b = modeSwitchBtn.lock()) b->setBackgroundImage(Image::named("new_remote_keymode.png"));
  if (auto b = keyboardModeBtn.lock()) b->setTitle(localized("REMOTE_KEYBOARD_MODE_STR"));
  if (auto b = gameModeBtn.lock()) b->setTitle(localized("REMOTE_GAME_MODE_STR"));
  if (auto b = cursorModeBtn.lock()) b->setTitle(localized("REMOTE_CURSOR_MODE_STR"));
}

// Cursor and keyboard modes swap the pad view inside the panel. Game mode pushes a new
// ZVGameModelViewController and leaves mOperateMode and the pad unchanged, so choosing game again
// pushes another one.
void ZVBlackRemoteViewController::changeModeView(int mode) {
  if (mode == RemoteOperateModeCursor || mode == RemoteOperateModeKeyboard) {
    // A held key on the key pad is released before its view leaves the panel.
    if (keyViewController && mCurModeController == keyViewController) keyViewController->cancelHold();
    if (mCurModeController && mCurModeController->isViewLoaded()) mCurModeController->view()->removeFromSuperview();
    if (auto b = mCurModeBtn.lock()) b->setSelected(false);
    bool cursor = mode == RemoteOperateModeCursor;
    mCurModeController = cursor ? std::static_pointer_cast<ViewController>(cursorViewController)
                                : std::static_pointer_cast<ViewController>(keyViewController);
    mCurModeBtn = cursor ? cursorModeBtn : keyboardModeBtn;
    mOperateMode = mode;
    if (auto panel = optViewPanel.lock()) {
      // The appearance calls around addSubview give the child pad its appear callbacks.
      mCurModeController->beginAppearance(true, false);
      panel->addSubview(mCurModeController->viewShared());
      mCurModeController->endAppearance();
    }
    if (auto b = mCurModeBtn.lock()) b->setSelected(true);
    if (auto b = modeSwitchBtn.lock()) {
      b->setBackgroundImage(Image::named(cursor ? "remote_icon_light_mouse.png" : "new_remote_keymode.png"));
      // The switch button's tag follows the mode: 3 while the cursor pad is shown, 2 for the
      // keyboard.
      b->setTag(cursor ? 3 : 2);
    }
  } else if (mode == RemoteOperateModeGame) {
    auto game = ZVGameModelViewController::create();
    game->setRemoteController(self());
    NavigationController* nav = navigationController();
    // Falls back to the global navigation controller when this screen is not inside one; if
    // neither exists, nothing is pushed.
    if (!nav) nav = GlobalVariable::navigationController();
    if (nav) nav->pushViewController(game, true);
  }
}

void ZVBlackRemoteViewController::onModeBtnClick(Control& sender) {
  if (deviceListSheet && deviceListSheet->isShowing()) deviceListSheet->dismiss();
  // The mode is read from the sender's tag; picking the current mode only closes the switch panel.
  int mode = sender.tag();
  hideModeSwitchView();
  if (mode != mOperateMode) changeModeView(mode);
}

void ZVBlackRemoteViewController::onMenuBtnClick(Control&) {
  CastoraMainViewController::backHome();
  if (deviceListSheet && deviceListSheet->isShowing()) deviceListSheet->dismiss();
}

void ZVBlackRemoteViewController::onChangeStbBtnClick(Control&) {
  // Tapping the box button while the sheet is open only closes it; otherwise the rules run, which
  // may connect, open the sheet or toast.
  if (deviceListSheet && deviceListSheet->isShowing()) {
    deviceListSheet->dismiss();
    return;
  }
  handleDeviceConnectContext();
}

void ZVBlackRemoteViewController::onSwitchModeBtnClick(Control&) {
  if (deviceListSheet && deviceListSheet->isShowing()) deviceListSheet->dismiss();
  showModeSwitchView();
}

void ZVBlackRemoteViewController::onModeSwitchContainerBgTap() { hideModeSwitchView(); }
void ZVBlackRemoteViewController::onExFunctionBtnClick(Control&) { showExFunctionView(functionView); }
void ZVBlackRemoteViewController::onExFunctionBackBtnClick(Control&) { hideExFunctionView(functionView); }

// ---- keys ----------------------------------------------------------------------

void ZVBlackRemoteViewController::vibrate() { remote_ui::vibrate(); }

// Both conditions are needed: the client may be connected while the state is still Connecting.
// While connecting it only toasts; otherwise it runs the rules so the user is led to a box. Either
// way the caller's action is dropped.
bool ZVBlackRemoteViewController::checkIsConneted() {
  if (ZVRemoteClient::getInstance()->isConnected() && mConnectState == RemoteConnectStateConnected) return true;
  if (mConnectState == RemoteConnectStateConnecting) {
    toastInfo("REMOTE_OPERATE_ISCONNECTING_TOAST_MSG");
  } else {
    handleDeviceConnectContext();
  }
  return false;
}

// Sends a press (action 0) and then a release (action 1), separated by kClickPause, through
// remote_ui::sendClick.
void ZVBlackRemoteViewController::sendKeyEvent(int keyCode) {
  if (!checkIsConneted()) return;
  vibrate();
  remote_ui::sendClick([keyCode] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(keyCode, 0); },
                       [keyCode] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(keyCode, 1); }, kClickPause);
}

void ZVBlackRemoteViewController::onStbPowerBtnClick(Control&) {
  if (!checkIsConneted()) return;
  vibrate();
  sendKeyEvent(26);
}

void ZVBlackRemoteViewController::onNumberBtnClick(Control& sender) {
  int tag = sender.tag();
  // Tags 1001 and 1002 map to fixed codes; any other tag is offset by 7, so tag 3 sends 10.
  if (tag == 1001) sendKeyEvent(166);
  else if (tag == 1002) sendKeyEvent(167);
  else sendKeyEvent(tag + 7);
}

// Sends a press and reschedules itself every kVolumeRepeat seconds under its own key, so holding
// repeats presses until touch up or a disconnect cancels it. Each repeat checks the connection
// again, and a failed check ends the chain.
void ZVBlackRemoteViewController::volumeTouchDown(int keyCode, const char* operation) {
  if (!checkIsConneted()) return;
  vibrate();
  ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(keyCode, 0);
  auto& loop = platform::RunLoop::main();
  loop.cancelPerforms(this, operation);
  std::weak_ptr<ZVBlackRemoteViewController> weak = self();
  loop.performAfter(platform::seconds(kVolumeRepeat), this, operation, [weak, keyCode, operation] {
    if (auto s = weak.lock()) s->volumeTouchDown(keyCode, operation);
  });
}

void ZVBlackRemoteViewController::volumeTouchUp(int keyCode, const char* operation) {
  // The release is sent even when not connected, and cancelling stops any pending repeat.
  ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(keyCode, 1);
  platform::RunLoop::main().cancelPerforms(this, operation);
}

void ZVBlackRemoteViewController::onVolumeAddBtnTouchDown(Control&) { volumeTouchDown(24, kVolumeAddOp); }
void ZVBlackRemoteViewController::onVolumeAddBtnTouchUp(Control&) { volumeTouchUp(24, kVolumeAddOp); }
void ZVBlackRemoteViewController::onVolumeSubBtnTouchDown(Control&) { volumeTouchDown(25, kVolumeSubOp); }
void ZVBlackRemoteViewController::onVolumeSubBtnTouchUp(Control&) { volumeTouchUp(25, kVolumeSubOp); }

// ---- pads' calls --------------------------------------------------------------------

void ZVBlackRemoteViewController::onKeyEvent(int direction) {
  static const int codes[] = {19, 21, 20, 22, 23};
  // Directions 1 to 5 index the table; any other value is ignored.
  if (direction >= 1 && direction <= 5) sendKeyEvent(codes[direction - 1]);
}

// The pad supplies the action, so press and release arrive as separate calls; only directions 1 to
// 4 are mapped.
void ZVBlackRemoteViewController::onKeyAction(int direction, int action) {
  if (!checkIsConneted()) return;
  vibrate();
  static const int codes[] = {19, 21, 20, 22};
  if (direction >= 1 && direction <= 4) ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(codes[direction - 1], action);
}

// No checkIsConneted here: moves while disconnected are dropped without a toast or a rules run,
// which would otherwise fire for every move.
void ZVBlackRemoteViewController::onMouseMoveEvent(int dx, int dy) {
  auto client = ZVRemoteClient::getInstance();
  if (client->isConnected()) client->sendMouseEvent(dx, dy);
}

void ZVBlackRemoteViewController::onMouseClickEvent() {
  if (!checkIsConneted()) return;
  vibrate();
  // Same press-then-release pattern as sendKeyEvent, but with key strings instead of codes.
  remote_ui::sendClick([] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyString("KEY_MOUSE_TOUCH_DOWN", 0); },
                       [] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyString("KEY_MOUSE_TOUCH_UP", 1); },
                       kClickPause);
}

// ---- boxes and connection ---------------------------------------------------------------

void ZVBlackRemoteViewController::toastFailed(const std::string& key) {
  ToastQueue::shared().showFaildMessageInfo(std::dynamic_pointer_cast<ToastHost>(self()), localized(key));
}

void ZVBlackRemoteViewController::toastInfo(const std::string& key) {
  ToastQueue::shared().showMessageInfo(std::dynamic_pointer_cast<ToastHost>(self()), localized(key));
}

// The cached list is used when non-empty and fetched otherwise. Example: first run with one box
// connects to it and returns; two boxes open the sheet; no boxes with Wi-Fi toasts (only if
// visible) and searches again; no Wi-Fi only toasts. A first run that did not connect ends with
// the not-connected title and clears the flag.
void ZVBlackRemoteViewController::handleDeviceConnectContext() {
  auto client = ZVRemoteClient::getInstance();
  if (mDeviceList.empty()) mDeviceList = client->getDeviceList();
  std::size_t n = mDeviceList.size();
  if (n > 0) {
    if (mFirstConnectDevice && n == 1) {
      connectToDevice(mDeviceList.front());
      mFirstConnectDevice = false;
      return;
    }
    showDeviceListSheet(mDeviceList);
  } else if (WifiListenerManager::getInstance()->checkForWIFIConnection()) {
    if (mIsAppear) toastFailed("REMOTE_LOCAL_NO_DEVICE_MSG");
    client->searchDevices(true, 1);
  } else if (mIsAppear) {
    toastFailed("MSG_NO_WIFI");
  }
  if (mFirstConnectDevice) {
    setTitleText(localized("REMOTE_DEVICE_NOT_CONNECT_MSG"));
    mFirstConnectDevice = false;
  }
}

void ZVBlackRemoteViewController::connectToDevice(const ZVDevicePtr& device) {
  auto client = ZVRemoteClient::getInstance();
  auto connected = client->getConnectedDevice();
  // Boxes are matched by IP address; choosing the box already connected does nothing.
  if (client->isConnected() && connected && device && connected->getDeviceIpAddr() == device->getDeviceIpAddr()) {
    return;
  }
  // A true result only means the attempt began; the state stays Connecting until
  // onDeviceConnectSuccess or onDeviceConnectFailed changes it.
  if (client->connectToDevice(device)) {
    setTitleText(localized("REMOTE_CONNECTING_TO_DEVICE_MSG") + ":" + device->getDeviceName().value_or(""));
    mConnectState = RemoteConnectStateConnecting;
  } else {
    setTitleText(localized("REMOTE_DEVICE_NOT_CONNECT_MSG"));
    mConnectState = RemoteConnectStateNone;
    if (CastoraMainViewController::isSubviewShowing()) {
      // Tag 1 makes the alert's OK button run the rules again.
      showToastAlertDlgWithTitle(localized("REMOTE_DEVICE_CONNECT_FAILED_MSG"),
                                 localized("REMOTE_DEVICE_CONNECT_FAILED_MSG"), 1);
    }
  }
}

namespace {
// Names of the boxes, and the row of the connected one (-1 none).
int namesAndRow(const std::vector<ZVDevicePtr>& list, std::vector<std::string>& names, ZVDevicePtr* match) {
  // Appends to names without clearing, so callers pass an empty vector. The first box whose IP
  // matches the connected one wins; match is written only when one is found.
  auto client = ZVRemoteClient::getInstance();
  auto connected = client->isConnected() ? client->getConnectedDevice() : nullptr;
  int row = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    names.push_back(list[i]->getDeviceName().value_or(""));
    if (row < 0 && connected && list[i]->getDeviceIpAddr() == connected->getDeviceIpAddr()) {
      row = static_cast<int>(i);
      if (match) *match = list[i];
    }
  }
  return row;
}
}  // namespace

// Unlike handleDeviceConnectContext this always refetches. When the connected box is listed, its
// name is copied onto the connected device and the title is updated only if it differs. An open
// sheet gets the new names and selection, or is hidden and dismissed when the list is empty.
void ZVBlackRemoteViewController::updateDeviceList() {
  auto client = ZVRemoteClient::getInstance();
  mDeviceList = client->getDeviceList();
  std::vector<std::string> names;
  ZVDevicePtr listed;
  int row = namesAndRow(mDeviceList, names, &listed);
  if (listed) {
    auto connected = client->getConnectedDevice();
    auto name = listed->getDeviceName();
    if (connected && connected->getDeviceName() != name) connected->setDeviceName(name);
    auto title = stbTitle.lock();
    if (title && title->text() != name.value_or("")) setTitleText(name.value_or(""));
  }
  if (deviceListSheet && deviceListSheet->isShowing()) {
    deviceListSheet->updateItemTitles(names);
    if (!names.empty()) {
      deviceListSheet->setSelectButtonIndex(row);
    } else {
      deviceListSheet->setHidden(true);
      deviceListSheet->dismiss();
    }
  }
}

// The sheet is created once with this screen as its delegate; an empty list returns before it is
// shown. The selected row is -1 when no listed box is connected.
void ZVBlackRemoteViewController::showDeviceListSheet(const std::vector<ZVDevicePtr>& list) {
  std::vector<std::string> names;
  int row = namesAndRow(list, names, nullptr);
  if (!deviceListSheet) {
    deviceListSheet = std::make_shared<ZVDropActionSheetView>();
    deviceListSheet->setAccessibilityIdentifier("boxPicker");
    deviceListSheet->delegate = std::static_pointer_cast<ZVDropActionSheetViewDelegate>(self());
  }
  if (names.empty()) return;
  deviceListSheet->setHidden(false);
  deviceListSheet->updateItemTitles(names);
  deviceListSheet->setSelectButtonIndex(row);
  if (auto container = contentViewContainer.lock()) deviceListSheet->showInView(container.get(), 0);
}

void ZVBlackRemoteViewController::dropActionSheetClickedButtonAtIndex(ZVDropActionSheetView&, int index) {
  // Indexes mDeviceList, whose order matches the titles the sheet was given; an index outside the
  // list is ignored.
  if (index >= 0 && static_cast<std::size_t>(index) < mDeviceList.size()) connectToDevice(mDeviceList[index]);
}

void ZVBlackRemoteViewController::showToastAlertDlgWithTitle(const std::string& title, const std::string& msg, int tag) {
  auto alert = std::make_shared<AlertView>("", "", localized("REMOTE_OK_STR"));
  alert->title = title;
  alert->message = msg;
  alert->setTag(tag);
  std::weak_ptr<ZVBlackRemoteViewController> weak = self();
  alert->onClick = [weak](AlertView& a, int index) {
    if (auto s = weak.lock()) s->alertViewClickedButtonAtIndex(a, index);
  };
  // Keeps the newest alert alive, replacing any earlier reference.
  connectionAlert_ = alert;
  alert->show();
}

void ZVBlackRemoteViewController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  // Tag 1 with button 0 runs the rules again at once; tag 2 with button 1 sends key 26.
  if (alert.tag() == 1 && index == 0) runDeviceRulesAfter(0);
  if (alert.tag() == 2 && index == 1) sendKeyEvent(26);
}

void ZVBlackRemoteViewController::onDeviceListUpdate() { updateDeviceList(); }

void ZVBlackRemoteViewController::onDeviceConnectSuccess() {
  // The version query starts first, on a background queue, so it does not wait for the title and
  // animations.
  asyncGetStbVersion();
  mConnectState = RemoteConnectStateConnected;
  setTitleText(ZVRemoteClient::getInstance()->getConnectedDeviceName().value_or(""));
  if (mIsAppear) toastInfo("REMOTE_DEVICE_CONNECT_SUCCESS_MSG");
  setConnectedLook(true);
  showToastLight();
}

void ZVBlackRemoteViewController::onDeviceConnectFailed() {
  mConnectState = RemoteConnectStateNone;
  setTitleText(localized("REMOTE_DEVICE_NOT_CONNECT_MSG"));
  if (CastoraMainViewController::isSubviewShowing() && mIsAppear) {
    showToastAlertDlgWithTitle(localized("REMOTE_DEVICE_CONNECT_FAILED_MSG"),
                               localized("REMOTE_DEVICE_CONNECT_FAILED_MSG"), 1);
  }
  setConnectedLook(false);
  if (deviceListSheet) deviceListSheet->setSelectButtonIndex(-1);
}

void ZVBlackRemoteViewController::onDeviceDisConnected() {
  // Taken before the reset, so the alert appears only when a connected box is lost, not when an
  // attempt ends.
  int was = mConnectState;
  if (auto layer = topLayerViewContainer.lock()) layer->setHidden(true);
  // Nothing may stay held on a box that went away.
  if (keyViewController) keyViewController->cancelHold(false);
  // Stops any volume repeat so no presses are sent after the box is gone.
  platform::RunLoop::main().cancelPerforms(this, kVolumeAddOp);
  platform::RunLoop::main().cancelPerforms(this, kVolumeSubOp);
  mConnectState = RemoteConnectStateNone;
  setTitleText(localized("REMOTE_DEVICE_NOT_CONNECT_MSG"));
  if (CastoraMainViewController::isSubviewShowing() && was == RemoteConnectStateConnected && mIsAppear) {
    showToastAlertDlgWithTitle(localized("REMOTE_DISCONNECTED_STR"), localized("REMOTE_DEVICE_DISCONNECTED_MSG"), 1);
  }
  setConnectedLook(false);
  showToastLight();
  if (deviceListSheet) {
    deviceListSheet->setSelectButtonIndex(-1);
    if (deviceListSheet->isShowing()) deviceListSheet->dismiss();
  }
  // Refreshing last brings the cached list and any open sheet up to date for the next connection.
  updateDeviceList();
}

void ZVBlackRemoteViewController::wifiStateChanged() {
  // Runs on the main thread and only while the screen lives. It disconnects, clears the cached
  // list, destroys the client, then registers with whatever getInstance returns and searches
  // again.
  platform::postToMain(std::weak_ptr<ZVBlackRemoteViewController>(self()), [](ZVBlackRemoteViewController& screen) {
    auto s = screen.self();
    auto client = ZVRemoteClient::getInstance();
    if (client->isConnected()) {
      client->disconnectCurrentDevice();
      s->onDeviceDisConnected();
    }
    s->mDeviceList.clear();
    client->destroy();
    s->mRemoteClient = ZVRemoteClient::getInstance();
    s->mRemoteClient->addRemoteClientDelegate(s);
    s->mRemoteClient->searchDevices(true, 1);
    if (s->deviceListSheet && s->deviceListSheet->isShowing()) s->deviceListSheet->dismiss();
  });
}

void ZVBlackRemoteViewController::asyncGetStbVersion() {
  std::weak_ptr<ZVBlackRemoteViewController> weak = self();
  platform::DispatchQueue::global().async([weak] {
    // Runs on a background queue; the answer is stored on the main thread and is dropped if the
    // screen is gone by then.
    auto answer = ZVRemoteClient::getInstance()->getInfoFromApp(std::string("zorvan.nuvaro.build_id"),
                                                               std::string("undefine"));
    platform::postToMain(weak, [answer](ZVBlackRemoteViewController& s) { s.mCurStbVersion = answer; });
  });
}

// ---- text input ---------------------------------------------------------------------------

void ZVBlackRemoteViewController::onDeviceNeedTextInput(const std::optional<std::string>& text) {
  // Requests are ignored while the screen is not visible. "start_edittext" opens the panel without
  // touching the field, and a field already being edited keeps its text.
  if (!mIsAppear) return;
  showInputMethodView();
  auto field = inputTextField.lock();
  if (!field) return;
  if (text && *text == "start_edittext") return;
  if (field->isFirstResponder()) return;
  field->setText(text.value_or(""));
  field->becomeFirstResponder();
}

bool ZVBlackRemoteViewController::textFieldShouldChange(TextField& field, const std::string& replacement) {
  // A newline ends editing and is rejected, so the field never receives it; any other change is
  // allowed.
  if (replacement == "\n") {
    field.resignFirstResponder();
    return false;
  }
  return true;
}

void ZVBlackRemoteViewController::textFieldDidEndEditing(TextField&) { hideInputMethodView(); }

void ZVBlackRemoteViewController::onTextFieldValueChagned(Control& sender) {
  auto client = ZVRemoteClient::getInstance();
  // The whole current text is sent on each change, replacing the box's text rather than appending.
  if (client->isConnected()) client->overrideTextEvent(static_cast<TextField&>(sender).text());
}

void ZVBlackRemoteViewController::onTextFieldExit(Control&) { hideInputMethodView(); }

void ZVBlackRemoteViewController::onCancelInputBtnClick(Control&) {
  if (auto tv = inputTextView.lock()) tv->resignFirstResponder();
  hideInputMethodView();
}

void ZVBlackRemoteViewController::textViewDidChange() {
  // Unlike the text field path, this sends without checking that a box is connected.
  if (auto tv = inputTextView.lock()) ZVRemoteClient::getInstance()->overrideTextEvent(tv->text());
}

// ---- overlays ------------------------------------------------------------------------------

void ZVBlackRemoteViewController::createGaosiImageView() {
  auto blur = gaosiImage.lock();
  if (!blur || !isViewLoaded()) return;
  // The blur is a snapshot of the whole view, scaled to the blur view's size.
  blur->setImage(remote_blur::blurredSnapshot(*view(), blur->frame().size, 2.5));
}

void ZVBlackRemoteViewController::changeTopContainerContentView(const std::shared_ptr<View>& content) {
  auto layer = topLayerViewContainer.lock();
  if (!layer) return;
  // Iterates over a copy because removing views changes the layer's subview list.
  for (auto& sub : std::vector<std::shared_ptr<View>>(layer->subviews())) {
    if (sub->tag() == kOverlayTag) sub->removeFromSuperview();
  }
  content->setTag(kOverlayTag);
  layer->addSubview(content);
}

void ZVBlackRemoteViewController::showModeSwitchView() {
  auto layer = topLayerViewContainer.lock();
  auto panel = modeSwitchPanel.lock();
  auto blur = gaosiImage.lock();
  // Opens only when the top layer is hidden, so at most one overlay is shown at a time.
  if (!layer || !layer->isHidden() || !panel || !modeSwitchViewContainer) return;
  createGaosiImageView();
  changeTopContainerContentView(modeSwitchViewContainer);
  layer->setHidden(false);
  Rect f = panel->frame();
  // A panel at rest (y 0) first moves above the screen by its own height, then slides down to 0 in
  // 0.4 s while the blur fades in.
  if (f.y() == 0) {
    f.origin.y = -f.height();
    panel->setFrame(f);
  }
  if (blur) blur->setAlpha(0);
  View::animate(0.4, [&] {
    Rect to = panel->frame();
    to.origin.y = 0;
    panel->setFrame(to);
    if (blur) blur->setAlpha(1);
  });
}

void ZVBlackRemoteViewController::hideModeSwitchView() {
  auto layer = topLayerViewContainer.lock();
  auto panel = modeSwitchPanel.lock();
  // Slides the panel back up; the completion removes the container, hides the layer and drops the
  // blur image.
  if (!layer || layer->isHidden() || !panel) return;
  std::weak_ptr<ZVBlackRemoteViewController> weak = self();
  View::animate(
      0.2,
      [&] {
        Rect to = panel->frame();
        to.origin.y = -to.height();
        panel->setFrame(to);
        if (auto blur = gaosiImage.lock()) blur->setAlpha(0);
      },
      [weak](bool) {
        auto s = weak.lock();
        if (!s) return;
        if (s->modeSwitchViewContainer) s->modeSwitchViewContainer->removeFromSuperview();
        if (auto layer = s->topLayerViewContainer.lock()) layer->setHidden(true);
        if (auto blur = s->gaosiImage.lock()) blur->setImage(nullptr);
      });
}

void ZVBlackRemoteViewController::showExFunctionView(const std::shared_ptr<View>& content) {
  auto layer = topLayerViewContainer.lock();
  auto blur = gaosiImage.lock();
  if (!layer || !layer->isHidden() || !content) return;
  createGaosiImageView();
  changeTopContainerContentView(content);
  layer->setHidden(false);
  Rect f = content->frame();
  // Starts below the screen by its own height and slides up to 0, the mirror of the mode switch
  // panel.
  if (f.y() == 0) {
    f.origin.y = f.height();
    content->setFrame(f);
  }
  if (blur) blur->setAlpha(0);
  View::animate(0.4, [&] {
    Rect to = content->frame();
    to.origin.y = 0;
    content->setFrame(to);
    if (blur) blur->setAlpha(1);
  });
}

// Also closes the input panel; content slides down by its height and is removed in the completion.
void ZVBlackRemoteViewController::hideExFunctionView(const std::shared_ptr<View>& content) {
  auto layer = topLayerViewContainer.lock();
  if (!layer || layer->isHidden() || !content) return;
  std::weak_ptr<ZVBlackRemoteViewController> weak = self();
  std::weak_ptr<View> weakContent = content;
  View::animate(
      0.2,
      [&] {
        Rect to = content->frame();
        to.origin.y = to.height();
        content->setFrame(to);
        if (auto blur = gaosiImage.lock()) blur->setAlpha(0);
      },
      [weak, weakContent](bool) {
        auto s = weak.lock();
        if (!s) return;
        if (auto c = weakContent.lock()) c->removeFromSuperview();
        if (auto layer = s->topLayerViewContainer.lock()) layer->setHidden(true);
        if (auto blur = s->gaosiImage.lock()) blur->setImage(nullptr);
      });
}

// A hidden layer gets the input panel slid in from below. If another overlay is showing, the panel
// replaces it with a fade, and if it is already showing nothing changes.
void ZVBlackRemoteViewController::showInputMethodView() {
  auto layer = topLayerViewContainer.lock();
  auto input = inputViewContainer;
  if (!layer || !input) return;
  if (layer->isHidden()) {
    auto blur = gaosiImage.lock();
    createGaosiImageView();
    changeTopContainerContentView(input);
    layer->setHidden(false);
    Rect f = input->frame();
    if (f.y() == 0) {
      f.origin.y = f.height();
      input->setFrame(f);
    }
    if (blur) blur->setAlpha(0);
    View::animate(0.3, [&] {
      Rect to = input->frame();
      to.origin.y = 0;
      input->setFrame(to);
      if (blur) blur->setAlpha(1);
    });
    return;
  }
  if (input->superview() == layer.get() && input->tag() == kOverlayTag) return;
  std::shared_ptr<View> old;
  for (auto& sub : layer->subviews()) {
    if (sub->tag() == kOverlayTag) old = sub;
  }
  Rect f = input->frame();
  f.origin.y = 0;
  input->setFrame(f);
  if (old) {
    old->removeFromSuperview();
    // Clearing the tag keeps later scans from treating the removed view as the current overlay.
    old->setTag(0);
  }
  input->setTag(kOverlayTag);
  layer->addSubview(input);
  input->setAlpha(0);
  View::animate(0.3, [&] { input->setAlpha(1); });
  if (old) {
    std::weak_ptr<View> weakOld = old;
    // The old view's alpha returns to 1 afterwards so it is visible when it is shown again.
    View::animate(0.3, [&] { old->setAlpha(0); }, [weakOld](bool) {
      if (auto o = weakOld.lock()) o->setAlpha(1);
    });
  }
}

void ZVBlackRemoteViewController::hideInputMethodView() {
  // Only the input panel itself: ending an edit must not close another overlay.
  auto layer = topLayerViewContainer.lock();
  // Returns unless the input panel is in the top layer, so ending an edit never slides out another
  // overlay.
  if (!inputViewContainer || !layer || inputViewContainer->superview() != layer.get()) return;
  hideExFunctionView(inputViewContainer);
}
