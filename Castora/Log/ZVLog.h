#pragma once

// The application's logger. Class methods only, callable from any thread.
// A line is "tag|level|function|line|message"; it goes to the system log
// (standard error, one write per line), its control characters written as
// "\n", "\r", "\t" or "\xHH" so that an entry is always one line. With
// output 1, standard output and standard error are appended to "castora.log"
// in the private tmp folder; copySystemLogToFile() appends the system log's
// entries alone to it.
//
// The format argument must be a literal: a text from elsewhere is passed as an
// argument ("%s") or through the std::string overloads, never as a format.

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

enum ZVLogLevel { ZVLogLevelDebug = 0, ZVLogLevelInfo = 1, ZVLogLevelWarning = 2, ZVLogLevelError = 3 };
enum ZVLogOutput { ZVLogOutputSystem = 0, ZVLogOutputFile = 1 };

class ZVLog {
 public:
  // 0 accepted, -1 refused (level above 3, output above 1, or negative).
  static int setLogParam(int level, int output);

  static void debug(const std::string& tag, bool enable, const std::string& function, int line,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
  static void info(const std::string& tag, bool enable, const std::string& function, int line,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));
  static void warning(const std::string& tag, bool enable, const std::string& function, int line,
                      const char* format, ...) __attribute__((format(printf, 5, 6)));
  static void error(const std::string& tag, bool enable, const std::string& function, int line,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));

  // The message as it is, never formatted.
  static void debug(const std::string& tag, bool enable, const std::string& function, int line,
                    const std::string& message);
  static void info(const std::string& tag, bool enable, const std::string& function, int line,
                   const std::string& message);
  static void warning(const std::string& tag, bool enable, const std::string& function, int line,
                      const std::string& message);
  static void error(const std::string& tag, bool enable, const std::string& function, int line,
                    const std::string& message);

  static std::string getLogFilePath();
  // Size in bytes, -1 when there is no file.
  static int getLogFileSize();
  // Up to maxLen bytes from offset (a negative offset reads from the start);
  // nullopt without a file or when the bytes are not valid UTF-8.
  static std::optional<std::string> getLog(int offset, int maxLen);
  static void redirectNSlogToDocumentFolder();

  // Writes one entry to the system log (the line plus a date/process prefix).
  static void systemLog(const std::string& text);
  // From now on every system-log entry is also appended to the log file,
  // while standard output and standard error stay where they are. False when
  // the file cannot be opened (reported in the system log).
  static bool copySystemLogToFile();
  static int currentLevel();
  static int currentOutput();
};

// What the uncaught-exception handler is given.
struct UncaughtException {
  std::string name;
  std::string reason;
  std::vector<std::string> callStackSymbols;
};

// Logs an uncaught exception (two error lines, tag "Exception").
void handleUncaughtException(const UncaughtException& exception);

#define ZVLOG_DEBUG(tag, ...) ZVLog::debug((tag), true, __func__, __LINE__, __VA_ARGS__)
#define ZVLOG_INFO(tag, ...) ZVLog::info((tag), true, __func__, __LINE__, __VA_ARGS__)
#define ZVLOG_WARNING(tag, ...) ZVLog::warning((tag), true, __func__, __LINE__, __VA_ARGS__)
#define ZVLOG_ERROR(tag, ...) ZVLog::error((tag), true, __func__, __LINE__, __VA_ARGS__)
