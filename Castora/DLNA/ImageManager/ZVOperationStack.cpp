/*
 * Runs OperationWithID tasks on a platform queue under its concurrency limit and parks the
 * overflow on a wait stack. addOperation files each operation by ID and installs a completion.
 * That completion drops the entry and calls disptachOperation, which moves the top waiting
 * operation into the queue. The state of every stack is guarded by one process-wide recursive
 * lock. The ID map has its own mutex, so isExistOperation does not take the shared lock.
 */
#include "Castora/DLNA/ImageManager/ZVOperationStack.h"

#include <algorithm>

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

namespace {

// One lock serialises the state of every stack, and stacks are numbered in
// the process. Lasting, never destroyed: an operation may still complete
// while the process exits.
struct Stacks {
  std::recursive_mutex lock;
  std::atomic<int> nextId{0};
};
Stacks& stacks() {
  return platform::AppContext::lasting<Stacks>([] { return new Stacks; });
}
std::recursive_mutex& operationQueueLOCK() { return stacks().lock; }

const char* kOperationStackTag = "ZVOperationStack";

}  // namespace

std::shared_ptr<ZVOperationStack> ZVOperationStack::create() {
  return std::shared_ptr<ZVOperationStack>(new ZVOperationStack());
}

ZVOperationStack::ZVOperationStack()
    : operationQueue_(platform::OperationQueue::create("ZVOperationStack")),
      id_(stacks().nextId++) {}

ZVOperationStack::~ZVOperationStack() = default;

int ZVOperationStack::activeCount() const {
  int n = 0;
  for (auto& op : operationQueue_->operations())
    if (!op->isFinished()) ++n;
  return n;
}

void ZVOperationStack::logCounts(const char* function, int line) const {
  ZVLog::debug(kOperationStackTag, true, function, line, "operationQueue.operationCount == %d maxCount == %d",
               static_cast<int>(operationQueue_->operationCount()),
               operationQueue_->maxConcurrentOperationCount());
}

void ZVOperationStack::addOperation(const std::shared_ptr<OperationWithID>& op) {
  if (!op) return;
  std::lock_guard<std::recursive_mutex> g(operationQueueLOCK());
  {
    std::lock_guard<std::mutex> d(dictMutex_);
    // A later operation with the same ID replaces the entry, so the map holds the newest operation
    // per ID.
    operationDict_[op->ID()] = op;
  }
  std::weak_ptr<ZVOperationStack> weakSelf = weak_from_this();
  std::weak_ptr<OperationWithID> weakOp = op;
  // The completion is installed before the operation can reach the queue. It holds both the stack
  // and the operation weakly, so it keeps neither alive.
  op->setCompletion([weakSelf, weakOp] {
    auto self = weakSelf.lock();
    auto o = weakOp.lock();
    if (!self) return;
    {
      std::lock_guard<std::recursive_mutex> g(operationQueueLOCK());
      std::lock_guard<std::mutex> d(self->dictMutex_);
      // Only this operation's own entry: a later one with the same ID stays.
      auto it = o ? self->operationDict_.find(o->ID()) : self->operationDict_.end();
      if (it != self->operationDict_.end() && it->second.lock() == o) self->operationDict_.erase(it);
    }
    self->disptachOperation();
  });
  logCounts(__func__, __LINE__);
  int limit = operationQueue_->maxConcurrentOperationCount();
  // A negative limit means no limit here; otherwise the operation runs at once only while fewer
  // than the limit are unfinished.
  if (limit < 0 || activeCount() < limit) {
    operationQueue_->addOperation(op);
    return;
  }
  int bound = maxWaitOperationCount_;
  // The bound drops from the bottom: with bound 2 and [A, B] waiting, adding C drops A and leaves
  // [B, C]. The dropped operation's map entry is erased only if it still points to that operation.
  if (bound >= 0 && static_cast<int>(waitTaskStack_.size()) >= bound && !waitTaskStack_.empty()) {
    auto dropped = waitTaskStack_.front();
    waitTaskStack_.erase(waitTaskStack_.begin());
    std::lock_guard<std::mutex> d(dictMutex_);
    auto it = operationDict_.find(dropped->ID());
    if (it != operationDict_.end() && it->second.lock() == dropped) operationDict_.erase(it);
  }
  waitTaskStack_.push_back(op);
}

void ZVOperationStack::disptachOperation() {
  std::lock_guard<std::recursive_mutex> g(operationQueueLOCK());
  logCounts(__func__, __LINE__);
  int limit = operationQueue_->maxConcurrentOperationCount();
  // The finishing operation is still in the queue's list while its completion
  // runs; it is not counted, so operations finishing together cannot all see
  // a full queue and leave the wait stack stalled.
  int active = activeCount();
  // Each call moves one waiting operation, the most recently pushed, so waiting work runs last in,
  // first out.
  if (!waitTaskStack_.empty() && (limit < 0 || active < limit || active == 1)) {
    auto top = waitTaskStack_.back();
    waitTaskStack_.pop_back();
    operationQueue_->addOperation(top);
  } else if (limit < 0 || active < limit) {
    ZVLog::debug(kOperationStackTag, true, __func__, __LINE__, "ZVOperationStack run finish ID == %d", id_);
  } else {
    ZVLog::debug(kOperationStackTag, true, __func__, __LINE__,
                 "operationQueue.operationCount >= operationQueue.maxConcurrentOperationCount ID = %d",
                 id_);
  }
}

void ZVOperationStack::moveOperationToTop(const std::string& id) {
  std::lock_guard<std::recursive_mutex> g(operationQueueLOCK());
  if (waitTaskStack_.empty()) {
    ZVLog::debug(kOperationStackTag, true, __func__, __LINE__, "ZVOperationStack waitTaskStack.count == 0 Stack ID = %d",
                 id_);
    return;
  }
  for (auto it = waitTaskStack_.rbegin(); it != waitTaskStack_.rend(); ++it) {
    if ((*it)->ID() == id) {
      auto op = *it;
      // next(it).base() is the forward iterator to the same element. Only the match nearest the
      // top moves, and an ID that is not waiting is ignored.
      waitTaskStack_.erase(std::next(it).base());
      waitTaskStack_.push_back(op);
      return;
    }
  }
}

void ZVOperationStack::cancelAllOperations() {
  std::lock_guard<std::recursive_mutex> g(operationQueueLOCK());
  // Waiting operations are discarded without ever being queued.
  operationQueue_->cancelAllOperations();
  // The IDs of the waiting operations stay filed (a later add replaces them).
  waitTaskStack_.clear();
}

bool ZVOperationStack::isExistOperation(const std::string& id) const {
  std::lock_guard<std::mutex> d(dictMutex_);
  // True from addOperation until the completion removes the entry, or until a later add with the
  // same ID replaces it.
  return operationDict_.count(id) != 0;
}

void ZVOperationStack::setMaxConcurrentOperationCount(int n) {
  operationQueue_->setMaxConcurrentOperationCount(n);
}

std::size_t ZVOperationStack::waitingCount() const {
  std::lock_guard<std::recursive_mutex> g(operationQueueLOCK());
  return waitTaskStack_.size();
}
