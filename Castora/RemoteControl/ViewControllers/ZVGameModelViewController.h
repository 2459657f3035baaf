/*
 * Declares the controller of the game mode, which listens to three sources at once: connection
 * events from the remote client, changes of the slide switch, and picture-stream results from the
 * motion panel. The constructor is private, so construction goes through create() and every
 * instance lives in a shared_ptr. The two child controllers are held strongly. Views from the nib
 * are held as weak pointers, so the view tree owns them and a view that is gone reads as an
 * expired pointer.
 */
#pragma once

// The game mode of the remote control: a landscape screen (a quarter turn
// inside the portrait application) with the game pad and the motion panel,
// swapped by a slide switch; on boxes that can send their picture the motion
// panel can show it. A mode panel leads back to the remote screen's pads.

#include <memory>

#include "Castora/RemoteControl/ViewControllers/ZVCustomSwitcherView.h"
#include "Castora/RemoteControl/ViewControllers/ZVGameHandleViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVGameSensorViewController.h"
#include "RemoteClient/Client/ZVRemoteClient.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/ViewController.h"

class ZVBlackRemoteViewController;

class ZVGameModelViewController : public ui::ViewController,
                                  public RemoteClientDelegate,
                                  public ZVCustomeSwitcherDeleagte,
                                  public ZVGameSensorDelegate {
 public:
  static std::shared_ptr<ZVGameModelViewController> create();
  ~ZVGameModelViewController() override;
  const char* className() const override { return "ZVGameModelViewController"; }
  static void registerNib();

  // Stores a strong reference to the remote screen, which lives at least as long as this
  // controller holds it.
  void setRemoteController(const std::shared_ptr<ZVBlackRemoteViewController>& remote) { remoteController = remote; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload() override;
  bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 1; }
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override { return 0; }

  void onBackBtnClick(ui::Control&);
  void onSwitchModeBtnClick(ui::Control&);
  void onShowTopBarButtonClick(ui::Control&) { showTopBarView(); }
  void onModeBtnClick(ui::Control& sender);
  void onMaskBgClick();
  void showTopBarView();
  void hiddenTopBarView();
  void dismissAlertView();

  void onStateChange(bool state) override;
  void changeToSTBSuccess() override;
  void changeToSTBFailed() override;
  void onDisConnectedToSTB() override;
  void onDeviceDisConnected() override;

  void onAppDidEnterBackground(const platform::Notification& n);
  void onAppWillEnterForeground(const platform::Notification& n);

  std::shared_ptr<ui::AlertView> changeTBSAlertView;
  bool currentViewIsSensor = false;
  std::shared_ptr<platform::Timer> hiddeTopViewTimer;
  std::weak_ptr<ZVCustomSwitcherView> gameOptModeSwitch;
  // Held weakly, so every use must go through lock(), and each may be empty once the view tree is
  // released.
  std::weak_ptr<ui::View> gameHandlePanel, gameSenesorPanel, modeSwitchContainer, topBarView, landscapeView;
  std::shared_ptr<ZVGameHandleViewController> gameHandleViewController;
  std::shared_ptr<ZVGameSensorViewController> gameSensorViewController;
  std::weak_ptr<ui::Button> touchModeBtn, cursorModeBtn, keyboardModeBtn, gameModeBtn, shawTopBar, switchButton;
  std::weak_ptr<ui::ImageView> gaosiImage;
  std::shared_ptr<ZVBlackRemoteViewController> remoteController;

 private:
  ZVGameModelViewController();
  std::shared_ptr<ZVGameModelViewController> self();
  void showTimedAlert(const std::string& key, double after);
  void fadeModePanel();
  std::shared_ptr<ZVRemoteClient> mRemoteClient;
};
