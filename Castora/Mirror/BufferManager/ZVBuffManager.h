#pragma once

// The chunk queue between the stream socket and the NAL splitter. Each run of
// the stream client has its own queue. A slot is not a buffer: the queue only
// counts the chunks in flight, so at most kBufferCount chunks are held between
// the socket and the splitter (in the full list or pending in the splitter).
//
// The free side (slots) and the full side (chunk list) each have their own
// lock and condition; a taker tests and waits under its side's lock, so a
// signal between the test and the wait is not lost. deInit() wakes every
// waiter on both sides.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using ZVChunk = std::vector<std::uint8_t>;

class ZVBuffManager {
 public:
  static constexpr int kBufferCount = 256;

  // 256 free slots and an empty list: 0.
  int initiate();
  // Wakes all waiters, empties the list, no free slots: 0.
  int deInit();
  bool isRunning() const;

  // Takes a free slot, waiting while none is free; false when the queue is not
  // running or is shut down while waiting.
  bool getEmptyBuffer();
  // Takes a free slot only when one is free now; never waits.
  bool tryGetEmptyBuffer();
  // Returns a slot; false (and a log line) when all slots are free already.
  bool putEmptyBuffer();
  // Appends a chunk: 0, or -1 for an empty chunk or a full list.
  int putFullBuffer(ZVChunk chunk);
  // Removes the oldest chunk, waiting while the list is empty; false when the
  // queue is not running or is shut down while waiting.
  bool getFullBuffer(ZVChunk& chunk);
  int getMaxBufLen() const { return 4096; }

  // Called (on the returning thread, no lock held) after every returned slot,
  // so a paused reader can go on.
  void setSlotReturnedHandler(std::function<void()> handler);

  int emptyBufCnt() const;
  std::size_t fullBufCount() const;

 private:
  std::mutex objectLock_;
  mutable std::mutex emptyMutex_;  // "EMPTY"
  mutable std::mutex fullMutex_;   // "FULL"
  std::condition_variable emptyLock_;
  std::condition_variable fullLock_;
  int emptyBufCnt_ = 0;
  bool emptyRunning_ = false;
  bool fullRunning_ = false;
  std::deque<ZVChunk> fullBufList_;
  std::mutex handlerMutex_;
  std::function<void()> slotReturned_;
};
