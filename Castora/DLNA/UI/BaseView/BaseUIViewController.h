#pragma once

// The base screens: every media host screen, the root and the about screens
// derive from BaseUIViewController. It keeps the screen portrait-only,
// records it as the top screen each time it will appear, follows the status
// bar with the hide state, and, for a media host that asks for it, wires
// the hide-on-scroll control to the menu's top bar and the list's table.

#include <functional>
#include <memory>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/UI/BaseView/UITopBottomHideControl.h"
#include "Castora/DLNA/UI/Menu/MediaViewMenuController.h"
#include "platform/ui/TableViewController.h"

class BaseUIViewController : public ui::ViewController,
                             public UIHideControlDelegate,
                             public MediaViewMenuControllerDelegate {
 public:
  BaseUIViewController() = default;
  explicit BaseUIViewController(std::string nibName) : ViewController(std::move(nibName)) {}
  ~BaseUIViewController() override;
  const char* className() const override { return "BaseUIViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 1; }
  unsigned supportedInterfaceOrientations() const override { return 2; }
  bool shouldAutorotate() const override { return true; }

  void onUIHideStateChanged(bool hidden) override;
  void topBarHidden(bool hidden) override;

  bool hideTopAndBottom() const { return hideTopAndBottom_; }
  void setHideTopAndBottom(bool h) { hideTopAndBottom_ = h; }
  std::shared_ptr<ui::TableViewController> tableViewController;
  std::shared_ptr<ui::ViewController> menuViewController;
  const std::shared_ptr<UITopBottomHideControl>& topBottomHideControl() const { return hideControl_; }
  void setTopBottomHideControl(std::shared_ptr<UITopBottomHideControl> c) { hideControl_ = std::move(c); }
  bool isHideState() const { return isHideState_; }

 private:
  bool isHideState_ = false;
  bool hideTopAndBottom_ = false;
  std::shared_ptr<UITopBottomHideControl> hideControl_;
};

// Host of the phone's media lists.
class BaseUILocalViewController : public BaseUIViewController {
 public:
  using BaseUIViewController::BaseUIViewController;
  const char* className() const override { return "BaseUILocalViewController"; }
  void viewDidLoad() override;
};

// Hears device departures on the application queue and hands them to its
// screen on the main loop. A player base registers one from its creation,
// before the screen itself can be listed (the registry lists listeners weakly,
// so the screen keeps it).
class DeviceDownForwarder : public DeviceDownDelegate, public std::enable_shared_from_this<DeviceDownForwarder> {
 public:
  explicit DeviceDownForwarder(std::function<void(const std::shared_ptr<DLNADeviceInfo>&)> onMain)
      : onMain_(std::move(onMain)) {}
  // From any thread.
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) override;

 private:
  std::function<void(const std::shared_ptr<DLNADeviceInfo>&)> onMain_;  // run on the main loop
};

// Host of a media server's lists: leaves for the root of the navigation
// stack when its media server goes away.
class BaseUIRemoteViewController : public BaseUIViewController, public DeviceDownDelegate {
 public:
  explicit BaseUIRemoteViewController(int deviceID);  // initWithDeviceID:
  ~BaseUIRemoteViewController() override;
  const char* className() const override { return "BaseUIRemoteViewController"; }
  void viewDidLoad() override;
  void viewDidUnload() override;
  // From any thread: handled on the main loop.
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) override;
  int deviceID() const { return deviceID_; }
  bool isListening() const { return listening_; }

 private:
  void serverRemoved(const std::shared_ptr<DLNADeviceInfo>& device);

  int deviceID_;
  std::shared_ptr<DeviceManager> deviceManager_;
  bool listening_ = false;
};

// A table-screen base with the same top-screen record and portrait rule.
class BaseUITableViewController : public ui::TableViewController {
 public:
  explicit BaseUITableViewController(int style = 0) : TableViewController(style) {}  // initWithStyle:
  const char* className() const override { return "BaseUITableViewController"; }
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 1; }
  unsigned supportedInterfaceOrientations() const override { return 2; }
};

// A player-screen base that follows device departures (and does nothing
// with them); they reach deviceRemoved on the main loop.
class BasePlayerViewController : public BaseUIViewController {
 public:
  BasePlayerViewController();
  ~BasePlayerViewController() override;
  const char* className() const override { return "BasePlayerViewController"; }
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  virtual void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>&) {}

  int currentPlayType = 0;
  bool fromCallbackPlay = false;
  bool isMenuPushButtonOn = false;

 private:
  std::shared_ptr<DeviceManager> deviceManager_;
  std::shared_ptr<DeviceDownForwarder> listener_;
  std::shared_ptr<std::weak_ptr<ui::ViewController>> owner_;
};
