#pragma once

// An alert with the application's own look: the platform's alert keeps its
// place and size, and a sheet built from the "CustomAlertDialog" layout lies
// over it with the title (tag 300), the message (tag 400) and one button
// (tag 1) or two (cancel tag 3, other tag 4).

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Alerts.h"

class CustomAlertView;

class CustomAlertViewDelegate {
 public:
  virtual ~CustomAlertViewDelegate() = default;
  // The index is the pressed sheet button's tag.
  virtual void alertViewClickedButtonAtIndex(CustomAlertView& alert, int index) = 0;
};

class CustomAlertView : public ui::AlertView {
 public:
  static constexpr int kTitleTag = 300, kMessageTag = 400;
  static constexpr int kSingleButtonTag = 1, kCancelButtonTag = 3, kOtherButtonTag = 4;

  CustomAlertView(const std::string& title, const std::string& message,
                  std::weak_ptr<CustomAlertViewDelegate> delegate, const std::string& cancelButtonTitle,
                  const std::optional<std::string>& otherButtonTitle = std::nullopt);
  const char* className() const override { return "CustomAlertView"; }

  void setTitle(const std::string& t);
  void setMessage(const std::string& m);
  void buttonClicked(ui::Control& b);

  ui::View* sheetView() const { return sheetView_.get(); }
  ui::Label* titleLabel() const { return titleLabel_; }
  ui::Label* msgLabel() const { return msgLabel_; }
  std::weak_ptr<CustomAlertViewDelegate> delegate;

  void layoutSubviews() override;
  void draw(ui::DrawContext&, ui::Rect) override {}  // the sheet draws everything

 private:
  std::shared_ptr<ui::View> sheetView_;
  ui::Label* titleLabel_ = nullptr;
  ui::Label* msgLabel_ = nullptr;
};
