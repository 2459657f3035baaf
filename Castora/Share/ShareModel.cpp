/*
 * A share tile that asks the factory for its target to fill in its picture and title, and asks
 * again on each tap to send the share. After sharing, it closes the sheet that holds it.
 */
#include "Castora/Share/ShareModel.h"

#include "Castora/Share/ShareFactory.h"
#include "Castora/Share/ShareView.h"

using namespace ui;

ShareModel::ShareModel(Rect frame) : View(frame) {
  double w = frame.width(), h = frame.height();
  icon_ = std::make_shared<ImageView>(Rect{(w - 36) / 2, 5, 36, 36});
  addSubview(icon_);
  title_ = std::make_shared<Label>(Rect{0, h - 20, w, 20});
  title_->setTextAlignment(TextAlignment::Center);
  title_->setFont(Font::boldSystem(12));
  title_->setTextColor(Color::white(0.25));
  addSubview(title_);
  bgButton_ = std::make_shared<Button>(Rect{0, 0, w, h});
  bgButton_->setBackgroundColor(Color::clear());
  // The lambda holds a raw this, so it relies on the button never outliving the tile that owns it.
  bgButton_->addTarget(this, TouchUpInside, [this](Control&) { clickToShare(); });
  addSubview(bgButton_);
}

std::shared_ptr<ShareDelegate> ShareModel::sharePlatform() const {
  return ShareFactory::getShareObjectWithShareType(shareType);
}

void ShareModel::initialization() {
  auto target = sharePlatform();
  // An unknown share type leaves the picture and title empty, and a tap on the tile then only
  // closes the sheet.
  if (!target) return;
  icon_->setImage(target->icon());
  title_->setText(target->titleName());
  // For example, share type 1 gives the identifier "share_tile_1".
  bgButton_->setAccessibilityIdentifier("share_tile_" + std::to_string(shareType));
}

void ShareModel::clickToShare() {
  // Keep this tile alive: closing the sheet must not free it mid-call.
  auto self = shared_from_this();
  if (auto target = sharePlatform()) target->toShare();
  View* panel = superview();
  // The tile sits in the white panel, which sits in the sheet, so the sheet is the tile's
  // grandparent; if the tile is elsewhere, nothing closes.
  if (auto* sheet = dynamic_cast<ShareView*>(panel ? panel->superview() : nullptr)) sheet->shareViewDrop();
}
