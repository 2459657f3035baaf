#pragma once

// Cuts the chunks of a run's queue into NAL units on the decode thread. Start
// codes are found with one 32-bit shift register while the bytes are copied
// into the decoder's unit buffer; only the four-byte start code 00 00 00 01
// separates units, and a start code split between chunks is still found.
//
// Every unit but a run's first is handed on as 00 00 00 01 plus the NAL unit's
// bytes; the first unit is everything up to and including the start code that
// ends it. A unit is handed on only once the next start code has arrived.
//
// A unit that would not fit into the buffer together with the tail room the
// decoder writes behind it is dropped, and splitting goes on at the next
// start code.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Castora/Mirror/BufferManager/ZVBuffManager.h"

class ZVNalSplitter {
 public:
  ZVNalSplitter(int bufferSize, int tailRoom);

  // Starts afresh on `queue` (before the decode thread exists).
  void reset(std::shared_ptr<ZVBuffManager> queue);
  // Drops the queue reference (after the decode thread has ended).
  void release();

  // Places the next unit at the start of `buf` (bufferSize bytes) and its
  // length in `size`: 0, or -1 when the queue was shut down.
  int readMeiaData(std::uint8_t* buf, int* size);

  unsigned long droppedUnits() const { return dropped_; }

 private:
  bool MergeBuffer(std::uint8_t* buf, int* size);
  void dropUnit(std::uint8_t* buf, int* size);

  const int bufferSize_;
  const int tailRoom_;
  std::shared_ptr<ZVBuffManager> queue_;
  std::uint32_t mTrans_ = 0x0F0F0F0F;
  bool bFirstFlag_ = true;
  bool dropping_ = false;
  bool hasPending_ = false;
  ZVChunk pending_;
  std::size_t consumed_ = 0;
  int outPos_ = 0;
  std::atomic<unsigned long> dropped_{0};  // read from other threads
};
