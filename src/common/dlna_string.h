#pragma once

// A new terminated copy of the first min(strlen(text), n) bytes, freed by the
// caller with free(); NULL for a NULL text or when memory runs out.
char* NEBStrndup(const char* text, int n);
