#pragma once

// The media menu's top bar: a back button on the left, a title, and a cancel
// button (tag 111) on the right; optionally with a 20-point strip for the
// status bar above it.

#include <memory>

#include "platform/ui/Controls.h"

class UICustomNavigationBarDelegate {
 public:
  virtual ~UICustomNavigationBarDelegate() = default;
  virtual void rightButtonClick() {}
  virtual void leftButtonClick() {}
};

class UICustomNavigationBar : public ui::Control {
 public:
  static constexpr int kRightButtonTag = 111;
  UICustomNavigationBar(ui::Rect frame, bool includeStatusBar);  // initWithFrame:includeStatusBar:
  const char* className() const override { return "UICustomNavigationBar"; }

  ui::Label* titleLabel() const { return titleLabel_.get(); }
  ui::Button* leftButton() const { return leftButton_.get(); }
  ui::Button* rightButton() const { return rightButton_.get(); }
  ui::View* contentView() const { return content_.get(); }
  std::weak_ptr<UICustomNavigationBarDelegate> delegate;

  void rightBtnClick();
  void leftBtnClick();

 private:
  // The bar's "nib": the content view with its title and two buttons.
  void loadContent();
  std::shared_ptr<ui::View> content_;
  std::shared_ptr<ui::Label> titleLabel_;
  std::shared_ptr<ui::Button> leftButton_, rightButton_;
};

// A text button that widens to its title's width plus 18 points when the
// title does not fit, with stretchable backgrounds of left cap 13; it grows
// to the right, or to the left (right edge kept) when `growLeft` is set.
void fitTextButton(ui::Button& b, const std::string& normalBg, const std::string& highlightedBg, bool growLeft,
                   double extra = 18);
