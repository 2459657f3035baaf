#pragma once

// The application's one Wi-Fi watcher: owns the link watcher, turns its
// changes into wifiStateChanged() calls on the registered screens, remembers
// the network identity (BSSID) seen at the last change, and answers the small
// network questions: is Wi-Fi up, which network, the interface's IPv4 and MAC.
// The interface is the platform's primary one (platform::net::primaryInterface).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Castora/DLNA/Util/WeakObject.h"
#include "Castora/DLNA/WifiManger/LinkWatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

extern const char* const WIFI_IDENITIFIER_KEY;  // "WIFI_IDENITIFIER_KEY"

class WifiStateChangedDelegate {
 public:
  virtual ~WifiStateChangedDelegate() = default;
  virtual void wifiStateChanged() = 0;
};

class WifiListenerManager : public std::enable_shared_from_this<WifiListenerManager> {
 public:
  // The current context's (AppContext), made on first use.
  static std::shared_ptr<WifiListenerManager> getInstance();
  // A new instance when the context has none yet, else null.
  static std::shared_ptr<WifiListenerManager> alloc();
  ~WifiListenerManager();

  void startListenerWifiConnection();
  void observerLinkWatchChanged(const platform::Notification& notification);
  void notifyWifiStat();

  int addWifiListener(const std::shared_ptr<WifiStateChangedDelegate>& listener);
  int removeWifiListener(const WifiStateChangedDelegate* listener);

  bool checkForWIFIConnection();
  std::optional<std::string> currentWIFIIdentifier();
  static std::optional<std::string> prevWIFIIdentifier();
  static std::string getIPAddress();
  static std::optional<std::string> getMacAddress();
  std::optional<platform::Dictionary> fetchSSIDInfo();

  std::shared_ptr<LinkWatch> linkWatch() const { return linkWatch_; }
  void setLinkWatch(std::shared_ptr<LinkWatch> w) { linkWatch_ = std::move(w); }

 private:
  WifiListenerManager();

  std::mutex m_;
  std::optional<WeakObjectArray<WifiStateChangedDelegate>> wifiChangedDelegateArry_;
  std::shared_ptr<LinkWatch> linkWatch_;
};
