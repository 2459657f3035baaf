#include "upnp/api/upnp_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

int gulUpnpLogLevel = 3;

namespace {
const char* LevelWord(int rank, bool trace_word_mixed) {
  switch (rank) {
    case DLNA_LOG_ERROR: return "[Dlna_Error]: ";
    case DLNA_LOG_WARNING: return "[Dlna_Warning]: ";
    case DLNA_LOG_INFO: return "[Dlna_Info]: ";
    default: return trace_word_mixed ? "[Dlna_Trace]: " : "[Dlna_TRACE]: ";
  }
}
}  // namespace

void DlnaLogWrite(int rank, bool trace_word_mixed, const char* function, int line,
                  const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::fprintf(stdout, "\n%s[NEBDLNA][%s][:%d]%s", LevelWord(rank, trace_word_mixed),
               function, line, message);
  std::fflush(stdout);
}
