/*
 * Creates, copies and updates engine counted strings whose text is a heap copy owned by the
 * record. Each setter makes the new copy before it frees the old text, so a failed copy returns 0
 * and leaves the record unchanged.
 */
#include "upnp/api/UpnpString.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

UpnpString* UpnpString_new() {
  auto* p = static_cast<UpnpString*>(std::calloc(1, sizeof(UpnpString)));
  if (p == nullptr) return nullptr;
  // A one-byte zeroed text makes a fresh record read as the empty string, never NULL.
  p->m_string = static_cast<char*>(std::calloc(1, 1));
  if (p->m_string == nullptr) {
    std::free(p);
    return nullptr;
  }
  return p;
}

void UpnpString_delete(UpnpString* p) {
  if (p == nullptr) return;
  std::free(p->m_string);
  std::free(p);
}

UpnpString* UpnpString_dup(const UpnpString* p) {
  assert(p != nullptr);
  auto* q = static_cast<UpnpString*>(std::calloc(1, sizeof(UpnpString)));
  if (q == nullptr) return nullptr;
  q->m_string = strdup(p->m_string);
  if (q->m_string == nullptr) {
    std::free(q);
    return nullptr;
  }
  q->m_length = p->m_length;
  return q;
}

int UpnpString_assign(UpnpString* p, const UpnpString* q) {
  // Assigning a record to itself returns 1 without copying.
  if (p == q) return 1;
  return UpnpString_set_String(p, UpnpString_get_String(q));
}

int UpnpString_set_String(UpnpString* p, const char* s) {
  assert(p != nullptr && s != nullptr);
  char* copy = strdup(s);
  if (copy == nullptr) return 0;
  std::free(p->m_string);
  p->m_string = copy;
  p->m_length = std::strlen(copy);
  return 1;
}

int UpnpString_set_StringN(UpnpString* p, const char* s, size_t n) {
  assert(p != nullptr && s != nullptr);
  // strndup stops at n bytes or the first NUL, and the length is then recounted: for "abcdef" with
  // n 3 the record holds "abc" with length 3.
  char* copy = strndup(s, n);
  if (copy == nullptr) return 0;
  std::free(p->m_string);
  p->m_string = copy;
  p->m_length = std::strlen(copy);
  return 1;
}

const char* UpnpString_get_String(const UpnpString* p) {
  assert(p != nullptr);
  return p->m_string;
}

size_t UpnpString_get_Length(const UpnpString* p) {
  assert(p != nullptr);
  return p->m_length;
}

void UpnpString_clear(UpnpString* p) {
  assert(p != nullptr);
  // The buffer is kept; only its first byte is cleared.
  p->m_length = 0;
  p->m_string[0] = '\0';
}
