/*
 * Builds the bottom strip: a light background with a hairline along the top, and a full-size area
 * tagged 101 that holds an icon, a label and an arrow. initWithFrame attaches a tap recognizer to
 * that area, and each tap is forwarded to the weakly held delegate's bottomViewClick.
 */
#include "Castora/DLNA/UI/Menu/MediaBottomView.h"

using namespace ui;

std::shared_ptr<MediaBottomView> MediaBottomView::initWithFrame(Rect frame) {
  auto v = std::make_shared<MediaBottomView>(frame);
  v->tap_ = std::make_shared<TapGestureRecognizer>();
  MediaBottomView* raw = v.get();
  // The target captures the raw pointer rather than the shared pointer, so the recognizer the view
  // owns does not keep the view alive.
  v->tap_->addTarget(raw, [raw](GestureRecognizer&) { raw->tapGesture(); });
  // The area is looked up by tag because the constructor keeps no member for it.
  if (View* area = v->viewWithTag(kTapAreaTag)) area->addGestureRecognizer(v->tap_);
  return v;
}

MediaBottomView::MediaBottomView(Rect frame) : View(frame) {
  setBackgroundColor(Color::rgb(250, 250, 250));
  auto line = std::make_shared<View>(Rect{0, 0, frame.width(), 0.5});
  line->setBackgroundColor(Color::white(0.8));
  line->setAutoresizingMask(FlexibleWidth);
  addSubview(line);
  auto area = std::make_shared<View>(Rect{0, 0, frame.width(), frame.height()});
  area->setTag(kTapAreaTag);
  area->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  area->setAccessibilityIdentifier("menu.bottom");
  icon_ = std::make_shared<ImageView>(Rect{16, (frame.height() - 28) / 2, 28, 28});
  icon_->setImage(Image::icon("photo_library", Color::rgb(0, 170, 45), {28, 28}));
  area->addSubview(icon_);
  label_ = std::make_shared<Label>(Rect{56, 0, frame.width() - 96, frame.height()});
  label_->setFont(Font::system(15));
  label_->setTextColor(Color::white(0.2));
  area->addSubview(label_);
  auto arrow = std::make_shared<ImageView>(Rect{frame.width() - 36, (frame.height() - 24) / 2, 24, 24});
  arrow->setImageNamed("arrow");
  area->addSubview(arrow);
  addSubview(area);
}

void MediaBottomView::tapGesture() {
  // Once the delegate is gone, a tap does nothing.
  if (auto d = delegate.lock()) d->bottomViewClick();
}
