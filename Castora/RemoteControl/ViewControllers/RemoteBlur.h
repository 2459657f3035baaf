#pragma once

// The blurred picture under the remote screens' overlays.

#include <memory>

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

namespace remote_blur {

// The view drawn opaque at scale 1.0, its top-left `size` blurred by about
// `radius` points; null when the view cannot be drawn.
std::shared_ptr<ui::Image> blurredSnapshot(ui::View& view, ui::Size size, double radius);

}  // namespace remote_blur
