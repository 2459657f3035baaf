#pragma once

// The engine's log line for this library, which stands below the engine's log
// module. It follows gulUpnpLogLevel when the engine is linked in; without it
// only errors are written.

enum ThreadUtilLogRank {
  TU_LOG_ERROR = 0,
  TU_LOG_TRACE = 3,
};

void ThreadUtilLog(int rank, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define TU_LOG_ERR(...) ThreadUtilLog(TU_LOG_ERROR, __func__, __LINE__, __VA_ARGS__)
#define TU_LOG_TRC(...) ThreadUtilLog(TU_LOG_TRACE, __func__, __LINE__, __VA_ARGS__)
