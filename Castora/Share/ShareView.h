#pragma once

// The share sheet that slides up from the bottom of the root screen: a white
// panel with one tile per configured share target ("SharePlaforms" of the
// bundle configuration) and a cancel button; a tap outside the tiles closes it.

#include <memory>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"

class ShareModel;

class ShareView : public ui::View {
 public:
  explicit ShareView(ui::Rect frame);  // initWithFrame:
  const char* className() const override { return "ShareView"; }

  // The configured targets as share types, in the configuration's order;
  // unknown names are skipped.
  static std::vector<int> sharePlatforms();
  // Slides the sheet out of sight (its y becomes its own height) over 0.5 s.
  void shareViewDrop();

  ui::View* panel() const { return panel_.get(); }
  const std::vector<std::shared_ptr<ShareModel>>& tiles() const { return tiles_; }
  ui::Button* cancelButton() const { return cancel_.get(); }

 private:
  std::shared_ptr<ui::View> panel_;
  std::vector<std::shared_ptr<ShareModel>> tiles_;
  std::shared_ptr<ui::Button> cancel_;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
};
