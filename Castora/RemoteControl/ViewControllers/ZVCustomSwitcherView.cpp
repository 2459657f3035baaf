/*
 * Builds a slide switch from a background image, a half-width knob image and two half-width
 * labels, and moves the knob by drag or by tap. The switch's own touch methods follow the drag and
 * report a state change as soon as the knob's centre crosses the middle. On lift they snap the
 * knob to the nearer side. A tap flips the state and slides the knob across. setState recolours
 * the labels every time but tells the delegate only on a real change, and layoutSubviews places
 * the knob from the stored state.
 */
#include "Castora/RemoteControl/ViewControllers/ZVCustomSwitcherView.h"

using namespace ui;

ZVCustomSwitcherView::ZVCustomSwitcherView(Rect frame) : Control(frame) { initView(); }

std::shared_ptr<ZVCustomSwitcherView> ZVCustomSwitcherView::create(Rect frame) {
  auto v = std::make_shared<ZVCustomSwitcherView>(frame);
  // The tap recogniser needs the view's own shared pointer.
  std::weak_ptr<ZVCustomSwitcherView> weak = v;
  auto tap = std::make_shared<TapGestureRecognizer>();
  // The closure holds only a weak reference, so a tap that arrives after the view is gone does
  // nothing.
  tap->addTarget(v.get(), [weak](GestureRecognizer&) {
    if (auto s = weak.lock()) s->onViewClick();
  });
  v->addGestureRecognizer(tap);
  v->tapWired_ = true;
  return v;
}

void ZVCustomSwitcherView::initView() {
  setBackgroundColor(Color::clear());
  setAutoresizesSubviews(true);
  mEnableDrag = true;
  double w = bounds().width(), h = bounds().height();
  halfWidth = w / 2;
  mBackground = make<ImageView>(Rect{0, 0, w, h});
  mBackground->setImageNamed("new_remote_botton_mode_change.png");
  mSwitchImage = make<ImageView>(Rect{0, 0, halfWidth, h});
  mSwitchImage->setImageNamed("new_remote_botton_mode_change_foucs.png");
  auto label = [&](double x) {
    auto l = make<Label>(Rect{x, 0, halfWidth, h});
    l->setTextAlignment(TextAlignment::Center);
    l->setTextColor(Color::gray());
    l->setFont(Font::system(16));
    l->setUserInteractionEnabled(false);
    return l;
  };
  mOffstateText = label(0);
  mOnStateText = label(halfWidth);
  // All parts pass touches through, so drags reach this control's touch methods and taps reach its
  // recogniser.
  for (auto& v : std::initializer_list<std::shared_ptr<View>>{mBackground, mSwitchImage, mOffstateText, mOnStateText}) {
    v->setUserInteractionEnabled(false);
    addSubview(v);
  }
}

void ZVCustomSwitcherView::setStateText(const std::string& onText, const std::string& offText) {
  mOnStateText->setText(onText);
  mOffstateText->setText(offText);
}

void ZVCustomSwitcherView::layoutSubviews() {
  double w = bounds().width(), h = bounds().height();
  halfWidth = w / 2;
  mBackground->setFrame({0, 0, w, h});
  mSwitchImage->setFrame({0, 0, halfWidth, h});
  mOffstateText->setFrame({0, 0, halfWidth, h});
  mOnStateText->setFrame({halfWidth, 0, halfWidth, h});
  // The knob is laid at the left edge; an on switch shows it on the right.
  if (mState) mSwitchImage->setFrame({halfWidth, 0, halfWidth, h});
}

void ZVCustomSwitcherView::setState(bool s) {
  (s ? mOnStateText : mOffstateText)->setTextColor(Color::white(1));
  (s ? mOffstateText : mOnStateText)->setTextColor(Color::gray());
  // The labels were recoloured above, before this check, so calling setState with the current
  // state still repaints them, as happens at start-up.
  if (s == mState) return;
  mState = s;
  if (auto d = delegate.lock()) d->onStateChange(s);
}

void ZVCustomSwitcherView::touchesBegan(const Touches& t) {
  if (!mEnableDrag || t.empty()) return;
  mCurTouchPoint = mOldTouchPoint = t.front()->locationInView(this);
  // Both widths are read again at each touch start, so the drag limits follow any resize since the
  // last layout.
  halfWidth = bounds().width() / 2;
  switchHalfWidth = mSwitchImage->frame().width() / 2;
}

void ZVCustomSwitcherView::touchesMoved(const Touches& t) {
  if (!mEnableDrag || t.empty()) return;
  mCurTouchPoint = t.front()->locationInView(this);
  Rect k = mSwitchImage->frame();
  // Example: a width of 200 gives halfWidth 100 and a 100-wide knob, so switchHalfWidth is 50.
  // Dragging the knob from x 0 to 51 puts its centre at 101, past 100, and the state turns on
  // mid-drag. Any move that would take x below 0 or above 100 is dropped.
  double x = k.x() + (mCurTouchPoint.x - mOldTouchPoint.x);
  if (x >= 0 && x <= halfWidth) {
    k.origin.x = x;
    mSwitchImage->setFrame(k);
    double c = x + switchHalfWidth;
    if (mState && c <= halfWidth) setState(false);
    else if (!mState && c > halfWidth) setState(true);
  }
  mOldTouchPoint = mCurTouchPoint;
}

void ZVCustomSwitcherView::snap() {
  Rect k = mSwitchImage->frame();
  // Only the knob's position changes here, because the state was already set during the drag.
  double target = k.x() + switchHalfWidth > halfWidth ? halfWidth : 0;
  if (k.x() == target) return;
  View::animate(0.1, [&] {
    k.origin.x = target;
    mSwitchImage->setFrame(k);
  });
}

void ZVCustomSwitcherView::touchesEnded(const Touches&) {
  if (mEnableDrag) snap();
}

void ZVCustomSwitcherView::touchesCancelled(const Touches&) {
  if (mEnableDrag) snap();
}

void ZVCustomSwitcherView::onViewClick() {
  Rect k = mSwitchImage->frame();
  bool next = !mState;
  View::animate(0.2, [&] {
    k.origin.x = mState ? 0 : halfWidth;
    mSwitchImage->setFrame(k);
  });
  setState(next);
}
