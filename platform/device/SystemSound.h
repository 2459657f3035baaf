#pragma once

// System sounds (the vibration among them). The phone plays them; here each
// one played is recorded with its time, and a listener may hear it.

#include <functional>
#include <mutex>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/AppContext.h"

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

 private:
  struct Record {
    std::mutex m;
    std::vector<Played> played;
    std::function<void(unsigned)> listener;
  };
  static Record& record();

 public:
  // The sounds played and the listener are the scope's for its lifetime (a
  // test's: none yet), else the process's.
  using Scope = AppContext::Hold<Record>;
};

}  // namespace platform
