/*
 * Keeps the application state in one atomic and turns each change into the list of notice names to
 * post.
 */
#include "platform/runtime/AppLifecycle.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<ApplicationState> gState{ApplicationState::Active};
}

ApplicationState applicationState() { return gState.load(); }

std::vector<const char*> changeApplicationState(ApplicationState state) {
  // The exchange reads and stores in one step. Example: Background to Active yields
  // will-enter-foreground and then did-become-active.
  ApplicationState old = gState.exchange(state);
  std::vector<const char*> notices;
  if (old == state) return notices;
  if (state == ApplicationState::Background) notices.push_back(kApplicationDidEnterBackgroundNotification);
  if (old == ApplicationState::Background) notices.push_back(kApplicationWillEnterForegroundNotification);
  if (state == ApplicationState::Active) notices.push_back(kApplicationDidBecomeActiveNotification);
  return notices;
}

}  // namespace platform
