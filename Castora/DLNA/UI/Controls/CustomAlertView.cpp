/*
 * Builds an alert whose visible content is a CustomAlertDialog sheet laid over a platform
 * AlertView. The constructor gives the platform alert blank button titles, builds the sheet, finds
 * its labels and buttons by tag, and shows either the single button or the cancel/other pair.
 * layoutSubviews runs the platform layout, hides the platform alert's buttons and image views, and
 * stretches the sheet over the whole alert. A tap on a sheet button reports its tag to the weak
 * delegate and then dismisses the alert.
 */
#include "Castora/DLNA/UI/Controls/CustomAlertView.h"

#include "platform/ui/Graphics.h"

using namespace ui;

namespace {

// The "CustomAlertDialog" layout: places its parts by tag at every resize.
class CustomAlertDialog : public View {
 public:
  CustomAlertDialog() {
    setBackgroundColor(Color::white(1));
    setCornerRadius(8);
    setClipsToBounds(true);
    auto title = std::make_shared<Label>();
    title->setTag(CustomAlertView::kTitleTag);
    title->setFont(Font::boldSystem(17));
    title->setTextColor(Color::rgb(41, 41, 41));
    title->setTextAlignment(TextAlignment::Center);
    addSubview(title);
    auto message = std::make_shared<Label>();
    message->setTag(CustomAlertView::kMessageTag);
    message->setFont(Font::system(14));
    message->setTextColor(Color::white(0.35));
    message->setTextAlignment(TextAlignment::Center);
    message->setNumberOfLines(0);
    message->setLineBreakMode(LineBreak::WordWrap);
    addSubview(message);
    auto rule = std::make_shared<View>();
    // Tag 500 marks the divider line above the buttons; layoutSubviews finds it by that tag.
    rule->setTag(500);
    rule->setBackgroundColor(Color::white(0.85));
    addSubview(rule);
    // All three buttons are always built; the alert hides those its titles do not use.
    for (int tag : {CustomAlertView::kSingleButtonTag, CustomAlertView::kCancelButtonTag,
                    CustomAlertView::kOtherButtonTag}) {
      auto b = std::make_shared<Button>();
      b->setTag(tag);
      b->titleLabel()->setFont(tag == CustomAlertView::kOtherButtonTag ? Font::boldSystem(16) : Font::system(16));
      b->setTitleColor(tag == CustomAlertView::kOtherButtonTag ? Color::white(1) : Color::rgb(41, 41, 41));
      b->setBackgroundImage(Image::solid(tag == CustomAlertView::kOtherButtonTag ? Color::rgb(255, 140, 0)
                                                                                 : Color::white(0.95),
                                         {10, 10}));
      // Every button shares the same highlighted background, whatever its normal color.
      b->setBackgroundImage(Image::solid(Color::rgb(255, 214, 160), {10, 10}), StateHighlighted);
      b->setCornerRadius(5);
      b->setClipsToBounds(true);
      addSubview(b);
    }
  }
  void layoutSubviews() override {
    double w = bounds().width(), h = bounds().height();
    // Parts are placed from the top and bottom edges: title at 14, message from 42 down to 58
    // above the bottom, divider 56 above the bottom, buttons 36 high and 46 above the bottom.
    viewWithTag(CustomAlertView::kTitleTag)->setFrame({15, 14, w - 30, 24});
    viewWithTag(CustomAlertView::kMessageTag)->setFrame({15, 42, w - 30, h - 42 - 58});
    viewWithTag(500)->setFrame({0, h - 56, w, 0.5});
    // Two buttons share the width minus 12-point margins and a 12-point gap. Example: w 280 gives
    // bw 122, cancel at x 12 and other at x 146.
    double bw = (w - 36) / 2;
    viewWithTag(CustomAlertView::kSingleButtonTag)->setFrame({12, h - 46, w - 24, 36});
    viewWithTag(CustomAlertView::kCancelButtonTag)->setFrame({12, h - 46, bw, 36});
    viewWithTag(CustomAlertView::kOtherButtonTag)->setFrame({24 + bw, h - 46, bw, 36});
  }
};

}  // namespace

CustomAlertView::CustomAlertView(const std::string& title, const std::string& message,
                                 std::weak_ptr<CustomAlertViewDelegate> d, const std::string& cancelButtonTitle,
                                 const std::optional<std::string>& otherButtonTitle)
    // The platform alert is sized for the message and two buttons but draws
    // nothing of its own; its buttons are blanks that stay hidden.
    : AlertView(title, message, " ", {" "}), delegate(std::move(d)) {
  sheetView_ = std::make_shared<CustomAlertDialog>();
  // These lookups rely on the dialog having added these tags. The raw pointers stay valid while
  // sheetView_ owns the dialog.
  titleLabel_ = static_cast<Label*>(sheetView_->viewWithTag(kTitleTag));
  msgLabel_ = static_cast<Label*>(sheetView_->viewWithTag(kMessageTag));
  titleLabel_->setText(title);
  msgLabel_->setText(message);
  auto* single = static_cast<Button*>(sheetView_->viewWithTag(kSingleButtonTag));
  auto* cancel = static_cast<Button*>(sheetView_->viewWithTag(kCancelButtonTag));
  auto* other = static_cast<Button*>(sheetView_->viewWithTag(kOtherButtonTag));
  // With an other title the pair is shown; otherwise the single button carries the cancel title.
  if (otherButtonTitle) {
    single->setHidden(true);
    other->setTitle(*otherButtonTitle);
    cancel->setTitle(cancelButtonTitle);
  } else {
    cancel->setHidden(true);
    other->setHidden(true);
    single->setTitle(cancelButtonTitle);
  }
  // Only visible buttons get the tap target, each reporting its own tag through buttonClicked.
  for (Button* b : {single, cancel, other}) {
    if (!b->isHidden()) b->addTarget(this, TouchUpInside, [this](Control& c) { buttonClicked(c); });
  }
}

void CustomAlertView::setTitle(const std::string& t) {
  // Keeps the platform alert's title in step with the sheet's label.
  title = t;
  titleLabel_->setText(t);
}

void CustomAlertView::setMessage(const std::string& m) {
  message = m;
  msgLabel_->setText(m);
}

void CustomAlertView::layoutSubviews() {
  AlertView::layoutSubviews();
  // Every layout pass hides the platform alert's own buttons and image views, so only the sheet's
  // parts show.
  for (auto& sub : subviews()) {
    if (sub == sheetView_) continue;
    if (dynamic_cast<Button*>(sub.get()) || dynamic_cast<ImageView*>(sub.get())) sub->setHidden(true);
  }
  // Added on the first layout pass; later passes only resize it.
  if (sheetView_->superview() != this) addSubview(sheetView_);
  sheetView_->setFrame(bounds());
}

void CustomAlertView::buttonClicked(Control& b) {
  // Holds a reference across the delegate call and the dismissal.
  auto keep = shared_from_this();
  // The delegate gets the sheet button's tag, not a platform index: 1 for single, 3 for cancel, 4
  // for other.
  if (auto d = delegate.lock()) d->alertViewClickedButtonAtIndex(*this, b.tag());
  // Dismissal always passes index 0, whatever was pressed.
  dismissWithClickedButtonIndex(0, true);
}
