/*
 * Builds text by appending into one heap buffer. DlnaAllocStrBuff creates it, the append calls
 * grow it and keep it zero-terminated, DlnaStrBuffGetBuff exposes it and DlnaFreeStrBuff releases
 * it. Formatted appends are rendered into a scratch buffer first and then go through the plain
 * append.
 */
#include "dlna/common/dlna_strbuff.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"

DlnaStrBuff* DlnaAllocStrBuff() {
  auto* buff = static_cast<DlnaStrBuff*>(std::malloc(sizeof(DlnaStrBuff)));
  if (buff == nullptr) {
    DlnaLogError("Memory Allocation failure ");
    return nullptr;
  }
  // calloc makes the starting buffer an empty, terminated string.
  buff->pcBuf = static_cast<char*>(std::calloc(DLNA_STRBUFF_INITIAL, 1));
  if (buff->pcBuf == nullptr) {
    DlnaLogError("Memory Allocation failure ");
    std::free(buff);
    return nullptr;
  }
  buff->ulUsedLen = 0;
  buff->ulCapacity = DLNA_STRBUFF_INITIAL;
  return buff;
}

void DlnaStrBuffAppendStr(DlnaStrBuff* buff, const char* text) {
  if (buff == nullptr || text == nullptr || buff->pcBuf == nullptr) {
    DlnaLogError("Invalid Parameters has been Passed ");
    return;
  }
  size_t n = std::strlen(text);
  size_t needed = static_cast<size_t>(buff->ulUsedLen) + n;
  // The buffer grows on equality too, because the terminator needs a byte: with capacity 32768 and
  // 32760 used, appending 10 more gives needed 32770 and a new capacity of 65536.
  if (needed >= buff->ulCapacity) {
    size_t grown = static_cast<size_t>(buff->ulCapacity) * 2;
    if (grown < needed + 1) grown = needed + 1;
    char* bigger = static_cast<char*>(std::realloc(buff->pcBuf, grown));
    if (bigger == nullptr || grown > UINT32_MAX) {
      if (bigger != nullptr) buff->pcBuf = bigger;
      DlnaLogError("Realloc failure  ");
      // A failed growth appends nothing and keeps the old text and length.
      return;
    }
    buff->pcBuf = bigger;
    buff->ulCapacity = static_cast<uint32_t>(grown);
  }
  std::memcpy(buff->pcBuf + buff->ulUsedLen, text, n + 1);
  buff->ulUsedLen += static_cast<uint32_t>(n);
}

void DlnaStrBuffAppendFormatStr(DlnaStrBuff* buff, const char* format, ...) {
  if (buff == nullptr || format == nullptr) {
    DlnaLogError("Invalid (null) Parameters has been Passed ");
    return;
  }
  size_t size = DLNA_STRBUFF_INITIAL;
  char* scratch = static_cast<char*>(std::malloc(size));
  if (scratch == nullptr) {
    DlnaLogError("Memory Allocation failure ");
    return;
  }
  va_list args;
  va_start(args, format);
  int len = std::vsnprintf(scratch, size, format, args);
  va_end(args);
  if (len < 0) {
    DlnaLogError("vasprintf returning failure");
    std::free(scratch);
    return;
  }
  // A result of 32768 characters or more needs len + 1 bytes; the argument list is restarted with
  // va_start because the first vsnprintf consumed it.
  if (static_cast<size_t>(len) >= size) {
    char* bigger = static_cast<char*>(std::realloc(scratch, static_cast<size_t>(len) + 1));
    if (bigger == nullptr) {
      DlnaLogError("Realloc failure  ");
      std::free(scratch);
      return;
    }
    scratch = bigger;
    va_start(args, format);
    std::vsnprintf(scratch, static_cast<size_t>(len) + 1, format, args);
    va_end(args);
  }
  DlnaStrBuffAppendStr(buff, scratch);
  std::free(scratch);
}

char* DlnaStrBuffGetBuff(DlnaStrBuff* buff) {
  if (buff == nullptr) {
    DlnaLogError("Invalid (null) Parameters has been Passed ");
    return nullptr;
  }
  // The pointer stays owned by buff, and any later append that reallocates may move it.
  return buff->pcBuf;
}

int DlnaFreeStrBuff(DlnaStrBuff* buff) {
  if (buff == nullptr) {
    DlnaLogError("Invalid (null) Parameters has been Passed ");
    // Returns 0 both for NULL and after freeing.
    return 0;
  }
  std::free(buff->pcBuf);
  std::free(buff);
  return 0;
}
