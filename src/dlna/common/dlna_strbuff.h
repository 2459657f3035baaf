#pragma once

// Growable text buffer in which XML replies, events and DIDL-Lite are built.
// Starts as 32768 zero bytes; an append that does not fit grows it to the
// larger of twice the capacity and the needed length plus one.

#include <cstdint>

struct DlnaStrBuff {
  char* pcBuf;
  uint32_t ulUsedLen;  // terminator not counted
  uint32_t ulCapacity;
};

constexpr uint32_t DLNA_STRBUFF_INITIAL = 32768;

DlnaStrBuff* DlnaAllocStrBuff();
void DlnaStrBuffAppendStr(DlnaStrBuff* buff, const char* text);
// The format is a printf format: outside text belongs in the arguments.
void DlnaStrBuffAppendFormatStr(DlnaStrBuff* buff, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
char* DlnaStrBuffGetBuff(DlnaStrBuff* buff);
int DlnaFreeStrBuff(DlnaStrBuff* buff);
