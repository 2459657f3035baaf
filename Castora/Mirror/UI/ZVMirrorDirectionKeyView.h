#pragma once

// The direction keys laid over the box's picture: up, down, left, right and
// OK (buttons tagged 101 to 105), each press passed on to the listener.

#include <memory>

#include "platform/ui/Controls.h"

class ZVMirrorDirectionKeyViewDelegate {
 public:
  virtual ~ZVMirrorDirectionKeyViewDelegate() = default;
  virtual void onLeftBtnClick() {}
  virtual void onUpBtnClick() {}
  virtual void onRightBtnClick() {}
  virtual void onDownBtnClick() {}
  virtual void onOkBtnClick() {}
};

class ZVMirrorDirectionKeyView : public ui::View {
 public:
  enum { kLeftTag = 101, kUpTag = 102, kRightTag = 103, kDownTag = 104, kOkTag = 105 };
  static constexpr double kSide = 150;

  explicit ZVMirrorDirectionKeyView(ui::Point origin);
  const char* className() const override { return "ZVMirrorDirectionKeyView"; }

  std::weak_ptr<ZVMirrorDirectionKeyViewDelegate> delegate;
  ui::Button* button(int tag) { return dynamic_cast<ui::Button*>(viewWithTag(tag)); }

  void onLeftBtnClick();
  void onUpBtnClick();
  void onRightBtnClick();
  void onDownBtnClick();
  void onOkBtnClick();
};
