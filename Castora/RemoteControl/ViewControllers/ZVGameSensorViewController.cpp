/*
 * Builds and drives the motion panel. registerNib lays out the view tree once and hands the panel
 * weak pointers to its placeholder and picture layers. viewDidLoad routes the root touch view's
 * callbacks into the touch handlers, which scale each point by the rates that setScreenScale
 * derives from the box's screen size. startSensor runs a repeating main-loop timer; each tick
 * reads the accelerometer and sends one sensor event, and viewDidDisappear stops it.
 * connectReverMirror starts the picture stream, whose callbacks swap the placeholder for a picture
 * view and report outcomes to the sensor delegate.
 */
#include "Castora/RemoteControl/ViewControllers/ZVGameSensorViewController.h"

#include "Castora/RemoteControl/ViewControllers/RemoteMirrorPictureView.h"
#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"
#include "Castora/RemoteControl/ViewControllers/RemoteTouchView.h"
#include "Castora/RemoteControl/ViewControllers/RemoteUtil.h"
#include "platform/foundation/LocalizedStrings.h"

using namespace ui;

namespace {
const char* const kGameSensorNib = "ZVGameSensorViewController";
using Panel = ZVGameSensorViewController;
}  // namespace

// Registers the builder only once; later constructors return here. Layers are added bottom to top:
// the mirror layer first so a box picture sits beneath the placeholder, then the placeholder, then
// Back last so it stays tappable. Both lower layers ignore interaction, so touches fall through to
// the root RemoteTouchView.
void ZVGameSensorViewController::registerNib() {
  if (NibRegistry::has(kGameSensorNib)) return;
  remote_pictures::registerAll();
  NibRegistry::add(kGameSensorNib, [](ViewController& owner) {
    // If the owner is not this panel type, Back is left unwired and the panel's layer pointers
    // stay empty.
    auto* panel = dynamic_cast<Panel*>(&owner);
    auto view = make<RemoteTouchView>(Rect{0, 0, 568, 276});
    view->setBackgroundColor(Color::white(0.09));
    auto mirror = make<View>(Rect{0, 0, 568, 276});
    mirror->setUserInteractionEnabled(false);
    mirror->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view->addSubview(mirror);
    auto picture = make<View>(Rect{0, 0, 568, 276});
    picture->setUserInteractionEnabled(false);
    picture->setAccessibilityIdentifier("sensorImageView");
    auto icon = make<ImageView>(Rect{244, 60, 80, 80});
    icon->setImage(Image::icon("screen_rotation", Color::white(0.5), {80, 80}));
    picture->addSubview(icon);
    auto hint = make<Label>(Rect{40, 150, 488, 44});
    hint->setText(platform::localized("SENSOR_TIPS_STR"));
    hint->setFont(Font::system(14));
    hint->setTextColor(Color::white(0.6));
    hint->setTextAlignment(TextAlignment::Center);
    hint->setNumberOfLines(2);
    picture->addSubview(hint);
    view->addSubview(picture);
    auto back = make<Button>(Rect{12, 222, 80, 40});
    back->setAccessibilityIdentifier("sensor.Back");
    back->setBackgroundImage(Image::named("remote_key_bg"));
    back->setImage(Image::icon("arrow_back", Color::white(0.9), {22, 22}));
    view->addSubview(back);
    if (panel) {
      // The button holds only a weak pointer, so it does not keep the panel alive, and a tap after
      // the panel is gone does nothing.
      std::weak_ptr<Panel> weak = std::static_pointer_cast<Panel>(panel->shared_from_this());
      back->addTarget(panel, TouchUpInside, [weak](Control& c) {
        if (auto s = weak.lock()) s->onStbReturnBtnClick(c);
      });
      panel->sensorImageView = picture;
      panel->mirrorView = mirror;
    }
    return std::static_pointer_cast<View>(view);
  });
}

// Registration runs in the constructor, so the nib name passed to the base is known before the
// view is first loaded.
ZVGameSensorViewController::ZVGameSensorViewController() : ViewController(kGameSensorNib) { registerNib(); }

// Ends the sample timer and the picture stream together with the panel.
ZVGameSensorViewController::~ZVGameSensorViewController() {
  if (mUpdateTimer) mUpdateTimer->invalidate();
  if (mReverseMirror) mReverseMirror->stopReverseMirror();
}

void ZVGameSensorViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setAccessibilityIdentifier("sensorPanel");
  mMotionManager = std::make_unique<platform::MotionManager>();
  mMotionManager->accelerometerUpdateInterval = kSampleInterval;
  mUpdateTimerRunning = false;
  isDefaultSensorView_ = true;
  // The touch callbacks capture a weak pointer, so the view does not keep its controller alive.
  std::weak_ptr<Panel> weak = std::static_pointer_cast<Panel>(shared_from_this());
  if (auto* touch = dynamic_cast<RemoteTouchView*>(view())) {
    touch->began = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesBegan(t); };
    touch->moved = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesMoved(t); };
    touch->ended = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesEnded(t); };
    touch->cancelled = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesCancelled(t); };
  }
}

void ZVGameSensorViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The panel's extent along its touch axes, so touches cover the box's screen.
  Rect b = view()->bounds();
  mViewWidth = static_cast<float>(b.width());
  mViewHeight = static_cast<float>(b.height());
  // The client is held only while the panel is shown; viewDidDisappear drops it again.
  if (!mRemoteClient) mRemoteClient = ZVRemoteClient::getInstance();
  setScreenScale(ZVRemoteClient::getInstance()->getConnectedDevice());
}

void ZVGameSensorViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  mRemoteClient.reset();
  startSensor(false);
}

// Falls back to 1280x720 when there is no device or it reports a zero size. A rate is left
// unchanged while the matching view extent is still 0. Example: a 1920x1080 box on the 568x276
// panel gives rates 1920/568 ≈ 3.380 and 1080/276 ≈ 3.913.
void ZVGameSensorViewController::setScreenScale(const ZVDevicePtr& d) {
  int sw = d ? d->getDeviceScreenWidth() : 0, sh = d ? d->getDeviceScreenHeight() : 0;
  if (mViewWidth > 0) mStbViewWidthScaleRate = static_cast<float>(sw ? sw : 1280) / mViewWidth;
  if (mViewHeight > 0) mStbViewHeightScaleRate = static_cast<float>(sh ? sh : 720) / mViewHeight;
}

// Turning the sensor on while it already runs does nothing. Each tick calls updateSensorData on
// the main run loop, and the timer holds only a weak pointer to the panel.
void ZVGameSensorViewController::startSensor(bool on) {
  if (on) {
    if (mUpdateTimerRunning) return;
    if (!mMotionManager) mMotionManager = std::make_unique<platform::MotionManager>();
    mMotionManager->startAccelerometerUpdates();
    std::weak_ptr<Panel> weak = std::static_pointer_cast<Panel>(shared_from_this());
    mUpdateTimer = platform::Timer::schedule(platform::seconds(kSampleInterval), true, [weak](platform::Timer&) {
      if (auto s = weak.lock()) s->updateSensorData();
    }, platform::RunLoop::main());
    mUpdateTimerRunning = true;
    return;
  }
  // Turning off is allowed when the sensor never started, because each step checks for null first.
  if (mUpdateTimer) mUpdateTimer->invalidate();
  mUpdateTimer.reset();
  if (mMotionManager) mMotionManager->stopAccelerometerUpdates();
  mUpdateTimerRunning = false;
}

// Sends nothing while disconnected. If the motion manager has no reading, a default-constructed
// Acceleration is sent. The axes go out as (-y, x, z), which is a quarter turn of the phone's
// frame.
void ZVGameSensorViewController::updateSensorData() {
  auto client = ZVRemoteClient::getInstance();
  if (!client->isConnected()) return;
  platform::Acceleration a;
  if (mMotionManager) {
    if (auto reading = mMotionManager->accelerometerData()) a = *reading;
  }
  client->sendSensorEvent(static_cast<float>(-a.y), static_cast<float>(a.x), static_cast<float>(a.z), 0);
}

void ZVGameSensorViewController::vibrate() { remote_ui::vibrate(); }

void ZVGameSensorViewController::onStbReturnBtnClick(Control&) {
  vibrate();
  // Passes sendClick a key-down (action 0) and a key-up (action 1) of key code 4, with 0.02 s
  // between them.
  remote_ui::sendClick([] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(4, 0); },
                       [] { ZVRemoteClient::getInstance()->sendKeyEventWithKeyCode(4, 1); }, 0.02);
}

// With an empty touch set the last point is reused, so a lift without touches still lands where
// the finger was. Example: at rates 3.380 and 3.913, point (284, 138) becomes (960, 540), with the
// products truncated toward zero. Actions are 0 for down, 2 for move and 1 for lift.
void ZVGameSensorViewController::sendTouch(const Touches& t, int action) {
  auto client = ZVRemoteClient::getInstance();
  if (!client->isConnected()) return;
  if (!t.empty()) mCurTouchPoint = t.front()->locationInView(view());
  int x = static_cast<int>(static_cast<float>(mCurTouchPoint.x) * mStbViewWidthScaleRate);
  int y = static_cast<int>(static_cast<float>(mCurTouchPoint.y) * mStbViewHeightScaleRate);
  client->sendAbsMouseEvent(x, y, action);
}

void ZVGameSensorViewController::touchesBegan(const Touches& t) {
  if (!t.empty()) mCurTouchPoint = t.front()->locationInView(view());
  sendTouch(t, 0);
}

void ZVGameSensorViewController::touchesMoved(const Touches& t) {
  // The connection is checked before the send, so a disconnected box also skips the pause.
  if (!ZVRemoteClient::getInstance()->isConnected()) return;
  sendTouch(t, 2);
  // Throttles moves to at most 20 a second.
  remote_ui::pauseMainThread(kMovePause);
}

void ZVGameSensorViewController::touchesEnded(const Touches& t) { sendTouch(t, 1); }

// A touch the system takes away ends as a lift, so the box's finger is up.
void ZVGameSensorViewController::touchesCancelled(const Touches& t) { sendTouch(t, 1); }

// ---- picture transfer -----------------------------------------------------------

void ZVGameSensorViewController::connectReverMirror() {
  // An existing stream object is reused. A missing device or address gives an empty host string.
  if (!mReverseMirror) mReverseMirror = std::make_shared<ZVReverseMirror>();
  auto device = ZVRemoteClient::getInstance()->getConnectedDevice();
  std::string host = device ? device->getDeviceIpAddr().value_or("") : "";
  auto self = std::static_pointer_cast<Panel>(shared_from_this());
  // The panel is passed as the protocol receiver, so the callbacks below arrive here.
  mReverseMirror->startReverseMirror(host, ZVReverseMirror::kMirrorPort, self);
}

void ZVGameSensorViewController::stopReverseMirror() {
  if (mReverseMirror) mReverseMirror->stopReverseMirror();
  mReverseMirror.reset();
  // The stream's view goes with the stream.
  if (auto mirror = mirrorView.lock()) {
    // Iterates over a copy, because removing a view changes the subview list.
    for (auto& sub : std::vector<std::shared_ptr<View>>(mirror->subviews())) {
      if (dynamic_cast<RemoteMirrorPictureView*>(sub.get())) sub->removeFromSuperview();
    }
  }
}

void ZVGameSensorViewController::changeToDefaultGameSensorView() {
  stopReverseMirror();
  if (auto picture = sensorImageView.lock()) picture->setHidden(false);
  isDefaultSensorView_ = true;
}

int ZVGameSensorViewController::onConnectFailed(ZVReverseMirror* client) {
  // Callbacks from any stream object other than the current one are ignored, which drops late
  // calls from a stream that was already reset. The delegate hears of the failure before the
  // teardown.
  if (client != mReverseMirror.get()) return 0;
  if (auto d = sensorDelegate.lock()) d->changeToSTBFailed();
  isDefaultSensorView_ = true;
  stopReverseMirror();
  return 0;
}

int ZVGameSensorViewController::onConnected(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) {
  if (client != mReverseMirror.get()) return 0;
  if (auto picture = sensorImageView.lock()) picture->setHidden(true);
  isDefaultSensorView_ = false;
  if (auto mirror = mirrorView.lock()) {
    // Any earlier picture view is removed first, so the mirror layer holds at most one.
    for (auto& sub : std::vector<std::shared_ptr<View>>(mirror->subviews())) {
      if (dynamic_cast<RemoteMirrorPictureView*>(sub.get())) sub->removeFromSuperview();
    }
    auto shown = RemoteMirrorPictureView::create(mirror->bounds(), std::move(glView));
    shown->setAccessibilityIdentifier("boxPicture");
    shown->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    mirror->addSubview(shown);
  }
  return 0;
}

int ZVGameSensorViewController::onFrameStartOutput(ZVReverseMirror*, std::shared_ptr<ZVGLView>) {
  // Success is reported only when frames start, not on connect, and only then is the box asked for
  // its system info.
  if (auto d = sensorDelegate.lock()) d->changeToSTBSuccess();
  sendSTBInfoListenMsg();
  return 0;
}

int ZVGameSensorViewController::onDisConnected(ZVReverseMirror*) {
  // The delegate is told before the teardown, which also removes the picture view; showing the
  // placeholder again is left to changeToDefaultGameSensorView.
  if (auto d = sensorDelegate.lock()) d->onDisConnectedToSTB();
  stopReverseMirror();
  return 0;
}

void ZVGameSensorViewController::sendSTBInfoListenMsg() {
  auto client = ZVRemoteClient::getInstance();
  if (!client->isConnected()) return;
  // A request line and a header with an empty body, written as one string over the client's
  // connection.
  client->sendData("POST /zorvan-remote?cmd=monitor_system_info\r\nContent-Length: 0\r\n\r\n");
}
