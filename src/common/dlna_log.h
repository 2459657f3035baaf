#pragma once

// The DLNA layer's log line. It shares the engine's line format but filters on
// its own level, so the two layers can be quietened separately.

#include <atomic>

#include "upnp/api/upnp_log.h"

// The DLNA layer's log level, 3 at load.
extern std::atomic<int> gulLogLevel;

#define DLNA_LOG(rank, mixed, ...)                                     \
  do {                                                                 \
    if (gulLogLevel.load(std::memory_order_relaxed) >= (rank))         \
      DlnaLogWrite((rank), (mixed), __func__, __LINE__, __VA_ARGS__);  \
  } while (0)

#define DlnaLogError(...) DLNA_LOG(DLNA_LOG_ERROR, false, __VA_ARGS__)
#define DlnaLogWarning(...) DLNA_LOG(DLNA_LOG_WARNING, false, __VA_ARGS__)
#define DlnaLogInfo(...) DLNA_LOG(DLNA_LOG_INFO, false, __VA_ARGS__)
#define DlnaLogTrace(...) DLNA_LOG(DLNA_LOG_TRACE, false, __VA_ARGS__)
// The controller's spelling of the trace word, "[Dlna_Trace]".
#define DlnaLogTraceMixed(...) DLNA_LOG(DLNA_LOG_TRACE, true, __VA_ARGS__)
