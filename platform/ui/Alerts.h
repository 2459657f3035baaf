#pragma once

// Alerts and action sheets, shown in a window at the alert level. Each one
// shown is recorded in the application's alert history.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

namespace ui {

class AlertView : public View {
 public:
  AlertView(std::string title, std::string message, std::string cancelButtonTitle,
            std::vector<std::string> otherButtonTitles = {});
  const char* className() const override { return "AlertView"; }
  // Listener: the button index (cancel 0 when there is one).
  std::function<void(AlertView&, int)> onClick;
  int addButtonWithTitle(const std::string& t);
  int cancelButtonIndex() const { return cancelIndex_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  std::string title, message;
  void show();
  void dismissWithClickedButtonIndex(int index, bool animated);
  bool isVisible() const { return window_ != nullptr; }
  void layoutSubviews() override;
  void draw(DrawContext& ctx, Rect rect) override;
  // The window of the alert currently shown (tests).
  static std::shared_ptr<AlertView> current();

 private:
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  std::shared_ptr<Window> window_;
};

class ActionSheet : public View {
 public:
  ActionSheet();
  const char* className() const override { return "ActionSheet"; }
  std::function<void(ActionSheet&, int)> onClick;
  virtual void setTitle(const std::string& t) { title_ = t; }
  const std::string& title() const { return title_; }
  virtual int addButtonWithTitle(const std::string& t);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int cancelButtonIndex = -1;
  int destructiveButtonIndex = -1;
  void showInView(View* v);
  void dismissWithClickedButtonIndex(int index, bool animated);
  bool isVisible() const { return window_ != nullptr; }
  // The platform's layout: a button per title (tag index + 1) as direct
  // subviews, or, above six titles, a container holding a table of them.
  void layoutSubviews() override;
  void draw(DrawContext& ctx, Rect rect) override;

 protected:
  void buildContent();

 private:
  std::string title_;
  std::vector<std::string> buttons_;
  std::shared_ptr<Window> window_;
  bool built_ = false;
};

}  // namespace ui
