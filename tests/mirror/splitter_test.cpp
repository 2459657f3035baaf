// The NAL splitter and the chunk queue it drains.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Castora/Mirror/BufferManager/ZVBuffManager.h"
#include "Castora/Mirror/BufferManager/ZVNalSplitter.h"
#include "../support/thread_state.h"
#include "../support/wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns n copies of byte b.
Bytes fill(std::size_t n, std::uint8_t b) { return Bytes(n, b); }
// Joins the parts in order into one byte vector.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The four-byte start code 00 00 00 01.
const Bytes SC = {0, 0, 0, 1};

struct SplitCase {
  const char* name;
  std::vector<Bytes> chunks;
  // Only the listed units are expected. Bytes after the last one are never completed because no
  // start code follows them.
  std::vector<Bytes> units;  // handed on, in order; whatever follows is held back
  // Number of units the splitter is expected to report as dropped.
  unsigned long dropped = 0;
  int bufferSize = 64;
  // Bytes that must stay free at the end of the output buffer. A unit is kept only if its size
  // plus this fits in bufferSize.
  int tailRoom = 4;
};

// Writes the bytes as hex text, so a failed comparison shows the bytes themselves. `t` holds
// exactly two digits, a space and the terminator.
std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (auto x : b) {
    std::snprintf(t, sizeof t, "%02x ", x);
    s += t;
  }
  return s;
}

// Every byte in a chunk of its own.
std::vector<Bytes> bytewise(const Bytes& stream) {
  // Splits a stream into one-byte chunks, so every start code is cut across chunk boundaries.
  std::vector<Bytes> chunks;
  for (auto b : stream) chunks.push_back({b});
  return chunks;
}

}  // namespace

TEST(MirrorNalSplitter, CasesTable) {
  const Bytes stream = cat({SC, {0x67, 0xAA}, SC, {0x68, 0xBB}, SC, {0x65, 0xCC}});
  // The size cases, traced with a 64-byte buffer and 4 bytes of tail room. SC plus 56 bytes makes
  // 60, and 60 + 4 = 64, so the unit is kept. SC plus 57 makes 61, and 65 > 64, so it is dropped.
  // With 12 bytes of tail room, SC plus 52 makes 56, which fits the buffer, but 56 + 12 = 68 > 64,
  // so it is dropped. Each drop adds 1 to `dropped`.
  const std::vector<SplitCase> cases = {
      {"stream opening with a start code",
       {stream},
       {cat({SC, {0x67, 0xAA}, SC}), cat({SC, {0x68, 0xBB}})}},
      {"every byte its own chunk", bytewise(stream),
       {cat({SC, {0x67, 0xAA}, SC}), cat({SC, {0x68, 0xBB}})}},
      {"bytes before the first start code belong to the first unit",
       {cat({{0x77, 0x88}, SC, {0x67}, SC, {0x41}, SC})},
       {cat({{0x77, 0x88}, SC, {0x67}, SC}), cat({SC, {0x41}})}},
      {"start codes cut 00 00 | 00 01 and 00 | 00 00 01",
       {cat({SC, {0x67, 0x11, 0, 0}}), {0, 1, 0x41, 0x22, 0}, {0, 0, 1, 0x41, 0x33, 0, 0, 0, 1}},
       {cat({SC, {0x67, 0x11}, SC}), cat({SC, {0x41, 0x22}}), cat({SC, {0x41, 0x33}})}},
      {"a three-byte start code stays inside its unit",
       {cat({SC, {0x41, 0x55, 0, 0, 1, 0x41, 0x66}, SC, {0x41}, SC})},
       {cat({SC, {0x41, 0x55, 0, 0, 1, 0x41, 0x66}, SC}), cat({SC, {0x41}})}},
      {"two start codes in a row give a unit of the start code alone",
       {cat({SC, {0x67}, SC, SC, {0x41}, SC})},
       {cat({SC, {0x67}, SC}), SC, cat({SC, {0x41}})}},
      {"a unit longer than the buffer is dropped, then clean resync",
       {cat({SC, {0x67}, SC, fill(100, 0x55), SC, {0x41, 0x22}, SC, {0x41, 0x33}, SC})},
       {cat({SC, {0x67}, SC}), cat({SC, {0x41, 0x22}}), cat({SC, {0x41, 0x33}})},
       1},
      {"an overlong unit spread over small chunks is dropped too",
       bytewise(cat({SC, {0x67}, SC, fill(70, 0x55), SC, {0x41, 0x22}, SC})),
       {cat({SC, {0x67}, SC}), cat({SC, {0x41, 0x22}})},
       1},
      {"overlong junk before the first start code is dropped",
       {cat({fill(80, 0x99), SC, {0x67, 0x44}, SC, {0x41}, SC})},
       {cat({SC, {0x67, 0x44}}), cat({SC, {0x41}})},
       1},
      {"a unit that fits with its tail room exactly is kept",
       {cat({SC, {0x67}, SC, fill(56, 0x55), SC, {0x41}, SC})},
       {cat({SC, {0x67}, SC}), cat({SC, fill(56, 0x55)}), cat({SC, {0x41}})}},
      {"one byte more than fits with the tail room is dropped",
       {cat({SC, {0x67}, SC, fill(57, 0x55), SC, {0x41}, SC})},
       {cat({SC, {0x67}, SC}), cat({SC, {0x41}})},
       1},
      {"a unit that fits the buffer but not its tail room is dropped",
       {cat({SC, {0x67}, SC, fill(52, 0x55), SC, {0x41}, SC})},
       {cat({SC, {0x67}, SC}), cat({SC, {0x41}})},
       1,
       64,
       12},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is held through a shared_ptr because `reset` takes it that way.
    auto queue = std::make_shared<ZVBuffManager>();
    queue->initiate();
    for (const Bytes& chunk : c.chunks) {
      // Each chunk first claims an empty slot and is then queued as full; 0 means it was accepted.
      ASSERT_TRUE(queue->getEmptyBuffer());
      ASSERT_EQ(queue->putFullBuffer(chunk), 0);
    }
    ZVNalSplitter splitter(c.bufferSize, c.tailRoom);
    splitter.reset(queue);
    Bytes buf(c.bufferSize, 0xEE);
    for (const Bytes& expected : c.units) {
      int size = -1;
      ASSERT_EQ(splitter.readMeiaData(buf.data(), &size), 0);
      // No handed-on unit may leave less than the tail room free in the buffer.
      ASSERT_LE(size + c.tailRoom, c.bufferSize);
      EXPECT_EQ(hex(Bytes(buf.begin(), buf.begin() + size)), hex(expected));
    }
    EXPECT_EQ(splitter.droppedUnits(), c.dropped);
    // Nothing more is complete: the splitter waits, until the queue shuts down.
    std::thread stopper([&] {
      // Polls every 1 ms, up to the shared wait limit.
      testsupport::WaitUntil([&] { return queue->fullBufCount() == 0; }, testsupport::kWaitLimit,
                             std::chrono::milliseconds(1));
      queue->deInit();
    });
    int size = -1;
    EXPECT_EQ(splitter.readMeiaData(buf.data(), &size), -1);
    stopper.join();
  }
}

TEST(MirrorNalSplitter, SlotsComeBackAsChunksAreUsedUp) {
  auto queue = std::make_shared<ZVBuffManager>();
  queue->initiate();
  const std::vector<Bytes> chunks = {cat({SC, {0x67}}), cat({SC, {0x68}}), cat({SC, {0x41}, SC})};
  for (const Bytes& chunk : chunks) {
    ASSERT_TRUE(queue->getEmptyBuffer());
    queue->putFullBuffer(chunk);
  }
  // Each of the three queued chunks holds one slot until the splitter has used it up.
  EXPECT_EQ(queue->emptyBufCnt(), ZVBuffManager::kBufferCount - 3);
  ZVNalSplitter splitter(64, 4);
  splitter.reset(queue);
  Bytes buf(64);
  int size = 0;
  // Ending the first unit needs the start code at the head of chunk 2. Chunk 1 is then used up and
  // its slot comes back: one fewer held slot.
  ASSERT_EQ(splitter.readMeiaData(buf.data(), &size), 0);  // ends in chunk 2
  EXPECT_EQ(queue->emptyBufCnt(), ZVBuffManager::kBufferCount - 2);
  ASSERT_EQ(splitter.readMeiaData(buf.data(), &size), 0);  // ends in chunk 3
  ASSERT_EQ(splitter.readMeiaData(buf.data(), &size), 0);  // the trailing start code
  // The last chunk is used up exactly at its end but stays pending until the next read.
  EXPECT_EQ(queue->emptyBufCnt(), ZVBuffManager::kBufferCount - 1);
  queue->deInit();
}

TEST(MirrorNalSplitter, ANewRunStartsAfresh) {
  // One splitter serves both runs. The partial unit `SC 41 99` left at the end of the first run
  // must not show up in the second, which must give the same first unit.
  ZVNalSplitter splitter(64, 4);
  Bytes buf(64);
  int size = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto queue = std::make_shared<ZVBuffManager>();
    queue->initiate();
    queue->getEmptyBuffer();
    // The first run ends in the middle of a unit.
    queue->putFullBuffer(cat({SC, {0x67}, SC, {0x41, 0x99}}));
    splitter.reset(queue);
    ASSERT_EQ(splitter.readMeiaData(buf.data(), &size), 0);
    EXPECT_EQ(hex(Bytes(buf.begin(), buf.begin() + size)), hex(cat({SC, {0x67}, SC})));
    queue->deInit();
    // After deInit, a read with only an incomplete unit left gives -1.
    EXPECT_EQ(splitter.readMeiaData(buf.data(), &size), -1);
    splitter.release();
  }
}

TEST(MirrorChunkQueue, WaitsAndWakes) {
  ZVBuffManager queue;
  // Not running: nothing waits.
  EXPECT_FALSE(queue.getEmptyBuffer());
  ZVChunk chunk;
  EXPECT_FALSE(queue.getFullBuffer(chunk));

  queue.initiate();
  // After initiate, all 256 slots are free.
  EXPECT_EQ(queue.emptyBufCnt(), 256);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(queue.tryGetEmptyBuffer());
  EXPECT_FALSE(queue.tryGetEmptyBuffer());
  EXPECT_EQ(queue.putFullBuffer({}), -1);  // an empty chunk is refused

  // A taker waiting for a slot gets the one returned.
  std::atomic<bool> got{false};
  // All 256 slots are taken, so the taker can only succeed with the slot returned on the next
  // line, whether it was already waiting or not.
  std::thread taker([&] { got = queue.getEmptyBuffer(); });
  EXPECT_TRUE(queue.putEmptyBuffer());
  taker.join();
  EXPECT_TRUE(got);

  // The taker holds the one returned slot, so 256 are taken again. Returning 256 frees them all,
  // and a 257th return is refused.
  for (int i = 0; i < 256; ++i) queue.putEmptyBuffer();
  EXPECT_FALSE(queue.putEmptyBuffer());  // all 256 free already
  EXPECT_EQ(queue.emptyBufCnt(), 256);

  // deInit wakes waiters on both sides.
  for (int i = 0; i < 256; ++i) queue.getEmptyBuffer();
  std::atomic<int> woken{0};
  std::atomic<pid_t> slotTid{0}, chunkTid{0};
  std::thread slotWaiter([&] {
    slotTid = gettid();
    // Adds 10 on success and 1 on failure, so a total of 2 means both waiters were woken by the
    // shutdown and both got false.
    woken += queue.getEmptyBuffer() ? 10 : 1;
  });
  std::thread chunkWaiter([&] {
    chunkTid = gettid();
    ZVChunk c;
    woken += queue.getFullBuffer(c) ? 10 : 1;
  });
  // Both are asleep inside their calls before the shutdown.
  EXPECT_TRUE(testsupport::WaitAsleep(slotTid) && testsupport::WaitAsleep(chunkTid));
  queue.deInit();
  slotWaiter.join();
  chunkWaiter.join();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(queue.emptyBufCnt(), 0);
}
