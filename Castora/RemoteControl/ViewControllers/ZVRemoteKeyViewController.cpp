/*
 * Drives the circular D-pad: a nib factory builds the panel with a face and a highlight mask, and
 * the touch callbacks and four swipe recognisers feed the methods below. A touch picks a key from
 * its offset to circleBtnPoint. Holding that key for kHoldDelay starts key-downs every
 * kRepeatInterval on the main run loop, and leaving the key or ending the touch stops them. A held
 * arrow key gets a key-up later, while a release on the same key, or a swipe, sends one
 * onKeyEvent. The factory fills the weak view pointers and viewDidUnload clears them.
 */
#include "Castora/RemoteControl/ViewControllers/ZVRemoteKeyViewController.h"

#include <cmath>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"
#include "Castora/RemoteControl/ViewControllers/RemoteTouchView.h"
#include "Castora/RemoteControl/ViewControllers/RemoteUtil.h"
#include "platform/runtime/RunLoop.h"

using namespace ui;

namespace {
const char* const kRemoteKeyTag = "ZVRemoteKeyViewController";
const char* const kRemoteKeyRepeatOp = "sendActionDownEvent";

// Maps a key tag to the mask's highlight image; any other tag yields nullptr, which clears the
// mask.
const char* highlightImage(int tag) {
  switch (tag) {
    case 1: return "new_remote_keyboard_up.png";
    case 2: return "new_remote_keyboard_left.png";
    case 3: return "new_remote_keyboard_down.png";
    case 4: return "new_remote_keyboard_right.png";
    case 5: return "new_remote_ok_foucs.png";
    default: return nullptr;
  }
}
}  // namespace

void ZVRemoteKeyViewController::registerNib() {
  if (NibRegistry::has(kRemoteKeyTag)) return;
  remote_pictures::registerAll();
  // The factory casts its owner to hand back weak pointers to the panel, face and mask; an owner
  // of another class gets the views without those links.
  NibRegistry::add(kRemoteKeyTag, [](ViewController& owner) {
    auto view = make<RemoteTouchView>(Rect{0, 0, 320, 400});
    auto panel = make<View>(Rect{18, 105, 284, 284});
    panel->setUserInteractionEnabled(false);
    auto bg = make<RemoteDPadFaceView>(Rect{0, 0, 284, 284});
    bg->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto mask = make<RemoteDPadFaceView>(Rect{0, 0, 284, 284});
    mask->highlightOnly = true;
    mask->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    mask->setAccessibilityIdentifier("dpadMask");
    panel->addSubview(bg);
    panel->addSubview(mask);
    view->addSubview(panel);
    if (auto* pad = dynamic_cast<ZVRemoteKeyViewController*>(&owner)) {
      pad->keybaordPanel = panel;
      pad->keyBgImage = bg;
      pad->maskImage = mask;
    }
    return view;
  });
}

ZVRemoteKeyViewController::ZVRemoteKeyViewController() : ViewController(kRemoteKeyTag) { registerNib(); }

ZVRemoteKeyViewController::~ZVRemoteKeyViewController() = default;

void ZVRemoteKeyViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setAccessibilityIdentifier("dpad");
  if (auto panel = keybaordPanel.lock()) {
    // The panel's top is 105 where isIphone5Device is true and 67 otherwise; its size stays 284
    // square.
    panel->setFrame(GlobalVariable::isIphone5Device() ? Rect{18, 105, 284, 284} : Rect{18, 67, 284, 284});
  }
  std::weak_ptr<ZVRemoteKeyViewController> weak =
      std::static_pointer_cast<ZVRemoteKeyViewController>(shared_from_this());
  if (auto* touch = dynamic_cast<RemoteTouchView*>(view())) {
    touch->began = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesBegan(t); };
    touch->moved = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesMoved(t); };
    touch->ended = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesEnded(t); };
    touch->cancelled = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesCancelled(t); };
  }
  // Each recogniser handles one direction; all four forward to handleSwipGesture through the same
  // weak pointer.
  for (unsigned dir : {SwipeRight, SwipeLeft, SwipeUp, SwipeDown}) {
    auto swipe = std::make_shared<SwipeGestureRecognizer>();
    swipe->direction = dir;
    swipe->addTarget(this, [weak](GestureRecognizer& g) {
      if (auto s = weak.lock()) s->handleSwipGesture(static_cast<SwipeGestureRecognizer&>(g));
    });
    view()->addGestureRecognizer(swipe);
  }
  // Until the view has appeared the centre is that of the panel as loaded.
  if (auto panel = keybaordPanel.lock()) circleBtnPoint = Point{panel->frame().midX(), panel->frame().midY()};
}

void ZVRemoteKeyViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (auto panel = keybaordPanel.lock()) {
    Rect f = panel->frame();
    circleBtnPoint = {f.x() + f.width() / 2, f.y() + f.height() / 2};
  }
  // 2500 is the square of the 50-point OK radius, so getTouchPointBtnTagWithPoint compares squared
  // distances without a square root.
  okCircleR = 50;
  okCircleRPow = 2500.0;
}

void ZVRemoteKeyViewController::viewDidUnload() {
  ViewController::viewDidUnload();
  maskImage.reset();
  keyBgImage.reset();
  keybaordPanel.reset();
}

int ZVRemoteKeyViewController::getTouchPointBtnTagWithPoint(Point p) const {
  auto panel = keybaordPanel.lock();
  if (!panel) return -1;
  Rect f = panel->frame();
  if (!(f.x() < p.x && p.x < f.x() + f.width() && f.y() < p.y && p.y < f.y() + f.height())) return -1;
  double dx = p.x - circleBtnPoint.x, dy = p.y - circleBtnPoint.y;
  double d2 = dx * dx + dy * dy;
  // Within 50 points of the centre is OK (5); exactly 50 points, as for an offset of (30, 40)
  // giving 2500, is no key.
  if (d2 < okCircleRPow) return 5;
  if (d2 == okCircleRPow) return -1;
  // The diagonals split the ring, with y growing downward: ix < iy is the lower-left half, where
  // past the other diagonal is down (3) and otherwise left (2); the other half is up (1) or right
  // (4). For (20, -60): 20 is not below -60, and -60 < -20, so up.
  int ix = static_cast<int>(dx), iy = static_cast<int>(dy);
  if (ix < iy) return iy > -ix ? 3 : 2;
  return iy < -ix ? 1 : 4;
}

// The highlight follows touchDownTag rather than the argument; focus off, or a tag without an
// image, clears the mask.
void ZVRemoteKeyViewController::setDirectionState(int, bool focus) {
  auto mask = maskImage.lock();
  if (!mask) return;
  const char* name = focus ? highlightImage(touchDownTag) : nullptr;
  mask->setImage(name ? Image::named(name) : nullptr);
}

Point ZVRemoteKeyViewController::pointOf(const Touches& t) {
  return t.empty() ? Point{} : t.front()->locationInView(view());
}

void ZVRemoteKeyViewController::cancelRepeat() {
  // Cancellation matches performs by this controller and kRemoteKeyRepeatOp, the same pair every
  // schedule below uses, so it removes a hold's pending first key-down or its next repeat.
  platform::RunLoop::main().cancelPerforms(this, kRemoteKeyRepeatOp);
  repeatPending_ = false;
}

void ZVRemoteKeyViewController::releaseHeldKey() {
  if (!keyHeldDown_) return;
  keyHeldDown_ = false;
  // Only arrow tags 1 to 4 are sent up, with action 1.
  if (touchDownTag < 1 || touchDownTag > 4) return;
  if (auto d = opeDelegate.lock()) d->onKeyAction(touchDownTag, 1);
}

void ZVRemoteKeyViewController::touchesBegan(const Touches& t) {
  // A new touch first stops any pending repeat and starts with no held key.
  cancelRepeat();
  keyHeldDown_ = false;
  touchDownPoint = pointOf(t);
  touchDownTag = getTouchPointBtnTagWithPoint(touchDownPoint);
  setDirectionState(touchDownTag, true);
  std::weak_ptr<ZVRemoteKeyViewController> weak =
      std::static_pointer_cast<ZVRemoteKeyViewController>(shared_from_this());
  repeatPending_ = true;
  // After kHoldDelay (0.5 s) of holding, the first key-down goes out; a release before then
  // cancels it in touchesEnded and gives a plain click.
  platform::RunLoop::main().performAfter(platform::seconds(kHoldDelay), this, kRemoteKeyRepeatOp, [weak] {
    if (auto s = weak.lock()) s->sendActionDownEvent();
  });
}

void ZVRemoteKeyViewController::touchesMoved(const Touches& t) {
  curTouchPoint = pointOf(t);
  // Sliding onto another key, or off the panel, stops the repeats and the highlight; the held key
  // is sent up later by releaseHeldKey, when the touch ends elsewhere or is cancelled.
  if (getTouchPointBtnTagWithPoint(curTouchPoint) != touchDownTag) {
    cancelRepeat();
    setDirectionState(touchDownTag, false);
  }
}

void ZVRemoteKeyViewController::touchesEnded(const Touches& t) {
  curTouchPoint = pointOf(t);
  cancelRepeat();
  // A release on the key first touched is a click, even after repeats; a touch that began outside
  // every key (-1) never clicks.
  if (touchDownTag != -1 && getTouchPointBtnTagWithPoint(curTouchPoint) == touchDownTag) {
    // The click's own down and up end a hold too.
    keyHeldDown_ = false;
    if (auto d = opeDelegate.lock()) d->onKeyEvent(touchDownTag);
  } else {
    releaseHeldKey();
  }
  setDirectionState(touchDownTag, false);
}

void ZVRemoteKeyViewController::touchesCancelled(const Touches&) {
  setDirectionState(touchDownTag, false);
  cancelRepeat();
  releaseHeldKey();
}

// Public counterpart of touchesCancelled for callers that must end a hold; keyHeldDown_ is cleared
// afterwards either way, so a skipped key-up is not sent later.
void ZVRemoteKeyViewController::cancelHold(bool releaseKey) {
  cancelRepeat();
  if (releaseKey) releaseHeldKey();
  keyHeldDown_ = false;
  setDirectionState(touchDownTag, false);
}

// Each call sends one key-down and schedules the next after kRepeatInterval (0.1 s), so a hold
// gives about ten downs a second until cancelRepeat.
void ZVRemoteKeyViewController::sendActionDownEvent() {
  repeatPending_ = false;
  if (touchDownTag >= 1 && touchDownTag <= 4) keyHeldDown_ = true;
  if (auto d = opeDelegate.lock()) d->onKeyAction(touchDownTag, 0);
  // The listener may have ended the hold meanwhile.
  if (!isViewLoaded()) return;
  std::weak_ptr<ZVRemoteKeyViewController> weak =
      std::static_pointer_cast<ZVRemoteKeyViewController>(shared_from_this());
  repeatPending_ = true;
  platform::RunLoop::main().performAfter(platform::seconds(kRepeatInterval), this, kRemoteKeyRepeatOp, [weak] {
    if (auto s = weak.lock()) s->sendActionDownEvent();
  });
}

void ZVRemoteKeyViewController::handleSwipGesture(SwipeGestureRecognizer& g) {
  cancelRepeat();
  int direction = 0;
  const char* text = "";
  // Swipes map to the same codes as taps: left 2, right 4, up 1, down 3; other directions send
  // nothing.
  switch (g.direction) {
    case SwipeLeft: direction = 2, text = "---------------left "; break;
    case SwipeRight: direction = 4, text = "---------------right "; break;
    case SwipeUp: direction = 1, text = "---------------up "; break;
    case SwipeDown: direction = 3, text = "---------------down "; break;
    default: return;
  }
  remote_ui::log(kRemoteKeyTag, __func__, __LINE__, text);
  showDirectioinAnim(direction, 0, 0);
  if (auto d = opeDelegate.lock()) d->onKeyEvent(direction);
}

void ZVRemoteKeyViewController::showDirectioinAnim(int direction, int, int) {
  const char* name = nullptr;
  switch (direction) {
    case 1: name = "new_remote_arrow_up.png"; break;
    case 2: name = "new_remote_arrow_left.png"; break;
    case 3: name = "new_remote_arrow_down.png"; break;
    case 4: name = "new_remote_arrow_right.png"; break;
    default: return;
  }
  auto panel = keybaordPanel.lock();
  if (!panel || !isViewLoaded()) return;
  // A 150-point arrow starts over the panel's centre and slides until fully outside the view: y
  // -150 for up, the view height for down, x -150 or the view width sideways. It takes 0.7 s
  // vertically and 0.5 s sideways.
  auto arrow = make<ImageView>(Rect{0, 0, 150, 150});
  arrow->setImageNamed(name);
  arrow->setUserInteractionEnabled(false);
  arrow->setAccessibilityIdentifier("flyingArrow");
  arrow->setCenter(Point{panel->frame().midX(), panel->frame().midY()});
  view()->addSubview(arrow);
  Rect f = arrow->frame();
  Size vs = view()->bounds().size;
  double seconds = direction == 1 || direction == 3 ? 0.7 : 0.5;
  std::weak_ptr<ImageView> weakArrow = arrow;
  View::animate(
      seconds,
      [&] {
        Rect to = f;
        if (direction == 1) to.origin.y = -150;
        if (direction == 3) to.origin.y = vs.height;
        if (direction == 2) to.origin.x = -150;
        if (direction == 4) to.origin.x = vs.width;
        arrow->setFrame(to);
      },
      [weakArrow](bool) {
        if (auto a = weakArrow.lock()) a->removeFromSuperview();
      });
}
