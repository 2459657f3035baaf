/*
 * Builds the shell's shared chrome in code. It makes a dark 320 by 64 title bar whose title sits
 * below the 20-point status strip, and 44-point icon buttons that dim to 70 percent white while
 * highlighted. It also registers drawn pictures under the names the bundle's screens use.
 * registerShellImages() registers each name through Image::registerName, and
 * registerShellScreens() calls it before registering any screen.
 */
#include "Castora/Main/Common/ShellStyle.h"

using namespace ui;

namespace shell {

std::shared_ptr<View> makeTitleBar(const std::string& title, const std::shared_ptr<Button>& left,
                                   std::shared_ptr<Label>* titleLabel) {
  auto bar = std::make_shared<View>(Rect{0, 0, 320, 64});
  bar->setBackgroundColor(kBarColor);
  bar->setAutoresizingMask(FlexibleWidth);
  // The label spans x 60 to 260, leaving 60 points on each side for buttons, and starts at y 20
  // under the status strip.
  auto label = std::make_shared<Label>(Rect{60, 20, 200, 44});
  label->setText(title);
  label->setFont(Font::boldSystem(18));
  label->setTextColor(Color::whiteColor());
  label->setTextAlignment(TextAlignment::Center);
  bar->addSubview(label);
  // titleLabel is optional; passing a pointer hands the caller the label so the title can be
  // changed later.
  if (titleLabel) *titleLabel = label;
  if (left) {
    // The left button is placed at x 4, y 20 inside the bar, replacing any frame it had before.
    left->setFrame({4, 20, 44, 44});
    bar->addSubview(left);
  }
  return bar;
}

std::shared_ptr<Button> makeBarButton(const std::string& icon, const std::string& accessibilityId) {
  auto b = std::make_shared<Button>(Rect{0, 0, 44, 44});
  b->setImage(Image::icon(icon, Color::whiteColor(), {26, 26}));
  b->setImage(Image::icon(icon, Color::white(0.7), {26, 26}), StateHighlighted);
  b->setAccessibilityIdentifier(accessibilityId);
  return b;
}

void registerShellImages() {
  auto icon = [](const char* name, const char* ligature, Color c, Size s) {
    Image::Spec spec;
    spec.kind = Image::Kind::Icon;
    spec.icon = ligature;
    spec.color = c;
    spec.size = s;
    Image::registerName(name, spec);
  };
  auto solid = [](const char* name, Color c, Size s) {
    Image::Spec spec;
    spec.kind = Image::Kind::Solid;
    spec.color = c;
    spec.size = s;
    Image::registerName(name, spec);
  };
  struct Item {
    const char* gray;
    const char* lit;
    const char* ligature;
    Color colour;
  };
  // Each entry registers two names from one icon ligature: the _gray name drawn in 55 percent
  // white, the other in the entry's own colour, both 36 points.
  const Item menu[] = {
      {"mainview_nav_video_icon_gray", "mainview_nav_video_icon", "ondemand_video", Color::rgb(240, 85, 40)},
      {"mainview_nav_castora_icon_gray", "mainview_nav_castora_icon", "cast", Color::rgb(0, 170, 45)},
      {"mainview_nav_control_icon_gray", "mainview_nav_control_icon", "settings_remote", Color::rgb(45, 125, 250)},
      {"mainview_nav_tvnow_icon_gray", "mainview_nav_tvnow_icon", "screen_share", Color::rgb(180, 60, 170)},
      {"mainview_nav_tvmarket_iocn_gray", "mainview_nav_tvmarket_iocn_light", "shop", Color::rgb(21, 164, 223)},
  };
  for (const auto& m : menu) {
    icon(m.gray, m.ligature, Color::white(0.55), {36, 36});
    icon(m.lit, m.ligature, m.colour, {36, 36});
  }
  icon("weixin_friends", "chat", Color::rgb(26, 173, 25), {36, 36});
  icon("weixin_moments", "camera", Color::rgb(26, 173, 25), {36, 36});
  icon("appShareIcon", "cast_connected", Color::rgb(0, 170, 45), {60, 60});
  const Color pages[] = {Color::rgb(46, 125, 200), Color::rgb(0, 150, 110), Color::rgb(200, 90, 50)};
  const char* dims[] = {"cast", "settings_remote", "screen_share"};
  // Makes help_image_0 to help_image_2 as full-screen 320 by 568 solid pages and dim_0 to dim_2 as
  // 96-point white icons, pairing pages[i] with dims[i].
  for (int i = 0; i < 3; ++i) {
    solid(("help_image_" + std::to_string(i)).c_str(), pages[i], {320, 568});
    icon(("dim_" + std::to_string(i)).c_str(), dims[i], Color::whiteColor(), {96, 96});
  }
  solid("setting_item_bg", Color::whiteColor(), {320, 47});
  solid("setting_item_bg_140", Color::whiteColor(), {320, 70});
  // This name keeps its .png suffix, so a lookup has to use exactly the same string.
  solid("main_top_bar.png", kBarColor, {320, 44});
}

}  // namespace shell
