/*
 * Records each system sound played, with its time, in a Record obtained from AppContext::lasting,
 * and passes the id to an optional listener. The listener is copied under the lock and called
 * outside it, so it may call back into SystemSound without deadlock.
 */
#include "platform/device/SystemSound.h"

#include <algorithm>

namespace platform {

SystemSound::Record& SystemSound::record() {
  return AppContext::lasting<Record>([] { return new Record; });
}

void SystemSound::play(unsigned id) {
  std::function<void(unsigned)> listener;
  {
    auto& r = record();
    std::lock_guard lock(r.m);
    r.played.push_back({id, now()});
    listener = r.listener;
  }
  if (listener) listener(id);
}

std::vector<SystemSound::Played> SystemSound::played() {
  auto& r = record();
  std::lock_guard lock(r.m);
  return r.played;
}

std::size_t SystemSound::count(unsigned id) {
  auto& r = record();
  std::lock_guard lock(r.m);
  return std::count_if(r.played.begin(), r.played.end(), [id](const Played& p) { return p.id == id; });
}

void SystemSound::setListener(std::function<void(unsigned)> listener) {
  auto& r = record();
  std::lock_guard lock(r.m);
  r.listener = std::move(listener);
}

}  // namespace platform
