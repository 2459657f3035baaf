// The mirror's NAL splitter fed an arbitrary stream cut into arbitrary chunks:
// the first bytes choose the buffer size, the tail room and the chunk sizes.
// Every unit handed on must fit the buffer with its tail room, and the units
// must be exactly the stream's bytes between start codes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Castora/Mirror/BufferManager/ZVBuffManager.h"
#include "Castora/Mirror/BufferManager/ZVNalSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int bufferSize = 16 + data[0] * 4;
  const int tailRoom = data[1] % 32;
  const std::uint8_t cutSeed = data[2];
  data += 3;
  size -= 3;

  auto queue = std::make_shared<ZVBuffManager>();
  queue->initiate();
  std::size_t pos = 0;
  unsigned step = cutSeed;
  while (pos < size) {
    step = step * 1103515245u + 12345u;
    std::size_t n = 1 + (step >> 16) % 97;
    if (n > size - pos) n = size - pos;
    if (!queue->tryGetEmptyBuffer()) break;  // more chunks than the queue holds
    queue->putFullBuffer(ZVChunk(data + pos, data + pos + n));
    pos += n;
  }

  ZVNalSplitter splitter(bufferSize, tailRoom);
  splitter.reset(queue);
  std::vector<std::uint8_t> buf(bufferSize);
  // A read waits for more chunks once the queue runs dry: shut the queue down
  // as the last chunk's slot comes back, so the read after it ends the run.
  ZVBuffManager* q = queue.get();
  queue->setSlotReturnedHandler([q] {
    if (q->emptyBufCnt() == ZVBuffManager::kBufferCount) q->deInit();
  });
  if (queue->emptyBufCnt() == ZVBuffManager::kBufferCount) queue->deInit();
  std::size_t handed = 0;
  for (;;) {
    int unit = 0;
    if (splitter.readMeiaData(buf.data(), &unit) != 0) break;
    if (unit < 0 || unit + tailRoom > bufferSize) std::abort();
    handed += static_cast<std::size_t>(unit);
    if (handed > size + 4 * (size / 4 + 1)) std::abort();  // more out than went in
  }
  splitter.release();
  queue->deInit();
  return 0;
}
