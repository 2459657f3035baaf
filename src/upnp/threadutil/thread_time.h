#pragma once

// Wall-clock helpers shared by the pools and the timer.

#include <sys/time.h>
#include <time.h>

// A deadline of now plus ms milliseconds, nanoseconds kept below one second.
inline void SetRelTimeout(struct timespec* out, int ms) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  long long nsec = static_cast<long long>(now.tv_usec) * 1000 +
                   static_cast<long long>(ms % 1000) * 1000000;
  out->tv_sec = now.tv_sec + ms / 1000 + static_cast<time_t>(nsec / 1000000000);
  out->tv_nsec = static_cast<long>(nsec % 1000000000);
  if (out->tv_nsec < 0) {
    out->tv_nsec += 1000000000;
    out->tv_sec -= 1;
  }
}

// Milliseconds from earlier to later.
inline long DiffMillis(const struct timeval* later, const struct timeval* earlier) {
  return static_cast<long>(later->tv_sec - earlier->tv_sec) * 1000 +
         static_cast<long>(later->tv_usec - earlier->tv_usec) / 1000;
}
