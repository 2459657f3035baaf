#include "platform/runtime/HeapBounds.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

// GLIBC_TUNABLES is a colon-separated list of name=value.
bool tunableSet(const char* tunables, std::string_view name) {
  if (tunables == nullptr) return false;
  std::string_view rest(tunables);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view item = rest.substr(0, colon);
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

bool set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

HeapBounds heapBoundsFor(const char* arenaMaxEnv, const char* mmapThresholdEnv, const char* trimThresholdEnv,
                         const char* tunablesEnv) {
  HeapBounds b = kHeapBounds;
  if (set(arenaMaxEnv) || tunableSet(tunablesEnv, "glibc.malloc.arena_max")) b.arenaMax = 0;
  if (set(mmapThresholdEnv) || tunableSet(tunablesEnv, "glibc.malloc.mmap_threshold")) b.mmapThreshold = 0;
  if (set(trimThresholdEnv) || tunableSet(tunablesEnv, "glibc.malloc.trim_threshold")) b.trimThreshold = 0;
  return b;
}

bool boundHeap() {
  HeapBounds b = heapBoundsFor(std::getenv("MALLOC_ARENA_MAX"), std::getenv("MALLOC_MMAP_THRESHOLD_"),
                               std::getenv("MALLOC_TRIM_THRESHOLD_"), std::getenv("GLIBC_TUNABLES"));
  bool taken = true;
  // mallopt answers 1 when it took the value.
  if (b.arenaMax > 0) taken = mallopt(M_ARENA_MAX, b.arenaMax) == 1 && taken;
  // A fixed threshold also ends its rise after large frees.
  if (b.mmapThreshold > 0) taken = mallopt(M_MMAP_THRESHOLD, static_cast<int>(b.mmapThreshold)) == 1 && taken;
  // ...and with it the trim threshold's, left at 128 KiB unless set here.
  if (b.trimThreshold > 0) taken = mallopt(M_TRIM_THRESHOLD, static_cast<int>(b.trimThreshold)) == 1 && taken;
  return taken;
}

}  // namespace platform
