// Live heap bytes of this test program, for the stop/start cycle test. A
// sanitizer build asks its allocator; a plain build counts here, in front of
// the C library's allocator (its own statistics count cached free chunks as
// in use and cover only the main arena).

#include <malloc.h>

#include "../support/sanitizers.h"

#include <atomic>
#include <cstddef>

#if defined(CASTORA_TEST_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
size_t DmrTestHeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long long> gLive{0};
void* Counted(void* p) {
  if (p) gLive += static_cast<long long>(malloc_usable_size(p));
  return p;
}
}  // namespace

extern "C" {
void* malloc(size_t n) { return Counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return Counted(__libc_calloc(n, size)); }
void free(void* p) {
  if (p) gLive -= static_cast<long long>(malloc_usable_size(p));
  __libc_free(p);
}
void* realloc(void* p, size_t n) {
  long long old = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  if (q) gLive += static_cast<long long>(malloc_usable_size(q)) - old;
  else if (n == 0 && p) gLive -= old;
  return q;
}
void* memalign(size_t align, size_t n) { return Counted(__libc_memalign(align, n)); }
void* aligned_alloc(size_t align, size_t n) { return Counted(__libc_memalign(align, n)); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = Counted(__libc_memalign(align, n));
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

size_t DmrTestHeapInUse() { return static_cast<size_t>(gLive.load()); }
#endif
