/*
 * Builds the pointer pad's view once through NibRegistry and turns touches on it into pointer
 * reports for the weakly held delegate. viewDidLoad wires the RemoteTouchView's callbacks to the
 * three touch methods. touchesBegan sets both stored points, and each touchesMoved reports the
 * scaled step since the previous point and then advances that point. touchesEnded reports a click
 * only when no move came in between.
 */
#include "Castora/RemoteControl/ViewControllers/ZVRemoteCursorViewController.h"

#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"
#include "Castora/RemoteControl/ViewControllers/RemoteTouchView.h"
#include "platform/foundation/LocalizedStrings.h"

using namespace ui;

namespace {
const char* const kRemoteCursorNib = "ZVRemoteCursorViewController";
}

// The guard means only the first controller registers the factory; later constructions skip
// straight past it.
void ZVRemoteCursorViewController::registerNib() {
  if (NibRegistry::has(kRemoteCursorNib)) return;
  remote_pictures::registerAll();
  NibRegistry::add(kRemoteCursorNib, [](ViewController&) {
    auto view = make<RemoteTouchView>(Rect{0, 0, 320, 400});
    auto pad = make<ImageView>(Rect{18, 60, 284, 329});
    pad->setImageNamed("remote_cursor_bg");
    pad->setUserInteractionEnabled(false);
    pad->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto mouse = make<ImageView>(Rect{118, 160, 48, 48});
    mouse->setImage(Image::icon("mouse", Color::white(0.45), {48, 48}));
    pad->addSubview(mouse);
    auto hint = make<Label>(Rect{0, 220, 284, 24});
    hint->setText(platform::localized("REMOTE_CURSOR_TIPS"));
    hint->setFont(Font::system(13));
    hint->setTextColor(Color::white(0.55));
    hint->setTextAlignment(TextAlignment::Center);
    pad->addSubview(hint);
    view->addSubview(pad);
    return view;
  });
}

ZVRemoteCursorViewController::ZVRemoteCursorViewController() : ViewController(kRemoteCursorNib) { registerNib(); }

void ZVRemoteCursorViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setAccessibilityIdentifier("cursorPad");
  // The callbacks hold the controller weakly so the view they live on doesn't keep it alive;
  // shared_from_this needs the controller to be owned by a shared_ptr.
  std::weak_ptr<ZVRemoteCursorViewController> weak =
      std::static_pointer_cast<ZVRemoteCursorViewController>(shared_from_this());
  if (auto* touch = dynamic_cast<RemoteTouchView*>(view())) {
    touch->began = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesBegan(t); };
    touch->moved = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesMoved(t); };
    touch->ended = [weak](const Touches& t) { if (auto s = weak.lock()) s->touchesEnded(t); };
    // A cancelled touch sends nothing more.
    touch->cancelled = [](const Touches&) {};
  }
}

void ZVRemoteCursorViewController::touchesBegan(const Touches& t) {
  if (t.empty()) return;
  mCurTouchPoint = mOldTouchPoint = t.front()->locationInView(view());
  mIsMove = false;
}

void ZVRemoteCursorViewController::touchesMoved(const Touches& t) {
  if (t.empty()) return;
  mCurTouchPoint = t.front()->locationInView(view());
  if (auto d = delegate.lock()) {
    // Deltas are scaled by kMoveScale and truncated toward zero: a move from (100, 100) to (101.3,
    // 99.5) gives 6.5 and -2.5, sent as 6 and -2.
    float dx = (static_cast<float>(mCurTouchPoint.x) - static_cast<float>(mOldTouchPoint.x)) * kMoveScale;
    float dy = (static_cast<float>(mCurTouchPoint.y) - static_cast<float>(mOldTouchPoint.y)) * kMoveScale;
    d->onMouseMoveEvent(static_cast<int>(dx), static_cast<int>(dy));
  }
  mIsMove = true;
  mOldTouchPoint = mCurTouchPoint;
}

void ZVRemoteCursorViewController::touchesEnded(const Touches& t) {
  if (!t.empty()) mCurTouchPoint = t.front()->locationInView(view());
  // Any moved event, however short, makes the touch a drag, and then no click is sent.
  if (!mIsMove) {
    if (auto d = delegate.lock()) d->onMouseClickEvent();
  }
}
