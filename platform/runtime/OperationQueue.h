#pragma once

// Operations and operation queues with a concurrency limit. Operations run on
// pool threads; a cancelled operation that has not started finishes without
// running. Waits keep serving the waiting thread's own loop (see RunLoop.h).

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Waiter.h"

namespace platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation();

  // Marks the operation cancelled; a running body is expected to look at isCancelled().
  void cancel();
  bool isCancelled() const { return cancelled_; }
  bool isExecuting() const { return executing_; }
  bool isFinished() const { return finished_; }

  void setName(std::string n) { name_ = std::move(n); }
  const std::string& name() const { return name_; }
  // Runs once the operation has finished (run or cancelled), on its thread.
  void setCompletion(Task completion);

  // Blocks until finished.
  void waitUntilFinished();

  // Runs the operation on the calling thread (what the queue does).
  void start();

 protected:
  Operation() = default;
  virtual void main() = 0;

 private:
  void finish();

  std::string name_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  mutable std::mutex m_;
  Task completion_;
  std::vector<Waiter> waiters_;
};

class BlockOperation : public Operation {
 public:
  static std::shared_ptr<BlockOperation> create(Task body);
  explicit BlockOperation(Task body) : body_(std::move(body)) {}

 protected:
  void main() override;

 private:
  Task body_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  static constexpr int kDefaultMaxConcurrent = -1;  // no limit

  static std::shared_ptr<OperationQueue> create(std::string name = {});
  ~OperationQueue();

  void setMaxConcurrentOperationCount(int n);
  int maxConcurrentOperationCount() const;

  void addOperation(std::shared_ptr<Operation> op);
  std::shared_ptr<Operation> addOperation(Task body);

  // Operations added and not yet finished, in the order they were added.
  std::vector<std::shared_ptr<Operation>> operations() const;
  std::size_t operationCount() const;
  void cancelAllOperations();
  void waitUntilAllOperationsAreFinished();

  const std::string& name() const { return name_; }

 private:
  explicit OperationQueue(std::string name);
  void pump(std::unique_lock<std::mutex>& lk);
  void done(const std::shared_ptr<Operation>& op);

  std::string name_;
  mutable std::mutex m_;
  int maxConcurrent_ = kDefaultMaxConcurrent;
  int running_ = 0;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::vector<std::shared_ptr<Operation>> all_;
  std::vector<Waiter> idleWaiters_;
};

}  // namespace platform
