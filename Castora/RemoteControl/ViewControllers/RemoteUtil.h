#pragma once

// Small helpers the remote and game screens share.

#include <string>

namespace remote_ui {

// The click pause between key down and key up. It holds the main thread, as
// the key clicks always have; on a test's virtual clock the clock moves on
// by the pause instead, as it would have while the thread slept.
void pauseMainThread(double seconds);

// The vibration sound when the setting "shakeSwicthOn" is on.
void vibrate();

// A screen's log line (tag = its class name).
void log(const char* tag, const char* function, int line, const std::string& message);

}  // namespace remote_ui
