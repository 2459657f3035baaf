/*
 * Implements the toast queue and a presenter that only records calls. Requests are moved to the
 * main thread, de-duplicated by addMessage, and started by dispatchMessage when nothing is
 * showing. show then chains three delayed main-loop steps; the last one calls dispatchMessage
 * again, which drops the finished toast and shows the next, or tears the window down when the
 * queue is empty. current_ stays inside queue_ while it shows, so every queue method must run on
 * the main thread. The recording presenter logs each step with its time for tests.
 */
#include "Castora/DLNA/Util/ToastQueue.h"

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"

using platform::RunLoop;

void RecordingToastPresenter::presentToast(const ToastMessage& toast, int orientation) {
  window_ = true;
  current_ = toast;
  events.push_back({"present", toast.message, toast.type, orientation, platform::now()});
}
void RecordingToastPresenter::toastShown() {
  // The later steps carry the text and type of the last presented toast.
  events.push_back({"shown", current_.message, current_.type, 0, platform::now()});
}
void RecordingToastPresenter::toastHiding() {
  events.push_back({"hiding", current_.message, current_.type, 0, platform::now()});
}
void RecordingToastPresenter::removeToastView() {
  events.push_back({"remove", current_.message, current_.type, 0, platform::now()});
}
void RecordingToastPresenter::destroyWindow() {
  window_ = false;
  events.push_back({"destroy", "", 0, 0, platform::now()});
}
std::vector<std::string> RecordingToastPresenter::presented() const {
  std::vector<std::string> out;
  for (auto& e : events) {
    if (e.what == "present") out.push_back(e.text);
  }
  return out;
}

ToastQueue& ToastQueue::shared() {
  return platform::AppContext::lasting<ToastQueue>([] { return new ToastQueue; });
}

void ToastQueue::setPresenter(std::shared_ptr<ToastPresenter> presenter) { presenter_ = std::move(presenter); }

void ToastQueue::showMessageInfo(const std::shared_ptr<ToastHost>& host, const std::string& text) {
  queueFromAnyThread(host, text, ToastMessageTypeInfo);
}

void ToastQueue::showFaildMessageInfo(const std::shared_ptr<ToastHost>& host, const std::string& text) {
  queueFromAnyThread(host, text, ToastMessageTypeFailed);
}

void ToastQueue::queueFromAnyThread(const std::shared_ptr<ToastHost>& host, const std::string& text,
                                    int type) {
  if (!RunLoop::isMainThread()) {
    // The hop holds only a weak reference, so a queue destroyed before the main queue runs drops
    // the request.
    platform::DispatchQueue::main().async([self = weak_from_this(), host, text, type] {
      if (auto queue = self.lock()) queue->queueFromAnyThread(host, text, type);
    });
    // The caller sleeps the full hold after posting, whether or not the main thread has handled
    // the request yet.
    platform::sleepFor(platform::seconds(kCallerHoldSeconds));
    return;
  }
  addMessage(text, type);
  // A cycle starts only when nothing is showing; otherwise the running cycle reaches the new entry
  // through its final dispatchMessage.
  if (!current_) dispatchMessage(host);
}

void ToastQueue::addMessage(const std::string& text, int type) {
  // A waiting copy of the text moves to the end with the newer type; the one
  // on screen stays and is not queued again.
  for (std::size_t i = queue_.size(); i-- > 0;) {
    // Walking backwards keeps the remaining indices valid after each erase. Example: [A showing,
    // B] plus B gives [A, B] with B's new type; plus A leaves [A] unchanged.
    if (queue_[i] != current_ && queue_[i]->message == text) queue_.erase(queue_.begin() + static_cast<long>(i));
  }
  if (!(current_ && current_->message == text)) {
    queue_.push_back(std::make_shared<ToastMessage>(ToastMessage{type, text}));
  }
}

void ToastQueue::dispatchMessage(const std::shared_ptr<ToastHost>& host) {
  if (!RunLoop::isMainThread()) {
    platform::DispatchQueue::main().async([self = weak_from_this(), host] {
      if (auto queue = self.lock()) queue->dispatchMessage(host);
    });
    return;
  }
  if (current_) {
    // The finished toast is removed by pointer identity, not by text.
    std::erase(queue_, current_);
    current_.reset();
  }
  if (queue_.empty()) {
    // destoryWindow also clears the queue, and only logs when no window is up.
    destoryWindow();
    return;
  }
  current_ = queue_.front();
  show(host, current_->type, current_->message);
}

void ToastQueue::show(const std::shared_ptr<ToastHost>& host, int type, const std::string& text) {
  window_ = true;
  // Without a host the orientation is 1, portrait.
  if (presenter_) presenter_->presentToast({type, text}, host ? host->interfaceOrientation() : 1);
  // Slide in, stay, slide out; then the next toast, told by the screen that
  // showed this one. The steps hold the screen until they have run; a queue
  // that has gone (a test's) ends its steps.
  auto& loop = RunLoop::main();
  // The steps use the presenter captured here, so a setPresenter call during a toast does not
  // redirect that toast's remaining steps.
  auto presenter = presenter_;
  auto self = weak_from_this();
  loop.postDelayed(platform::seconds(kSlideSeconds), [self, host, presenter, &loop] {
    if (self.expired()) return;
    if (presenter) presenter->toastShown();
    loop.postDelayed(platform::seconds(kStaySeconds), [self, host, presenter, &loop] {
      if (self.expired()) return;
      if (presenter) presenter->toastHiding();
      loop.postDelayed(platform::seconds(kSlideSeconds), [self, host, presenter] {
        auto queue = self.lock();
        if (!queue) return;
        if (presenter) presenter->removeToastView();
        queue->dispatchMessage(host);
      });
    });
  });
}

void ToastQueue::destoryWindow() {
  queue_.clear();
  // window_ is set only by show, so a second teardown, or one before any toast, just logs.
  if (!window_) {
    ZVLog::debug("UIViewController", true, __func__, __LINE__, std::string("destoryWindow window is nil "));
    return;
  }
  window_ = false;
  int count = 0;
  if (presenter_) {
    presenter_->destroyWindow();
    // The count is read after destroyWindow, so it reports the windows that remain.
    count = presenter_->windowCount();
  }
  ZVLog::debug("UIViewController", true, __func__, __LINE__, "window count == %d destoryWindow sucess!", count);
}
