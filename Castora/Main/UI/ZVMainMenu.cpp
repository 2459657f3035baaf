/*
 * Builds one menu row. A full-row button takes taps and reports the stored index to menuDelegate,
 * while the colour line, icon, title and detail drawn over it ignore touches so taps reach the
 * button. loadData fills the row from a ZVMainMenu and switches between the plain and selected
 * looks.
 */
#include "Castora/Main/UI/ZVMainMenu.h"

using namespace ui;

ZVMainMenuCell::ZVMainMenuCell() : TableViewCell(kReuseIdentifier) {
  selectionStyle = CellSelectionStyle::None;
  btn_ = std::make_shared<Button>(Rect{0, 0, 250, 71});
  btn_->addTarget(this, TouchUpInside, [this](Control&) { onMenuPress(); });
  contentView()->addSubview(btn_);
  line_ = std::make_shared<View>(Rect{0, 0, 5, 71});
  // Touches are off on each overlay so they fall through to the button underneath.
  line_->setUserInteractionEnabled(false);
  contentView()->addSubview(line_);
  icon_ = std::make_shared<ImageView>(Rect{18, 17, 36, 36});
  icon_->setUserInteractionEnabled(false);
  contentView()->addSubview(icon_);
  title_ = std::make_shared<Label>(Rect{66, 12, 176, 24});
  title_->setFont(Font::boldSystem(17));
  title_->setTextColor(Color::white(0.95));
  title_->setTextAlignment(TextAlignment::Left);
  title_->setUserInteractionEnabled(false);
  contentView()->addSubview(title_);
  detail_ = std::make_shared<Label>(Rect{66, 38, 176, 28});
  detail_->setFont(Font::system(11));
  detail_->setTextColor(Color::white(0.65));
  detail_->setTextAlignment(TextAlignment::Left);
  detail_->setUserInteractionEnabled(false);
  contentView()->addSubview(detail_);
  setBackgroundColor(Color::clear());
}

// Follows the real row height. The 36-point icon is centred, so a 61-point row puts it at y 12.5.
void ZVMainMenuCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  double h = bounds().height();
  btn_->setFrame({0, 0, bounds().width(), h});
  line_->setFrame({0, 0, 5, h});
  icon_->setFrame({18, (h - 36) / 2, 36, 36});
}

// The stored index is what a press reports. A selected item shows its opaque line colour and its
// faint selection tint, and an unselected one shows neither.
void ZVMainMenuCell::loadData(const ZVMainMenu& item, IndexPath ip) {
  currentIndex = ip;
  title_->setText(item.title);
  setDetailLabelText(item.detail);
  bool selected = item.select;
  icon_->setImage(selected ? item.iconSelected : item.icon);
  line_->setBackgroundColor(selected ? item.fouceLineColor : Color::clear());
  btn_->setBackgroundColor(selected ? item.selectColor : Color::clear());
  btn_->setAccessibilityIdentifier("menu_" + item.name);
  setTag(item.tag);
}

// Measures at the label's width with no line limit. The space is the row height below the label's
// top, or 71 - 38 = 33 before the row has a size. Text taller than that switches to an 8-point
// font, and the height is capped at the space.
void ZVMainMenuCell::setDetailLabelText(const std::string& text) {
  detail_->setNumberOfLines(0);
  detail_->setFont(Font::system(11));
  Rect f = detail_->frame();
  Size measured = text::measure(text, detail_->font(), f.width(), 0);
  double space = bounds().height() - f.y();
  if (space <= 0) space = 71 - f.y();
  // A detail too long for the row gets a smaller font.
  if (measured.height > space) detail_->setFont(Font::system(8));
  detail_->setFrame({f.x(), f.y(), f.width(), std::min(space, measured.height)});
  detail_->setText(text);
}

void ZVMainMenuCell::onMenuPress() {
  // Without a delegate the press does nothing.
  if (menuDelegate) menuDelegate->onMenuClick(currentIndex);
}
