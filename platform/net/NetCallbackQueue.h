// How the socket facility hands callbacks to the owner's queue: any function
// that runs a task later on some thread (a serial queue, the global queue, the
// main queue). Each socket keeps its own callbacks in order even on a
// concurrent queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/DispatchQueue.h"

namespace castora::net {

using CallbackTask = std::function<void()>;
using CallbackQueue = std::function<void(CallbackTask)>;

// Callbacks on a runtime queue: a serial queue is kept alive by the socket,
// the main and global queues live for the process.
inline CallbackQueue onQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  return [queue = std::move(queue)](CallbackTask task) { queue->async(std::move(task)); };
}
inline CallbackQueue onQueue(platform::DispatchQueue& processQueue) {
  return [q = &processQueue](CallbackTask task) { q->async(std::move(task)); };
}

// Runs tasks one after another through a queue, in the order posted.
class SerialDelivery : public std::enable_shared_from_this<SerialDelivery> {
 public:
  explicit SerialDelivery(CallbackQueue queue) : mQueue(std::move(queue)) {}
  void post(CallbackTask task);

 private:
  void drain();
  CallbackQueue mQueue;
  std::mutex mMutex;
  std::deque<CallbackTask> mTasks;
  bool mRunning = false;
};

}  // namespace castora::net
