#pragma once

// How a test waits for what another thread, a peer or a run loop brings
// about: until a condition holds, with a generous deadline that only turns a
// hang into a failure. Never a pause of a guessed length.
//
//   testsupport::WaitUntil([&] { return seen.size() == 2; });          // polls
//   testsupport::WaitUntil(RunLoop::main(), [&] { return done; }, 20s); // runs the loop
//   testsupport::WaitUntil(done, 10s, 2ms, [&] { driver.idle(); });     // steps between looks
//
// The first form looks at the condition every few milliseconds (`every`); the
// condition must be safe to evaluate from the waiting thread. The second runs
// the loop (a platform::RunLoop, or anything with its runUntil) until the
// condition holds: the loop's own work is what makes it true. The third is the
// first with a step between looks (a turn of a test driver's loop, a move of
// a virtual clock, a request sent again) for conditions that only such steps
// bring about. All answer whether it held; the condition is looked at once
// more at the deadline.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

// The deadline when a test names none: far beyond any healthy wait.
inline constexpr std::chrono::milliseconds kWaitLimit{20000};

// How long a test waits for an independent peer (rygel, minidlna, a GUPnP
// helper) to start: to answer, scan, announce itself or be discovered. On a
// loaded machine that takes tens of seconds (rygel once took 29 s to load its
// plugin); a quick peer costs nothing of it.
inline constexpr std::chrono::milliseconds kPeerStartLimit{90000};

// A failure's text for a peer that never came: "<what> within 90 s".
inline std::string NeverWithin(const std::string& what, std::chrono::milliseconds limit = kPeerStartLimit) {
  return what + " within " + std::to_string(limit.count() / 1000) + " s";
}

template <typename Done, typename Step>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit, std::chrono::milliseconds every, Step&& step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    step();
    std::this_thread::sleep_for(every);
  }
  return true;
}

template <typename Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  return WaitUntil(std::forward<Done>(done), limit, every, [] {});
}

template <typename Loop, typename Done>
auto WaitUntil(Loop& loop, Done&& done, std::chrono::milliseconds limit = kWaitLimit)
    -> decltype(loop.runUntil(std::function<bool()>(), limit)) {
  return loop.runUntil(std::function<bool()>(std::forward<Done>(done)), limit) || done();
}

}  // namespace testsupport
