#include "Castora/Mirror/MirrorLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
ZVMirrorLogSink& sinkSlot() {
  static ZVMirrorLogSink sink;
  return sink;
}
}  // namespace

void ZVMirrorLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sinkSlot()) {
    sinkSlot()(text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

ZVMirrorLogSink ZVSetMirrorLogSink(ZVMirrorLogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  ZVMirrorLogSink previous = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return previous;
}
