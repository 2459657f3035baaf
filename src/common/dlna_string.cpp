#include "common/dlna_string.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"

char* NEBStrndup(const char* text, int n) {
  if (text == nullptr) {
    DlnaLogError("NULL is being passed as source string");
    return nullptr;
  }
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
