// The allocator bounds a program sets at start, and the environment's own
// tuning winning over them.

#include <gtest/gtest.h>

#include "platform/runtime/HeapBounds.h"

using platform::HeapBounds;
using platform::kHeapBounds;

namespace {

struct EnvCase {
  const char* what;
  const char* arenaMax;
  const char* mmapThreshold;
  const char* tunables;
  bool keepArenas;  // the bound's arena count is set
  bool keepMmap;    // the bound's threshold is set
};

const EnvCase kEnvCases[] = {
    {"nothing set", nullptr, nullptr, nullptr, true, true},
    {"empty variables count as unset", "", "", "", true, true},
    {"MALLOC_ARENA_MAX", "8", nullptr, nullptr, false, true},
    {"MALLOC_MMAP_THRESHOLD_", nullptr, "65536", nullptr, true, false},
    {"both variables", "1", "131072", nullptr, false, false},
    {"tunable arena_max", nullptr, nullptr, "glibc.malloc.arena_max=1", false, true},
    {"tunable mmap_threshold among others", nullptr, nullptr,
     "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=262144:glibc.pthread.rseq=0", true, false},
    {"both tunables", nullptr, nullptr, "glibc.malloc.mmap_threshold=1:glibc.malloc.arena_max=2", false, false},
    {"other tunables only", nullptr, nullptr, "glibc.malloc.trim_threshold=1:glibc.malloc.arena_test=4", true, true},
    {"a name that only starts alike", nullptr, nullptr, "glibc.malloc.arena_max_x=1:xglibc.malloc.mmap_threshold=1",
     true, true},
    {"a name without a value", nullptr, nullptr, "glibc.malloc.arena_max", true, true},
    {"trailing colon", nullptr, nullptr, "glibc.malloc.arena_max=3:", false, true},
};

}  // namespace

TEST(HeapBounds, EnvironmentTuningWins) {
  for (const EnvCase& c : kEnvCases) {
    SCOPED_TRACE(c.what);
    HeapBounds b = platform::heapBoundsFor(c.arenaMax, c.mmapThreshold, c.tunables);
    EXPECT_EQ(b.arenaMax, c.keepArenas ? kHeapBounds.arenaMax : 0);
    EXPECT_EQ(b.mmapThreshold, c.keepMmap ? kHeapBounds.mmapThreshold : 0u);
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
