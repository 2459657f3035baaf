#pragma once

// Named scripted scenarios of widgets and screens, each leaving the screen in
// a state worth a picture. Later screens add theirs to the list.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"

namespace uishot {

struct Shot {
  std::string name;  // the class it shows
  std::string what;  // one line for --list -v
  std::function<void(ui::Driver&)> run;
};

const std::vector<Shot>& shots();
// The media home and lists (MediaShots.cpp).
std::vector<Shot> mediaShots();
const Shot* findShot(const std::string& name);
// Ends the last shot's application object and starts a fresh one, with the
// Chinese strings loaded; it lasts until the next shot starts.
ui::Application& startShotApplication();
// A fresh screen: a fresh application, Chinese strings, a key window with a
// navigation controller whose root screen is titled `title`; answers the root
// screen's view.
ui::View* prepareScreen(const std::string& title);

}  // namespace uishot
