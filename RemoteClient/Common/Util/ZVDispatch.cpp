/*
 * Puts the platform's dispatch queues, run loop, timers and notification centre behind the
 * zvdispatch functions the rest of the client uses. Work reaches the main thread through
 * mainAsync, mainSync or onMain, and background work goes through globalAsync or a named
 * SerialQueue. Network callbacks are routed by the Executor values wrapping those queues. Timers
 * and delayed performs run on the main run loop.
 */
#include "Common/Util/ZVDispatch.h"

#include <mutex>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/net/NetCallbackQueue.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"

namespace zvdispatch {

bool isMainThread() { return platform::RunLoop::isMainThread(); }

void mainAsync(Task task) { platform::DispatchQueue::main().async(std::move(task)); }

void mainSync(Task task) {
  // Running the task inline on the main thread keeps a sync onto the main queue from waiting on
  // itself, which would never return.
  if (isMainThread()) {
    task();
    return;
  }
  platform::DispatchQueue::main().sync(std::move(task));
}

void onMain(Task task) {
  // On the main thread the task finishes before onMain returns. From any other thread it only runs
  // later, so callers cannot count on it having run.
  if (isMainThread()) {
    task();
    return;
  }
  mainAsync(std::move(task));
}

void globalAsync(Task task) { platform::DispatchQueue::global(platform::QueuePriority::Default).async(std::move(task)); }

Executor mainExecutor() { return castora::net::onQueue(platform::DispatchQueue::main()); }

std::string currentQueueLabel() {
  auto* queue = platform::DispatchQueue::current();
  // An empty label means the caller is not running on a platform queue.
  return queue ? queue->label() : std::string();
}

Executor globalExecutor() { return castora::net::onQueue(platform::DispatchQueue::global(platform::QueuePriority::Default)); }

namespace {

class PlatformSerialQueue final : public SerialQueue {
 public:
  explicit PlatformSerialQueue(const std::string& name) : mQueue(platform::DispatchQueue::createSerial(name)) {}
  void async(Task task) override { mQueue->async(std::move(task)); }
  void sync(Task task) override { mQueue->sync(std::move(task)); }
  Executor executor() override { return castora::net::onQueue(mQueue); }

 private:
  std::shared_ptr<platform::DispatchQueue> mQueue;
};

class PlatformMainTimer final : public MainTimer {
 public:
  explicit PlatformMainTimer(std::shared_ptr<platform::Timer> timer) : mTimer(std::move(timer)) {}
  // Dropping the last reference stops the timer, so a holder must keep the returned pointer alive
  // for the timer to go on firing.
  ~PlatformMainTimer() override { mTimer->invalidate(); }
  void invalidate() override { mTimer->invalidate(); }

 private:
  std::shared_ptr<platform::Timer> mTimer;
};

}  // namespace

std::shared_ptr<SerialQueue> SerialQueue::create(const std::string& name) {
  return std::make_shared<PlatformSerialQueue>(name);
}

std::shared_ptr<MainTimer> MainTimer::schedule(double seconds, bool repeats, Task task) {
  auto timer = platform::Timer::schedule(
      platform::seconds(seconds), repeats, [task = std::move(task)](platform::Timer&) { task(); },
      platform::RunLoop::main());
  return std::make_shared<PlatformMainTimer>(std::move(timer));
}

void performAfterOnMain(double seconds, const void* target, const std::string& operation, Task task) {
  platform::RunLoop::main().performAfter(platform::seconds(seconds), target, operation, std::move(task));
}

void cancelOnMain(const void* target, const std::string& operation) {
  // Cancels only the pending performs registered with this same target and operation pair.
  platform::RunLoop::main().cancelPerforms(target, operation);
}

void sleepSeconds(double seconds) { platform::sleepFor(platform::seconds(seconds)); }

void postNotification(const std::string& name, std::shared_ptr<void> object) {
  platform::NotificationCenter::defaultCenter().post(name, std::move(object));
}

}  // namespace zvdispatch
