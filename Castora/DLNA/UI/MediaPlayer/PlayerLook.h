#pragma once

// What the player screens' nibs hold on this platform: the pictures their
// image names stand for, and small builders for their controls.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"

namespace playerlook {

// Maps the player screens' image names to pictures (once per process).
void registerImages();

std::shared_ptr<ui::Button> button(ui::Rect frame, const std::string& image, const std::string& id,
                                   std::function<void()> action);
std::shared_ptr<ui::Label> label(ui::Rect frame, double size, ui::Color color,
                                 ui::TextAlignment align = ui::TextAlignment::Center);
// A bar or panel: black at the given opacity.
std::shared_ptr<ui::View> panel(ui::Rect frame, double alpha, double radius = 0);

}  // namespace playerlook

struct ZVImage;
namespace playerlook {
// A decoded picture as a toolkit image (null for none).
std::shared_ptr<ui::Image> imageFrom(const std::shared_ptr<const ZVImage>& picture);
// A soft copy: the picture shrunk by `factor` and drawn stretched back.
std::shared_ptr<ui::Image> blurredFrom(const std::shared_ptr<const ZVImage>& picture, int factor = 16);
}  // namespace playerlook
