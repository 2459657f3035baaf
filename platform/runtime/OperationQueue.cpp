/*
 * Runs operations once each and queues them onto shared worker pool 1 under a concurrency limit.
 * An Operation's start() runs main() unless it is cancelled, then finish() runs its completion and
 * wakes its waiters. OperationQueue keeps `all_` (added, not finished) and `waiting_` (not yet
 * submitted). pump() submits from `waiting_` while under the limit, and done(), called on the pool
 * thread after each operation, frees a slot, pumps again and wakes idle waiters once `all_` is
 * empty.
 */
#include "platform/runtime/OperationQueue.h"

#include <algorithm>

#include "platform/runtime/Thread.h"
#include "platform/runtime/Waiter.h"
#include "platform/runtime/WorkerPool.h"

namespace platform {

Operation::~Operation() = default;

void Operation::cancel() { cancelled_ = true; }

void Operation::setCompletion(Task completion) {
  std::lock_guard<std::mutex> g(m_);
  completion_ = std::move(completion);
}

void Operation::start() {
  // The exchange lets only the first call run; any later start() returns without calling main() or
  // finish().
  if (started_.exchange(true)) return;
  if (!cancelled_) {
    executing_ = true;
    main();
    executing_ = false;
  }
  // Reached for cancelled operations too, so they still complete and release their waiters.
  finish();
}

// The completion and waiters are moved out under the lock and run after it is released. The
// completion runs before the waiters are signalled.
void Operation::finish() {
  Task completion;
  std::vector<Waiter> waiters;
  {
    std::lock_guard<std::mutex> g(m_);
    finished_ = true;
    completion.swap(completion_);
    waiters.swap(waiters_);
  }
  if (completion) completion();
  for (auto& w : waiters) w.signal();
}

// `finished_` is read under the same lock that finish() sets it with, so a waiter is either
// registered before the swap or returns at once.
void Operation::waitUntilFinished() {
  Waiter w;
  {
    std::lock_guard<std::mutex> g(m_);
    if (finished_) return;
    waiters_.push_back(w);
  }
  w.wait();
}

std::shared_ptr<BlockOperation> BlockOperation::create(Task body) {
  return std::make_shared<BlockOperation>(std::move(body));
}

void BlockOperation::main() {
  if (body_) body_();
}

OperationQueue::OperationQueue(std::string name) : name_(std::move(name)) {}
OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
  return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name)));
}

// Raising the limit submits waiting operations at once; lowering it never stops running ones. A
// negative value means no limit, and zero holds everything back.
void OperationQueue::setMaxConcurrentOperationCount(int n) {
  std::unique_lock<std::mutex> lk(m_);
  maxConcurrent_ = n;
  pump(lk);
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard<std::mutex> g(m_);
  return maxConcurrent_;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
  if (!op) return;
  std::unique_lock<std::mutex> lk(m_);
  all_.push_back(op);
  waiting_.push_back(std::move(op));
  pump(lk);
}

std::shared_ptr<Operation> OperationQueue::addOperation(Task body) {
  auto op = BlockOperation::create(std::move(body));
  addOperation(op);
  return op;
}

// The lock is released around each submit and the limit re-read after relocking. For example, with
// a limit of 2 and three added, two are submitted, `running_` reaches 2, and the third waits for a
// done().
void OperationQueue::pump(std::unique_lock<std::mutex>& lk) {
  while (!waiting_.empty() && (maxConcurrent_ < 0 || running_ < maxConcurrent_)) {
    auto op = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    auto self = shared_from_this();
    lk.unlock();
    // The queue is kept alive while its operations run, as an owner may drop it.
    WorkerPool::shared(1).submit([self, op] {
      std::string saved = Thread::currentName();
      if (!self->name_.empty()) Thread::setCurrentName(self->name_);
      // If a caller already started this operation itself, start() returns at once and the queue
      // counts it done.
      op->start();
      Thread::setCurrentName(saved);
      self->done(op);
    });
    lk.lock();
  }
}

void OperationQueue::done(const std::shared_ptr<Operation>& op) {
  std::vector<Waiter> wake;
  {
    std::unique_lock<std::mutex> lk(m_);
    --running_;
    all_.erase(std::remove(all_.begin(), all_.end(), op), all_.end());
    pump(lk);
    // Idle waiters are woken only when nothing added is left, including work pumped just above.
    if (all_.empty()) wake.swap(idleWaiters_);
  }
  for (auto& w : wake) w.signal();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard<std::mutex> g(m_);
  return all_;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> g(m_);
  return all_.size();
}

// Running operations only get the flag; waiting ones finish without running when their turn comes.
void OperationQueue::cancelAllOperations() {
  std::lock_guard<std::mutex> g(m_);
  for (auto& op : all_) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  Waiter w;
  {
    std::lock_guard<std::mutex> g(m_);
    if (all_.empty()) return;
    idleWaiters_.push_back(w);
  }
  w.wait();
}

}  // namespace platform
