#pragma once

#include <cstddef>

// Fixed text fields of engine records.
#define LINE_SIZE 180
#define NAME_SIZE 256

// Copies at most 179 characters and a NUL; a NULL text leaves the line as it is.
void linecopy(char dest[LINE_SIZE], const char* src);
// Copies at most 255 characters and a NUL.
void namecopy(char dest[NAME_SIZE], const char* src);
// Copies at most min(n, 179) characters and a NUL.
void linecopylen(char dest[LINE_SIZE], const char* src, size_t srclen);

// Record of a timer job: the handle it is for, its timer event id and the
// heap event record the job works on.
struct upnp_timeout {
  int handle;
  int eventId;
  void* Event;
};

// Frees the carried event record, then the record itself; NULL is ignored.
void free_upnp_timeout(upnp_timeout* event);
