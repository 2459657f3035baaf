#pragma once

// The toast queue behind the screens' showMessageInfo / showFaildMessageInfo:
// one process-wide queue (a lasting object of the application context; a
// test holds a fresh one with AppContext::Hold<ToastQueue>), de-duplicated, each toast sliding in over 0.5 s,
// staying 1.5 s and sliding out over 0.5 s before the next. All queue work
// runs on the main thread; the drawing is left to a ToastPresenter (the UI
// toolkit's, or the recording one below).

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

enum ToastMessageType { ToastMessageTypeInfo = 1, ToastMessageTypeFailed = 2 };

struct ToastMessage {
  int type = ToastMessageTypeInfo;
  std::string message;
};

// The screen that asks for a toast: it lends its orientation (1 portrait,
// 3 landscape left, 4 landscape right) and is the one told when it ends.
class ToastHost {
 public:
  virtual ~ToastHost() = default;
  virtual int interfaceOrientation() const { return 1; }
};

class ToastPresenter {
 public:
  virtual ~ToastPresenter() = default;
  // A new toast window (replacing the previous one) with the toast's band.
  virtual void presentToast(const ToastMessage& toast, int orientation) = 0;
  // The band has slid in / is sliding out.
  virtual void toastShown() {}
  virtual void toastHiding() {}
  // End of the slide-out: the band leaves its window.
  virtual void removeToastView() = 0;
  // The toast window is taken away (tap, or nothing left to show).
  virtual void destroyWindow() = 0;
  virtual int windowCount() const = 0;
};

// Records what would be shown, with the time of each step.
class RecordingToastPresenter : public ToastPresenter {
 public:
  struct Event {
    std::string what;  // "present", "shown", "hiding", "remove", "destroy"
    std::string text;
    int type = 0;
    int orientation = 0;
    platform::TimePoint at;
  };
  void presentToast(const ToastMessage& toast, int orientation) override;
  void toastShown() override;
  void toastHiding() override;
  void removeToastView() override;
  void destroyWindow() override;
  int windowCount() const override { return window_ ? 1 : 0; }

  std::vector<Event> events;
  // The texts presented, in order.
  std::vector<std::string> presented() const;

 private:
  bool window_ = false;
  ToastMessage current_;
};

class ToastQueue : public std::enable_shared_from_this<ToastQueue> {
 public:
  static ToastQueue& shared();
  void setPresenter(std::shared_ptr<ToastPresenter> presenter);

  // From any thread. Off the main thread the call is handed to the main queue
  // and the caller is held for 1 s.
  void showMessageInfo(const std::shared_ptr<ToastHost>& host, const std::string& text);
  void showFaildMessageInfo(const std::shared_ptr<ToastHost>& host, const std::string& text);

  // Main thread.
  void addMessage(const std::string& text, int type);
  void dispatchMessage(const std::shared_ptr<ToastHost>& host);
  void destoryWindow();

  // State, for the UI and tests (main thread).
  const std::vector<std::shared_ptr<ToastMessage>>& messageQueue() const { return queue_; }
  std::shared_ptr<const ToastMessage> currentMessage() const { return current_; }

  static constexpr double kSlideSeconds = 0.5;
  static constexpr double kStaySeconds = 1.5;
  static constexpr double kCallerHoldSeconds = 1.0;

 private:
  void show(const std::shared_ptr<ToastHost>& host, int type, const std::string& text);
  void queueFromAnyThread(const std::shared_ptr<ToastHost>& host, const std::string& text, int type);

  std::shared_ptr<ToastPresenter> presenter_;
  // The toast on screen (first, while it shows) and those waiting behind it.
  std::vector<std::shared_ptr<ToastMessage>> queue_;
  std::shared_ptr<ToastMessage> current_;
  bool window_ = false;
};
