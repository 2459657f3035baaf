#pragma once

// Process-wide navigation state, device checks and a few settings.
// The navigation calls (root navigation controller, push, pop, back) arrive
// with the UI toolkit; this holds the state and settings they share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class GlobalVariable {
 public:
  // Tall-screen flag: the main screen's bounds height is not 480 points (YES
  // when there is no main screen).
  static void checkDeviceType();
  static bool isIphone5Device();
  static bool isIOS7();

  static void setShakeSwitchON(bool on);  // "shakeSwicthOn"
  static bool getShakeSwitch();
  // YES exactly once per installation for each key; an empty key answers NO.
  static bool isFirstused(const std::string& key);

  static void setCurrentDeviceId(std::uint32_t id);
  static std::uint32_t currentDeviceId();

  // The UI toolkit tells the main screen's bounds height (points); none yet.
  static void setMainScreenHeightProvider(std::function<std::optional<double>()> provider);
  static void resetForTesting();
};
