#pragma once

// The application delegate: brings the application up in its fixed order
// (logging, device type, device registries, the phone's media scan, the
// Wi-Fi watch, the DLNA stack, box discovery, the window with the root
// screen) and follows its life: background task and expiry, return to the
// foreground, termination, lock-screen controls for music on the phone and
// URLs handed back by the chat application.

#include <memory>
#include <string>

#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

class CastoraRootViewController;

// Navigation root of the window: each screen on top decides its orientations.
class MainNavigationController : public ui::NavigationController {
 public:
  using NavigationController::NavigationController;
  const char* className() const override { return "MainNavigationController"; }
  bool shouldAutorotate() const override { return true; }
  bool shouldAutorotateToInterfaceOrientation(int o) const override;
  unsigned supportedInterfaceOrientations() const override;
};

// Lock-screen and headset controls: 100 play, 101 pause, 102 stop, 103
// toggle, 104 next, 105 previous.
using RemoteControlEvent = ui::RemoteControlEvent;

class AppDelegate : public ui::ApplicationDelegate {
 public:
  static constexpr const char* kChatAppId = "wx00000000castora0";

  // The application context's delegate (a fresh context has a fresh one).
  static AppDelegate& shared();

  bool didFinishLaunchingWithOptions();
  void loadLocalMediaData();
  void initShareModule() {}
  void clearOldImageCache();
  void WIFIInit();
  void DLNAInit();
  void startInitStack();
  void startSearchRemoteDevice();
  void checkFirstSetup();
  bool checkWifiChanage();
  void applicationDidBecomeActive() override;
  void applicationDidEnterBackground() override;
  void applicationWillEnterForeground() override;
  void applicationWillTerminate();
  void remoteControlReceivedWithEvent(const RemoteControlEvent& event) override;
  bool handleOpenURL(const std::string& url);
  bool openURL(const std::string& url, const std::string& sourceApplication) override;

  bool isReceivingRemoteControlEvents() const;
  bool backgroundTaskOutstanding() const { return app_; }
  unsigned long backgroundTaskId() const { return taskID_; }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<CastoraRootViewController> mainViewController;
  std::shared_ptr<MainNavigationController> navigationController;
  std::shared_ptr<WifiListenerManager> wifiListenerManager;
  std::shared_ptr<ui::AlertView> alertViewNOWIFI;

  // The settings file, checked before anything reads it: a damaged one is
  // reported and set aside, so the defaults apply. Answers false when it was.
  static bool checkSettingsFile();

 private:
  bool app_ = false;
  unsigned long taskID_ = 0;
  bool terminated_ = false;
};
