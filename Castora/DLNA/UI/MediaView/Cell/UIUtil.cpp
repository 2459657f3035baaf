/*
 * Provides the picture helpers for the media cells: one maps an item's exact runtime class to a
 * default thumbnail name, the other registers, once per process, the named looks that the screens
 * load by name. Each look is an icon glyph, a plain panel or a line, with its colour and size.
 */
#include "Castora/DLNA/UI/MediaView/Cell/UIUtil.h"

#include <mutex>
#include <typeinfo>

void UIUtil::setDefaulthumbnailByModel(ui::ImageView* view, const std::shared_ptr<DLNAInfo>& item) {
  if (!view || !item) return;
  const DLNAInfo& model = *item;
  // typeid of a reference to a polymorphic object gives its dynamic type, and == checks for that
  // exact class, so a subclass of any of these classes matches none of them.
  const std::type_info& t = typeid(model);
  if (t == typeid(DLNAImageInfo)) view->setImageNamed("image_default");
  else if (t == typeid(DLNAAudioInfo)) view->setImageNamed("audio_playlist_default_poster");
  else if (t == typeid(DLNAVideoInfo)) view->setImageNamed("video_Default");
  else if (t == typeid(DLNAFolderInfo)) view->setImageNamed("folder_icon.png");
}

void UIUtil::registerImages() {
  // call_once runs the lambda once even if several threads race here, and the others wait until it
  // is done. Later calls, such as one from each ThumbnailImageView, return at once.
  static std::once_flag once;
  std::call_once(once, [] {
    using ui::Color;
    using ui::Image;
    // Shared colours: green for marks that are on, grey for secondary glyphs, white for the empty
    // pick box.
    const Color green = Color::rgb(0, 170, 45), grey = Color::white(0.55), white = Color::white(1);
    // An icon look holds a glyph name and a colour, with no border, zero radius and a fixed size.
    auto icon = [](const char* name, const char* lig, Color c, ui::Size s) {
      Image::registerName(name, {Image::Kind::Icon, lig, c, {}, 0, s});
    };
    // A panel look has no glyph: only a fill, a border colour, a corner radius and a size.
    auto panel = [](const char* name, Color fill, Color border, double radius, ui::Size s) {
      Image::registerName(name, {Image::Kind::Panel, "", fill, border, radius, s});
    };
    // The 24-point pick icons and the 16-point share icon match the frames ThumbnailImageView
    // gives them, so change them together.
    icon("pick", "check_circle", green, {24, 24});
    icon("pick_box", "radio_button_unchecked", white, {24, 24});
    icon("share_icon", "share", green, {16, 16});
    icon("image_default", "image", Color::white(0.75), {65, 65});
    icon("audio_playlist_default_poster", "music_note", Color::white(0.7), {65, 65});
    icon("video_Default", "movie", Color::white(0.7), {115, 65});
    icon("folder_icon", "folder", Color::rgb(255, 190, 70), {65, 65});
    panel("image_default_box", Color::clear(), Color::white(0.85), 0, {75, 75});
    panel("audio_default_box", Color::clear(), Color::white(0.85), 0, {65, 65});
    panel("video_Default_box", Color::clear(), Color::white(0.85), 0, {115, 65});
    icon("rectanglePick", "check_box", green, {29, 29});
    icon("rectangleUnPick", "check_box_outline_blank", grey, {29, 29});
    icon("audio_current_play", "volume_up", green, {29, 29});
    // Registered directly because neither helper makes a Line look: a one-point rule 320 points
    // wide.
    Image::registerName("list_line", {Image::Kind::Line, "", Color::white(0.8), {}, 0, {320, 1}});
    panel("list_foucs", Color::rgb(225, 240, 228), {}, 0, {320, 70});
    icon("arrow", "keyboard_arrow_right", grey, {32, 32});
    icon("push_button", "cast", green, {30, 30});
    panel("bottom_button_on_bg", Color::rgb(0, 140, 38), {}, 6, {154, 49});
    icon("person_face_icon", "sentiment_dissatisfied", Color::white(0.75), {72, 72});
    icon("push_device", "tv", white, {48, 48});
    // These three differ only in the glyph's alpha: 0.4, 0.7 and 1.
    icon("push_01", "keyboard_arrow_up", Color::white(1, 0.4), {50, 56});
    icon("push_02", "keyboard_arrow_up", Color::white(1, 0.7), {50, 56});
    icon("push_03", "keyboard_arrow_up", white, {50, 56});
    icon("player_mode_shuffle_green", "shuffle", green, {32, 32});
    icon("new_menu_picture_icon", "photo", Color::white(0.35), {32, 32});
    icon("new_menu_video_icon", "movie", Color::white(0.35), {32, 32});
    icon("new_menu_music_icon", "music_note", Color::white(0.35), {32, 32});
    panel("new_main_toolbar_header_shadow", Color::white(0.88), {}, 0, {320, 4});
    icon("title_tool_arrow", "arrow_drop_down", Color::white(0.4), {8, 8});
    // The plain and "on" variants share their size and radius and differ only in fill and border
    // shades.
    panel("nav_right", Color::white(0.97), Color::white(0.8), 5, {53, 30});
    panel("nav_right_on", Color::white(0.85), Color::white(0.7), 5, {53, 30});
  });
}
