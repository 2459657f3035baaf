#pragma once

// Bounds on what the C library's allocator keeps after blocks are freed, set
// once at the start of a program, before it starts any thread.
//
// Left alone, glibc gives a thread that finds the arenas busy an arena of its
// own (up to eight per core) and keeps freed blocks in it; pool threads come
// and go, so a photo decoded on a new thread lands in another arena and what
// it freed stays there. It also raises its mmap threshold to the largest
// block freed so far (up to 32 MiB), after which picture and player buffers
// come from the arenas as well and stay when freed. A long session then holds
// many times its live heap.
//
// A fixed mmap threshold also fixes the trim threshold, which would otherwise
// rise with it: left at 128 KiB, an arena's top is given back after nearly
// every photo and faulted in again for the next.

#include <cstddef>

namespace platform {

struct HeapBounds {
  int arenaMax = 0;              // 0: left to the allocator
  std::size_t mmapThreshold = 0;  // bytes; 0: left to the allocator
  std::size_t trimThreshold = 0;  // bytes; 0: left to the allocator
  bool operator==(const HeapBounds&) const = default;
};

// What a program sets: few arenas, and blocks above 4 MiB (player buffers)
// mapped on their own so that freeing one gives it back. Picture buffers
// (a few MiB) stay below it: mapped afresh for every photo, their page faults
// cost a decode more than half as much again. An arena keeps up to 32 MiB free
// at its top before it gives memory back: photos decoded side by side on a
// pool leave about that much in each, and trimmed sooner (16 MiB at times,
// 128 KiB always), the next ones fault their buffers in again, at a tenth to a
// third more CPU a decode. What the arenas can keep so is fixed, so a
// session's RSS stays bounded.
constexpr HeapBounds kHeapBounds{2, 4 * 1024 * 1024, 32 * 1024 * 1024};

// The bounds to set given the environment's own tuning (MALLOC_ARENA_MAX,
// MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_, GLIBC_TUNABLES): whatever a
// person set for the run wins. Null stands for an unset variable.
HeapBounds heapBoundsFor(const char* arenaMaxEnv, const char* mmapThresholdEnv, const char* trimThresholdEnv,
                         const char* tunablesEnv);

// Sets kHeapBounds where the environment does not; answers whether the
// allocator took all it was given (a sanitizer's allocator takes none).
bool boundHeap();

}  // namespace platform
