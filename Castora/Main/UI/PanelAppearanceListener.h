#pragma once

// A screen of the content panel that wants to hear when the panel settles
// over it or away from it (the TV app market's setAppear:).
class PanelAppearanceListener {
 public:
  virtual ~PanelAppearanceListener() = default;
  virtual void setAppear(bool appear) = 0;
};
