#include "upnp/api/upnp_log.h"

#include <unistd.h>

#include <cerrno>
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
  // The whole line, closed by its own line break, goes out in one write: a line
  // left open, or written in pieces, mixes with any other writer sharing the
  // output (a host that sends its own lines to the same pipe).
  char text[sizeof message + 256];
  int n = std::snprintf(text, sizeof text, "\n%s[NEBDLNA][%s][:%d]%s\n",
                        LevelWord(rank, trace_word_mixed), function, line, message);
  if (n < 0) return;
  std::size_t size = static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1;
  if (text[size - 1] != '\n') text[size - 1] = '\n';
  std::fflush(stdout);  // whatever else went to standard output stays before this line
  const char* p = text;
  while (size > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    size -= static_cast<std::size_t>(w);
  }
}
