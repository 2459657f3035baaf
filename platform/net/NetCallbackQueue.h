// How the socket facility hands callbacks to the owner's queue: any function
// that runs a task later on some thread (a serial queue, the global queue, the
// main queue). Each socket keeps its own callbacks in order even on a
// concurrent queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace castora::net {

using CallbackTask = std::function<void()>;
using CallbackQueue = std::function<void(CallbackTask)>;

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
