#pragma once

// System sounds (the vibration among them). The phone plays them; here each
// one played is recorded with its time, and a listener may hear it.

#include <functional>
#include <mutex>
#include <vector>

#include "platform/runtime/Clock.h"

namespace platform {

inline constexpr unsigned kSystemSoundVibrate = 4095;

class SystemSound {
 public:
  struct Played {
    unsigned id = 0;
    TimePoint at;
  };
  // From any thread.
  static void play(unsigned id);
  static std::vector<Played> played();
  static std::size_t count(unsigned id);
  static void setListener(std::function<void(unsigned)> listener);
  static void resetForTesting();
};

}  // namespace platform
