/*
 * Runs FFmpeg on a thread of its own. initDecoderWithDelegate opens the decoder and keeps the
 * supplier. setPictureMemory may hand over memory only before a loop thread exists. startDecoder
 * launches mediaDecodeThread, and stopDecoder sets stopRequested_ and joins it. The loop reads one
 * unit into buf_, zeroes the tail room behind it and decodes it, passing every picture to the
 * supplier's outPutFrame. Owner-thread calls hold the recursive lock, which the loop never takes.
 */
#include "Castora/Mirror/Decoder/ZVVideoDecoder.h"

#include <cstring>

#include "Castora/Mirror/MirrorLog.h"

ZVVideoDecoder::ZVVideoDecoder() = default;

ZVVideoDecoder::~ZVVideoDecoder() {
  // Stopping first means the loop has been joined before the FFmpeg state it uses is freed.
  stopDecoder();
  destroyDecoder();
  ZVMirrorLog("ZVVideoDecoder dealloc");
}

bool ZVVideoDecoder::isInit() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return isInit_;
}

ZVVideoDecoder* ZVVideoDecoder::initDecoderWithDelegate(ZVDecoderProtocol* delegate) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (isInit_) return this;
  int code = ffmpeg_.initDecoder(kInitialWidth, kInitialHeight);
  if (code != 0) {
    ZVMirrorLog("Init decoder failed:%d", code);
    return nullptr;
  }
  delegate_ = delegate;
  isInit_ = true;
  return this;
}

void ZVVideoDecoder::setPictureMemory(std::shared_ptr<MirrorPictureMemory> memory) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Ignored while a thread is still joinable, so the memory never changes under a running decode.
  if (isInit_ && !mediaDecodeOperation_.joinable()) ffmpeg_.setPictureMemory(std::move(memory));
}

int ZVVideoDecoder::startDecoder() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!isInit_) return 0;
  if (mediaDecodeOperation_.joinable()) {
    stopRequested_ = true;
    mediaDecodeOperation_.join();
  }
  stopRequested_ = false;
  mediaDecodeOperation_ = std::thread([this] { mediaDecodeThread(); });
  return 0;
}

int ZVVideoDecoder::stopDecoder() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!mediaDecodeOperation_.joinable()) return 0;
  // The flag also keeps a loop that has not begun from running at all.
  stopRequested_ = true;
  mediaDecodeOperation_.join();
  return 0;
}

int ZVVideoDecoder::destroyDecoder() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!isInit_) return 0;
  int code = ffmpeg_.destroyDecoder();
  if (code != 0) {
    ZVMirrorLog("Deinit decoder failed:%d", code);
    return code;
  }
  isInit_ = false;
  delegate_ = nullptr;
  return 0;
}

void ZVVideoDecoder::mediaDecodeThread() {
  if (stopRequested_) return;
  ZVMirrorLog("mediaDecodeThread");
  isStart_ = true;
  ZVDecoderProtocol* supplier = delegate_;
  std::uint8_t* buf = buf_.data();
  auto deliver = [supplier](MirrorVideoFrameYUV& frame) { supplier->outPutFrame(frame); };
  while (!stopRequested_) {
    if (!supplier) break;
    int size = 0;
    // A failed read goes back to the stop check instead of ending the loop.
    if (supplier->readMeiaData(buf, &size) != 0) continue;
    if (size <= 0 || size > kMaxUnitSize) {
      ZVMirrorLog("Bad unit size %d, skipped", size);
      continue;
    }
    // Zeroes the 1 to 4 bytes paddedLength adds plus FFmpeg's padding; size 10 decodes as 12
    // bytes, and size ≤ kMaxUnitSize keeps the tail inside buf_.
    std::memset(buf + size, 0, kUnitTailRoom);
    ffmpeg_.decode(buf, paddedLength(size), deliver);
  }
  ZVMirrorLog("mediaDecodeThread exit");
  isStart_ = false;
}
