#pragma once

// The remote and game screens' pictures: names of the bundle mapped to the
// toolkit's drawn pictures, and the two pads' faces, drawn by code so the
// pressed key shows wherever the pad is placed. The faces read which key is
// pressed from the name of the picture they are given.

#include "platform/ui/Controls.h"

namespace remote_pictures {
void registerAll();
}

// The D-pad's face: ring, four arrows and the OK circle; with a highlight
// picture it draws only that key, lit.
class RemoteDPadFaceView : public ui::ImageView {
 public:
  using ImageView::ImageView;
  const char* className() const override { return "RemoteDPadFaceView"; }
  bool highlightOnly = false;
  void draw(ui::DrawContext& ctx, ui::Rect rect) override;
};

// The game pad's direction cross (3 x 3 cells of 68 points); the pressed arm
// comes from the picture's name.
class RemoteGameCrossView : public ui::ImageView {
 public:
  using ImageView::ImageView;
  const char* className() const override { return "RemoteGameCrossView"; }
  void draw(ui::DrawContext& ctx, ui::Rect rect) override;
};
