#include "platform/device/SystemSound.h"

#include <algorithm>

namespace platform {

namespace {
std::mutex gMutex;
std::vector<SystemSound::Played> gPlayed;
std::function<void(unsigned)> gListener;
}  // namespace

void SystemSound::play(unsigned id) {
  std::function<void(unsigned)> listener;
  {
    std::lock_guard lock(gMutex);
    gPlayed.push_back({id, now()});
    listener = gListener;
  }
  if (listener) listener(id);
}

std::vector<SystemSound::Played> SystemSound::played() {
  std::lock_guard lock(gMutex);
  return gPlayed;
}

std::size_t SystemSound::count(unsigned id) {
  std::lock_guard lock(gMutex);
  return std::count_if(gPlayed.begin(), gPlayed.end(), [id](const Played& p) { return p.id == id; });
}

void SystemSound::setListener(std::function<void(unsigned)> listener) {
  std::lock_guard lock(gMutex);
  gListener = std::move(listener);
}

void SystemSound::resetForTesting() {
  std::lock_guard lock(gMutex);
  gPlayed.clear();
  gListener = nullptr;
}

}  // namespace platform
