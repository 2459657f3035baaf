#pragma once

// The strip at the bottom of the phone's photo and music lists: a tap on its
// part tagged 101 opens the other albums or the play history.

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"

class MediaBottomViewDelegate {
 public:
  virtual ~MediaBottomViewDelegate() = default;
  virtual void bottomViewClick() = 0;
};

class MediaBottomView : public ui::View {
 public:
  static constexpr int kTapAreaTag = 101;
  static std::shared_ptr<MediaBottomView> initWithFrame(ui::Rect frame);
  explicit MediaBottomView(ui::Rect frame);
  const char* className() const override { return "MediaBottomView"; }
  ui::Label* label() const { return label_.get(); }
  ui::ImageView* icon() const { return icon_.get(); }
  void tapGesture();
  std::weak_ptr<MediaBottomViewDelegate> delegate;

 private:
  std::shared_ptr<ui::Label> label_;
  std::shared_ptr<ui::ImageView> icon_;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
};
