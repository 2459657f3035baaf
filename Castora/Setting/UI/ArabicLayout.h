#pragma once

#include "platform/ui/Geometry.h"

// Right-to-left layout helper (no screen uses it yet).
class ArabicLayout {
 public:
  // YES when the first preferred language is written right to left.
  static bool isRTLUI();
  // The item's rectangle, mirrored inside the container when isRTLUI.
  static ui::Rect getRTLRect(ui::Rect container, ui::Rect item);
};
