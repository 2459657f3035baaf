#pragma once

// A multi-line text view that shows a grey placeholder while it is empty,
// keeps the cursor in front of it, and swaps it for the user's text as soon as
// the user types.

#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Controls.h"

class CPTextViewPlaceholder : public ui::TextView {
 public:
  // As the nib makes it: the colours and correction taken from the view, and
  // the view's own text notices observed.
  static std::shared_ptr<CPTextViewPlaceholder> initWithCoder(ui::Rect frame);
  ~CPTextViewPlaceholder() override;
  const char* className() const override { return "CPTextViewPlaceholder"; }

  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(const std::string& p);
  ui::Color placeholderColor = ui::Color::lightGray();
  ui::Color originalTextColor;
  int originalCorrection = 0;
  const std::string& lastText() const { return lastText_; }
  bool isUsingPlaceholder() const { return usingPlaceholder_; }
  bool isSettingPlaceholder() const { return settingPlaceholder_; }

  void setTextColor(ui::Color c) override;
  void setAutocorrectionType(int t) override;
  void setSelectedRange(ui::TextRange r) override;
  bool canPerformAction(const std::string& action) const override;

  void setupPlaceholder();
  void sendCursorToBeginning();
  void cursorToBeginning();
  void sendCursorToEnd();
  void cursorToEnd();

  void textDidChange(const platform::Notification&);
  void didBeginEditing(const platform::Notification&);
  void didEndEditing(const platform::Notification&);

 private:
  explicit CPTextViewPlaceholder(ui::Rect frame) : TextView(frame) {}
  std::string placeholder_;
  std::string lastText_;
  bool usingPlaceholder_ = false;
  bool settingPlaceholder_ = false;
};
