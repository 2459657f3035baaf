#pragma once

// Starting the DLNA stack as the application does, from start-up and from the
// root screen's restart job alike: the controller with its hidden media server
// (option 9), the phone's name, then the sharing switch of "ShareStatus",
// which the stack takes only once it runs, so it follows every start.

#include <functional>
#include <string>

class StackStarter {
 public:
  static bool start();
  // The phone's name as the device reports it (empty: none).
  static std::string deviceName();
  static void setDeviceName(const std::string& name);
  // Told after every start (started or not) and sharing change, on the caller's thread.
  static void setListener(std::function<void(const std::string& event, bool value)> listener);
  static void report(const std::string& event, bool value);
};
