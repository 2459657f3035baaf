#pragma once

// A switch drawn from its own "SwitchView" layout: a paging strip (tag 100)
// holding the "on" track, the knob and the "off" track, scrolled by the
// finger or a tap; rounded to a 14-point radius.

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"

class UICustomSwitch : public ui::Switch, public ui::ScrollViewDelegate {
 public:
  static constexpr int kScrollTag = 100;
  static constexpr double kKnob = 28;
  UICustomSwitch();  // init
  ~UICustomSwitch() override;
  const char* className() const override { return "UICustomSwitch"; }

  void setOn(bool on, bool animated = false) override;
  void onTapGestureRecognizer();
  void scrollViewDidEndDecelerating(ui::ScrollView& s) override;

  ui::View* mainView() const { return mainView_.get(); }
  ui::ScrollView* scrollView() const { return scrollView_; }
  void draw(ui::DrawContext&, ui::Rect) override {}  // the layout draws the switch

 protected:
  void endTracking(ui::Point) override {}  // taps arrive through the recogniser

 private:
  // The x offset that shows the state: the strip's start for on, its end for off.
  double offsetFor(bool on) const;
  std::shared_ptr<ui::View> mainView_;
  ui::ScrollView* scrollView_ = nullptr;
  std::shared_ptr<ui::TapGestureRecognizer> tapGestureRecognizer_;
};
