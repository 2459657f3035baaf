#pragma once

// Navigation state, device checks and a few settings. The device checks and
// the screen's height belong to the application context (AppContext); the
// navigation state is process-wide.
// The navigation calls (root navigation controller, push, pop, back) arrive
// with the UI toolkit; this holds the state and settings they share.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class NavigationController;
class ViewController;
}  // namespace ui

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

  // Navigation (defined with the UI widgets, GlobalVariableNavigation.cpp).
  static void setNavigationController(const std::shared_ptr<ui::NavigationController>& nav);
  static ui::NavigationController* navigationController();
  static std::shared_ptr<ui::ViewController> topViewController();
  static void setTopViewController(const std::shared_ptr<ui::ViewController>& vc);  // weak record
  // Pushes on the top screen's navigation controller; a screen without a left
  // item gets a 32 x 32 back button whose tap calls back().
  static void pushViewController(const std::shared_ptr<ui::ViewController>& vc, bool animated);
  static void back();
  static void popViewControllerAnimated(bool animated);
  static std::shared_ptr<ui::ViewController> viewControllerOfClass(
      const std::string& className, const std::vector<std::shared_ptr<ui::ViewController>>& list);

  // The UI toolkit tells the main screen's bounds height (points); none yet.
  static void setMainScreenHeightProvider(std::function<std::optional<double>()> provider);
};
