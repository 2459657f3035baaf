// The few runtime services the box link uses, behind one small header: the main
// thread, the default global queue, named serial queues, main-loop timers and
// notifications. Implemented on platform/runtime and platform/foundation.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zvdispatch {

using Task = std::function<void()>;
// Hands a task to a queue; the socket facility delivers its callbacks through it.
using Executor = std::function<void(Task)>;

bool isMainThread();
void mainAsync(Task task);
// Runs the task on the main thread and waits; inline when already there.
void mainSync(Task task);
// Inline when already on the main thread, otherwise queued to it.
void onMain(Task task);
void globalAsync(Task task);
Executor globalExecutor();
Executor mainExecutor();
// Label of the queue whose task the calling thread runs ("" when none).
std::string currentQueueLabel();

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  static std::shared_ptr<SerialQueue> create(const std::string& name);
  virtual void async(Task task) = 0;
  virtual void sync(Task task) = 0;
  virtual Executor executor() = 0;
};

// A timer on the main run loop.
class MainTimer {
 public:
  virtual ~MainTimer() = default;
  static std::shared_ptr<MainTimer> schedule(double seconds, bool repeats, Task task);
  virtual void invalidate() = 0;
};

// A delayed call on the main loop, cancellable by target and operation name.
void performAfterOnMain(double seconds, const void* target, const std::string& operation, Task task);
void cancelOnMain(const void* target, const std::string& operation);

// Blocks the calling thread (never the main thread) on the process clock.
void sleepSeconds(double seconds);

// Posts on the default notification centre, without user info; call on the
// main thread.
void postNotification(const std::string& name, std::shared_ptr<void> object);

}  // namespace zvdispatch
