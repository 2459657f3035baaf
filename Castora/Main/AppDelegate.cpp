/*
 * Drives start-up and the application's life cycle. didFinishLaunchingWithOptions() sets up
 * logging, toasts and the share bar, loads local media, starts Wi-Fi listening and the DLNA stack,
 * begins the remote-device search, then builds the window and navigation stack. Entering the
 * background opens a background task whose expiry clears the device list. Returning to the
 * foreground ends that task and notifies the Wi-Fi state. app_ and taskID_ carry that state
 * between the two callbacks. Remote-control events drive local playback only, and URLs go to
 * wx::WXApi.
 */
#include "Castora/Main/AppDelegate.h"

#include <filesystem>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/FileManager/MediaReaderManager.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/ShareManager/ShareFileManager.h"
#include "Castora/DLNA/UI/Controls/AlertSharebar.h"
#include "Castora/DLNA/UI/Controls/ToastWindowPresenter.h"
#include "Castora/DLNA/DeviceManager/CurrentDeviceUtil.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/alasetAccess/alassetAccessListener.h"
#include "Castora/Log/ZVLog.h"
#include "Castora/Main/Common/StackStarter.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "Castora/Setting/UI/ZVHelpViewController.h"
#include "Client/ZVRemoteClient.h"
#include "platform/device/WXApi.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Application.h"

using namespace ui;

namespace {
const char* kAppDelegateTag = "AppDelegate";

// The share bar of the media lists asks and changes the shared set.
void connectShareBar() {
  // Each hook reaches the ShareFileManager instance at call time instead of capturing it.
  auto set = std::make_shared<AlertSharebarShareSet>();
  set->isFileShare = [](const DLNAMediaInfo& m) {
    // A look-up only: the record is not kept beyond the call.
    std::shared_ptr<DLNAInfo> info(std::shared_ptr<void>(), const_cast<DLNAMediaInfo*>(&m));
    return ShareFileManager::getInstence().isFileShare(info);
  };
  set->addShareMedia = [](const std::shared_ptr<DLNAMediaInfo>& m) { ShareFileManager::getInstence().addShareMedia(m); };
  set->removeShareMedia = [](const std::shared_ptr<DLNAMediaInfo>& m) {
    ShareFileManager::getInstence().removeShareMedia(m);
  };
  AlertSharebar::setShareSet(set);
}
}  // namespace

bool MainNavigationController::shouldAutorotateToInterfaceOrientation(int o) const {
  auto top = topViewController();
  // Defers to the top view controller; with none, only orientation 1 is accepted.
  return top ? top->shouldAutorotateToInterfaceOrientation(o) : o == 1;
}

unsigned MainNavigationController::supportedInterfaceOrientations() const {
  auto top = topViewController();
  // With no top view controller the mask is 2.
  return top ? top->supportedInterfaceOrientations() : 2;
}

AppDelegate& AppDelegate::shared() {
  return *platform::AppContext::current()->service<AppDelegate>([] { return std::make_shared<AppDelegate>(); });
}

bool AppDelegate::checkSettingsFile() {
  auto file = platform::UserDefaults::standard().file();
  std::error_code ec;
  // A missing file is accepted and the defaults simply apply.
  if (!std::filesystem::exists(file, ec)) return true;
  auto v = platform::readPropertyListFile(file);
  // A file that parses and holds a dictionary at the top counts as valid; anything else is moved
  // aside.
  if (v && v->asDictionary()) return true;
  // Kept beside for a look, out of the way of the defaults that replace it.
  auto aside = file;
  aside += ".damaged";
  // A failed rename only sets ec; the reload below still runs.
  std::filesystem::rename(file, aside, ec);
  ZVLOG_ERROR(kAppDelegateTag, "settings file %s is damaged; moved to %s, defaults apply", file.c_str(), aside.c_str());
  platform::UserDefaults::standard().reload();
  return false;
}

bool AppDelegate::didFinishLaunchingWithOptions() {
  // Level 0 and output 0, so every enabled line is written; this also installs the terminate
  // handler.
  ZVLog::setLogParam(0, 0);
  // The log screen pages through the log file: the system log goes there too,
  // while standard output keeps the event lines.
  ZVLog::copySystemLogToFile();
  ToastQueue::shared().setPresenter(std::make_shared<ToastWindowPresenter>());
  connectShareBar();
  GlobalVariable::checkDeviceType();
  CurrentDeviceUtil::getInstance();
  Application::shared().setStatusBarHidden(false, true);
  loadLocalMediaData();
  initShareModule();
  clearOldImageCache();
  // WIFIInit() must run before DLNAInit(): startInitStack() reads wifiListenerManager, and without
  // it the stack is not started.
  WIFIInit();
  DLNAInit();
  startSearchRemoteDevice();

  window = std::make_shared<Window>(Application::shared().screenBounds());
  mainViewController = std::make_shared<CastoraRootViewController>();
  navigationController = std::make_shared<MainNavigationController>(mainViewController);
  window->setRootViewController(navigationController);
  navigationController->setNavigationBarBackgroundColor(Color::rgb(38, 42, 48));
  window->makeKeyAndVisible();
  // Registered before checkFirstSetup(), which pushes the help screen through GlobalVariable.
  GlobalVariable::setNavigationController(navigationController);
  checkFirstSetup();
  alassetAccessListener::getInstance()->startListen();
  wx::WXApi::registerApp(kChatAppId);
  return true;
}

void AppDelegate::loadLocalMediaData() {
  MediaBrowser::getInstance()->LocalMediaBrowse();
  ZVLOG_INFO(kAppDelegateTag, "reload local media data");
}

void AppDelegate::clearOldImageCache() {
  // Runs on a global queue at default priority, so launch does not wait for the cache to be
  // cleared.
  platform::DispatchQueue::global(platform::QueuePriority::Default).async([] {
    ImageManager::getInstance()->clearAllImageFileCache();
  });
}

void AppDelegate::WIFIInit() {
  wifiListenerManager = WifiListenerManager::getInstance();
  wifiListenerManager->startListenerWifiConnection();
}

void AppDelegate::DLNAInit() {
  // An empty device name is replaced by storing "iPhone" under "MyphoneName".
  if (StackStarter::deviceName().empty()) platform::UserDefaults::standard().setString("MyphoneName", "iPhone");
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  startInitStack();
}

void AppDelegate::startInitStack() {
  MediaReaderManager::initialization();
  ShareFileManager::installReaderCheck();
  auto registry = DeviceManager::getInstance();
  DLNACallBackDiscovery::setDeviceUpDelegate(registry);
  DLNACallBackDiscovery::setDeviceDownDelegate(registry);
  // With no listener or no Wi-Fi connection, the stack is not started and only the warning alert
  // is created and kept in alertViewNOWIFI.
  if (wifiListenerManager && wifiListenerManager->checkForWIFIConnection()) {
    // The sharing switch follows inside the start: the stack takes it only once it runs.
    platform::DispatchQueue::global(platform::QueuePriority::High).async([] { StackStarter::start(); });
  } else {
    alertViewNOWIFI = std::make_shared<AlertView>(platform::localized("ALERT_WARNING_TITLE_WIFI"),
                                                  platform::localized("MSG_NO_WIFI"),
                                                  platform::localized("ALERT_BUTTON_OK"));
  }
}

void AppDelegate::startSearchRemoteDevice() { ZVRemoteClient::getInstance()->searchDevices(true, 1); }

void AppDelegate::checkFirstSetup() {
  auto& defaults = platform::UserDefaults::standard();
  // Any stored value means setup already ran, so the help screen is pushed only when "FirstSetup"
  // has never been set.
  if (defaults.string("FirstSetup")) return;
  defaults.setString("FirstSetup", "no");
  auto help = std::make_shared<ZVHelpViewController>();
  GlobalVariable::pushViewController(help, false);
}

bool AppDelegate::checkWifiChanage() {
  auto wifi = wifiListenerManager ? wifiListenerManager : WifiListenerManager::getInstance();
  auto current = wifi->currentWIFIIdentifier();
  auto previous = WifiListenerManager::prevWIFIIdentifier();
  ZVLOG_DEBUG(kAppDelegateTag, "currentWifi == %s ,preWifi == %s", current ? current->c_str() : "(null)",
              previous ? previous->c_str() : "(null)");
  std::string currentIP = WifiListenerManager::getIPAddress();
  auto stackIP = DLNACallBackCommon::getProtocolStackIP();
  ZVLOG_DEBUG(kAppDelegateTag, "currentIP == %s ,protocolStackIP == %s", currentIP.c_str(), stackIP ? stackIP->c_str() : "(null)");
  // Same network identifier both times, or none both times: it counts as changed only when the
  // stack has an IP that differs from the current one (stack at A, phone now at B gives true). Any
  // other combination always counts as a change.
  if ((!current && !previous) || (current && previous && *current == *previous)) {
    return stackIP && *stackIP != currentIP;
  }
  return true;
}

void AppDelegate::applicationDidBecomeActive() {
  ZVLOG_DEBUG(kAppDelegateTag, " call applicationDidBecomeActive");
  // Remote-control events are received only while in the background: they start in
  // applicationDidEnterBackground() and stop here.
  Application::shared().endReceivingRemoteControlEvents();
}

bool AppDelegate::isReceivingRemoteControlEvents() const {
  return Application::shared().isReceivingRemoteControlEvents();
}

void AppDelegate::applicationDidEnterBackground() {
  auto& application = Application::shared();
  // app_ marks an open background task. It is set before beginBackgroundTask() so that the expiry
  // handler sees it.
  app_ = true;
  // On expiry the handler clears all devices, ends the task and clears app_, so
  // applicationWillEnterForeground() does not end the task a second time.
  taskID_ = application.beginBackgroundTask([this] {
    if (!app_) return;
    auto wifi = wifiListenerManager ? wifiListenerManager : WifiListenerManager::getInstance();
    ZVLOG_DEBUG(kAppDelegateTag, "self.wifiListenerManager checkForWIFIConnection = %d", wifi->checkForWIFIConnection() ? 1 : 0);
    DeviceManager::getInstance()->clearAllDevice();
    Application::shared().endBackgroundTask(taskID_);
    app_ = false;
  });
  // A task id of 0 means no task started; the device search and remote-control reception are then
  // left as they were.
  if (taskID_ == 0) {
    ZVLOG_ERROR(kAppDelegateTag, "Failed to start background task!");
    return;
  }
  ZVRemoteClient::getInstance()->stopDeviceSearch();
  application.beginReceivingRemoteControlEvents();
}

void AppDelegate::applicationWillEnterForeground() {
  ZVLOG_DEBUG(kAppDelegateTag, " call applicationWillEnterForeground");
  // Task still open: end it and notify only if checkWifiChanage() reports a change. Otherwise
  // (task expired or never started) the Wi-Fi state is always notified.
  if (app_) {
    Application::shared().endBackgroundTask(taskID_);
    app_ = false;
    if (checkWifiChanage()) WifiListenerManager::getInstance()->notifyWifiStat();
  } else {
    WifiListenerManager::getInstance()->notifyWifiStat();
  }
  startSearchRemoteDevice();
}

void AppDelegate::applicationWillTerminate() {
  // terminated_ makes the teardown run once even if it is called again.
  if (terminated_) return;
  terminated_ = true;
  // The remote client is destroyed before the DLNA stack.
  ZVRemoteClient::getInstance()->destroy();
  // The stack says byebye on its way down.
  DLNAApiCommon::DlnaApiStackDestroy();
  platform::UserDefaults::standard().reload();
  ZVLOG_INFO(kAppDelegateTag, "terminated");
}

void AppDelegate::remoteControlReceivedWithEvent(const RemoteControlEvent& event) {
  // Only event type 2 is handled; the subtypes below are matched by number.
  if (event.type != 2) return;
  auto playManager = MediaPlayManager::getInstance();
  auto info = playManager->getLocalPlayAudioInfo();
  if (!info) {
    ZVLOG_ERROR(kAppDelegateTag, "Not playing audio now,not handle remote control event");
    return;
  }
  // A deviceId of "0" selects local playback. For remote playback each event is only logged and
  // nothing is sent.
  bool onPhone = info->deviceId == "0";
  int state;
  if (onPhone) {
    ZVLOG_DEBUG(kAppDelegateTag, "Local playing now");
    state = playManager->localGetPlayState();
  } else {
    ZVLOG_DEBUG(kAppDelegateTag, "Remote playing now");
    state = playManager->remoteGetPlayState();
  }
  switch (event.subtype) {
    case 100:
      ZVLOG_DEBUG(kAppDelegateTag, "Got remote control play message");
      // State 1 resumes; any other state starts playback with localPlay(0).
      if (onPhone) (state == 1) ? playManager->localResume() : playManager->localPlay(0);
      break;
    case 101:
      ZVLOG_DEBUG(kAppDelegateTag, "Got remote control pause message");
      if (onPhone) playManager->localPause();
      break;
    case 102:
      ZVLOG_DEBUG(kAppDelegateTag, "Got remote control stop message");
      if (onPhone) playManager->localStop();
      break;
    case 103:
      ZVLOG_DEBUG(kAppDelegateTag, "Got remote control playpause message");
      // Toggle: state 1 resumes, any other state pauses.
      if (onPhone) (state == 1) ? playManager->localResume() : playManager->localPause();
      break;
    case 104:
      ZVLOG_DEBUG(kAppDelegateTag, "Got remote control play next message");
      if (onPhone) playManager->localPlayNext();
      break;
    case 105:
      ZVLOG_DEBUG(kAppDelegateTag, "Got remote control play pre message");
      if (onPhone) playManager->localPlayPre();
      break;
    default:
      break;
  }
}

bool AppDelegate::handleOpenURL(const std::string& url) { return wx::WXApi::handleOpenURL(url, nullptr); }

bool AppDelegate::openURL(const std::string& url, const std::string&) {
  // The second argument is ignored, and the result is logged as 1 or 0.
  bool ok = wx::WXApi::handleOpenURL(url, nullptr);
  ZVLOG_DEBUG(kAppDelegateTag, "url %s isSuc %d", url.c_str(), ok ? 1 : 0);
  return ok;
}
