/*
 * Declares the slide switch control and the one-method listener it reports to. The control owns
 * its knob, labels and background through shared pointers and keeps the drag in plain fields.
 */
#pragma once

// A two-position slide switch: drag the knob or tap to flip; the delegate
// hears each real change of state.

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"

class ZVCustomeSwitcherDeleagte {
 public:
  virtual ~ZVCustomeSwitcherDeleagte() = default;
  virtual void onStateChange(bool state) = 0;
};

class ZVCustomSwitcherView : public ui::Control {
 public:
  explicit ZVCustomSwitcherView(ui::Rect frame = {});
  static std::shared_ptr<ZVCustomSwitcherView> create(ui::Rect frame);
  const char* className() const override { return "ZVCustomSwitcherView"; }

  void setStateText(const std::string& onText, const std::string& offText);
  void setState(bool state);
  bool state() const { return mState; }
  void layoutSubviews() override;
  void touchesBegan(const ui::Touches& t) override;
  void touchesMoved(const ui::Touches& t) override;
  void touchesEnded(const ui::Touches& t) override;
  void touchesCancelled(const ui::Touches& t) override;
  void onViewClick();

  // Held weakly, so the switch never keeps its listener alive, and a listener that is gone simply
  // misses changes.
  std::weak_ptr<ZVCustomeSwitcherDeleagte> delegate;
  // These raw pointers stay valid only while the switch, which owns these views, is alive.
  ui::ImageView* knob() const { return mSwitchImage.get(); }
  ui::Label* onLabel() const { return mOnStateText.get(); }
  ui::Label* offLabel() const { return mOffstateText.get(); }

 private:
  void initView();
  void snap();
  bool mState = false;
  std::shared_ptr<ui::Label> mOffstateText, mOnStateText;
  std::shared_ptr<ui::ImageView> mBackground, mSwitchImage;
  ui::Point mCurTouchPoint, mOldTouchPoint;
  double halfWidth = 0, switchHalfWidth = 0;
  bool mEnableDrag = true;
  bool tapWired_ = false;
};
