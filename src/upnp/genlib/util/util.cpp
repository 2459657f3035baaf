/*
 * Bounded copies of C texts into the fixed-size line and name fields of engine records, and
 * release of timer job records with the event each one carries.
 */
#include "upnp/genlib/util/util.h"

#include <cstdlib>
#include <cstring>

namespace {
void CopyCut(char* dest, size_t size, const char* src, size_t n) {
  // Cuts at size - 1 so the NUL always fits: a 200-character text copied into a 180-byte line
  // keeps its first 179 characters.
  if (n > size - 1) n = size - 1;
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}
}  // namespace

void linecopy(char dest[LINE_SIZE], const char* src) {
  if (src == nullptr) return;
  CopyCut(dest, LINE_SIZE, src, std::strlen(src));
}

void namecopy(char dest[NAME_SIZE], const char* src) {
  if (src == nullptr) return;
  CopyCut(dest, NAME_SIZE, src, std::strlen(src));
}

void linecopylen(char dest[LINE_SIZE], const char* src, size_t srclen) {
  if (src == nullptr) return;
  // strnlen stops at srclen or at an earlier NUL, whichever comes first.
  CopyCut(dest, LINE_SIZE, src, strnlen(src, srclen));
}

void free_upnp_timeout(upnp_timeout* event) {
  if (event == nullptr) return;
  std::free(event->Event);
  std::free(event);
}
