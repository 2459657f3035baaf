/*
 * Formats each line into a 1024-byte buffer, cutting longer text. It then hands the line, under
 * one mutex, to the installed sink or to standard error; ZVSetMirrorLogSink swaps the sink under
 * the same mutex.
 */
#include "Castora/Mirror/MirrorLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/runtime/AppContext.h"

namespace {
// Where the mirror's lines go: lasting, as its threads log up to exit.
struct Sink {
  std::mutex m;
  ZVMirrorLogSink sink;
};
Sink& sink() {
  return platform::AppContext::lasting<Sink>([] { return new Sink; });
}
std::mutex& sinkMutex() { return sink().m; }
ZVMirrorLogSink& sinkSlot() { return sink().sink; }
}  // namespace

void ZVMirrorLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sinkSlot()) {
    // The sink runs with the non-recursive mutex held, so a sink that logs or replaces the sink
    // would deadlock.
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
