/*
 * Starts a named thread that runs its body and then signals a shared end waiter. join() waits on
 * that waiter before the system join, so a thread with a run loop keeps serving its own
 * synchronous calls while it waits.
 */
#include "platform/runtime/Thread.h"

#include <pthread.h>

#include "platform/runtime/Waiter.h"

namespace platform {

struct ThreadEnd {
  Waiter ended;
};

namespace {
thread_local std::string tlsName;
}

Thread::Thread(std::string name, Task body) : name_(std::move(name)) {
  end_ = std::make_shared<ThreadEnd>();
  thread_ = std::thread([n = name_, body = std::move(body), end = end_]() mutable {
    setCurrentName(n);
    body();
    // Releases what the body captured before signalling, so a woken joiner finds those objects
    // already gone.
    body = nullptr;
    end->ended.signal();
  });
}

Thread::~Thread() {
  if (thread_.joinable()) join();
}

void Thread::join() {
  if (!thread_.joinable()) return;
  // The wait is skipped on the thread itself, whose end signal would come only after this call
  // returns.
  if (thread_.get_id() != std::this_thread::get_id()) end_->ended.wait();
  thread_.join();
}

void Thread::detach() {
  if (thread_.joinable()) thread_.detach();
}

void Thread::setCurrentName(const std::string& name) {
  tlsName = name;
  // The system name takes at most 15 bytes plus the terminator; the full name stays in tlsName.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string Thread::currentName() {
  if (!tlsName.empty()) return tlsName;
  // The main thread answers "main" until it is given a name.
  if (RunLoop::isMainThread()) return "main";
  return {};
}

}  // namespace platform
