#include "upnp/threadutil/threadutil_log.h"

#include <cstdarg>
#include <cstdio>

// Defined by the engine's log module when it is part of the program.
extern int gulUpnpLogLevel __attribute__((weak));

void ThreadUtilLog(int rank, const char* function, int line, const char* format, ...) {
  int level = &gulUpnpLogLevel != nullptr ? gulUpnpLogLevel : TU_LOG_ERROR;
  if (level < rank) return;
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::fprintf(stdout, "\n%s[NEBDLNA][%s][:%d]%s",
               rank == TU_LOG_ERROR ? "[Dlna_Error]: " : "[Dlna_TRACE]: ", function, line,
               message);
  std::fflush(stdout);
}
