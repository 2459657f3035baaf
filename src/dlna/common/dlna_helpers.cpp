/*
 * Parses small texts for the modules: a coarse day number from a dashed date, a JPEG/PNG check by
 * extension, and a bounded unsigned decimal reader that moves the caller's pointer forward.
 */
#include "dlna/common/dlna_helpers.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"

namespace {
// Leading decimal digits of a part; digits after the number are ignored.
long LeadingNumber(const std::string& part) {
  long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    // Digits stop counting once the value reaches 100000000, so the result stays below 1000000000
    // and a long run of digits cannot overflow.
    if (value < 100000000) value = value * 10 + (c - '0');
  }
  return value;
}
}  // namespace

int32_t DlnaGetDlnaDay(const char* date) {
  if (date == nullptr) {
    DlnaLogError(" Input param is null ");
    return 0;
  }
  std::string text(date);
  std::string parts[3];
  int count = 0;
  size_t start = 0;
  while (true) {
    size_t dash = text.find('-', start);
    if (count == 3) return 0;  // a fourth part
    parts[count++] = text.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  long year = LeadingNumber(parts[0]);
  // Years beyond 5,000,000 would not fit the 32-bit day number.
  if (year < 1000 || year > 5000000 || count < 2) return 0;
  long month = LeadingNumber(parts[1]);
  // With only two parts the day is 0; year 1000, month 1, day 1 gives 365000 + 30 + 1 - 365030 =
  // 1.
  long day = count > 2 ? LeadingNumber(parts[2]) : 0;
  if (month == 0 || month > 12 || day > 31) return 0;
  return static_cast<int32_t>(year * 365 + month * 30 + day - 365030);
}

int DlnaValidateThumbnailURI(const char* path) {
  if (path == nullptr) return 1;
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return 1;
  const char* ext = dot + 1;
  // Compares the text after the last dot without regard to case, so a name ending .JPG passes and
  // one ending .jpg.gz does not.
  for (const char* ok : {"jpg", "jpeg", "jpe", "png"}) {
    if (strcasecmp(ext, ok) == 0) return 0;
  }
  DlnaLogWarning(" file extension is other thanjpeg and png ");
  return 1;
}

bool DlnaParseDecimal(const char*& p, char end, uint32_t* out) {
  const char* start = p;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9' && p - start < 11) v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  // A twelfth digit ends the loop without being read and then fails the end-char test; on false, p
  // may already sit past the digits.
  if (p == start || *p != end || v > 0xFFFFFFFFull) return false;
  if (end != '\0') ++p;
  *out = static_cast<uint32_t>(v);
  return true;
}
