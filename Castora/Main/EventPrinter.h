#pragma once

// The application's event lines: one JSON object per line on standard output,
// from any thread (device arrivals and departures, player notifications, stack
// starts and the sharing switch, chat messages sent, the tour's pictures).
// Everything else the process prints (the stack's log) goes to standard error.

#include <nlohmann/json.hpp>

namespace ui {
class NavigationController;
}

class EventPrinter {
 public:
  // Keeps standard output for the event lines and sends the rest to standard error.
  static bool takeStandardOutput();
  static void emit(const nlohmann::json& line);
  // Subscribes the printer to the services' events.
  static void install();
  // Prints {"event":"screen","screen":"<class>"} as each screen comes on top.
  static void watchScreens(ui::NavigationController& nav);
};
