/*
 * Keeps each run loop's work under one mutex: posted tasks, synchronous calls from other threads,
 * and delayed calls and timers in a map ordered by (due time, sequence). turn() runs sync calls
 * first, then a batch of posted tasks, then due timers, and waits on the condition variable, via
 * the process clock, only when it ran nothing. Timer and Waiter are implemented here because they
 * use the loop's mutex and condition variable. A timer's state records its map key for removal,
 * and a Waiter made on a thread with a loop is signalled through that loop so a blocked owner can
 * keep serving sync calls.
 */
#include "platform/runtime/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/runtime/Timer.h"
#include "platform/runtime/Waiter.h"

namespace platform {

namespace {
using Key = std::pair<TimePoint, std::uint64_t>;

// Holds either a task or a timer. Only `keyed` entries, made by performAfter, match cancelPerforms
// on target, operation and argument.
struct Entry {
  Task task;
  std::shared_ptr<Timer> timer;
  const void* target = nullptr;
  std::string operation;
  std::uintptr_t argument = 0;
  bool keyed = false;
};

// Shared by the caller and the loop; `error` carries an exception back to runSync's caller.
struct SyncCall {
  Task task;
  Waiter waiter;
  std::exception_ptr error;
};

// Timer intervals are raised to at least this, so a repeating timer never has a zero interval in
// the catch-up division in turn().
constexpr Duration kMinInterval = std::chrono::microseconds(100);

// A non-main thread's loop, made on its first RunLoop::current() and owned by the thread.
thread_local std::shared_ptr<RunLoop> tlsLoop;
}  // namespace

// `valid` is atomic so it can be read without the loop's lock; `loop` is weak so a timer does not
// keep its loop alive.
struct Timer::State {
  std::atomic<bool> valid{true};
  std::weak_ptr<RunLoop> loop;
  // Guarded by the loop's mutex.
  Key key{};
  bool armed = false;
};

struct RunLoop::Impl {
  bool isMain = false;
  std::thread::id owner;
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<Task> posted;
  std::deque<std::shared_ptr<SyncCall>> syncs;
  std::map<Key, Entry> timers;
  std::uint64_t seq = 0;
  bool stopRequested = false;

  // A negative delay counts as zero. `seq` breaks ties, so entries with equal due times run in the
  // order they were armed.
  void arm(Duration delay, Entry entry, Key* keyOut) {
    Key k{platform::now() + std::max(delay, Duration::zero()), seq++};
    if (keyOut) *keyOut = k;
    timers.emplace(k, std::move(entry));
    cv.notify_all();
  }

  static void runSyncCall(const std::shared_ptr<SyncCall>& c) {
    try {
      c->task();
    } catch (...) {
      c->error = std::current_exception();
    }
    c->waiter.signal();
  }

  // Runs one turn; answers how many items ran. With `mayWait`, waits for work
  // (until `waitLimit` at most) when the turn found none.
  std::size_t turn(bool mayWait, TimePoint waitLimit, TimePoint cutoff = TimePoint::max()) {
    std::unique_lock<std::mutex> lk(m);
    std::size_t count = 0;
    while (!syncs.empty()) {
      auto c = std::move(syncs.front());
      syncs.pop_front();
      lk.unlock();
      runSyncCall(c);
      ++count;
      c.reset();
      lk.lock();
    }
    // Swapping out the whole deque means tasks posted by these tasks wait for the next turn.
    std::deque<Task> batch;
    batch.swap(posted);
    if (!batch.empty()) {
      lk.unlock();
      for (auto& t : batch) {
        t();
        ++count;
      }
      // A task may hold the last reference to something whose destructor
      // posts to or cancels on this loop: tasks end outside the lock.
      batch.clear();
      lk.lock();
    }
    // Entries armed during this turn, including timers re-armed below and calls they post, wait
    // for a later turn, so a zero-delay chain cannot keep one turn going.
    const std::uint64_t seqAtStart = seq;
    // `cutoff` lets runUntilIdle treat only timers due by its own start as ready.
    const TimePoint n = std::min(platform::now(), cutoff);
    for (auto it = timers.begin(); it != timers.end() && it->first.first <= n;) {
      if (it->first.second >= seqAtStart) {  // armed during this turn
        ++it;
        continue;
      }
      Key due = it->first;
      Entry e = std::move(it->second);
      timers.erase(it);
      if (e.timer) {
        auto st = e.timer->state_;
        if (!st->valid) {
          st->armed = false;
        } else if (e.timer->repeats_) {
          Duration iv = e.timer->interval_;
          TimePoint next = due.first + iv;
          // Missed fires are skipped rather than run back to back. For example, with due at 0, an
          // interval of 10 ms and now at 35 ms, 10 <= 35, so next = 0 + 10 * (35 / 10 + 1) = 40
          // ms.
          if (next <= n) next = due.first + iv * ((n - due.first) / iv + 1);
          Key k{next, seq++};
          // Re-armed before the callback runs, so invalidate() inside the callback erases this new
          // key.
          st->key = k;
          timers.emplace(k, Entry{{}, e.timer, nullptr, {}, 0, false});
        } else {
          st->armed = false;
        }
        lk.unlock();
        // `valid` is read again after unlocking, so an invalidate() from another thread in between
        // suppresses this fire.
        if (st->valid) {
          e.timer->callback_(*e.timer);
          if (!e.timer->repeats_) st->valid = false;
          ++count;
        }
      } else {
        lk.unlock();
        e.task();
        ++count;
      }
      e = Entry{};  // outside the lock, as the posted tasks
      lk.lock();
      // The map may have changed while unlocked, so the scan restarts from the front.
      it = timers.begin();
    }
    // It waits only when nothing ran and nothing new is queued. It wakes at the earlier of the
    // limit and the first timer, on the process clock, so a VirtualClock drives it.
    if (count == 0 && mayWait && !stopRequested && posted.empty() && syncs.empty()) {
      TimePoint wake = waitLimit;
      if (!timers.empty()) wake = std::min(wake, timers.begin()->first.first);
      platform::clock().waitUntil(cv, lk, wake);
    }
    return count;
  }
};

RunLoop::RunLoop(bool isMain) : impl_(std::make_unique<Impl>()) {
  impl_->isMain = isMain;
  impl_->owner = std::this_thread::get_id();
}

RunLoop::~RunLoop() {
  // Timers left on a dying thread's loop become invalid.
  for (auto& [k, e] : impl_->timers) {
    if (e.timer) {
      e.timer->state_->valid = false;
      e.timer->state_->armed = false;
    }
  }
}

// Held by a leaked shared_ptr, so shared_from_this() works and the main loop is never destroyed.
RunLoop& RunLoop::main() {
  static auto* loop = new std::shared_ptr<RunLoop>(new RunLoop(true));
  return **loop;
}

bool RunLoop::isMainThread() {
  // The main thread is the one whose thread id equals the process id; the answer is cached per
  // thread.
  thread_local const bool isMain = syscall(SYS_gettid) == getpid();
  return isMain;
}

std::shared_ptr<RunLoop> RunLoop::makeForThisThread() {
  return std::shared_ptr<RunLoop>(new RunLoop(false));
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  if (!tlsLoop) tlsLoop = makeForThisThread();
  return *tlsLoop;
}

// Unlike current(), this never creates a loop.
RunLoop* RunLoop::currentIfAny() {
  if (isMainThread()) return &main();
  return tlsLoop.get();
}

bool RunLoop::isCurrent() const {
  if (impl_->isMain) return isMainThread();
  return impl_->owner == std::this_thread::get_id();
}

void RunLoop::post(Task task) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->posted.push_back(std::move(task));
  impl_->cv.notify_all();
}

void RunLoop::postDelayed(Duration delay, Task task) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->arm(delay, Entry{std::move(task), nullptr, nullptr, {}, 0, false}, nullptr);
}

void RunLoop::performAfter(Duration delay, const void* target, std::string operation, Task task,
                           std::uintptr_t argument) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->arm(delay, Entry{std::move(task), nullptr, target, std::move(operation), argument, true},
             nullptr);
}

namespace {
// Only keyed entries are erased; postDelayed calls and timers are never matched.
template <typename Pred>
void eraseKeyed(std::map<Key, Entry>& timers, Pred pred) {
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->second.keyed && pred(it->second)) {
      it = timers.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace

void RunLoop::cancelPerforms(const void* target) {
  std::lock_guard<std::mutex> g(impl_->m);
  eraseKeyed(impl_->timers, [&](const Entry& e) { return e.target == target; });
}

void RunLoop::cancelPerforms(const void* target, std::string_view operation) {
  std::lock_guard<std::mutex> g(impl_->m);
  eraseKeyed(impl_->timers,
             [&](const Entry& e) { return e.target == target && e.operation == operation; });
}

void RunLoop::cancelPerforms(const void* target, std::string_view operation,
                             std::uintptr_t argument) {
  std::lock_guard<std::mutex> g(impl_->m);
  eraseKeyed(impl_->timers, [&](const Entry& e) {
    return e.target == target && e.operation == operation && e.argument == argument;
  });
}

// On the loop's own thread it runs inline. Otherwise the SyncCall, and so its Waiter, is built on
// the caller's thread, so a caller with its own loop keeps serving sync calls to that loop while
// it waits; two loops calling each other this way are both served.
void RunLoop::runSync(Task task) {
  if (isCurrent()) {
    task();
    return;
  }
  auto call = std::make_shared<SyncCall>();
  call->task = std::move(task);
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->syncs.push_back(call);
    impl_->cv.notify_all();
  }
  call->waiter.wait();
  if (call->error) std::rethrow_exception(call->error);
}

// The stop flag is consumed on return, so a later run() runs again. A stop() before run() makes it
// return at once.
void RunLoop::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(impl_->m);
      if (impl_->stopRequested) {
        impl_->stopRequested = false;
        return;
      }
    }
    impl_->turn(true, TimePoint::max());
  }
}

void RunLoop::stop() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->stopRequested = true;
  impl_->cv.notify_all();
}

// At least one turn runs, even for a zero or negative `d`.
void RunLoop::runFor(Duration d) {
  const TimePoint until = platform::now() + d;
  do {
    impl_->turn(true, until);
  } while (platform::now() < until);
}

// The limit is real time whatever the process clock is. Each turn waits at most 10 ms of
// process-clock time before `done` is checked again.
bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  // A huge timeout means "no limit"; saturate instead of overflowing.
  const auto realEnd = timeout >= std::chrono::hours(24 * 365)
                           ? std::chrono::steady_clock::time_point::max()
                           : start + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= realEnd) return false;
    impl_->turn(true, platform::now() + std::chrono::milliseconds(10));
  }
  return true;
}

// Turns never wait; this stops at the first turn that runs nothing and answers the total run.
std::size_t RunLoop::runUntilIdle() {
  // Timers count as ready when due by the time this call began, so a fast
  // repeating timer on the real clock cannot keep it running forever.
  const TimePoint cutoff = platform::now();
  std::size_t total = 0;
  for (;;) {
    std::size_t n = impl_->turn(false, TimePoint::max(), cutoff);
    if (n == 0) return total;
    total += n;
  }
}

std::optional<TimePoint> RunLoop::nextDue() const {
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->timers.empty()) return std::nullopt;
  return impl_->timers.begin()->first.first;
}

// A repeating timer stays in the map, so it is always counted.
std::size_t RunLoop::pendingCount() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->posted.size() + impl_->syncs.size() + impl_->timers.size();
}

// Also clears a pending stop. Sync calls stay queued, so their callers are still answered.
void RunLoop::dropPendingWork() {
  // Dropped work is destroyed after the lock is let go: what it holds may be
  // the last owner of an object whose destructor cancels its own timers.
  std::deque<Task> posted;
  std::map<Key, Entry> timers;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    posted.swap(impl_->posted);
    for (auto& [k, e] : impl_->timers) {
      if (e.timer) {
        e.timer->state_->valid = false;
        e.timer->state_->armed = false;
      }
    }
    timers.swap(impl_->timers);
    impl_->stopRequested = false;
  }
}

// ---- Timer ----

Timer::Timer(Duration interval, bool repeats, Callback callback)
    : interval_(std::max(interval, kMinInterval)),
      repeats_(repeats),
      callback_(std::move(callback)),
      state_(std::make_shared<State>()) {}

// Uses RunLoop::current(), which creates a loop for a non-main thread that has none.
std::shared_ptr<Timer> Timer::schedule(Duration interval, bool repeats, Callback callback) {
  return schedule(interval, repeats, std::move(callback), RunLoop::current());
}

std::shared_ptr<Timer> Timer::schedule(Duration interval, bool repeats, Callback callback,
                                       RunLoop& loop) {
  auto t = std::make_shared<Timer>(interval, repeats, std::move(callback));
  t->state_->loop = loop.shared_from_this();
  std::lock_guard<std::mutex> g(loop.impl_->m);
  // The key is written into the state so invalidate() can erase this entry later.
  loop.impl_->arm(t->interval_, Entry{{}, t, nullptr, {}, 0, false}, &t->state_->key);
  t->state_->armed = true;
  return t;
}

// `valid` is cleared before taking the loop's lock, so a fire already past its check on another
// thread may still run. The entry is removed only while the loop lives.
void Timer::invalidate() {
  state_->valid = false;
  if (auto loop = state_->loop.lock()) {
    std::lock_guard<std::mutex> g(loop->impl_->m);
    if (state_->armed) {
      loop->impl_->timers.erase(state_->key);
      state_->armed = false;
    }
  }
}

bool Timer::isValid() const { return state_->valid; }

// Runs the callback directly on the calling thread, outside any loop; a one-shot timer is
// invalidated afterwards.
void Timer::fire() {
  if (!state_->valid) return;
  callback_(*this);
  if (!repeats_) invalidate();
}

TimePoint Timer::fireDate() const {
  if (auto loop = state_->loop.lock()) {
    std::lock_guard<std::mutex> g(loop->impl_->m);
    return state_->key.first;
  }
  // Once the loop is gone, no fire date is known.
  return TimePoint::max();
}

// ---- Waiter ----

struct Waiter::State {
  // Captured at construction; copies of a Waiter share this state.
  std::shared_ptr<RunLoop> loop;  // the waiting thread's loop, if any
  std::mutex ownM;
  std::condition_variable ownCv;
  bool done = false;
};

// currentIfAny() never creates a loop, so a thread without one waits on the state's own condition
// variable.
Waiter::Waiter() : s_(std::make_shared<State>()) {
  if (RunLoop* l = RunLoop::currentIfAny()) s_->loop = l->shared_from_this();
}

// Sets `done` under the loop's mutex and notifies its condition variable, which wakes both wait()
// and an idle turn() of that loop.
void Waiter::signal() const {
  if (s_->loop) {
    auto& impl = *s_->loop->impl_;
    std::lock_guard<std::mutex> g(impl.m);
    s_->done = true;
    impl.cv.notify_all();
  } else {
    std::lock_guard<std::mutex> g(s_->ownM);
    s_->done = true;
    s_->ownCv.notify_all();
  }
}

bool Waiter::signalled() const {
  if (s_->loop) {
    std::lock_guard<std::mutex> g(s_->loop->impl_->m);
    return s_->done;
  }
  std::lock_guard<std::mutex> g(s_->ownM);
  return s_->done;
}

// Only the loop's owner thread serves sync calls while waiting; posted tasks and timers are not
// run here. A waiter on another thread simply blocks on the loop's condition variable.
void Waiter::wait() const {
  if (!s_->loop) {
    std::unique_lock<std::mutex> lk(s_->ownM);
    s_->ownCv.wait(lk, [&] { return s_->done; });
    return;
  }
  auto& impl = *s_->loop->impl_;
  const bool serve = s_->loop->isCurrent();
  std::unique_lock<std::mutex> lk(impl.m);
  while (!s_->done) {
    if (serve && !impl.syncs.empty()) {
      auto c = std::move(impl.syncs.front());
      impl.syncs.pop_front();
      lk.unlock();
      RunLoop::Impl::runSyncCall(c);
      lk.lock();
      continue;
    }
    impl.cv.wait(lk);
  }
}

}  // namespace platform
