#pragma once

// Dispatch queues: the main queue (the main run loop), three concurrent global
// queues (high, default, background) and named serial queues.
//
// - Serial queues run one task at a time, in order, on pool threads; a queue
//   stays alive while it has work, even when its owner has let it go.
// - sync() blocks the caller until the task has run; called from a task of the
//   same serial queue it runs the task inline instead of deadlocking. A caller
//   that owns a run loop keeps serving synchronous calls to it while waiting.
// - asyncAfter() on the main queue is a delayed call of the main loop; on any
//   other queue the delay is kept by an internal timer thread and the task is
//   then queued.

#include <memory>
#include <string>

#include "platform/runtime/RunLoop.h"

namespace platform {

enum class QueuePriority { High, Default, Background };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  static DispatchQueue& main();
  static DispatchQueue& global(QueuePriority priority = QueuePriority::Default);
  static std::shared_ptr<DispatchQueue> createSerial(std::string label,
                                                     QueuePriority priority = QueuePriority::Default);
  // The queue whose task the calling thread runs (the main queue on the main
  // thread outside any other queue), or null.
  static DispatchQueue* current();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void async(Task task);
  void sync(Task task);
  void asyncAfter(Duration delay, Task task);

  const std::string& label() const { return label_; }
  bool isMain() const { return kind_ == Kind::Main; }
  bool isSerial() const { return kind_ != Kind::Global; }
  // True while the calling thread runs a task of this queue.
  bool isCurrent() const;

 private:
  enum class Kind { Main, Global, Serial };
  struct Serial;
  DispatchQueue(Kind kind, std::string label, QueuePriority priority);
  void drain();

  Kind kind_;
  std::string label_;
  QueuePriority priority_;
  std::unique_ptr<Serial> serial_;
};

}  // namespace platform
