// The box link's own logger: silent unless enableLog(true) was called.
// Lines go to standard error as "RemoteStackLog : ...".
#pragma once

#include <string>

class ZVLogUtil {
 public:
  static void enableLog(bool enable);
  static bool isEnabled();

  static void printLog(bool flag, const std::string& str);
  static void printInfoLog(bool flag, const std::string& tag, const std::string& function, const std::string& info);
  static void printWarnLog(bool flag, const std::string& tag, const std::string& function, const std::string& info);
  static void printErrorLog(bool flag, const std::string& tag, const std::string& function, const std::string& info);
  static void printInfoLog(bool flag, const std::string& tag, const std::string& info);
  static void printWarnLog(bool flag, const std::string& tag, const std::string& info);
  static void printErrorLog(bool flag, const std::string& tag, const std::string& info);
  static void printLog(bool flag, const std::string& level, const std::string& tag, const std::string& function,
                       const std::string& info);
  static void printLog(bool flag, const std::string& level, const std::string& tag, const std::string& info);
};

// printf-style formatting into a std::string, for log messages.
std::string zvFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
