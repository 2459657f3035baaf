/*
 * Builds one settings row: a white, grey-bordered, rounded panel with a left-aligned title and a
 * right arrow, placed for a 320-point-wide row. On each layout only the panel is refit to the
 * cell; the title and arrow keep their fixed frames.
 */
#include "Castora/Setting/UI/ZVTableViewCell.h"

using namespace ui;

ZVTableViewCell::ZVTableViewCell() : TableViewCell(kReuseIdentifier) {
  bg_ = std::make_shared<View>(Rect{10, 4, 300, 40});
  bg_->setBackgroundColor(Color::white(1));
  bg_->setBorder(1, Color::rgb(193, 193, 193));
  bg_->setCornerRadius(4);
  contentView()->addSubview(bg_);
  title_ = std::make_shared<Label>(Rect{24, 4, 260, 40});
  title_->setFont(Font::system(16));
  title_->setTextColor(Color::white(0.2));
  title_->setTextAlignment(TextAlignment::Left);
  contentView()->addSubview(title_);
  auto arrow = std::make_shared<ImageView>(Image::icon("keyboard_arrow_right", Color::white(0.6), {20, 20}));
  arrow->setFrame({284, 14, 20, 20});
  contentView()->addSubview(arrow);
}

void ZVTableViewCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  Rect b = bounds();
  // Keeps a 10-point inset on each side and 4 points above and below, so a 320 by 48 row gives
  // {10, 4, 300, 40}, the same frame the constructor used.
  bg_->setFrame({10, 4, b.width() - 20, b.height() - 8});
}
