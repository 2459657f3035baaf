#pragma once

// Small factory of media-screen parts.

#include <memory>

#include "platform/ui/View.h"

class DLNAUITools {
 public:
  // A title bar for the shuffle play mode, as wide as the screen.
  static std::shared_ptr<ui::View> randomPlayModeTitleBar(double height);
};
