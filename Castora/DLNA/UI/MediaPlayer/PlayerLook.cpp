/*
 * Registers the player screens' named pictures once per process and supplies small builders for
 * buttons, labels, translucent panels and toolkit images made from decoded pictures.
 * registerImages runs its table under std::call_once, so each screen's loadView and the screen
 * registration can all call it and only the first call registers anything. The builders return
 * shared views that are already styled. button wires an optional action to touch-up-inside.
 * imageFrom and blurredFrom turn a ZVImage into a toolkit Image, and blurredFrom passes the
 * picture through scaleImage first.
 */
#include "Castora/DLNA/UI/MediaPlayer/PlayerLook.h"

#include <algorithm>
#include <mutex>

using namespace ui;

namespace playerlook {

void registerImages() {
  static std::once_flag once;
  // call_once runs the lambda once; any other caller waits until it has finished, so every name
  // below is registered before any caller goes on to Image::named.
  std::call_once(once, [] {
    Color white = Color::white(1), orange = Color::rgb(255, 140, 0), dim = Color::white(0.75);
    // icon leaves the Spec's second colour empty and its radius at 0, so only the glyph, tint and
    // size vary between icons.
    auto icon = [](const char* name, const char* lig, Color c, Size s) {
      Image::registerName(name, Image::Spec{Image::Kind::Icon, lig, c, {}, 0, s});
    };
    // panel makes a filled block with an empty glyph name; a radius of 0 gives square corners.
    auto panel = [](const char* name, Color fill, double radius, Size s) {
      Image::registerName(name, Image::Spec{Image::Kind::Panel, "", fill, {}, radius, s});
    };
    icon("video_push", "cast", white, {32, 32});
    icon("pull_button", "phone_android", orange, {32, 32});
    icon("video_play", "play_arrow", white, {40, 40});
    icon("video_pause", "pause", white, {40, 40});
    icon("player_icon_push", "cast", white, {32, 32});
    icon("player_icon_pull", "phone_android", orange, {32, 32});
    icon("player_icon_play", "play_circle_outline", white, {48, 48});
    icon("player_icon_pause", "pause_circle_outline", white, {48, 48});
    icon("player_icon_prev", "skip_previous", white, {36, 36});
    icon("player_icon_next", "skip_next", white, {36, 36});
    icon("player_icon_volume", "volume_up", white, {32, 32});
    icon("player_icon_return", "arrow_back", white, {28, 28});
    icon("player_icon_dmr", "devices", white, {32, 32});
    icon("player_mode_sequence", "trending_flat", white, {30, 30});
    icon("player_mode_single_loop", "repeat_one", white, {30, 30});
    icon("player_mode_all_loop", "repeat", white, {30, 30});
    icon("player_mode_shuffle", "shuffle", white, {30, 30});
    icon("image_play", "slideshow", white, {32, 32});
    icon("image_pause", "pause", orange, {32, 32});
    icon("big_image_default", "broken_image", dim, {96, 96});
    icon("image_default", "image", dim, {40, 40});
    // The strip's marker: a frame over the whole thumbnail, edge to edge.
    Image::registerName("gallery_select_on", Image::Spec{Image::Kind::Panel, "", Color::clear(), orange, 3, {57, 57}, 3});
    icon("music_player_default_icon", "music_note", Color::white(0.85), {120, 120});
    icon("remote_tv_big", "tv", Color::white(0.85), {120, 120});
    panel("disc_poster_bg", Color::white(0.08), 0, {270, 270});
    panel("music_player_default_bg", Color::rgb(40, 44, 60), 0, {320, 568});
    panel("main_top_bar", Color::white(0.1), 0, {320, 44});
    icon("video_foucs_normal", "lens", white, {18, 18});
  });
}

// An empty image name leaves the button without a picture, and an empty action adds no target at
// all. The action is moved into the touch-up-inside handler.
std::shared_ptr<Button> button(Rect frame, const std::string& image, const std::string& id,
                               std::function<void()> action) {
  auto b = std::make_shared<Button>(frame);
  if (!image.empty()) b->setImage(Image::named(image));
  b->setAccessibilityIdentifier(id);
  if (action) b->addTarget(nullptr, TouchUpInside, [action = std::move(action)](Control&) { action(); });
  return b;
}

// Uses the system font at the given size. The text is left for the caller to set.
std::shared_ptr<Label> label(Rect frame, double size, Color color, TextAlignment align) {
  auto l = std::make_shared<Label>(frame);
  l->setFont(Font::system(size));
  l->setTextColor(color);
  l->setTextAlignment(align);
  return l;
}

// Corners are rounded only for a positive radius: the volume panel passes 6, and the bars keep the
// default 0.
std::shared_ptr<View> panel(Rect frame, double alpha, double radius) {
  auto v = std::make_shared<View>(frame);
  v->setBackgroundColor(Color::white(0, alpha));
  if (radius > 0) v->setCornerRadius(radius);
  return v;
}

}  // namespace playerlook

#include "Castora/DLNA/ImageManager/ZVImage.h"

namespace playerlook {

// A null picture gives null. Otherwise the RGBA bytes, their count and the picture's width and
// height go to Image::fromPixels.
std::shared_ptr<Image> imageFrom(const std::shared_ptr<const ZVImage>& picture) {
  if (!picture) return nullptr;
  return Image::fromPixels(picture->width, picture->height, picture->rgba.data(), picture->rgba.size());
}

// Null or zero-size pictures give null. Each side is divided by factor and kept at least 1. With
// the default 16, a 1280×720 picture becomes 80×45, and a 10-pixel side becomes 1 rather than 0.
std::shared_ptr<Image> blurredFrom(const std::shared_ptr<const ZVImage>& picture, int factor) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return nullptr;
  auto small = scaleImage(*picture, std::max(1, picture->width / factor), std::max(1, picture->height / factor));
  return imageFrom(small);
}

}  // namespace playerlook
