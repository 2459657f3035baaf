#pragma once

// The stack's log line: a line break, the level word, "[NEBDLNA][function][:line]",
// the message and a closing line break, written to standard output in one
// write when the level allows it.
// The engine filters on gulUpnpLogLevel; the DLNA layer has its own level.

enum DlnaLogRank {
  DLNA_LOG_ERROR = 0,
  DLNA_LOG_WARNING = 1,
  DLNA_LOG_INFO = 2,
  DLNA_LOG_TRACE = 3,
};

// The engine's log level, 3 at load.
extern int gulUpnpLogLevel;

// Writes one log line in a single write so lines from threads or from other
// writers to the same pipe do not mix.
// `trace_word` picks the trace prefix: false "[Dlna_TRACE]", true "[Dlna_Trace]".
void DlnaLogWrite(int rank, bool trace_word_mixed, const char* function, int line,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));

#define UPNP_LOG(rank, ...)                                            \
  do {                                                                 \
    if (gulUpnpLogLevel >= (rank))                                     \
      DlnaLogWrite((rank), false, __func__, __LINE__, __VA_ARGS__);    \
  } while (0)

#define UpnpLogError(...) UPNP_LOG(DLNA_LOG_ERROR, __VA_ARGS__)
#define UpnpLogWarning(...) UPNP_LOG(DLNA_LOG_WARNING, __VA_ARGS__)
#define UpnpLogInfo(...) UPNP_LOG(DLNA_LOG_INFO, __VA_ARGS__)
#define UpnpLogTrace(...) UPNP_LOG(DLNA_LOG_TRACE, __VA_ARGS__)
