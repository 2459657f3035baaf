#include "platform/net/NetIoService.h"

#include <thread>

#include "platform/net/NetCallbackQueue.h"
#include "platform/runtime/ThreadsEnd.h"

namespace castora::net {

namespace {
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
// Kept reachable for the whole process: sockets may be closed from static destructors.
WorkGuard* gGuard = nullptr;
}  // namespace

asio::io_context& netIoContext() {
  static asio::io_context* context = [] {
    auto* ctx = new asio::io_context(1);
    gGuard = new WorkGuard(ctx->get_executor());
    auto ended = std::make_shared<platform::EndSignal>();
    std::thread([ctx, ended] {
      pthread_setname_np(pthread_self(), "castora-net");
      ctx->run();
      ended->signal();
    }).detach();
    // The last step of a program: the context stays stopped.
    platform::addThreadEnd([ctx, ended](platform::EndDeadline deadline) {
      ctx->stop();
      return ended->waitUntil(deadline);
    });
    return ctx;
  }();
  return *context;
}

void SerialDelivery::post(CallbackTask task) {
  bool start = false;
  {
    std::lock_guard lock(mMutex);
    mTasks.push_back(std::move(task));
    if (!mRunning) {
      mRunning = true;
      start = true;
    }
  }
  if (start) {
    auto self = shared_from_this();
    mQueue([self] { self->drain(); });
  }
}

void SerialDelivery::drain() {
  while (true) {
    CallbackTask task;
    {
      std::lock_guard lock(mMutex);
      if (mTasks.empty()) {
        mRunning = false;
        return;
      }
      task = std::move(mTasks.front());
      mTasks.pop_front();
    }
    task();
  }
}

}  // namespace castora::net
