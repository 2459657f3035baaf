/*
 * Draws one 139 by 100 point device tile: a translucent background, the device's icon, its
 * middle-truncated name, and a clear button over the whole tile. The parts are built on the first
 * layout pass only. A tap reports the tile's device to the weak delegate through cilckDeviceItem.
 */
#include "Castora/DLNA/UI/Controls/DeviceItem.h"

using namespace ui;

DeviceItem::DeviceItem(std::shared_ptr<DLNADeviceInfo> d, std::weak_ptr<MenuItemDelegate> l)
    : View(Rect{0, 0, 139, 100}), device(std::move(d)), delegate(std::move(l)) {}

void DeviceItem::layoutSubviews() {
  // built_ keeps later layout passes from adding the parts again.
  if (built_) return;
  built_ = true;
  auto background = std::make_shared<ImageView>(Rect{0, 0, 139, 100});
  background->setImageNamed("main_item_background_off.png");
  background->setAlpha(0.7);
  addSubview(background);
  auto icon = std::make_shared<ImageView>(Rect{45, 10, 50, 50});
  // With a null device the icon and name stay empty.
  if (device) icon->setImageNamed(device->imageName());
  addSubview(icon);
  auto name = std::make_shared<Label>(Rect{3, 67, 130, 21});
  name->setBackgroundColor(Color::clear());
  name->setFont(Font::system(12));
  name->setTextColor(Color::rgb(41, 41, 41));
  name->setTextAlignment(TextAlignment::Center);
  name->setLineBreakMode(LineBreak::TruncateMiddle);
  if (device) name->setText(device->deviceName());
  addSubview(name);
  // Added last so it lies over the other parts and receives the taps.
  auto button = std::make_shared<Button>(Rect{0, 0, 139, 100});
  button->setBackgroundColor(Color::clear());
  button->setAccessibilityIdentifier("deviceitem");
  button->addTarget(this, TouchUpInside, [this](Control&) { clickItem(); });
  addSubview(button);
}

void DeviceItem::clickItem() {
  // Nothing happens if the delegate is gone.
  if (auto d = delegate.lock()) d->cilckDeviceItem(device);
}
