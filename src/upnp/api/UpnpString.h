#pragma once

#include <cstddef>

// The engine's counted string: the length and a heap text that is always
// terminated and owned by the record.
struct UpnpString {
  size_t m_length;
  char* m_string;
};

UpnpString* UpnpString_new();
void UpnpString_delete(UpnpString* p);
UpnpString* UpnpString_dup(const UpnpString* p);
// Non-zero on success, 0 when the copy failed.
int UpnpString_assign(UpnpString* p, const UpnpString* q);
int UpnpString_set_String(UpnpString* p, const char* s);
int UpnpString_set_StringN(UpnpString* p, const char* s, size_t n);
const char* UpnpString_get_String(const UpnpString* p);
size_t UpnpString_get_Length(const UpnpString* p);
void UpnpString_clear(UpnpString* p);
