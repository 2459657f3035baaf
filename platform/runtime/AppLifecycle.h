#pragma once

// The application's lifecycle state and the names of the notices that a change
// of it posts on the default notification centre. The state lives here, below
// the UI toolkit, so services that only follow the lifecycle (the phone
// library's re-scan on return, for one) need no toolkit; the toolkit's
// application object changes the state and posts the notices.

#include <vector>

namespace platform {

enum class ApplicationState { Active, Inactive, Background };

inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

// Readable from any thread.
ApplicationState applicationState();

// Stores the new state and answers the notices the change brings, in the order
// they are posted: entering the background, leaving it, becoming active. None
// when the state does not change.
std::vector<const char*> changeApplicationState(ApplicationState state);

}  // namespace platform
