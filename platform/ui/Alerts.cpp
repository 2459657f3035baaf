/*
 * Makes the modal alert and the action sheet. Each one is recorded with the application, then
 * shown in its own full-screen window at the alert level over a dimmed backdrop. A button tap
 * calls onClick with the button's index and then dismisses, which hides the window and removes it
 * from the application. The alert makes its buttons once, side by side along the bottom. The
 * action sheet stacks its buttons, or uses a table with a cancel button below it when there are
 * more than six, and it rebuilds whenever a button is added.
 */
#include "platform/ui/Alerts.h"

#include "platform/ui/Application.h"
#include "platform/ui/ScrollView.h"

namespace ui {

namespace {
// Held weakly, so the alert is not kept alive by it; current() answers null once the alert is
// gone.
std::weak_ptr<AlertView> gCurrent;

std::shared_ptr<Window> alertWindow() {
  auto w = std::make_shared<Window>(Application::shared().screenBounds());
  w->setWindowLevel(WindowLevelAlert);
  // Black at 40% opacity, which dims what lies behind the alert.
  w->setBackgroundColor(Color::white(0, 0.4));
  return w;
}
}  // namespace

AlertView::AlertView(std::string t, std::string m, std::string cancel, std::vector<std::string> others)
    : title(std::move(t)), message(std::move(m)) {
  if (!cancel.empty()) {
    buttons_.push_back(cancel);
    // The cancel button always takes index 0, and the other buttons follow it in order.
    cancelIndex_ = 0;
  }
  for (auto& o : others) buttons_.push_back(o);
  setBackgroundColor(Color::white(0.97));
  setCornerRadius(10);
}

int AlertView::addButtonWithTitle(const std::string& t) {
  buttons_.push_back(t);
  // The returned index is the one later passed to onClick.
  return static_cast<int>(buttons_.size()) - 1;
}

std::shared_ptr<AlertView> AlertView::current() { return gCurrent.lock(); }

void AlertView::show() {
  Application::shared().recordAlert({"alert", title, message, buttons_});
  window_ = alertWindow();
  Rect s = Application::shared().screenBounds();
  double mh = text::measure(message, Font::system(14), 240, 0).height;
  // Top margin 20, title 22, gap 8, the message, gap 16, then a 44-point button row; a 36-point
  // message gives a height of 146.
  double h = 20 + 22 + 8 + mh + 16 + 44;
  // Centred on the screen with a fixed width of 270.
  setFrame({(s.width() - 270) / 2, (s.height() - h) / 2, 270, h});
  window_->addSubview(shared_from_this());
  window_->makeKeyAndVisible();
  gCurrent = std::static_pointer_cast<AlertView>(shared_from_this());
  setNeedsLayout();
  layoutIfNeeded();
}

void AlertView::layoutSubviews() {
  // The first layout makes the buttons; later layout passes keep them as they are.
  if (!subviews().empty()) return;  // the buttons are made once
  double w = bounds().width(), h = bounds().height();
  int n = static_cast<int>(buttons_.size());
  // Cancel on the left of two, as the platform shows it.
  for (int i = 0; i < n; ++i) {
    // The buttons share the width equally: two buttons in 270 points sit at x 0 and 135, each 135
    // wide.
    auto b = std::make_shared<Button>(Rect{n ? w * i / n : 0, h - 44, n ? w / n : w, 44});
    b->setTitle(buttons_[i]);
    b->setTitleColor(Color::rgb(0, 122, 255));
    b->titleLabel()->setFont(i == cancelIndex_ ? Font::boldSystem(17) : Font::system(17));
    b->setTag(i + 1);
    b->addTarget(this, TouchUpInside, [this, i](Control&) {
      // Keeps the alert alive while dismissing removes it from its superview and drops its window.
      auto keep = shared_from_this();
      if (onClick) onClick(*this, i);
      dismissWithClickedButtonIndex(i, true);
    });
    addSubview(b);
  }
}

void AlertView::draw(DrawContext& ctx, Rect) {
  double w = bounds().width(), h = bounds().height();
  text::draw(ctx.cr, title, Font::boldSystem(17), Color::black(), {15, 20, w - 30, 22}, TextAlignment::Center, 1,
             LineBreak::TruncateTail);
  // The message fills the space from y 50 down to 60 points above the bottom, and its lines wrap.
  text::draw(ctx.cr, message, Font::system(14), Color::black(), {15, 50, w - 30, h - 50 - 60}, TextAlignment::Center, 0,
             LineBreak::WordWrap);
  fillRect(ctx.cr, {0, h - 44.5, w, 0.5}, Color::white(0.75));
  for (std::size_t i = 1; i < buttons_.size(); ++i) {
    // Draws a vertical divider between each pair of neighbouring buttons.
    fillRect(ctx.cr, {w * i / buttons_.size(), h - 44, 0.5, 44}, Color::white(0.75));
  }
}

void AlertView::dismissWithClickedButtonIndex(int, bool) {
  // removeFromSuperview may release the last owner of the view, so this reference holds it until
  // the method returns.
  auto keep = shared_from_this();
  removeFromSuperview();
  if (window_) {
    window_->setHidden(true);
    Application::shared().removeWindow(window_.get());
  }
  window_.reset();
}

ActionSheet::ActionSheet() { setBackgroundColor(Color::white(0.2, 0.9)); }

int ActionSheet::addButtonWithTitle(const std::string& t) {
  buttons_.push_back(t);
  // Makes the next layout pass rebuild the sheet with the new button.
  built_ = false;
  return static_cast<int>(buttons_.size()) - 1;
}

void ActionSheet::buildContent() {
  // Clears the old content so that a rebuild does not add the buttons twice.
  removeAllSubviews();
  built_ = true;
  double w = bounds().width();
  int n = numberOfButtons();
  auto addButton = [&](int i, Rect f) {
    auto b = std::make_shared<Button>(f);
    b->setTitle(buttons_[i]);
    b->setTag(i + 1);
    b->setTitleColor(i == destructiveButtonIndex ? Color::white(1) : Color::black());
    b->setBackgroundColor(i == destructiveButtonIndex ? Color::rgb(220, 60, 50) : Color::white(0.95));
    b->setCornerRadius(6);
    b->addTarget(this, TouchUpInside, [this, i](Control&) {
      auto keep = shared_from_this();
      if (onClick) onClick(*this, i);
      dismissWithClickedButtonIndex(i, true);
    });
    addSubview(b);
  };
  if (n > 6) {
    // Many choices: a scrolling table inside an inset container, the cancel
    // button below it.
    bool cancel = cancelButtonIndex >= 0 && cancelButtonIndex < n;
    // Subtracts 20 for the top and bottom margins and 56 for the cancel row when there is one.
    double tableHeight = bounds().height() - 20 - (cancel ? 56 : 0);
    auto container = std::make_shared<View>(Rect{21, 10, w - 42, tableHeight});
    auto table = std::make_shared<TableView>(Rect{0, 0, w - 42, tableHeight});
    container->addSubview(table);
    addSubview(container);
    if (cancel) addButton(cancelButtonIndex, {10, bounds().height() - 56, w - 20, 46});
    return;
  }
  // Buttons are placed 52 points apart (46-point button, 6-point gap): three buttons sit at y 10,
  // 62 and 114.
  for (int i = 0; i < n; ++i) addButton(i, {10, 10.0 + i * 52, w - 20, 46});
}

void ActionSheet::showInView(View*) {
  Application::shared().recordAlert({"actionSheet", title_, "", buttons_});
  window_ = alertWindow();
  Rect s = Application::shared().screenBounds();
  int n = numberOfButtons();
  // Three buttons give a height of 20 + 3 × 52 = 176; more than six take 60% of the screen height.
  double h = n > 6 ? s.height() * 0.6 : 20 + n * 52;
  setFrame({0, s.height() - h, s.width(), h});
  window_->addSubview(shared_from_this());
  window_->makeKeyAndVisible();
  // Built after the frame is set, so the buttons take their widths from the final bounds.
  buildContent();
  setNeedsLayout();
  layoutIfNeeded();
}

void ActionSheet::layoutSubviews() {
  if (!built_) buildContent();
}

void ActionSheet::draw(DrawContext&, Rect) {}

void ActionSheet::dismissWithClickedButtonIndex(int, bool) {
  auto keep = shared_from_this();
  removeFromSuperview();
  if (window_) {
    window_->setHidden(true);
    Application::shared().removeWindow(window_.get());
  }
  window_.reset();
}

}  // namespace ui
