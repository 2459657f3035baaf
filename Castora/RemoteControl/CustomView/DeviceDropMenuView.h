#pragma once

// A drop-down list of DLNA devices: one row button per device with a check
// mark on the chosen one, a disabled placeholder row when there is nothing
// to choose, and a 0.3 s slide open and closed.

#include <memory>
#include <vector>

#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ScrollView.h"

class DeviceDropMenuViewDelegate {
 public:
  virtual ~DeviceDropMenuViewDelegate() = default;
  virtual void onListItemSelect(int row, const std::shared_ptr<DLNADeviceInfo>& device) = 0;
};

class DeviceDropMenuView : public ui::Control {
 public:
  static constexpr double kRowPitch = 41;
  static constexpr double kMaxVisibleHeight = 200;
  static constexpr unsigned kPlaceholderId = static_cast<unsigned>(-1);

  explicit DeviceDropMenuView(ui::Rect frame);  // the open frame
  const char* className() const override { return "DeviceDropMenuView"; }

  void setDeviceList(const std::vector<std::shared_ptr<DLNADeviceInfo>>& list);
  int getCurrentSelectIndex() const { return mSelectIndex; }
  void setItemSelected(int index);
  void show();
  void dismiss();
  std::weak_ptr<DeviceDropMenuViewDelegate> delegate;

  // For tests and pictures.
  const std::vector<std::shared_ptr<DLNADeviceInfo>>& deviceList() const { return mDeviceList; }
  const std::vector<std::shared_ptr<ui::Button>>& rowButtons() const { return mViewCache; }
  ui::Rect openFrame() const { return mFrame; }
  ui::ScrollView* scroller() const { return mScrollerView.get(); }
  ui::ImageView* checkMark() const { return mSelectItemFlagImageView.get(); }
  ui::ImageView* backgroundView() const { return mBgImageView.get(); }

 private:
  void loadData();
  std::shared_ptr<ui::Button> createItemView(const std::shared_ptr<DLNADeviceInfo>& device, int index);
  void onBtnClick(ui::Control& b);
  void moveCheckMark(ui::Button* row);

  std::vector<std::shared_ptr<DLNADeviceInfo>> mDeviceList;
  std::vector<std::shared_ptr<ui::Button>> mViewCache;
  int mSelectIndex = 0;
  ui::Rect mFrame;
  std::shared_ptr<ui::ImageView> mBgImageView;
  std::shared_ptr<ui::ScrollView> mScrollerView;
  std::shared_ptr<ui::ImageView> mSelectItemFlagImageView;
  std::shared_ptr<ui::Image> mDeviceLineImage;
};
