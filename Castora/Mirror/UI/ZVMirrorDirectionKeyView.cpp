/*
 * Builds a 150-point round pad holding five buttons (four arrows and OK) and routes each press by
 * its tag to the matching handler, which passes it to the delegate. The delegate is held weakly,
 * so presses made after it is gone are dropped. Each button's tag is also set, so `button(tag)`
 * can find it later.
 */
#include "Castora/Mirror/UI/ZVMirrorDirectionKeyView.h"

#include "platform/ui/Graphics.h"

using namespace ui;

// The "nib": a round pad with four arrows and OK in the middle.
ZVMirrorDirectionKeyView::ZVMirrorDirectionKeyView(Point origin) : View(Rect{origin.x, origin.y, kSide, kSide}) {
  auto pad = make<View>(Rect{0, 0, kSide, kSide});
  pad->setBackgroundColor(Color::white(0, 0.45));
  pad->setCornerRadius(kSide / 2);
  pad->setBorder(1.5, Color::white(1, 0.6));
  // Keys are 48 wide and m = (150 - 48) / 2 = 51. Left sits at (2, 51), up at (51, 2), right at
  // (100, 51), down at (51, 100) and OK at the centre (51, 51).
  const double k = 48, m = (kSide - k) / 2;
  struct Key {
    int tag;
    Rect frame;
    const char* icon;
  } keys[] = {
      {kLeftTag, {2, m, k, k}, "keyboard_arrow_left"},
      {kUpTag, {m, 2, k, k}, "keyboard_arrow_up"},
      {kRightTag, {kSide - k - 2, m, k, k}, "keyboard_arrow_right"},
      {kDownTag, {m, kSide - k - 2, k, k}, "keyboard_arrow_down"},
      {kOkTag, {m, m, k, k}, "radio_button_checked"},
  };
  for (auto& key : keys) {
    auto b = make<Button>(key.frame);
    b->setTag(key.tag);
    b->setImage(Image::icon(key.icon, Color::white(1), {34, 34}));
    // The tag is copied out so the lambda does not refer to the loop's array. Any tag not matched
    // by a case goes to OK.
    int tag = key.tag;
    b->addTarget(this, TouchUpInside, [this, tag](Control&) {
      switch (tag) {
        case kLeftTag: onLeftBtnClick(); break;
        case kUpTag: onUpBtnClick(); break;
        case kRightTag: onRightBtnClick(); break;
        case kDownTag: onDownBtnClick(); break;
        default: onOkBtnClick(); break;
      }
    });
    pad->addSubview(b);
  }
  addSubview(pad);
}

// `lock()` returns null once the delegate has been destroyed, and the press is then ignored.
void ZVMirrorDirectionKeyView::onLeftBtnClick() {
  if (auto d = delegate.lock()) d->onLeftBtnClick();
}
void ZVMirrorDirectionKeyView::onUpBtnClick() {
  if (auto d = delegate.lock()) d->onUpBtnClick();
}
void ZVMirrorDirectionKeyView::onRightBtnClick() {
  if (auto d = delegate.lock()) d->onRightBtnClick();
}
void ZVMirrorDirectionKeyView::onDownBtnClick() {
  if (auto d = delegate.lock()) d->onDownBtnClick();
}
void ZVMirrorDirectionKeyView::onOkBtnClick() {
  if (auto d = delegate.lock()) d->onOkBtnClick();
}
