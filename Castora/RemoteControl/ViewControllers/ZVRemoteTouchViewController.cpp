/*
 * Turns finger travel on a plain pad into direction clicks, and taps into OK, for the weakly held
 * opeDelegate. touchesBegan anchors the finger. Each touchesMoved that has travelled far enough
 * from the anchor sends one direction key and re-anchors; it also starts a flying arrow unless
 * that direction's flag says one is already flying. touchesEnded sends OK (5) for a tap and
 * otherwise clears the flags. The help hint hides on a touch once the remote client is connected.
 */
#include "Castora/RemoteControl/ViewControllers/ZVRemoteTouchViewController.h"

#include <cmath>

#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"
#include "Castora/RemoteControl/ViewControllers/RemoteTouchView.h"
#include "Castora/RemoteControl/ViewControllers/RemoteUtil.h"
#include "RemoteClient/Client/ZVRemoteClient.h"
#include "platform/foundation/LocalizedStrings.h"

using namespace ui;

namespace {
const char* const kRemoteTouchNib = "ZVRemoteTouchViewController";
}

void ZVRemoteTouchViewController::registerNib() {
  if (NibRegistry::has(kRemoteTouchNib)) return;
  remote_pictures::registerAll();
  NibRegistry::add(kRemoteTouchNib, [](ViewController& owner) {
    auto view = make<RemoteTouchView>(Rect{0, 0, 320, 400});
    auto hint = make<Label>(Rect{20, 180, 280, 40});
    hint->setFont(Font::system(14));
    hint->setTextColor(Color::white(0.6));
    hint->setTextAlignment(TextAlignment::Center);
    hint->setNumberOfLines(2);
    view->addSubview(hint);
    if (auto* pad = dynamic_cast<ZVRemoteTouchViewController*>(&owner)) pad->touchHelpInfo = hint;
    return view;
  });
}

ZVRemoteTouchViewController::ZVRemoteTouchViewController() : ViewController(kRemoteTouchNib) { registerNib(); }

ZVRemoteTouchViewController::~ZVRemoteTouchViewController() {
  remote_ui::log("ZVRemoteTouchViewController", __func__, __LINE__, "摇控器－－－－－delloc!");
}

void ZVRemoteTouchViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (auto hint = touchHelpInfo.lock()) hint->setText(platform::localized("remote_operating_tips"));
  std::weak_ptr<ZVRemoteTouchViewController> weak =
      std::static_pointer_cast<ZVRemoteTouchViewController>(shared_from_this());
  if (auto* touch = dynamic_cast<RemoteTouchView*>(view())) {
    touch->began = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesBegan(t); };
    touch->moved = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesMoved(t); };
    touch->ended = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesEnded(t); };
    touch->cancelled = [](const Touches&) {};
  }
}

void ZVRemoteTouchViewController::hideHelpInfo() {
  if (auto hint = touchHelpInfo.lock(); hint && !hint->isHidden()) hint->setHidden(true);
}

// Gives the animation flag for a direction by reference; any code other than 1, 2 or 3 gets the
// right-arrow flag.
bool& ZVRemoteTouchViewController::flagOf(int direction) {
  switch (direction) {
    case 1: return mUpAnim;
    case 2: return mLeftAnim;
    case 3: return mDownAnim;
    default: return mRightAnim;
  }
}

void ZVRemoteTouchViewController::touchesBegan(const Touches& t) {
  if (t.empty()) return;
  mTouchDownPoint = t.front()->locationInView(view());
  mIsMove = false;
  if (ZVRemoteClient::getInstance()->isConnected()) hideHelpInfo();
}

void ZVRemoteTouchViewController::touchesMoved(const Touches& t) {
  if (t.empty()) return;
  mCurTouchPoint = t.front()->locationInView(view());
  mIsMove = true;
  double dx = mCurTouchPoint.x - mTouchDownPoint.x, dy = mCurTouchPoint.y - mTouchDownPoint.y;
  // A step is at least kStep (60) points across, or more than 60 up or down; the anchor then moves
  // to the finger, so a steady 200-point drag yields three keys.
  if (!(std::fabs(dx) >= kStep || std::fabs(dy) > kStep)) return;
  mTouchDownPoint = mCurTouchPoint;
  int direction;
  // The larger axis wins and ties go sideways: (-70, 30) is left (2), (40, 90) is down (3), and
  // (60, 60) is right (4).
  if (dy >= 0 && dy > std::fabs(dx)) direction = 3;
  else if (dy < 0 && std::fabs(dy) > std::fabs(dx)) direction = 1;
  else if (dx >= 0) direction = 4;
  else direction = 2;
  // The key is sent even while that direction's arrow is still flying; only the animation is
  // skipped.
  if (!flagOf(direction)) showDirectioinAnim(direction, static_cast<int>(mCurTouchPoint.x), static_cast<int>(mCurTouchPoint.y));
  if (auto d = opeDelegate.lock()) d->onKeyEvent(direction);
}

void ZVRemoteTouchViewController::touchesEnded(const Touches&) {
  if (!mIsMove) {
    if (auto d = opeDelegate.lock()) d->onKeyEvent(5);
  } else {
    // Clearing the flags at the end of a drag lets the next drag animate even if arrows are still
    // flying; their completions clear the same flags.
    mLeftAnim = mRightAnim = mUpAnim = mDownAnim = false;
  }
}

void ZVRemoteTouchViewController::showDirectioinAnim(int direction, int x, int y) {
  const char* names[] = {"", "new_remote_arrow_up.png", "new_remote_arrow_left.png", "new_remote_arrow_down.png",
                         "new_remote_arrow_right.png"};
  if (direction < 1 || direction > 4) return;
  mIsAnim = true;
  flagOf(direction) = true;
  // The 100-point arrow's origin sits 40 points up and left of the finger, and it slides until
  // outside the view: y -100 for up, the view height for down, x -100 or the view width sideways.
  auto arrow = make<ImageView>(Rect{x - 40.0, y - 40.0, 100, 100});
  arrow->setImageNamed(names[direction]);
  arrow->setUserInteractionEnabled(false);
  view()->addSubview(arrow);
  Size vs = view()->bounds().size;
  Rect to = arrow->frame();
  if (direction == 1) to.origin.y = -100;
  if (direction == 3) to.origin.y = vs.height;
  if (direction == 2) to.origin.x = -100;
  if (direction == 4) to.origin.x = vs.width;
  std::weak_ptr<ZVRemoteTouchViewController> weak =
      std::static_pointer_cast<ZVRemoteTouchViewController>(shared_from_this());
  std::weak_ptr<ImageView> weakArrow = arrow;
  View::animate(direction == 1 || direction == 3 ? 0.7 : 0.5, [&] { arrow->setFrame(to); },
                [weak, weakArrow, direction](bool) {
                  if (auto a = weakArrow.lock()) a->removeFromSuperview();
                  if (auto s = weak.lock()) {
                    s->mIsAnim = false;
                    s->flagOf(direction) = false;
                  }
                });
}
