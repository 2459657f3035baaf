#include "Castora/Mirror/BufferManager/ZVNalSplitter.h"

#include <cstring>

#include "Castora/Mirror/MirrorLog.h"

namespace {
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr std::uint32_t kStartCodeValue = 0x00000001;
constexpr std::uint32_t kNoStartCode = 0xFFFFFFFF;
}  // namespace

ZVNalSplitter::ZVNalSplitter(int bufferSize, int tailRoom)
    : bufferSize_(bufferSize), tailRoom_(tailRoom) {}

void ZVNalSplitter::reset(std::shared_ptr<ZVBuffManager> queue) {
  queue_ = std::move(queue);
  mTrans_ = 0x0F0F0F0F;
  bFirstFlag_ = true;
  dropping_ = false;
  hasPending_ = false;
  pending_.clear();
  consumed_ = 0;
  outPos_ = 0;
  dropped_ = 0;
}

void ZVNalSplitter::release() {
  queue_.reset();
  hasPending_ = false;
  pending_.clear();
}

int ZVNalSplitter::readMeiaData(std::uint8_t* buf, int* size) {
  std::memcpy(buf, kStartCode, 4);
  *size = 0;
  for (;;) {
    if (!hasPending_) {
      if (!queue_ || !queue_->getFullBuffer(pending_)) {
        ZVMirrorLog("Get full buffer failed");
        return -1;
      }
      hasPending_ = true;
      consumed_ = 0;
    }
    if (MergeBuffer(buf, size)) return 0;
    // The chunk is used up: its slot goes back to the socket side.
    hasPending_ = false;
    pending_.clear();
    queue_->putEmptyBuffer();
  }
}

// Copies bytes of the pending chunk until a start code ends the unit (true) or
// the chunk is used up (false).
bool ZVNalSplitter::MergeBuffer(std::uint8_t* buf, int* size) {
  const std::uint8_t* bytes = pending_.data();
  const std::size_t length = pending_.size();
  while (consumed_ < length) {
    const std::uint8_t byte = bytes[consumed_++];
    mTrans_ = (mTrans_ << 8) | byte;
    if (dropping_) {
      if (mTrans_ == kStartCodeValue) {
        // Back in step: the next unit begins behind this start code.
        dropping_ = false;
        bFirstFlag_ = false;
        std::memcpy(buf, kStartCode, 4);
        outPos_ = 4;
        mTrans_ = kNoStartCode;
        *size = 0;
      }
      continue;
    }
    if (outPos_ >= bufferSize_) {
      dropUnit(buf, size);
      if (mTrans_ == kStartCodeValue) {
        // The byte that filled the register ends the oversized unit itself.
        dropping_ = false;
        bFirstFlag_ = false;
        outPos_ = 4;
        mTrans_ = kNoStartCode;
        *size = 0;
      }
      continue;
    }
    buf[outPos_++] = byte;
    ++*size;
    if (mTrans_ != kStartCodeValue) continue;
    if (bFirstFlag_) {
      // The stream's first start code opens the first unit rather than ending it.
      bFirstFlag_ = false;
      mTrans_ = kNoStartCode;
      continue;
    }
    outPos_ = 4;
    mTrans_ = kNoStartCode;
    if (*size > bufferSize_ - tailRoom_) {
      // Complete, but no room for the zero bytes the decoder puts behind it.
      dropUnit(buf, size);
      dropping_ = false;
      bFirstFlag_ = false;
      *size = 0;
      continue;
    }
    return true;
  }
  return false;
}

void ZVNalSplitter::dropUnit(std::uint8_t* buf, int* size) {
  ++dropped_;
  ZVMirrorLog("NAL unit longer than %d bytes dropped", bufferSize_ - tailRoom_);
  dropping_ = true;
  std::memcpy(buf, kStartCode, 4);
  *size = 0;
}
