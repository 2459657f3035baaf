/*
 * Builds a 77 x 28 switch on a paging scroll strip whose content is 126 wide. Offset 0 shows the
 * "on" track and offset 49 shows the "off" track, with the knob between them. A tap toggles the
 * state with animation; a drag ends on one of the two pages and the state is read back from where
 * the strip stopped. Either way ValueChanged is sent.
 */
#include "Castora/DLNA/UI/Controls/UICustomSwitch.h"

#include <cmath>

using namespace ui;

namespace {

// The "SwitchView" layout, 77 x 28: the strip is twice as wide less the
// knob: green "开" track, the knob, grey "关" track.
std::shared_ptr<View> loadSwitchView() {
  // k is the knob's width, equal to the switch's height.
  double w = 77, h = 28, k = UICustomSwitch::kKnob;
  auto root = std::make_shared<View>(Rect{0, 0, w, h});
  auto strip = std::make_shared<ScrollView>(Rect{0, 0, w, h});
  strip->setTag(UICustomSwitch::kScrollTag);
  strip->pagingEnabled = true;
  strip->bounces = false;
  strip->showsHorizontalScrollIndicator = false;
  strip->setBackgroundColor(Color::white(0.85));
  auto on = std::make_shared<Label>(Rect{0, 0, w - k / 2, h});
  on->setBackgroundColor(Color::rgb(0, 170, 45));
  on->setText("开");
  on->setFont(Font::boldSystem(13));
  on->setTextColor(Color::white(1));
  on->setTextAlignment(TextAlignment::Center);
  strip->addSubview(on);
  // Each track is w - k/2 = 63 wide, so the two end at 126, the content width; the knob at 49..77
  // is centred on their seam at 63.
  auto off = std::make_shared<Label>(Rect{w - k / 2, 0, w - k / 2, h});
  off->setBackgroundColor(Color::white(0.85));
  off->setText("关");
  off->setFont(Font::boldSystem(13));
  off->setTextColor(Color::white(0.4));
  off->setTextAlignment(TextAlignment::Center);
  strip->addSubview(off);
  // As tall as the switch, so its rounding meets the switch's own at either end.
  auto knob = std::make_shared<View>(Rect{w - k, 0, k, h});
  knob->setBackgroundColor(Color::white(1));
  knob->setCornerRadius(h / 2);
  knob->setBorder(0.5, Color::white(0.7));
  strip->addSubview(knob);
  root->addSubview(strip);
  return root;
}

}  // namespace

UICustomSwitch::UICustomSwitch() : Switch(Rect{0, 0, 77, 28}) {
  mainView_ = loadSwitchView();
  addSubview(mainView_);
  // A raw pointer; mainView_ owns the strip through the view tree, and the pointer is valid while
  // mainView_ holds it.
  scrollView_ = static_cast<ScrollView*>(mainView_->viewWithTag(kScrollTag));
  Rect f = scrollView_->frame();
  // 2 * 77 - 28 = 126, so the furthest offset is 126 - 77 = 49.
  scrollView_->setContentSize({2 * f.width() - kKnob, f.height()});
  scrollView_->delegate = this;
  tapGestureRecognizer_ = std::make_shared<TapGestureRecognizer>();
  tapGestureRecognizer_->addTarget(this, [this](GestureRecognizer&) { onTapGestureRecognizer(); });
  scrollView_->addGestureRecognizer(tapGestureRecognizer_);
  setClipsToBounds(true);
  // A radius of 14, half the height, rounds both ends of the clipped strip.
  setCornerRadius(14);
  setOn(false);
}

UICustomSwitch::~UICustomSwitch() {
  // Clears the strip's delegate so it no longer points at this switch.
  if (scrollView_) scrollView_->delegate = nullptr;
  mainView_->removeFromSuperview();
}

double UICustomSwitch::offsetFor(bool on) const {
  if (on) return 0;
  // The strip's width would scroll the knob out of sight: stop at its end.
  return std::min(std::trunc(scrollView_->bounds().width()), scrollView_->maxContentOffset().x);
}

void UICustomSwitch::setOn(bool on, bool animated) {
  Switch::setOn(on, animated);
  // The strip is moved only once it exists; the base state is set first either way.
  if (scrollView_) scrollView_->setContentOffset({offsetFor(on), 0}, animated);
}

void UICustomSwitch::onTapGestureRecognizer() {
  setOn(!isOn(), true);
  sendActionsForControlEvents(ValueChanged);
}

void UICustomSwitch::scrollViewDidEndDecelerating(ScrollView& s) {
  // bounds().x() is the strip's offset, which settles on 0 or 49, so below 25 counts as on. Only
  // the base state is set, because the strip is already where the finger left it.
  Switch::setOn(s.bounds().x() < 25);
  // Sent even when the drag ends back on the same state.
  sendActionsForControlEvents(ValueChanged);
}
