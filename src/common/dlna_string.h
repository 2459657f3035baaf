#pragma once

#include <cstddef>

#include "upnp/api/dlna_string.h"

// A new terminated copy of the first min(strlen(text), n) bytes, freed by the
// caller with free(); NULL for a NULL text or when memory runs out.
char* NEBStrndup(const char* text, int n);

// A new terminated heap copy of the n bytes at `bytes`, freed with free();
// NULL when memory runs out.
char* DlnaHeapCopy(const void* bytes, size_t n);

// `out` takes a terminated heap copy of the n bytes at `text` (ulLen n);
// false, with `out` empty, when memory runs out.
bool DlnaStringSCopy(DlnaStringS* out, const void* text, size_t n);

// Frees the text of `s` and leaves it empty.
void DlnaStringSFree(DlnaStringS* s);
