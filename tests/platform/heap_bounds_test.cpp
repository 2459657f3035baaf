// The allocator bounds a program sets at start, and the environment's own
// tuning winning over them.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "platform/runtime/HeapBounds.h"

using platform::HeapBounds;
using platform::kHeapBounds;

namespace {

struct EnvCase {
  const char* what;
  const char* arenaMax;
  const char* mmapThreshold;
  const char* trimThreshold;
  const char* tunables;
  bool keepArenas;  // the bound's arena count is set
  bool keepMmap;    // the bound's mmap threshold is set
  bool keepTrim;    // the bound's trim threshold is set
};

const EnvCase kEnvCases[] = {
    {"nothing set", nullptr, nullptr, nullptr, nullptr, true, true, true},
    {"empty variables count as unset", "", "", "", "", true, true, true},
    {"MALLOC_ARENA_MAX", "8", nullptr, nullptr, nullptr, false, true, true},
    {"MALLOC_MMAP_THRESHOLD_", nullptr, "65536", nullptr, nullptr, true, false, true},
    {"MALLOC_TRIM_THRESHOLD_", nullptr, nullptr, "131072", nullptr, true, true, false},
    {"both variables", "1", "131072", nullptr, nullptr, false, false, true},
    {"all three variables", "1", "131072", "0", nullptr, false, false, false},
    {"tunable arena_max", nullptr, nullptr, nullptr, "glibc.malloc.arena_max=1", false, true, true},
    {"tunable mmap_threshold among others", nullptr, nullptr, nullptr,
     "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=262144:glibc.pthread.rseq=0", true, false, true},
    {"tunable trim_threshold among others", nullptr, nullptr, nullptr,
     "glibc.malloc.arena_test=4:glibc.malloc.trim_threshold=1", true, true, false},
    {"both tunables", nullptr, nullptr, nullptr, "glibc.malloc.mmap_threshold=1:glibc.malloc.arena_max=2", false,
     false, true},
    {"a variable and a tunable", nullptr, "65536", nullptr, "glibc.malloc.trim_threshold=0", true, false, false},
    {"other tunables only", nullptr, nullptr, nullptr, "glibc.malloc.top_pad=1:glibc.malloc.arena_test=4", true, true,
     true},
    {"a name that only starts alike", nullptr, nullptr, nullptr,
     "glibc.malloc.arena_max_x=1:xglibc.malloc.mmap_threshold=1:glibc.malloc.trim_thresholds=1", true, true, true},
    {"a name without a value", nullptr, nullptr, nullptr, "glibc.malloc.arena_max", true, true, true},
    {"trailing colon", nullptr, nullptr, nullptr, "glibc.malloc.arena_max=3:", false, true, true},
};

}  // namespace

TEST(HeapBounds, EnvironmentTuningWins) {
  for (const EnvCase& c : kEnvCases) {
    SCOPED_TRACE(c.what);
    HeapBounds b = platform::heapBoundsFor(c.arenaMax, c.mmapThreshold, c.trimThreshold, c.tunables);
    EXPECT_EQ(b.arenaMax, c.keepArenas ? kHeapBounds.arenaMax : 0);
    EXPECT_EQ(b.mmapThreshold, c.keepMmap ? kHeapBounds.mmapThreshold : 0u);
    EXPECT_EQ(b.trimThreshold, c.keepTrim ? kHeapBounds.trimThreshold : 0u);
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CASTORA_HEAP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CASTORA_HEAP_SANITIZED 1
#endif

TEST(HeapBounds, AllocatorTakesThem) {
#ifdef CASTORA_HEAP_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator has no such settings";
#else
  EXPECT_TRUE(platform::boundHeap());
#endif
}

// What the allocator does once bound, seen from its own counts: a block over
// the mmap threshold is mapped on its own, one under it is not, and a freed
// block under the trim threshold stays at the top of the heap.
TEST(HeapBounds, AllocatorKeepsWhatTheBoundsSay) {
#ifdef CASTORA_HEAP_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator has no such settings";
#else
  HeapBounds b = platform::heapBoundsFor(std::getenv("MALLOC_ARENA_MAX"), std::getenv("MALLOC_MMAP_THRESHOLD_"),
                                         std::getenv("MALLOC_TRIM_THRESHOLD_"), std::getenv("GLIBC_TUNABLES"));
  if (b.mmapThreshold == 0 || b.trimThreshold == 0) GTEST_SKIP() << "the environment tunes the allocator";
  ASSERT_TRUE(platform::boundHeap());
  const std::size_t above = kHeapBounds.mmapThreshold + 1024 * 1024;
  const std::size_t below = kHeapBounds.mmapThreshold - 1024 * 1024;  // also far above the default trim threshold
  ASSERT_LT(below, kHeapBounds.trimThreshold);

  std::size_t mapped = mallinfo2().hblkhd;
  // Volatile: a compiler may drop a malloc whose block is never used.
  void* volatile big = std::malloc(above);
  ASSERT_NE(big, nullptr);
  static_cast<char*>(big)[0] = 1;
  EXPECT_GE(mallinfo2().hblkhd, mapped + above) << "a block over the mmap threshold is mapped on its own";
  std::free(big);

  mapped = mallinfo2().hblkhd;
  void* volatile picture = std::malloc(below);
  ASSERT_NE(picture, nullptr);
  static_cast<char*>(picture)[0] = 1;
  EXPECT_EQ(mallinfo2().hblkhd, mapped) << "a block under the mmap threshold comes from the heap";
  std::free(picture);
  // Its memory joined the top of the heap, which was not trimmed back.
  EXPECT_GE(mallinfo2().keepcost, below);
#endif
}
