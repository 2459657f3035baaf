/*
 * Builds the shuffle play-mode title bar. It is a screen-wide view holding a background pattern
 * that stretches with it, a 24-point icon at the left, and a localized label beside the icon.
 */
#include "Castora/DLNA/UI/Controls/DLNAUITools.h"

#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"

using namespace ui;

std::shared_ptr<View> DLNAUITools::randomPlayModeTitleBar(double height) {
  // The width is read from the screen bounds at build time; FlexibleWidth lets the bar follow
  // later resizes.
  double width = Application::shared().screenBounds().width();
  auto bar = std::make_shared<View>(Rect{0, 0, width, height});
  auto pattern = std::make_shared<ImageView>(Rect{0, 0, width, height});
  pattern->setImageNamed("main_background.png");
  pattern->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  bar->addSubview(pattern);
  bar->setAutoresizingMask(FlexibleWidth);
  bar->setUserInteractionEnabled(true);
  // The label starts at x 45, just right of the icon, which ends at x 36.
  auto label = std::make_shared<Label>(Rect{45, 6, 100, 43});
  label->setBackgroundColor(Color::clear());
  label->setText(platform::localized("PLAY_MODE_SHUFFLE"));
  label->setTextColor(Color::rgb(41, 41, 41));
  label->setHighlightedTextColor(Color::white(1));
  label->setFont(Font::system(18));
  label->setShadow(Color::white(1), {0, 1});
  bar->addSubview(label);
  auto icon = std::make_shared<ImageView>(Rect{12, 18, 24, 24});
  icon->setImageNamed("play_mode_random.png");
  bar->addSubview(icon);
  return bar;
}
