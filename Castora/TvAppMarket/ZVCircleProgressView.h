#pragma once

// The ring drawn over an app's icon while the box downloads it: a dimmed disc
// between the inner and outer radius ratios with the done part cut clear.

#include "platform/ui/View.h"

class ZVCircleProgressView : public ui::View {
 public:
  ZVCircleProgressView(ui::Rect frame, double innerRatio, double outerRatio, double animationSeconds);
  const char* className() const override { return "ZVCircleProgressView"; }

  double progress() const { return progress_; }
  void setProgress(double p);
  double animationSeconds() const { return seconds_; }
  void playOpenAnimation();
  void playCloseAnimation();
  void draw(ui::DrawContext& ctx, ui::Rect rect) override;

 private:
  double inner_, outer_, seconds_;
  double progress_ = 0;
};
