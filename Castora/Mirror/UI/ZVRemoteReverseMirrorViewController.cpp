/*
 * Runs the screen that shows the box's picture and turns the phone into its input. Touches become
 * absolute pointer events scaled to the box's screen size, the on-screen keys and menu send key
 * clicks through a ZVMirrorKeySender, and accelerometer readings are sent while STBStateChanged
 * has turned the sensor on. On appearing, the screen starts the stream if the remote client is
 * connected, otherwise it connects to the only device or offers a sheet of several. Stream
 * callbacks from any ZVReverseMirror other than the current one are ignored; the current one's
 * callbacks place the GL view, wait for a first picture and show failure tips. Disappearing stops
 * the stream, the sensor and the observers and releases the remote client.
 */
#include "Castora/Mirror/UI/ZVRemoteReverseMirrorViewController.h"

#include <cmath>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"
#include "Castora/Mirror/MirrorLog.h"
#include "Castora/RemoteControl/ViewControllers/RemoteMirrorPictureView.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

using namespace ui;
using platform::localized;

namespace {

// Sent at most once per stream, after its first picture arrives (see onFrameStartOutput).
constexpr const char* kSubscribe = "POST /zorvan-remote?cmd=monitor_system_info\r\nContent-Length: 0\r\n\r\n";
// Landscape size in points that the whole screen is laid out in. viewDidLoad rotates it a quarter
// turn to fit the portrait application.
constexpr double kW = 568, kH = 320;

// The screen's root: hands its touches to the screen.
class MirrorTouchView : public View {
 public:
  using View::View;
  const char* className() const override { return "MirrorTouchView"; }
  std::function<void(Point)> began, moved;
  std::function<void()> ended;
  // Only the first touch is passed on, in the root's coordinates. touchesCancelled does nothing,
  // so a cancelled touch sends no end event.
  void touchesBegan(const Touches& t) override {
    if (began && !t.empty()) began(t.front()->locationInView(this));
  }
  void touchesMoved(const Touches& t) override {
    if (moved && !t.empty()) moved(t.front()->locationInView(this));
  }
  void touchesEnded(const Touches&) override {
    if (ended) ended();
  }
  void touchesCancelled(const Touches&) override {}
};

// A centred label. Callers change its alignment or line count afterwards where they need to.
std::shared_ptr<Label> label(Rect f, double size, Color c) {
  auto l = make<Label>(f);
  l->setFont(Font::system(size));
  l->setTextColor(c);
  l->setTextAlignment(TextAlignment::Center);
  return l;
}

std::shared_ptr<Button> iconButton(Rect f, const char* icon, const char* id) {
  auto b = make<Button>(f);
  b->setImage(Image::icon(icon, Color::white(1), {26, 26}));
  b->setAccessibilityIdentifier(id);
  return b;
}

}  // namespace

// The guard makes registration happen once, so the call in every constructor is harmless. The
// builder makes the whole view tree, but it stores weak handles and wires touches and buttons only
// when its owner is this controller; any other owner gets the views unwired.
void ZVRemoteReverseMirrorViewController::registerNib() {
  if (NibRegistry::has("ZVRemoteReverseMirrorViewController")) return;
  NibRegistry::add("ZVRemoteReverseMirrorViewController", [](ViewController& owner) {
    auto* s = dynamic_cast<ZVRemoteReverseMirrorViewController*>(&owner);
    auto root = make<MirrorTouchView>(Rect{0, 0, kW, kH});
    root->setBackgroundColor(Color::black());
    auto container = make<View>(Rect{0, 0, kW, kH});
    // The container takes no touches of its own, leaving them to the root, which forwards them to
    // the controller.
    container->setUserInteractionEnabled(false);
    container->setAccessibilityIdentifier("mirrorViewContainer");
    root->addSubview(container);

    auto spinner = std::make_shared<ActivityIndicatorView>(0);
    // The spinner is centred 40 points above the middle, at (264, 120) in the 568 by 320 layout.
    // The tips line sits 8 points below the middle.
    spinner->setFrame({kW / 2 - 20, kH / 2 - 40, 40, 40});
    auto loadTips = label({0, kH / 2 + 8, kW, 24}, 15, Color::white(0.85));
    loadTips->adjustsFontSizeToFitWidth = true;
    root->addSubview(spinner);
    root->addSubview(loadTips);

    auto panel = make<View>(Rect{0, 0, kW, kH});
    panel->setBackgroundColor(Color::rgb(24, 26, 32));
    panel->setAccessibilityIdentifier("noReverseMirrorView");
    panel->setUserInteractionEnabled(false);
    // The icon and the title both start at x 0. layoutLabels centres the pair once the title's
    // text is known.
    auto icon = make<ImageView>(Rect{0, kH / 2 - 40, 36, 36});
    icon->setImage(Image::icon("tv_off", Color::white(0.7), {36, 36}));
    auto title = label({0, kH / 2 - 40, 300, 36}, 18, Color::white(1));
    title->setTextAlignment(TextAlignment::Left);
    title->adjustsFontSizeToFitWidth = true;
    auto tips = label({40, kH / 2 + 8, kW - 80, 60}, 14, Color::white(0.7));
    tips->setNumberOfLines(0);
    tips->setAccessibilityIdentifier("reverseMirrorFailTips");
    panel->addSubview(icon);
    panel->addSubview(title);
    panel->addSubview(tips);
    panel->setHidden(true);
    root->addSubview(panel);

    // The pad sits 24 points from the right edge and 20 from the bottom, with origin (394, 150)
    // for its 150-point side. It stays hidden until STBStateChanged shows it.
    auto keys = std::make_shared<ZVMirrorDirectionKeyView>(Point{kW - ZVMirrorDirectionKeyView::kSide - 24,
                                                                 kH - ZVMirrorDirectionKeyView::kSide - 20});
    keys->setHidden(true);
    root->addSubview(keys);

    // The menu bar is centred at the top (x 164, 240 wide) and holds four 52-point buttons spaced
    // 56 points apart. onMoreBtnClick shows and hides it.
    auto menuPanel = make<View>(Rect{kW / 2 - 120, 12, 240, 52});
    menuPanel->setBackgroundColor(Color::white(0, 0.6));
    menuPanel->setCornerRadius(10);
    auto home = iconButton({8, 4, 52, 44}, "home", "stbHome");
    auto menuKey = iconButton({64, 4, 52, 44}, "menu", "stbMenu");
    auto backKey = iconButton({120, 4, 52, 44}, "undo", "stbBack");
    auto volume = iconButton({176, 4, 52, 44}, "volume_up", "stbVolume");
    for (auto& b : {home, menuKey, backKey, volume}) menuPanel->addSubview(b);
    menuPanel->setHidden(true);
    root->addSubview(menuPanel);

    // A draggable handle holding the "more" button. viewDidLoad sets its snapping, and
    // viewWillAppear puts it back at its first position.
    auto handle = std::make_shared<UIDragView>(Rect{12, kH / 2 - 22, 44, 44});
    handle->setBackgroundColor(Color::white(0, 0.55));
    handle->setCornerRadius(22);
    auto more = iconButton({0, 0, 44, 44}, "more_horiz", "more");
    handle->addSubview(more);
    root->addSubview(handle);

    auto back = iconButton({kW - 56, 8, 48, 44}, "close", "mirrorBack");
    root->addSubview(back);

    if (s) {
      s->mirrorViewContainer = container;
      s->reloadingView = spinner;
      s->loadTipsLabel = loadTips;
      s->noReverseMirrorView = panel;
      s->reverseMirrorFailIcon = icon;
      s->reverseMirrorFailTitle = title;
      s->reverseMirrorFailTips = tips;
      s->directionKeyView = keys;
      s->menu = menuPanel;
      s->menuDrawView = handle;
      s->homeButton = home, s->menuButton = menuKey, s->backKeyButton = backKey, s->volumeButton = volume;
      s->backButton = back, s->moreButton = more;
      root->began = [s](Point p) { s->touchBegan(p); };
      root->moved = [s](Point p) { s->touchMoved(p); };
      root->ended = [s] { s->touchEnded(); };
      home->addTarget(s, TouchUpInside, [s](Control&) { s->onStbHomeBtnClick(); });
      menuKey->addTarget(s, TouchUpInside, [s](Control&) { s->onStbMenuBtnClick(); });
      backKey->addTarget(s, TouchUpInside, [s](Control&) { s->onStbBackBtnClick(); });
      volume->addTarget(s, TouchUpInside, [s](Control&) { s->onVolumeBtnClick(); });
      back->addTarget(s, TouchUpInside, [s](Control&) { s->onBackBtnClick(); });
      more->addTarget(s, TouchUpInside, [s](Control&) { s->onMoreBtnClick(); });
    }
    return root;
  });
}

// The screen is made through a shared_ptr factory; self() depends on that ownership.
void registerMirrorScreens() {
  ZVRemoteReverseMirrorViewController::registerNib();
  ScreenClassRegistry::registerClass("ZVRemoteReverseMirrorViewController",
                                     [] { return std::make_shared<ZVRemoteReverseMirrorViewController>(); });
}

// Full-screen layout, so the rotated view can cover the whole screen.
ZVRemoteReverseMirrorViewController::ZVRemoteReverseMirrorViewController() {
  registerNib();
  wantsFullScreenLayout = true;
}

// Stops anything still running if the controller goes without disappearing first, and removes
// observers under the same address they were added with.
ZVRemoteReverseMirrorViewController::~ZVRemoteReverseMirrorViewController() {
  if (mUpdateTimer) mUpdateTimer->invalidate();
  if (mReverseMirror) mReverseMirror->stopReverseMirror();
  platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const ViewController*>(this));
}

// Requires the controller to be owned by a shared_ptr, as the registered factory makes it.
std::shared_ptr<ZVRemoteReverseMirrorViewController> ZVRemoteReverseMirrorViewController::self() {
  return std::static_pointer_cast<ZVRemoteReverseMirrorViewController>(shared_from_this());
}

void ZVRemoteReverseMirrorViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // Laid out in landscape inside the portrait application: a quarter turn.
  View* v = view();
  // Bounds of 568 by 320, centred at (160, 284) and turned a quarter: the rotated view covers the
  // 320 by 568 portrait area.
  v->setBounds({0, 0, kW, kH});
  v->setCenter({kH / 2, kW / 2});
  v->setTransform(Affine::rotation(M_PI / 2));
  if (auto handle = menuDrawView.lock()) {
    handle->setAdjustHorizontal(true);
    handle->setPading(18);
  }
  // Cleared so the first viewWillAppear records the handle's laid-out frame rather than restoring
  // an earlier one.
  menuDragViewInitFrame.reset();
  // The key pad holds the controller weakly, so it never keeps the screen alive.
  if (auto keys = directionKeyView.lock()) keys->delegate = std::static_pointer_cast<ZVMirrorDirectionKeyViewDelegate>(self());
  mUpdateTimerRunning = false;
  mMotionManager = std::make_unique<platform::MotionManager>();
  mMotionManager->accelerometerUpdateInterval = kSensorInterval;
}

// Centres the failure icon and title as one group across the landscape width W (568). Example: a
// 36-wide icon and a 200-wide title give x = 284 - (200 + 36 + 10) / 2 = 161, so the icon is at
// 161 and the title at 207. The title's width is capped at W - 30 - 36 = 502.
void ZVRemoteReverseMirrorViewController::layoutLabels() {
  if (auto l = loadTipsLabel.lock()) l->setText(localized("REVERSE_MIRROR_LOAD_TIPS"));
  auto title = reverseMirrorFailTitle.lock();
  auto icon = reverseMirrorFailIcon.lock();
  if (!title || !icon) return;
  title->setText(localized("REVERSE_MIRROR_FAILED"));
  double W = view()->frame().height();
  double iconW = icon->frame().width();
  double width = std::min(text::measure(title->text(), title->font(), 0, 1).width, W - 30 - iconW);
  Rect t = title->frame(), i = icon->frame();
  double x = W / 2 - (width + iconW + 10) / 2;
  icon->setFrame({x, i.y(), i.width(), i.height()});
  title->setFrame({x + iconW + 10, t.y(), width, t.height()});
}

void ZVRemoteReverseMirrorViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The labels are laid out only on the first appearance; later appearances keep that layout.
  if (!initLabel) {
    initLabel = true;
    layoutLabels();
  }
  auto& app = Application::shared();
  app.setIdleTimerDisabled(true);
  // The client and its delegate registration last until viewDidDisappear releases them, so
  // returning to the screen registers again exactly once.
  if (!mRemoteControl) {
    mRemoteControl = ZVRemoteClient::getInstance();
    mRemoteControl->addRemoteClientDelegate(self());
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ZVRemoteReverseMirrorViewController> weak = self();
  // The token points at the ViewController base of this object, the same address that
  // removeObserver is later given. The observers added on each appearance are therefore all
  // removed on disappearing.
  auto token = std::static_pointer_cast<const void>(std::shared_ptr<const ViewController>(self()));
  center.addObserver(token, kApplicationDidEnterBackgroundNotification, [weak](const platform::Notification&) {
    if (auto s = weak.lock()) s->stopMirrorRun();
  });
  center.addObserver(token, kApplicationWillEnterForegroundNotification, [weak](const platform::Notification&) {
    if (auto s = weak.lock()) s->readyToStartReverMirror();
  });
  app.setStatusBarHidden(true, false);
  if (auto handle = menuDrawView.lock()) {
    // The first appearance records the handle's frame; later ones put a dragged handle back there.
    if (!menuDragViewInitFrame) menuDragViewInitFrame = handle->frame();
    else handle->setFrame(*menuDragViewInitFrame);
  }
}

void ZVRemoteReverseMirrorViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  mVisible = true;
  // The view is rotated, so its frame's height is the landscape width: mViewWidth is 568 and
  // mViewHeight is 320. takeScale divides by these, so they must be set before
  // readyToStartReverMirror runs.
  mViewWidth = static_cast<float>(view()->frame().height());
  mViewHeight = static_cast<float>(view()->frame().width());
  readyToStartReverMirror();
  sendInputMode(false);
  if (auto m = menu.lock()) m->setHidden(true);
}

void ZVRemoteReverseMirrorViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  Application::shared().setIdleTimerDisabled(false);
  Application::shared().setStatusBarHidden(false, false);
}

void ZVRemoteReverseMirrorViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  mVisible = false;
  // Teardown runs in this order: sensor, stream, input mode, client delegate, then observers.
  startSensor(false);
  stopMirrorRun();
  sendInputMode(true);
  if (mRemoteControl) mRemoteControl->removeRemoteClientDelegate(self());
  mRemoteControl.reset();
  platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const ViewController*>(this));
}

// Does nothing when the client is not connected. Content-Length counts the body's bytes: 13 for
// "text: close\r\n" and 12 for "text: open\r\n". The screen sends false while it is visible and
// true when it goes.
void ZVRemoteReverseMirrorViewController::sendInputMode(bool open) {
  auto client = ZVRemoteClient::getInstance();
  if (!client->isConnected()) return;
  std::string body = open ? "text: open\r\n" : "text: close\r\n";
  client->sendData("POST /zorvan-remote?cmd=text_event\nInput-Mode: virtual\nContent-Type: text/parameters\n"
                   "Content-Length: " + std::to_string(body.size()) + "\n\n" + body);
}

// Maps view points to the box's pixels, falling back to 1280 by 720 when there is no device or a
// size is not positive. Example: with a 1280-wide box, the width rate is 1280 / 568 ≈ 2.254, so a
// touch at x 284 is sent as x 640.
void ZVRemoteReverseMirrorViewController::takeScale(const ZVDevicePtr& device) {
  int w = device ? device->getDeviceScreenWidth() : 0;
  int h = device ? device->getDeviceScreenHeight() : 0;
  mStbViewWidthScaleRate = static_cast<float>(w > 0 ? w : 1280) / mViewWidth;
  mStbViewHeightScaleRate = static_cast<float>(h > 0 ? h : 720) / mViewHeight;
}

// The tips text appears only when both the spinner is shown and withText is set. Hiding the
// spinner always hides the text.
void ZVRemoteReverseMirrorViewController::setSpinnerShown(bool shown, bool withText) {
  auto spinner = reloadingView.lock();
  auto text = loadTipsLabel.lock();
  if (spinner) {
    spinner->setHidden(!shown);
    if (shown) spinner->startAnimating();
    else spinner->stopAnimating();
  }
  if (text) text->setHidden(!(shown && withText));
}

// When alone is set only the key's text is shown; otherwise the retry prompt is appended. The
// failure panel replaces the spinner and the direction keys.
void ZVRemoteReverseMirrorViewController::showTips(const std::string& firstKey, bool alone) {
  std::string text = alone ? localized(firstKey) : platform::localizedJoined({firstKey, "PLEASE_TAP_TO_RETRY"});
  if (auto tips = reverseMirrorFailTips.lock()) tips->setText(text);
  setSpinnerShown(false);
  if (auto panel = noReverseMirrorView.lock()) panel->setHidden(false);
  if (auto keys = directionKeyView.lock()) keys->setHidden(true);
}

// With a connection, it resets the title and starts the stream. Otherwise it shows the
// not-connected tip and then acts on the device list. An empty list hides that tip again and shows
// a spinner with no text; only after kNoDeviceTipSeconds does it show the no-device tip. One
// device is connected to directly, and several bring up the sheet.
void ZVRemoteReverseMirrorViewController::readyToStartReverMirror() {
  auto client = ZVRemoteClient::getInstance();
  if (client->isConnected()) {
    if (auto t = reverseMirrorFailTitle.lock()) t->setText(localized("REVERSE_MIRROR_FAILED"));
    setSpinnerShown(true);
    takeScale(client->getConnectedDevice());
    connectReverMirror();
    return;
  }
  showTips("REMOTE_NOT_CONNECTE_TIPS", true);
  mDeviceList = client->getDeviceList();
  if (mDeviceList.empty()) {
    if (auto panel = noReverseMirrorView.lock()) panel->setHidden(true);
    setSpinnerShown(true, false);
    std::weak_ptr<ZVRemoteReverseMirrorViewController> weak = self();
    platform::RunLoop::main().performAfter(platform::seconds(kNoDeviceTipSeconds), this, "noDeviceTip", [weak] {
      if (auto s = weak.lock()) s->showTips("REMOTE_LOCAL_NO_DEVICE_MSG");
    });
  } else if (mDeviceList.size() == 1) {
    connectToDevice(mDeviceList.front());
  } else {
    showDeviceListSheet();
  }
}

// Reuses the current ZVReverseMirror or makes one, and clears the per-stream flags before starting
// it. With no connected device or no address, it returns with the spinner still shown.
void ZVRemoteReverseMirrorViewController::connectReverMirror() {
  setSpinnerShown(true);
  if (auto panel = noReverseMirrorView.lock()) panel->setHidden(true);
  auto client = ZVRemoteClient::getInstance();
  auto device = client->getConnectedDevice();
  if (!device || !device->getDeviceIpAddr()) return;
  if (!mReverseMirror) {
    mReverseMirror = std::make_shared<ZVReverseMirror>();
    mReverseMirror->setScreenBounds(kH, kW);
  }
  subscribed_ = false;
  pictureShown_ = false;
  mReverseMirror->startReverseMirror(*device->getDeviceIpAddr(), mirrorPort_,
                                     std::static_pointer_cast<ZVReverseMirrorProtocol>(self()));
  // The serverlet is made once and reused. It is handed to the client on every start.
  if (!mServerlet)
    mServerlet = ZVReverseMirrorServerlet::initWithDelegate(std::static_pointer_cast<ZVReverseMirrorListenerProtocol>(self()));
  client->addRequestServlet(mServerlet);
}

void ZVRemoteReverseMirrorViewController::connectToDevice(const ZVDevicePtr& device) {
  setSpinnerShown(true);
  if (auto panel = noReverseMirrorView.lock()) panel->setHidden(true);
  if (!ZVRemoteClient::getInstance()->connectToDevice(device) && CastoraMainViewController::isSubviewShowing())
    showTips("REMOTE_DEVICE_CONNECT_FAILED_MSG");
}

// Does nothing while the screen is not visible. An open sheet has its handler cleared before it is
// dismissed, so its dismissal connects to nothing.
void ZVRemoteReverseMirrorViewController::showDeviceListSheet() {
  if (!mVisible) return;
  if (mDevicesSheet) {
    auto old = std::move(mDevicesSheet);
    old->onClick = nullptr;
    old->dismissWithClickedButtonIndex(old->cancelButtonIndex, false);
  }
  auto sheet = make<ActionSheet>();
  sheet->setTitle(localized("REMOTE_SELECT_DEVICE_STR"));
  for (auto& d : mDeviceList) sheet->addButtonWithTitle(d->getDeviceName().value_or(""));
  // The cancel button follows the device buttons: with two devices, indices 0 and 1 connect and
  // index 2 cancels.
  sheet->cancelButtonIndex = sheet->addButtonWithTitle(localized("REMOTE_CANCLE_STR"));
  std::weak_ptr<ZVRemoteReverseMirrorViewController> weak = self();
  sheet->onClick = [weak](ActionSheet&, int index) {
    auto s = weak.lock();
    if (!s) return;
    s->mDevicesSheet.reset();
    // Cancel, or any index outside the current list, only forgets the sheet.
    if (index >= 0 && index < static_cast<int>(s->mDeviceList.size())) s->connectToDevice(s->mDeviceList[index]);
  };
  mDevicesSheet = sheet;
  sheet->showInView(view());
}

// Cancels the first-picture wait, stops the stream and drops it, so later callbacks from that
// stream fail the current-stream check. It also removes the picture view.
void ZVRemoteReverseMirrorViewController::stopMirrorRun() {
  platform::RunLoop::main().cancelPerforms(this, "firstPicture");
  if (mReverseMirror) mReverseMirror->stopReverseMirror();
  mReverseMirror.reset();
  if (auto c = mirrorViewContainer.lock()) c->removeAllSubviews();
}

// Replaces whatever the container holds with a picture view around the stream's GL view. When a
// picture has already been shown on this stream, no new wait is started.
int ZVRemoteReverseMirrorViewController::onConnected(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) {
  if (client != mReverseMirror.get()) return 0;
  if (auto c = mirrorViewContainer.lock()) {
    c->removeAllSubviews();
    auto picture = RemoteMirrorPictureView::create(c->bounds(), std::move(glView));
    picture->setAccessibilityIdentifier("mirrorPicture");
    c->addSubview(picture);
  }
  setSpinnerShown(false);
  if (!pictureShown_) awaitFirstPicture();
  return 0;
}

// Restarts the timer on each call. When it fires while the stream is connected and still has not
// given a picture, the screen shows the undecodable tip and stops. While the stream is in any
// other state, the wait is simply armed again.
void ZVRemoteReverseMirrorViewController::awaitFirstPicture() {
  std::weak_ptr<ZVRemoteReverseMirrorViewController> weak = self();
  platform::RunLoop::main().cancelPerforms(this, "firstPicture");
  platform::RunLoop::main().performAfter(platform::seconds(kFirstPictureSeconds), this, "firstPicture", [weak] {
    auto s = weak.lock();
    if (!s || s->pictureShown_ || !s->mReverseMirror) return;
    // A stream being reconnected is left to the stream client's own outcome.
    if (s->mReverseMirror->connectState() != ZVReverseMirror::kConnected) {
      s->awaitFirstPicture();
      return;
    }
    ZVMirrorLog("the box's stream gave no picture");
    s->showTips("REVERSE_MIRROR_UNDECODABLE");
    s->stopMirrorRun();
  });
}

// The first picture ends the wait and the spinner, and sends the subscription once per stream if
// the remote client is connected.
int ZVRemoteReverseMirrorViewController::onFrameStartOutput(ZVReverseMirror* client, std::shared_ptr<ZVGLView>) {
  if (client != mReverseMirror.get()) return 0;
  pictureShown_ = true;
  platform::RunLoop::main().cancelPerforms(this, "firstPicture");
  setSpinnerShown(false);
  auto remote = ZVRemoteClient::getInstance();
  if (!subscribed_ && remote->isConnected()) {
    subscribed_ = true;
    remote->sendData(kSubscribe);
  }
  return 0;
}

int ZVRemoteReverseMirrorViewController::onConnectFailed(ZVReverseMirror* client) {
  if (client != mReverseMirror.get()) return 0;
  showTips("CONNECT_REVERSE_MIRROR_FAILED");
  stopMirrorRun();
  return 0;
}

// A dropped stream is handled the same way as a failed connection: tip, then stop.
int ZVRemoteReverseMirrorViewController::onDisConnected(ZVReverseMirror* client) { return onConnectFailed(client); }

// The device has just connected, so the stream is started. Input mode is sent only while visible,
// since viewDidAppear sends it otherwise.
void ZVRemoteReverseMirrorViewController::onDeviceConnectSuccess() {
  takeScale(ZVRemoteClient::getInstance()->getConnectedDevice());
  connectReverMirror();
  if (mVisible) sendInputMode(false);
}

void ZVRemoteReverseMirrorViewController::onDeviceConnectFailed() {
  stopMirrorRun();
  showTips("REMOTE_DEVICE_CONNECT_FAILED_MSG");
}

void ZVRemoteReverseMirrorViewController::onDeviceDisConnected() {
  stopMirrorRun();
  showTips("REMOTE_DISCONNECTED_STR");
}

// While connected with the failure panel hidden, a touch sends pointer action 0 at the scaled
// point. Otherwise any touch counts as a retry.
void ZVRemoteReverseMirrorViewController::touchBegan(Point p) {
  auto client = ZVRemoteClient::getInstance();
  auto panel = noReverseMirrorView.lock();
  if (client->isConnected() && panel && panel->isHidden()) {
    mCurTouchPoint = p;
    client->sendAbsMouseEvent(static_cast<int>(p.x * mStbViewWidthScaleRate),
                              static_cast<int>(p.y * mStbViewHeightScaleRate), 0);
    return;
  }
  // A tap anywhere retries.
  if (panel) panel->setHidden(true);
  readyToStartReverMirror();
}

// Cancels any waiting move and clears the pending flag before sending, so a scheduled move and an
// immediate one never both go out. The send time is recorded for the throttle.
void ZVRemoteReverseMirrorViewController::sendMove() {
  // A move sent straight away takes the place of a waiting one.
  platform::RunLoop::main().cancelPerforms(this, "sendMove");
  movePending_ = false;
  auto client = ZVRemoteClient::getInstance();
  if (!client->isConnected()) return;
  lastMoveAt_ = platform::now();
  client->sendAbsMouseEvent(static_cast<int>(mCurTouchPoint.x * mStbViewWidthScaleRate),
                            static_cast<int>(mCurTouchPoint.y * mStbViewHeightScaleRate), 2);
}

void ZVRemoteReverseMirrorViewController::touchMoved(Point p) {
  if (!ZVRemoteClient::getInstance()->isConnected()) return;
  mCurTouchPoint = p;
  // Moves go out at least 0.05 s apart; a move that comes sooner waits for
  // its turn and carries the newest point then.
  auto due = lastMoveAt_ + platform::seconds(kMoveGapSeconds);
  auto now = platform::now();
  if (now >= due) {
    sendMove();
  } else if (!movePending_) {
    movePending_ = true;
    std::weak_ptr<ZVRemoteReverseMirrorViewController> weak = self();
    platform::RunLoop::main().performAfter(due - now, this, "sendMove", [weak] {
      if (auto s = weak.lock()) s->sendMove();
    });
  }
}

// Any waiting move is dropped, and action 1 is sent at the latest point, so that point reaches the
// box even if it was never sent as a move.
void ZVRemoteReverseMirrorViewController::touchEnded() {
  auto client = ZVRemoteClient::getInstance();
  if (!client->isConnected()) return;
  platform::RunLoop::main().cancelPerforms(this, "sendMove");
  movePending_ = false;
  client->sendAbsMouseEvent(static_cast<int>(mCurTouchPoint.x * mStbViewWidthScaleRate),
                            static_cast<int>(mCurTouchPoint.y * mStbViewHeightScaleRate), 1);
}

// Clicks are sent only while connected and queued in the order pressed.
void ZVRemoteReverseMirrorViewController::clickKey(int code) {
  auto client = ZVRemoteClient::getInstance();
  if (client->isConnected()) keySender_.click(client, code);
}

// The codes are sent to the box as they are. Home, Menu and Volume also close the menu bar.
void ZVRemoteReverseMirrorViewController::onStbHomeBtnClick() {
  clickKey(3);
  if (auto m = menu.lock()) m->setHidden(true);
}
void ZVRemoteReverseMirrorViewController::onStbMenuBtnClick() {
  clickKey(82);
  if (auto m = menu.lock()) m->setHidden(true);
}
void ZVRemoteReverseMirrorViewController::onStbBackBtnClick() { clickKey(4); }
void ZVRemoteReverseMirrorViewController::onVolumeBtnClick() {
  clickKey(24);
  if (auto m = menu.lock()) m->setHidden(true);
}
void ZVRemoteReverseMirrorViewController::onLeftBtnClick() { clickKey(21); }
void ZVRemoteReverseMirrorViewController::onUpBtnClick() { clickKey(19); }
void ZVRemoteReverseMirrorViewController::onRightBtnClick() { clickKey(22); }
void ZVRemoteReverseMirrorViewController::onDownBtnClick() { clickKey(20); }
void ZVRemoteReverseMirrorViewController::onOkBtnClick() { clickKey(23); }

void ZVRemoteReverseMirrorViewController::onBackBtnClick() { GlobalVariable::popViewControllerAnimated(true); }

// The menu bar toggles only when neither the failure panel nor the spinner is showing.
void ZVRemoteReverseMirrorViewController::onMoreBtnClick() {
  auto panel = noReverseMirrorView.lock();
  auto spinner = reloadingView.lock();
  if ((panel && !panel->isHidden()) || (spinner && !spinner->isHidden())) return;
  if (auto m = menu.lock()) m->setHidden(!m->isHidden());
}

void ZVRemoteReverseMirrorViewController::onRetryTap() {
  if (auto panel = noReverseMirrorView.lock()) panel->setHidden(true);
  setSpinnerShown(true);
  readyToStartReverMirror();
}

// mUpdateTimerRunning makes repeated calls with the same value do nothing. The repeating timer
// sends one reading per kSensorInterval, reordered as -y, x, z. A tick with no reading or no
// connection sends nothing but keeps the timer running.
void ZVRemoteReverseMirrorViewController::startSensor(bool on) {
  if (on && !mUpdateTimerRunning) {
    mUpdateTimerRunning = true;
    mMotionManager->startAccelerometerUpdates();
    std::weak_ptr<ZVRemoteReverseMirrorViewController> weak = self();
    mUpdateTimer = platform::Timer::schedule(platform::seconds(kSensorInterval), true, [weak](platform::Timer&) {
      auto s = weak.lock();
      if (!s) return;
      auto client = ZVRemoteClient::getInstance();
      auto a = s->mMotionManager->accelerometerData();
      if (a && client->isConnected())
        client->sendSensorEvent(static_cast<float>(-a->y), static_cast<float>(a->x), static_cast<float>(a->z), 0);
    });
  } else if (!on && mUpdateTimerRunning) {
    mUpdateTimerRunning = false;
    if (mUpdateTimer) mUpdateTimer->invalidate();
    mUpdateTimer.reset();
    mMotionManager->stopAccelerometerUpdates();
  }
}

// A sensor change turns readings on for any nonzero value. An Iptv or Mediaplay change hides the
// direction keys for 0 and shows them otherwise. Other types are ignored.
void ZVRemoteReverseMirrorViewController::STBStateChanged(int type, int value) {
  switch (type) {
    case ZVSystemInfoSensor:
      startSensor(value != 0);
      break;
    case ZVSystemInfoIptv:
    case ZVSystemInfoMediaplay:
      if (auto keys = directionKeyView.lock()) keys->setHidden(value == 0);
      break;
    default:
      break;
  }
}
