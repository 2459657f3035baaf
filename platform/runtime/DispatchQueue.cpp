/*
 * Implements the three kinds of dispatch queue on top of run loops and worker pools. Main-queue
 * work goes to the main run loop, global-queue work goes straight to a shared worker pool chosen
 * by priority, and serial-queue work is appended to a per-queue deque that a single pool task
 * drains in order. A thread-local pointer, set around each global or serial task, answers
 * current() and isCurrent(). Delays for non-main queues are kept by a lazily started timer
 * thread's run loop, which then hands the task to async(); sync() is async() plus a Waiter.
 */
#include "platform/runtime/DispatchQueue.h"

#include <deque>
#include <mutex>

#include "platform/runtime/Thread.h"
#include "platform/runtime/ThreadsEnd.h"
#include "platform/runtime/Waiter.h"
#include "platform/runtime/WorkerPool.h"

namespace platform {

namespace {
// Set only by CurrentQueue while a global or serial task runs on this thread; null otherwise.
thread_local DispatchQueue* tlsQueue = nullptr;

// Restores the outer value when the scope ends, including when the task throws, since the
// destructor runs during unwinding.
struct CurrentQueue {
  DispatchQueue* saved;
  explicit CurrentQueue(DispatchQueue* q) : saved(tlsQueue) { tlsQueue = q; }
  ~CurrentQueue() { tlsQueue = saved; }
};

// High maps to pool 0, Background to pool 2, and Default or any other value to pool 1.
WorkerPool& poolFor(QueuePriority p) {
  switch (p) {
    case QueuePriority::High: return WorkerPool::shared(0);
    case QueuePriority::Background: return WorkerPool::shared(2);
    default: return WorkerPool::shared(1);
  }
}

// The thread that keeps delays for queues other than main. Ended with the
// runtime's threads; a delay asked for afterwards starts it again.
struct TimerThread {
  std::mutex m;
  RunLoop* loop = nullptr;  // null while no thread runs
  std::shared_ptr<EndSignal> ended;
};

// Allocated once and never deleted. The registered end handler stops the loop and clears `loop`
// under the lock, so the next delayed call starts a fresh thread. It then waits for the thread to
// finish outside the lock. It answers true at once when no thread is running.
TimerThread& timerThread() {
  static auto* t = [] {
    auto* made = new TimerThread;
    addThreadEnd([made](EndDeadline deadline) {
      std::shared_ptr<EndSignal> ended;
      {
        std::lock_guard<std::mutex> g(made->m);
        if (!made->loop) return true;
        made->loop->stop();
        made->loop = nullptr;  // the thread's loop goes with it
        ended = made->ended;
      }
      return ended->waitUntil(deadline);
    });
    return made;
  }();
  return *t;
}

// `t.m` is held through the whole start-up, so two concurrent first callers cannot start two
// threads. The caller can reacquire the local `m` only after the new thread releases it. From then
// on the thread touches only its loop and its own copy of `ended`.
void postDelayedOnTimerThread(Duration delay, Task task) {
  TimerThread& t = timerThread();
  std::lock_guard<std::mutex> g(t.m);
  if (!t.loop) {
    std::mutex m;
    std::condition_variable cv;
    RunLoop* made = nullptr;
    auto ended = std::make_shared<EndSignal>();
    std::thread([&, ended] {
      Thread::setCurrentName("castora.timers");
      RunLoop& l = RunLoop::current();
      {
        std::lock_guard<std::mutex> g(m);
        made = &l;
        cv.notify_all();
      }
      l.run();
      ended->signal();
    }).detach();
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return made != nullptr; });
    t.loop = made;
    t.ended = ended;
  }
  t.loop->postDelayed(delay, std::move(task));
}
}  // namespace

// `draining` is true from the moment a drain task is submitted until drain() finds the deque
// empty. This means at most one drain runs per queue, which gives one-at-a-time, in-order
// execution.
struct DispatchQueue::Serial {
  std::mutex m;
  std::deque<Task> tasks;
  bool draining = false;
};

DispatchQueue::DispatchQueue(Kind kind, std::string label, QueuePriority priority)
    : kind_(kind), label_(std::move(label)), priority_(priority) {
  if (kind_ == Kind::Serial) serial_ = std::make_unique<Serial>();
}

DispatchQueue::~DispatchQueue() = default;

// Held by a leaked shared_ptr, so shared_from_this() works on it and it is never destroyed at
// exit.
DispatchQueue& DispatchQueue::main() {
  static auto* q = new std::shared_ptr<DispatchQueue>(
      new DispatchQueue(Kind::Main, "main", QueuePriority::High));
  return **q;
}

DispatchQueue& DispatchQueue::global(QueuePriority priority) {
  static auto* queues = new std::shared_ptr<DispatchQueue>[3]{
      std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Global, "global.high", QueuePriority::High)),
      std::shared_ptr<DispatchQueue>(
          new DispatchQueue(Kind::Global, "global.default", QueuePriority::Default)),
      std::shared_ptr<DispatchQueue>(
          new DispatchQueue(Kind::Global, "global.background", QueuePriority::Background)),
  };
  // The enum order High, Default, Background matches array indices 0, 1 and 2.
  return *queues[static_cast<int>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label,
                                                           QueuePriority priority) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Serial, std::move(label), priority));
}

DispatchQueue* DispatchQueue::current() {
  if (tlsQueue) return tlsQueue;
  if (RunLoop::isMainThread()) return &main();
  return nullptr;
}

bool DispatchQueue::isCurrent() const {
  // The main queue counts as current anywhere on the main thread, whatever tlsQueue says.
  if (kind_ == Kind::Main) return RunLoop::isMainThread();
  return tlsQueue == this;
}

void DispatchQueue::async(Task task) {
  switch (kind_) {
    case Kind::Main:
      RunLoop::main().post(std::move(task));
      return;
    case Kind::Global:
      poolFor(priority_).submit([this, task = std::move(task)] {
        CurrentQueue cq(this);
        task();
      });
      return;
    case Kind::Serial: {
      std::lock_guard<std::mutex> g(serial_->m);
      serial_->tasks.push_back(std::move(task));
      if (serial_->draining) return;
      serial_->draining = true;
      // Only the async() that flips `draining` submits a drain. For example, three calls while
      // idle give one submit. The drain task holds a shared_ptr, keeping the queue alive until its
      // deque is empty.
      poolFor(priority_).submit([self = shared_from_this()] { self->drain(); });
      return;
    }
  }
}

// The lock is held only to pop, so a task may async() to its own queue; that push sees `draining`
// true and is picked up by this loop. Clearing `draining` under the same lock as the empty check
// means a racing async() either lands before the check or submits a new drain.
void DispatchQueue::drain() {
  CurrentQueue cq(this);
  std::string savedName = Thread::currentName();
  Thread::setCurrentName(label_);
  for (;;) {
    Task t;
    {
      std::lock_guard<std::mutex> g(serial_->m);
      if (serial_->tasks.empty()) {
        serial_->draining = false;
        break;
      }
      t = std::move(serial_->tasks.front());
      serial_->tasks.pop_front();
    }
    t();
  }
  Thread::setCurrentName(savedName);
}

void DispatchQueue::sync(Task task) {
  if (kind_ == Kind::Main) {
    RunLoop::main().runSync(std::move(task));
    return;
  }
  // Running inline avoids a serial queue waiting on itself; for a global queue the same test holds
  // only inside one of its own tasks.
  if (isCurrent()) {
    task();
    return;
  }
  // Made on the calling thread, so a caller that owns a run loop keeps serving sync calls to it
  // while blocked. `task` and `error` are captured by reference, which holds because this frame
  // waits for `done`.
  Waiter done;
  std::exception_ptr error;
  async([&task, &error, done] {
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    done.signal();
  });
  done.wait();
  if (error) std::rethrow_exception(error);
}

void DispatchQueue::asyncAfter(Duration delay, Task task) {
  if (kind_ == Kind::Main) {
    RunLoop::main().postDelayed(delay, std::move(task));
    return;
  }
  // Only a serial queue is kept alive until the delayed task is queued; the main and global queues
  // are leaked statics.
  std::shared_ptr<DispatchQueue> self =
      kind_ == Kind::Serial ? shared_from_this() : std::shared_ptr<DispatchQueue>();
  DispatchQueue* raw = this;
  postDelayedOnTimerThread(delay, [self, raw, task = std::move(task)]() mutable {
    raw->async(std::move(task));
  });
}

}  // namespace platform
