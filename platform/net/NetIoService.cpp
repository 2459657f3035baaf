#include "platform/net/NetIoService.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net/NetCallbackQueue.h"
#include "platform/runtime/ThreadsEnd.h"

namespace castora::net {

namespace {
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// Never destroyed: sockets may be closed from static destructors.
struct NetThread {
  asio::io_context context{1};
  WorkGuard guard{context.get_executor()};
  std::mutex m;
  std::condition_variable changed;  // a waited-for call ran, or the thread ended
  bool ended = false;
};

NetThread& netThread() {
  static NetThread* t = [] {
    auto* made = new NetThread;
    auto ended = std::make_shared<platform::EndSignal>();
    std::thread([made, ended] {
      pthread_setname_np(pthread_self(), "castora-net");
      made->context.run();
      {
        std::lock_guard<std::mutex> g(made->m);
        made->ended = true;
      }
      made->changed.notify_all();
      ended->signal();
    }).detach();
    // The last step of a program: the context stays stopped.
    platform::addThreadEnd([made, ended](platform::EndDeadline deadline) {
      made->context.stop();
      return ended->waitUntil(deadline);
    });
    return made;
  }();
  return *t;
}
}  // namespace

asio::io_context& netIoContext() { return netThread().context; }

void runOnNetThread(const std::function<void()>& fn) {
  NetThread& t = netThread();
  if (t.context.get_executor().running_in_this_thread()) {
    fn();
    return;
  }
  // The call stays queued in a stopped context if the thread ends first; it
  // then never runs and the flag it shares is dropped with the context.
  auto ran = std::make_shared<bool>(false);
  asio::post(t.context, [&t, &fn, ran] {
    fn();
    std::lock_guard<std::mutex> g(t.m);
    *ran = true;
    t.changed.notify_all();
  });
  std::unique_lock<std::mutex> lk(t.m);
  t.changed.wait(lk, [&] { return *ran || t.ended; });
  if (*ran) return;
  lk.unlock();
  fn();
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
