/*
 * Declares the media-sharing home screen, which its own code builds and which is also the one
 * receiver for callbacks from the tab strip, the page scroller, the hide control, the list menus,
 * device arrival and loss, the device drop sheet, the family main view and the camera picker.
 * Public accessors hand out non-owning raw pointers and const references into state the controller
 * keeps in shared_ptr and unique_ptr members. The three pages, the device list and the current
 * device are held here, and the private helpers share them. The page helpers, device-list helpers
 * and camera counter all work on that same state.
 */
#pragma once

// The home of media sharing: whose media to browse (this phone or a media
// server, from the drop-down under the title), the photo, video and music
// lists on three swipeable pages under a tab strip, a button to the player of
// what plays now, and the camera. Scrolling a list up slides the top area
// away (full-table mode).

#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"
#include "Castora/DLNA/UI/MainView/FixTopFullTableControl.h"
#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"
#include "Castora/DLNA/UI/Menu/MediaViewMenuController.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/RemoteControl/CustomView/ZVCustomTabScrollView.h"
#include "Castora/RemoteControl/CustomView/ZVDropActionSheetView.h"
#include "platform/device/ImagePickerController.h"
#include "platform/ui/ViewController.h"

// A forward declaration is enough here because MediaViewController appears only as a pointer
// return type, in listOf.
class MediaViewController;

class MainMediaViewController : public ui::ViewController,
                                public ZVContentScrollerViewDelegate,
                                public ZVCustomTableScrollViewDelegate,
                                public UIHideControlDelegate,
                                public MediaViewMenuControllerDelegate,
                                public DeviceDownDelegate,
                                public DeviceUpDelegate,
                                public ZVDropActionSheetViewDelegate,
                                public FamilyDeviceMainViewDelegate,
                                public platform::ImagePickerControllerDelegate {
 public:
  static constexpr double kPlayPollSeconds = 2;
  static constexpr double kDeviceListDelaySeconds = 0.5;

  MainMediaViewController();  // initWithNibName:bundle:
  ~MainMediaViewController() override;
  // This string must stay equal to the key that registerMediaScreens uses in ScreenClassRegistry,
  // because both name the same screen.
  const char* className() const override { return "MainMediaViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload() override;

  // Nib actions.
  void onMoreBtnClick();
  void onCameraBtnClick();
  void onPlayBtnClick();
  void onChangeTitleBtnClick();

  // Listeners.
  void onCustomTableItemViewSelected(int index, bool selected, int tag) override;
  void onPageItemSelected(int index) override;
  void dropActionSheetClickedButtonAtIndex(ZVDropActionSheetView& sheet, int index) override;
  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) override;
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) override;
  // From the root screen after a Wi-Fi change (both arguments unused).
  void wifiStateChanged(bool connected, const std::optional<std::string>& wifiId) override;
  void onUIHideStateChanged(bool hidden) override;
  void topBarHidden(bool hidden) override;

  // The picker opened by the camera button.
  void imagePickerControllerDidFinishPickingMediaWithInfo(platform::ImagePickerController& picker,
                                                          const platform::PickedMediaInfo& info) override;
  void imagePickerControllerDidCancel(platform::ImagePickerController& picker) override;
  void imagePickerControllerDidFail(platform::ImagePickerController& picker, const std::string& message) override;
  // Saves and pushes still under way after a pick.
  int cameraSavesInFlight() const { return savesInFlight_; }

  // Pushes a photo or video just saved from the camera, alone, to a renderer.
  void pushCameraMedia(const std::string& assetUrl, const std::shared_ptr<DLNAMediaInfo>& item);

  // Outlets.
  ui::View* topViewContainer() const { return topViewContainer_.get(); }
  ui::Label* titleLabel() const { return titleLabel_.get(); }
  ui::Button* changeTitleBtn() const { return changeTitleBtn_.get(); }
  ZVCustomTabScrollView* subCategoryView() const { return subCategoryView_.get(); }
  ZVContentScrollerView* contentPageViewScroll() const { return contentPageViewScroll_.get(); }
  ui::View* mainTopView() const { return mainTopView_.get(); }
  ui::View* baseView() const { return baseView_.get(); }
  ui::Button* playBtn() const { return playBtn_.get(); }

  // This is a reference to the live vector. Rebuilding the device list changes it in place, so
  // iterators taken before a rebuild must not be kept.
  const std::vector<std::shared_ptr<DLNADeviceInfo>>& deviceArray() const { return mDeviceArray; }
  const std::shared_ptr<DLNADeviceInfo>& currentDevice() const { return mCurDevice; }
  int currentSubCategoryIndex() const { return mCurrentSubCategoryIndex; }
  ZVDropActionSheetView* deviceListSheet() const { return mDeviceListSheet.get(); }
  // The hide control is owned only by mFixHideControl through unique_ptr, so callers receive a
  // borrowed pointer.
  FixTopFullTableControl* fixHideControl() const { return mFixHideControl.get(); }
  const std::shared_ptr<BaseUIViewController>& imageShowController() const { return mImageShowController; }
  const std::shared_ptr<BaseUIViewController>& videoShowController() const { return mVideoShowController; }
  const std::shared_ptr<BaseUIViewController>& musicShowController() const { return mMusicShowController; }
  ui::View* helpView() const { return helpView_.get(); }
  bool isDisplaying() const { return isDisplaying_; }
  // Rebuilds of the device list so far.
  int deviceListRebuilds() const { return rebuilds_; }

  void handleGestureClick();

 private:
  std::shared_ptr<MainMediaViewController> self();
  void adjustView();
  void asyncCheckIsPlaying();
  // The method is static and takes a weak_ptr by value, so a pending poll holds no strong
  // reference to the screen and cannot keep it alive.
  static void pollPlaying(std::weak_ptr<ui::ViewController> weak);
  void showFirstUseTip();
  void initView();
  void initTopContainerView(const std::string& name);
  void initSubCategoryView();
  void initContentPageView();
  void initDropDownBtn();
  void initDataModel();
  void scrollHandlePan(ui::PanGestureRecognizer& g);
  void handleDeviceListChangeEvent();
  void scheduleDeviceListChange();
  void handleCurDeviceChanged(const std::shared_ptr<DLNADeviceInfo>& device);
  void loadDeviceListValue(const std::vector<std::shared_ptr<DLNADeviceInfo>>& devices);
  std::vector<std::shared_ptr<BaseUIViewController>> pages() const;
  static MediaViewController* listOf(const std::shared_ptr<BaseUIViewController>& page);
  static MediaViewMenuController* menuOf(const std::shared_ptr<BaseUIViewController>& page);

  std::shared_ptr<ui::View> topViewContainer_, mainTopView_, baseView_, contentViewContainer_;
  std::shared_ptr<ui::Label> titleLabel_;
  std::shared_ptr<ui::Button> changeTitleBtn_, playBtn_, moreBtn_, cameraBtn_;
  std::shared_ptr<ZVCustomTabScrollView> subCategoryView_;
  std::shared_ptr<ZVContentScrollerView> contentPageViewScroll_;

  // Entries in the device list are shared with the device callbacks. mCurDevice is empty until a
  // device is chosen.
  std::vector<std::shared_ptr<DLNADeviceInfo>> mDeviceArray;
  std::vector<std::string> mSubCategoryNameArray;
  // This index into the tab strip and pages starts on the first page, 0.
  int mCurrentSubCategoryIndex = 0;
  std::shared_ptr<DLNADeviceInfo> mCurDevice;
  // The factory and the hide control are owned only by this controller and die with it. The three
  // page controllers are shared.
  std::unique_ptr<MediaViewControllerFactory> factory_;
  std::shared_ptr<BaseUIViewController> mImageShowController, mVideoShowController, mMusicShowController;
  std::unique_ptr<FixTopFullTableControl> mFixHideControl;
  std::shared_ptr<ZVDropActionSheetView> mDeviceListSheet;
  std::shared_ptr<ui::View> helpView_;
  bool isDisplaying_ = false;
  // rebuilds_ counts device-list rebuilds and is read through deviceListRebuilds. savesInFlight_
  // is the camera counter that cameraSavesInFlight returns.
  int rebuilds_ = 0;
  int savesInFlight_ = 0;
};
