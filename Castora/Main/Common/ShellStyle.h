#pragma once

// The look the shell's screens share: the title bar (64 points with the
// status strip), the page background, and the pictures the bundle names.

#include <memory>
#include <string>

#include "platform/ui/Controls.h"

namespace shell {

inline const ui::Color kPageColor = ui::Color::rgb(238, 236, 232);
inline const ui::Color kBarColor = ui::Color::rgb(38, 42, 48);
inline const ui::Color kAccent = ui::Color::rgb(0, 170, 45);

// A 320 x 64 bar with the title centred; `left` (if any) at its left.
std::shared_ptr<ui::View> makeTitleBar(const std::string& title, const std::shared_ptr<ui::Button>& left,
                                       std::shared_ptr<ui::Label>* titleLabel = nullptr);
// A 44 x 44 bar button with an icon.
std::shared_ptr<ui::Button> makeBarButton(const std::string& icon, const std::string& accessibilityId);
// Gives the bundle's picture names of the shell their drawn looks.
void registerShellImages();

}  // namespace shell
