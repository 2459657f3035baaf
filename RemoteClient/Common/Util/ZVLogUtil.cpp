/*
 * Gates and writes the box link's log lines. One process-wide switch decides whether anything is
 * printed, and a mutex keeps concurrent lines from interleaving on standard error. The level
 * helpers build "level:tag:function:info" texts and pass them through writeStack, which adds the
 * "RemoteStackLog : " prefix. A line is written only when both the caller's flag and the switch
 * are true.
 */
#include "Common/Util/ZVLogUtil.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/runtime/AppContext.h"

namespace {
// The library's one switch and the lock that keeps its lines whole: lasting,
// as threads log up to exit.
struct LogSwitch {
  std::atomic<bool> GloubleDug{false};
  std::mutex write;
};
LogSwitch& logSwitch() {
  return platform::AppContext::lasting<LogSwitch>([] { return new LogSwitch; });
}

void writeLine(const std::string& line) {
  std::lock_guard lock(logSwitch().write);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Both the per-call flag and GloubleDug must be set. The text is built by the caller before this
// check, so a disabled log still pays for the concatenation.
void writeStack(bool flag, const std::string& body) {
  if (!flag || !logSwitch().GloubleDug.load()) return;
  writeLine("RemoteStackLog : " + body);
}
}  // namespace

// Measures the length first on a va_copy, since the first vsnprintf consumes its list. It then
// formats into a buffer one byte longer for the terminator and trims that byte off. A length of 0
// or a formatting error yields an empty string. Example: "%d-%s" with 7 and "ab" measures 4 and
// returns "7-ab".
std::string zvFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

void ZVLogUtil::enableLog(bool enable) { logSwitch().GloubleDug.store(enable); }
bool ZVLogUtil::isEnabled() { return logSwitch().GloubleDug.load(); }

// Writes str as it is, without the prefix the level helpers add.
void ZVLogUtil::printLog(bool flag, const std::string& str) {
  if (flag && logSwitch().GloubleDug.load()) writeLine(str);
}

void ZVLogUtil::printInfoLog(bool flag, const std::string& tag, const std::string& function, const std::string& info) {
  printLog(flag, "Info", tag, function, info);
}
void ZVLogUtil::printWarnLog(bool flag, const std::string& tag, const std::string& function, const std::string& info) {
  printLog(flag, "Warning", tag, function, info);
}
void ZVLogUtil::printErrorLog(bool flag, const std::string& tag, const std::string& function, const std::string& info) {
  printLog(flag, "Error", tag, function, info);
}
void ZVLogUtil::printInfoLog(bool flag, const std::string& tag, const std::string& info) {
  printLog(flag, "Info", tag, info);
}
void ZVLogUtil::printWarnLog(bool flag, const std::string& tag, const std::string& info) {
  printLog(flag, "Warning", tag, info);
}
void ZVLogUtil::printErrorLog(bool flag, const std::string& tag, const std::string& info) {
  printLog(flag, "Error", tag, info);
}
void ZVLogUtil::printLog(bool flag, const std::string& level, const std::string& tag, const std::string& function,
                         const std::string& info) {
  writeStack(flag, level + ":" + tag + ":" + function + ":" + info);
}
void ZVLogUtil::printLog(bool flag, const std::string& level, const std::string& tag, const std::string& info) {
  writeStack(flag, level + ":" + tag + ":" + info);
}
