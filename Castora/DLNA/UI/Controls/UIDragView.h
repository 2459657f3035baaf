#pragma once

// A handle dragged with one finger that snaps to the nearest edge of its
// container when released (ties: right before left before bottom before top).

#include <memory>

#include "platform/ui/Gestures.h"

class UIDragView : public ui::View {
 public:
  explicit UIDragView(ui::Rect frame = {});
  ~UIDragView() override;
  const char* className() const override { return "UIDragView"; }

  void setAdjustHorizontal(bool a) { adjustHorizontal_ = a; }
  bool adjustHorizontal() const { return adjustHorizontal_; }
  void setPading(double p) { pading_ = p; }
  double pading() const { return pading_; }
  ui::PanGestureRecognizer* panGesture() const { return panGesture_.get(); }

  void onViewDrag(ui::PanGestureRecognizer& g);
  void moveToEdge();

 private:
  std::shared_ptr<ui::PanGestureRecognizer> panGesture_;
  bool adjustHorizontal_ = false;
  double pading_ = 10;
  ui::Point offset_;
};
