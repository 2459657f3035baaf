#pragma once

// Small helpers the remote and game screens share.

#include <string>

namespace remote_ui {

#include <functional>

// The click pause between key down and key up. It holds the main thread; on a
// test's virtual clock the clock moves on by the pause instead, as it would
// have while the thread slept. The game screen's move throttle still uses it.
void pauseMainThread(double seconds);

// A click's two halves, `pause` seconds apart, paced by the main loop's
// clock instead of a sleep: `down` runs now (or, while an earlier click is
// still under way, right after its `up`), `up` once the pause has passed.
// Clicks keep their order. Main thread only.
void sendClick(std::function<void()> down, std::function<void()> up, double pause);

// The vibration sound when the setting "shakeSwicthOn" is on.
void vibrate();

// A screen's log line (tag = its class name).
void log(const char* tag, const char* function, int line, const std::string& message);

}  // namespace remote_ui
