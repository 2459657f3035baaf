/*
 * Heap string helpers for the DLNA layer: bounded and raw copies that end in a NUL, and filling
 * and emptying of the counted DlnaStringS, whose ulLen stays 0 whenever its buffer is null.
 */
#include "common/dlna_string.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"

char* NEBStrndup(const char* text, int n) {
  if (text == nullptr) {
    DlnaLogError("NULL is being passed as source string");
    return nullptr;
  }
  // A non-positive n copies nothing and gives an empty string; strnlen stops at the first NUL, so
  // "abc" with n 10 copies 3 bytes.
  size_t len = n > 0 ? strnlen(text, static_cast<size_t>(n)) : 0;
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (copy == nullptr) {
    DlnaLogError("Malloc failed in NEBStrndup");
    return nullptr;
  }
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

char* DlnaHeapCopy(const void* bytes, size_t n) {
  // One extra byte for the NUL even when n is 0, so an empty copy is still a valid string.
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n != 0) std::memcpy(copy, bytes, n);
  copy[n] = '\0';
  return copy;
}

bool DlnaStringSCopy(DlnaStringS* out, const void* text, size_t n) {
  out->pucBuf = reinterpret_cast<unsigned char*>(DlnaHeapCopy(text, n));
  out->ulLen = out->pucBuf != nullptr ? static_cast<unsigned int>(n) : 0;
  return out->pucBuf != nullptr;
}

void DlnaStringSFree(DlnaStringS* s) {
  std::free(s->pucBuf);
  s->pucBuf = nullptr;
  s->ulLen = 0;
}
