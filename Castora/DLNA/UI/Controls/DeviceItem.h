#pragma once

// A 139 x 100 tile for one device: its icon and its name on a panel; a tap
// tells the delegate the device.

#include <memory>

#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"
#include "platform/ui/Controls.h"

class MenuItemDelegate {
 public:
  virtual ~MenuItemDelegate() = default;
  virtual void cilckDeviceItem(const std::shared_ptr<DLNADeviceInfo>& device) = 0;
};

class DeviceItem : public ui::View {
 public:
  DeviceItem(std::shared_ptr<DLNADeviceInfo> device, std::weak_ptr<MenuItemDelegate> delegate);  // initWithDevice:delegate:
  const char* className() const override { return "DeviceItem"; }
  void clickItem();
  // The content is made once, before the tile is first drawn.
  void layoutSubviews() override;

  std::shared_ptr<DLNADeviceInfo> device;
  std::weak_ptr<MenuItemDelegate> delegate;

 private:
  bool built_ = false;
};
