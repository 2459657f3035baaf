#pragma once

// Draws the toast queue's toasts: a band 50 points high (40 in landscape)
// that slides down from the top edge in its own window above the status bar;
// information toasts are white text on black at alpha 0.8, failure toasts
// carry a warning icon. A touch on the band empties the queue.

#include <functional>
#include <memory>

#include "Castora/DLNA/Util/ToastQueue.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

class ToastWindowPresenter : public ToastPresenter {
 public:
  void presentToast(const ToastMessage& toast, int orientation) override;
  void toastShown() override;
  void toastHiding() override;
  void removeToastView() override;
  void destroyWindow() override;
  int windowCount() const override { return window_ ? 1 : 0; }

  // Told of every toast as it is put on screen (the event lines print it).
  static void setPresentListener(std::function<void(const ToastMessage&)> listener);

  ui::Window* window() const { return window_.get(); }
  ui::View* toastView() const { return toast_.get(); }

 private:
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::View> toast_;
};
