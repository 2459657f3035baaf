#pragma once

// The mirror classes log plain lines to the system log (standard error here),
// not through the application logger. Tests and tools can take the lines.

#include <functional>
#include <string>

// Formats one line and writes it in a single call so threads do not mix.
void ZVMirrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where the lines go (null: standard error). Returns the previous sink.
using ZVMirrorLogSink = std::function<void(const std::string&)>;
ZVMirrorLogSink ZVSetMirrorLogSink(ZVMirrorLogSink sink);
