#pragma once

// Run loops: the application's event loop on the main thread, and one per other
// thread that asks for it.
//
// Rules of the loop
// - Threads. The main loop belongs to the process's initial thread: only that
//   thread runs it, and isMainThread() answers true only there. Any other
//   thread gets its own loop from current() the first time it asks; that loop
//   runs only when its thread runs it and dies with the thread (keep it from
//   another thread through shared_from_this(), not as a plain reference).
// - Posting. post(), postDelayed(), performAfter(), the cancels and Timer's
//   invalidate() may be called from any thread and never block for long (one
//   short lock). The loop runs its work on its own thread only.
// - Order. Each turn runs, in this order: the synchronous calls waiting from
//   other threads, the tasks posted before the turn began (first in, first
//   out), then every timer and delayed call whose time has come on the process
//   clock, earliest first (equal times in the order they were armed). Work
//   posted during a turn runs in the next turn.
// - Delayed calls carry a target (an address), an operation name and an
//   argument, and can be cancelled by target, by target and operation, or by
//   all three before they run. They hold what their task captures until they
//   run or are cancelled.
// - Timers. A one-shot timer fires once and is then invalid; a repeating timer
//   is re-armed one interval after its due time (missed ticks are skipped, not
//   bunched) before its callback runs. The loop holds a timer until it is
//   invalidated.
// - Blocking. Tasks should not block; the loop blocks only while waiting for
//   work. runSync() from another thread blocks its caller until the loop has run
//   the call. A thread that owns a loop and waits in runSync(),
//   DispatchQueue::sync() or an operation wait keeps serving the synchronous
//   calls made to its own loop, so the main thread waiting on a worker that in
//   turn calls runSync() on main does not deadlock.
// - Time. Everything is measured on the process clock (Clock.h). Tests install
//   a VirtualClock, advance it and call runUntilIdle(); see VirtualTime.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"

namespace platform {

using Task = std::function<void()>;

class Timer;

class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  // The main thread's loop (made on first use, never destroyed).
  static RunLoop& main();
  // The calling thread's loop; the main loop on the main thread.
  static RunLoop& current();
  // The calling thread's loop when it has one already, else null.
  static RunLoop* currentIfAny();
  static bool isMainThread();

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  bool isCurrent() const;

  // Runs `task` on a later turn.
  void post(Task task);
  // Runs `task` once `delay` has passed on the process clock.
  void postDelayed(Duration delay, Task task);
  // A delayed call that can be cancelled by target/operation/argument.
  void performAfter(Duration delay, const void* target, std::string operation, Task task,
                    std::uintptr_t argument = 0);
  // Cancels pending delayed calls of the target (and operation, and argument).
  void cancelPerforms(const void* target);
  void cancelPerforms(const void* target, std::string_view operation);
  void cancelPerforms(const void* target, std::string_view operation, std::uintptr_t argument);

  // Runs `task` on this loop and returns when it has run (inline when called on
  // the loop's own thread). An exception thrown by the task is rethrown here.
  void runSync(Task task);

  // Runs turns until stop(). stop() may be called from any thread; a stop()
  // that comes before run() makes that run() return at once.
  void run();
  void stop();
  // Runs turns until `d` has passed on the process clock.
  void runFor(Duration d);
  // Runs turns until `done()` answers true, or `timeout` of real time has
  // passed (answers false then; a year or more means no limit). `done` is
  // checked on this thread between turns, and at least every 10 ms.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Runs everything that is ready now, including work it posts meanwhile and
  // timers due by the time of the call, and answers how many items ran. Does
  // not wait.
  std::size_t runUntilIdle();

  // Earliest pending timer or delayed call, if any.
  std::optional<TimePoint> nextDue() const;
  // Posted tasks, synchronous calls and armed timers/delayed calls.
  std::size_t pendingCount() const;

 private:
  struct Impl;
  friend class Timer;
  friend class Waiter;
  // The main loop lives as long as the process; a test's clock (VirtualTime)
  // drops what its test left on it when it starts and ends.
  friend class VirtualTime;
  // Drops all pending work and timers.
  void dropPendingWork();
  explicit RunLoop(bool isMain);
  static std::shared_ptr<RunLoop> makeForThisThread();

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
