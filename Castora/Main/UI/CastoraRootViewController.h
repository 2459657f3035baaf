#pragma once

// The root screen: the main menu on the left and, over it, the sliding content
// panel that holds the screen chosen in the menu. It restarts the DLNA stack
// on Wi-Fi changes, announces departing devices, offers store updates and
// hosts the share sheet. It answers the class name CastoraMainViewController:
// it is the one screen the panel's class operations act on.

#include <atomic>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/UI/PanelAppearanceListener.h"
#include "Castora/Main/UI/ZVMainMenuList.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Alerts.h"

class ShareView;

class CastoraRootViewController : public CastoraMainViewController,
                                  public ZVMainMenuListDelegate,
                                  public WifiStateChangedDelegate,
                                  public DeviceUpDelegate,
                                  public DeviceDownDelegate,
                                  public AppUpdateManagerDelegate,
                                  public ToastHost {
 public:
  static constexpr double kStripWidth = 70;
  static constexpr double kSlideSeconds = 0.5;
  static constexpr const char* kStackQueueLabel = "com.zorvan.tessera.stackOperation";

  // Told each time the panel settles (open or at the side) with the class of its screen.
  static void setPanelListener(std::function<void(bool open, const std::string& screen)> listener);

  CastoraRootViewController();
  ~CastoraRootViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The panel's screen appears and disappears with the root screen.
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void adjustView();
  void jumpToSubView();
  void onRightViewTouch() { jumpToSubView(); }
  void updataSubView();
  void onPanelDrag(ui::PanGestureRecognizer& g);
  void jumpToSetting();
  void jumpToHelp();
  void toPopShareView();

  void passViewController(const std::shared_ptr<ui::ViewController>& vc, bool jumpToSubView) override;
  void wifiStateChanged() override;
  void wifiStateChangedNotifyUI();
  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) override;
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) override;
  static bool checkExistDeviceWithName(const std::string& name);
  void getAppStoreVersionSuccess(const AppStoreInfo& info) override;
  void getAppStoreVersionFaild(int, const platform::Error&) override {}

  std::shared_ptr<ZVMainMenuList> menuList;
  std::shared_ptr<ui::ViewController> currentController;
  int currentBtnTag = 0;
  int defaultBtnTag = 0;
  bool isJumpToSubView = false;
  bool isSubviewShowingFlag = false;
  double maxMaskAlpha = 0.4;
  double maxRightOriginX = 250;
  std::vector<std::weak_ptr<FamilyDeviceMainViewDelegate>> FamilyDeviceViewControllerDelegateList;
  std::shared_ptr<ShareView> shareView;
  std::shared_ptr<platform::DispatchQueue> queue;
  // Set by the restart on the stack queue while it tears the stack down.
  std::atomic<bool> beDestroying{false};

  std::shared_ptr<ui::View> mainView, menuView, rightView;
  std::shared_ptr<ui::Button> windowMask, btnSetting, btnSettingLeft, shareButton;
  std::shared_ptr<ui::PanGestureRecognizer> panGesture;
  std::shared_ptr<ui::AlertView> updateAlert;

 protected:
  void backToMainView() override;
  void handlePanelDrag(ui::PanGestureRecognizer& g) override { onPanelDrag(g); }
  bool panelCoversMenu() const override { return isSubviewShowingFlag; }
  int currentTag() const override { return currentBtnTag; }
  ui::PanGestureRecognizer* panelPanGesture() const override { return panGesture.get(); }

 private:
  void settlePanel(double targetX, bool thenSettle);
  bool panelOpen() const;
  // The screen placed in the panel (the mirror screen is pushed instead).
  std::shared_ptr<ui::ViewController> panelScreen() const;
  bool firstIn_ = false;
  ui::Point startPoint_;
  double centerOffsetX_ = 0;
  bool touchesCancled_ = false;
  bool multiTouchPan_ = false;
};
