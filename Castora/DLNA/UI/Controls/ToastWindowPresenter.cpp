/*
 * Draws toasts for the toast queue in a window of its own. presentToast tears down any earlier
 * window, tells the present listener, then builds a full-width dismiss button with the toast band
 * above it, starting out of sight, and slides the band down. toastHiding slides the band back up,
 * removeToastView detaches it, and destroyWindow drops the window and the band. Both the window
 * and the band live in window_ and toast_, so the other calls act on whatever the last
 * presentToast built.
 */
#include "Castora/DLNA/UI/Controls/ToastWindowPresenter.h"

#include "platform/ui/Application.h"

using namespace ui;

namespace {
// A function-local static, so one listener is shared by every presenter and exists on first use;
// each set replaces the one before.
std::function<void(const ToastMessage&)>& presentListener() {
  static std::function<void(const ToastMessage&)> listener;
  return listener;
}
}  // namespace

void ToastWindowPresenter::setPresentListener(std::function<void(const ToastMessage&)> listener) {
  presentListener() = std::move(listener);
}

void ToastWindowPresenter::presentToast(const ToastMessage& toast, int orientation) {
  // At most one window per presenter, so windowCount only ever reports 0 or 1.
  destroyWindow();
  if (auto& listener = presentListener()) listener(toast);
  Rect screen = Application::shared().screenBounds();
  // Orientation 1 gives a 50-point band; any other value gives 40.
  double h = orientation == 1 ? 50 : 40;
  window_ = std::make_shared<Window>(Rect{0, 0, screen.width(), h});
  window_->setWindowLevel(WindowLevelStatusBar + 1);
  window_->setBackgroundColor(Color::clear());
  auto dismiss = std::make_shared<Button>(Rect{0, 0, screen.width(), h});
  dismiss->addTarget(this, TouchDown, [](Control&) { ToastQueue::shared().destoryWindow(); });
  window_->addSubview(dismiss);
  // Starts at y = -h, wholly above the window, so the closing animation brings it down to y 0.
  toast_ = std::make_shared<View>(Rect{0, -h, screen.width(), h});
  // With interaction off, touches on the band fall through to the dismiss button beneath it.
  toast_->setUserInteractionEnabled(false);
  auto band = std::make_shared<View>(Rect{0, 0, screen.width(), h});
  band->setBackgroundColor(Color::black());
  band->setAlpha(0.8);
  toast_->addSubview(band);
  double x = 0;
  if (toast.type == ToastMessageTypeFailed) {
    auto icon = std::make_shared<ImageView>(Image::icon("error_outline", Color::rgb(255, 120, 90), {26, 26}));
    // The 26-point icon sits 12 in from the left, centred vertically: for h 50 its y is 12.
    icon->setFrame({12, (h - 26) / 2, 26, 26});
    icon->setTag(101);
    toast_->addSubview(icon);
    x = 44;
  }
  // With the icon, the label starts at 44 and keeps a 12-point right margin; on a 320-wide screen
  // that is 264 wide. Without it, the label spans the full width, centred.
  auto label = std::make_shared<Label>(Rect{x, 0, screen.width() - x - (x ? 12 : 0), h});
  label->setTag(100);
  label->setFont(Font::system(15));
  label->setTextColor(Color::white(1));
  label->setTextAlignment(x ? TextAlignment::Left : TextAlignment::Center);
  label->setNumberOfLines(2);
  label->setText(toast.message);
  toast_->addSubview(label);
  window_->addSubview(toast_);
  window_->makeKeyAndVisible();
  // The lambda holds its own reference, so the view lasts through the slide even if toast_ is
  // reset meanwhile.
  auto v = toast_;
  View::animate(ToastQueue::kSlideSeconds, [v, h, screen] { v->setFrame({0, 0, screen.width(), h}); });
}

void ToastWindowPresenter::toastShown() {}

void ToastWindowPresenter::toastHiding() {
  if (!toast_) return;
  auto v = toast_;
  Rect f = v->frame();
  // Moves the band up by its own height to sit above the window; it stays attached until
  // removeToastView.
  View::animate(ToastQueue::kSlideSeconds, [v, f] { v->setFrame({0, -f.height(), f.width(), f.height()}); });
}

void ToastWindowPresenter::removeToastView() {
  if (toast_) toast_->removeFromSuperview();
  toast_.reset();
}

void ToastWindowPresenter::destroyWindow() {
  if (!window_) return;
  window_->removeAllSubviews();
  window_->setHidden(true);
  Application::shared().removeWindow(window_.get());
  window_.reset();
  // Dropping toast_ as well makes a later toastHiding or removeToastView do nothing.
  toast_.reset();
}
