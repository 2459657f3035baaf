#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"

#include <memory>

#include "platform/runtime/AppContext.h"

// Every call shares the same lasting serial queue, built on first use.
platform::DispatchQueue& ApplicationQueue::shared() {
  // Lasting, never destroyed: tasks may still be queued while the process's
  // statics go.
  struct Queue {
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::createSerial("com.zorvan.application");
  };
  return *platform::AppContext::lasting<Queue>([] { return new Queue; }).queue;
}

bool ApplicationQueue::isCurrent() { return shared().isCurrent(); }

void ApplicationQueue::run(platform::Task task) {
  if (isCurrent()) {
    task();
    return;
  }
  shared().async(std::move(task));
}

void ApplicationQueue::drain() {
  // A synchronous wait from inside the serial queue would wait behind the task that is running, so
  // it returns at once there.
  if (isCurrent()) return;
  shared().sync([] {});
}
