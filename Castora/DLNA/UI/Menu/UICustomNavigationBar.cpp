/*
 * Builds the top bar's content in code, then fits the localized cancel title into the right button
 * and, when asked, moves the content 20 points down under a strip of the same colour. Both buttons
 * only forward taps to the weakly held delegate, and fitTextButton sizes text buttons with
 * stretchable backgrounds when their title does not fit.
 */
#include "Castora/DLNA/UI/Menu/UICustomNavigationBar.h"

#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Application.h"

using namespace ui;

void fitTextButton(Button& b, const std::string& normalBg, const std::string& highlightedBg, bool growLeft,
                   double extra) {
  Font f = b.titleLabel()->font();
  // Needed width is the measured title width plus extra; a 40-point title with the default 18
  // needs 58, more than the 53-point cancel button, so the button widens.
  double need = text::measure(b.titleForState(StateNormal), f, 0, 1).width + extra;
  Rect r = b.frame();
  if (need > r.width()) {
    // Growing left keeps the right edge: the cancel button at x 262.5, width 53 (right edge
    // 315.5), needing 58 moves to x 257.5.
    double x = growLeft ? r.maxX() - need : r.x();
    b.setFrame({x, r.y(), need, r.height()});
    // Caps of 13 keep the ends of the image intact when stretched; if the button keeps its size
    // the images are set unstretched.
    b.setBackgroundImage(Image::named(normalBg)->stretchable(13, 0));
    b.setBackgroundImage(Image::named(highlightedBg)->stretchable(13, 0), StateHighlighted);
  } else {
    b.setBackgroundImage(Image::named(normalBg));
    b.setBackgroundImage(Image::named(highlightedBg), StateHighlighted);
  }
}

UICustomNavigationBar::UICustomNavigationBar(Rect frame, bool includeStatusBar) : Control(frame) {
  loadContent();
  rightButton_->setTitle(platform::localized("BUTTON_CANCEL_TITLE"));
  // growLeft is true, so a longer translation widens the cancel button toward the title and keeps
  // its right margin.
  fitTextButton(*rightButton_, "cancel_botton", "cancel_botton_foucs", true);
  if (includeStatusBar) {
    // The content's colour and frame are read here, so loadContent must already have run; the
    // strip spans the screen width and content_ moves from y 0 to y 20.
    auto strip = std::make_shared<View>(Rect{0, 0, Application::shared().screenBounds().width(), 20});
    strip->setBackgroundColor(content_->backgroundColor());
    addSubview(strip);
    Rect c = content_->frame();
    content_->setFrame({c.x(), 20, c.width(), c.height()});
  }
  addSubview(content_);
}

void UICustomNavigationBar::loadContent() {
  // Fixed 320 by 44 layout; FlexibleWidth lets the content and its hairline stretch with the bar.
  content_ = std::make_shared<View>(Rect{0, 0, 320, 44});
  content_->setBackgroundColor(Color::rgb(247, 247, 247));
  content_->setAutoresizingMask(FlexibleWidth);
  auto line = std::make_shared<View>(Rect{0, 43.5, 320, 0.5});
  line->setBackgroundColor(Color::white(0.78));
  line->setAutoresizingMask(FlexibleWidth);
  content_->addSubview(line);
  titleLabel_ = std::make_shared<Label>(Rect{60, 0, 200, 44});
  titleLabel_->setTextAlignment(TextAlignment::Center);
  titleLabel_->setFont(Font::boldSystem(18));
  titleLabel_->setTextColor(Color::rgb(41, 41, 41));
  content_->addSubview(titleLabel_);
  leftButton_ = std::make_shared<Button>(Rect{6, 6, 32, 32});
  leftButton_->setImage(Image::icon("arrow_back", Color::rgb(41, 41, 41), {24, 24}));
  leftButton_->setImage(Image::icon("arrow_back", Color::rgb(255, 140, 0), {24, 24}), StateHighlighted);
  leftButton_->setAccessibilityIdentifier("bar.back");
  leftButton_->addTarget(this, TouchUpInside, [this](Control&) { leftBtnClick(); });
  content_->addSubview(leftButton_);
  rightButton_ = std::make_shared<Button>(Rect{262.5, 7, 53, 30});
  rightButton_->setTag(kRightButtonTag);
  rightButton_->setTitleColor(Color::white(1));
  rightButton_->titleLabel()->setFont(Font::boldSystem(12));
  rightButton_->setHidden(true);  // shown only in edit mode
  rightButton_->addTarget(this, TouchUpInside, [this](Control&) { rightBtnClick(); });
  content_->addSubview(rightButton_);
}

void UICustomNavigationBar::rightBtnClick() {
  // The delegate is weak, so a tap does nothing once it is gone; the delegate's default handlers
  // are empty.
  if (auto d = delegate.lock()) d->rightButtonClick();
}

void UICustomNavigationBar::leftBtnClick() {
  if (auto d = delegate.lock()) d->leftButtonClick();
}
