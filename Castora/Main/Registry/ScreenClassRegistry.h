#pragma once

// Screens by class name: each screen library registers a factory under the
// class name its screen answers, and the shell makes screens through it (the
// main menu's screen table, screens named in the bundle configuration). A
// name nobody registered makes nothing, as a class lookup by name would.
// The table belongs to the application context (AppContext): a fresh context
// starts with no screen registered.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

class ScreenClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<ui::ViewController>()>;

  // Adds or replaces the factory of a class name; an empty name or factory is ignored.
  static void registerClass(const std::string& className, Factory factory);
  static bool hasClass(const std::string& className);
  // A new screen of that class, or null when the name is unknown.
  static std::shared_ptr<ui::ViewController> create(const std::string& className);
  static std::vector<std::string> classNames();
};
