#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"

#include <memory>

platform::DispatchQueue& ApplicationQueue::shared() {
  // Never destroyed: tasks may still be queued while the process's statics go.
  static auto* queue = new std::shared_ptr<platform::DispatchQueue>(
      platform::DispatchQueue::createSerial("com.zorvan.application"));
  return **queue;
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
  if (isCurrent()) return;
  shared().sync([] {});
}
