/*
 * Implements the chunk queue with two independently locked sides: a count of free slots with its
 * own mutex and condition, and a deque of received chunks with another. initiate() and deInit()
 * hold the object lock and take each side's lock in turn to set the running flag its waits test.
 * deInit() also zeroes the slots, clears the list and notifies all, so a blocked getEmptyBuffer()
 * or getFullBuffer() returns false.
 */
#include "Castora/Mirror/BufferManager/ZVBuffManager.h"

#include "Castora/Mirror/MirrorLog.h"

int ZVBuffManager::initiate() {
  std::lock_guard<std::mutex> object(objectLock_);
  {
    std::lock_guard<std::mutex> lock(emptyMutex_);
    emptyBufCnt_ = kBufferCount;
    emptyRunning_ = true;
  }
  std::size_t count;
  {
    std::lock_guard<std::mutex> lock(fullMutex_);
    fullBufList_.clear();
    fullRunning_ = true;
    count = fullBufList_.size();
  }
  ZVMirrorLog("full buffer cnt:%zu", count);
  return 0;
}

int ZVBuffManager::deInit() {
  std::lock_guard<std::mutex> object(objectLock_);
  {
    std::lock_guard<std::mutex> lock(emptyMutex_);
    emptyRunning_ = false;
    emptyBufCnt_ = 0;
    emptyLock_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(fullMutex_);
    fullRunning_ = false;
    fullBufList_.clear();
    fullLock_.notify_all();
  }
  return 0;
}

bool ZVBuffManager::isRunning() const {
  std::lock_guard<std::mutex> lock(fullMutex_);
  return fullRunning_;
}

bool ZVBuffManager::getEmptyBuffer() {
  std::unique_lock<std::mutex> lock(emptyMutex_);
  // The predicate is rechecked on every wakeup, so spurious wakeups and shutdowns are both
  // handled; a stopped queue wins over a free slot.
  emptyLock_.wait(lock, [this] { return !emptyRunning_ || emptyBufCnt_ >= 1; });
  if (!emptyRunning_) return false;
  --emptyBufCnt_;
  return true;
}

bool ZVBuffManager::tryGetEmptyBuffer() {
  std::lock_guard<std::mutex> lock(emptyMutex_);
  if (!emptyRunning_ || emptyBufCnt_ < 1) return false;
  --emptyBufCnt_;
  return true;
}

bool ZVBuffManager::putEmptyBuffer() {
  {
    std::lock_guard<std::mutex> lock(emptyMutex_);
    if (!emptyRunning_) return false;
    // The free count never exceeds kBufferCount, so a slot returned twice is refused rather than
    // counted as the 257th.
    if (emptyBufCnt_ >= kBufferCount) {
      ZVMirrorLog("Put empty buffer failed, more than %d", kBufferCount);
      return false;
    }
    ++emptyBufCnt_;
    emptyLock_.notify_one();
  }
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    // Copied out so the handler runs with no lock held; a handler that called
    // setSlotReturnedHandler would otherwise block on handlerMutex_.
    handler = slotReturned_;
  }
  if (handler) handler();
  return true;
}

int ZVBuffManager::putFullBuffer(ZVChunk chunk) {
  if (chunk.empty()) {
    ZVMirrorLog("Invalid argument");
    return -1;
  }
  std::lock_guard<std::mutex> lock(fullMutex_);
  if (!fullRunning_) return -1;
  // Capped on its own, so the list stays at most 256 even if a producer never took a slot.
  if (fullBufList_.size() >= static_cast<std::size_t>(kBufferCount)) {
    ZVMirrorLog("Put full buffer failed, more than %d", kBufferCount);
    return -1;
  }
  fullBufList_.push_back(std::move(chunk));
  fullLock_.notify_one();
  return 0;
}

bool ZVBuffManager::getFullBuffer(ZVChunk& chunk) {
  std::unique_lock<std::mutex> lock(fullMutex_);
  fullLock_.wait(lock, [this] { return !fullRunning_ || !fullBufList_.empty(); });
  // Once deInit() has run, waiters return false here and leave `chunk` untouched.
  if (!fullRunning_) return false;
  chunk = std::move(fullBufList_.front());
  fullBufList_.pop_front();
  return true;
}

void ZVBuffManager::setSlotReturnedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  slotReturned_ = std::move(handler);
}

int ZVBuffManager::emptyBufCnt() const {
  std::lock_guard<std::mutex> lock(emptyMutex_);
  return emptyBufCnt_;
}

std::size_t ZVBuffManager::fullBufCount() const {
  std::lock_guard<std::mutex> lock(fullMutex_);
  return fullBufList_.size();
}
