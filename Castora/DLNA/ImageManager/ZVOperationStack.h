#pragma once

// Runs operations on an operation queue with a concurrency limit and parks
// those that do not fit on a last-in-first-out wait stack, optionally bounded
// (the oldest waiting operation is dropped when the bound is reached). A
// waiting operation can be moved to the top by its ID.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/Waiter.h"

// An operation that carries a text ID.
class OperationWithID : public platform::Operation {
 public:
  const std::string& ID() const { return id_; }
  void setID(std::string id) { id_ = std::move(id); }

 private:
  std::string id_;
};

// An operation with an ID whose body is a function.
class BlockOperationWithID : public OperationWithID {
 public:
  BlockOperationWithID(std::string id, platform::Task body) : body_(std::move(body)) {
    setID(std::move(id));
  }

 protected:
  void main() override {
    if (body_) body_();
  }

 private:
  platform::Task body_;
};

class ZVOperationStack : public std::enable_shared_from_this<ZVOperationStack> {
 public:
  static std::shared_ptr<ZVOperationStack> create();
  ~ZVOperationStack();

  void addOperation(const std::shared_ptr<OperationWithID>& op);
  void disptachOperation();
  void moveOperationToTop(const std::string& id);
  void cancelAllOperations();
  bool isExistOperation(const std::string& id) const;
  void setMaxConcurrentOperationCount(int n);
  int maxWaitOperationCount() const { return maxWaitOperationCount_; }
  void setMaxWaitOperationCount(int n) { maxWaitOperationCount_ = n; }

  int ID() const { return id_; }
  std::size_t waitingCount() const;

 private:
  ZVOperationStack();
  // Operations in the queue that have not finished yet.
  int activeCount() const;
  void logCounts(const char* function, int line) const;

  std::shared_ptr<platform::OperationQueue> operationQueue_;
  std::vector<std::shared_ptr<OperationWithID>> waitTaskStack_;  // top = back
  std::map<std::string, std::weak_ptr<OperationWithID>> operationDict_;
  mutable std::mutex dictMutex_;  // the ID map is read without the stacks' lock
  std::atomic<int> maxWaitOperationCount_{-1};
  int id_;
};
