#include "Common/Util/ZVLogUtil.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<bool> GloubleDug{false};
std::mutex gWriteMutex;

void writeLine(const std::string& line) {
  std::lock_guard lock(gWriteMutex);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void writeStack(bool flag, const std::string& body) {
  if (!flag || !GloubleDug.load()) return;
  writeLine("RemoteStackLog : " + body);
}
}  // namespace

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

void ZVLogUtil::enableLog(bool enable) { GloubleDug.store(enable); }
bool ZVLogUtil::isEnabled() { return GloubleDug.load(); }

void ZVLogUtil::printLog(bool flag, const std::string& str) {
  if (flag && GloubleDug.load()) writeLine(str);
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
