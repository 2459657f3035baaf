/*
 * Owns a link watcher and turns its change notifications into wifiStateChanged() calls on
 * registered listeners, then records the current network's BSSID in user defaults. Control runs
 * from startListenerWifiConnection, which subscribes to the watcher's change notification and
 * starts it, through observerLinkWatchChanged to notifyWifiStat. The listener array is shared
 * state guarded by m_, and the stored BSSID is what prevWIFIIdentifier later reads. The remaining
 * static and instance queries look up the primary interface's address, MAC and Wi-Fi details from
 * the platform on each call.
 */
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"

#include <cstdio>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkStatus.h"
#include "platform/runtime/AppContext.h"

const char* const WIFI_IDENITIFIER_KEY = "WIFI_IDENITIFIER_KEY";

WifiListenerManager::WifiListenerManager() : linkWatch_(LinkWatch::create()) {}

WifiListenerManager::~WifiListenerManager() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (linkWatch_) linkWatch_->stopNotifier();
}

// The factory runs only when the context holds no WifiListenerManager yet, so made tells a fresh
// instance from an existing one, and an existing one is answered with null.
std::shared_ptr<WifiListenerManager> WifiListenerManager::alloc() {
  bool made = false;
  auto manager = platform::AppContext::current()->service<WifiListenerManager>([&made] {
    made = true;
    return std::shared_ptr<WifiListenerManager>(new WifiListenerManager);
  });
  return made ? manager : nullptr;
}

std::shared_ptr<WifiListenerManager> WifiListenerManager::getInstance() {
  return platform::AppContext::current()->service<WifiListenerManager>(
      [] { return std::shared_ptr<WifiListenerManager>(new WifiListenerManager); });
}

void WifiListenerManager::startListenerWifiConnection() {
  // Observing is set up before the notifier starts, so a change the watcher posts right after
  // starting already has a receiver; shared_from_this needs the manager to be held by a
  // shared_ptr, which both factories ensure.
  platform::NotificationCenter::defaultCenter().addObserver(
      shared_from_this(), kLinkWatchChangedNotification, &WifiListenerManager::observerLinkWatchChanged);
  linkWatch_->startNotifier();
}

void WifiListenerManager::observerLinkWatchChanged(const platform::Notification& notification) {
  // The object is read only when it is our own watcher; the answer is not used.
  if (linkWatch_ && notification.object.get() == linkWatch_.get()) linkWatch_->currentLinkWatchStatus();
  notifyWifiStat();
}

void WifiListenerManager::notifyWifiStat() {
  // The walk takes no lock; a copy of the array keeps it safe from adds.
  WeakObjectArray<WifiStateChangedDelegate> listeners;
  {
    // m_ is not recursive, so listeners are called outside it: a listener that adds or removes
    // itself from wifiStateChanged would otherwise block on m_. Entries whose object has expired
    // are skipped.
    std::lock_guard<std::mutex> g(m_);
    if (wifiChangedDelegateArry_) listeners = *wifiChangedDelegateArry_;
  }
  for (auto& w : listeners) {
    if (auto l = w.weakObj()) l->wifiStateChanged();
  }
  // Stored after the listeners ran, so they still read the previous network.
  auto id = currentWIFIIdentifier();
  auto& defaults = platform::UserDefaults::standard();
  if (id) {
    defaults.setString(WIFI_IDENITIFIER_KEY, *id);
  } else {
    defaults.remove(WIFI_IDENITIFIER_KEY);
  }
}

int WifiListenerManager::addWifiListener(const std::shared_ptr<WifiStateChangedDelegate>& listener) {
  std::lock_guard<std::mutex> g(m_);
  if (!wifiChangedDelegateArry_) {
    wifiChangedDelegateArry_.emplace();
    wifiChangedDelegateArry_->reserve(1);
  }
  // Removing before adding keeps a listener registered twice to a single entry. The array is made
  // on first add; the result is 0 in every case.
  removeWeakObject(*wifiChangedDelegateArry_, listener.get());
  addWeakObject(*wifiChangedDelegateArry_, listener);
  return 0;
}

int WifiListenerManager::removeWifiListener(const WifiStateChangedDelegate* listener) {
  std::lock_guard<std::mutex> g(m_);
  // A null listener or a manager that never had a listener is a no-op.
  if (listener && wifiChangedDelegateArry_) removeWeakObject(*wifiChangedDelegateArry_, listener);
  return 0;
}

bool WifiListenerManager::checkForWIFIConnection() {
  // False when no watcher is set, as well as for WWAN or no reachability.
  return linkWatch_ && linkWatch_->currentLinkWatchStatus() == LinkWatchReachableViaWiFi;
}

std::optional<std::string> WifiListenerManager::currentWIFIIdentifier() {
  std::string ifname = platform::net::primaryInterface();
  // Empty when there is no primary interface, no Wi-Fi details for it, or an empty BSSID.
  if (ifname.empty()) return std::nullopt;
  auto info = platform::net::wifiInfo(ifname);
  if (!info || info->bssid.empty()) return std::nullopt;
  return info->bssid;
}

std::optional<std::string> WifiListenerManager::prevWIFIIdentifier() {
  // The BSSID notifyWifiStat stored at the last change, or empty if that change found none.
  return platform::UserDefaults::standard().string(WIFI_IDENITIFIER_KEY);
}

std::string WifiListenerManager::getIPAddress() {
  // Stays "error" when the primary interface is missing from the list or has no IPv4 address.
  std::string address = "error";
  std::string ifname = platform::net::primaryInterface();
  for (const auto& i : platform::net::listInterfaces()) {
    if (i.name != ifname) continue;
    for (const auto& a : i.ipv4) address = a;  // the last one wins
  }
  return address;
}

std::optional<std::string> WifiListenerManager::getMacAddress() {
  std::string ifname = platform::net::primaryInterface();
  for (const auto& i : platform::net::listInterfaces()) {
    // Takes the first entry with the primary name and a non-zero index; an entry without a MAC
    // yields empty rather than continuing the search.
    if (i.name == ifname && i.index != 0) {
      if (!i.mac) return std::nullopt;
      return platform::net::macToHex(*i.mac, false, true);
    }
  }
  std::fputs("Error: if_nametoindex error/n", stdout);
  return std::nullopt;
}

std::optional<platform::Dictionary> WifiListenerManager::fetchSSIDInfo() {
  std::vector<std::string> names;
  for (const auto& i : platform::net::listInterfaces()) {
    if (i.wireless) names.push_back(i.name);
  }
  std::string list = "(";
  for (std::size_t k = 0; k < names.size(); ++k) list += (k ? ", " : "") + names[k];
  list += ")";
  ZVLog::systemLog("Supported interfaces: " + list);
  std::optional<platform::Dictionary> info;
  for (const auto& n : names) {
    // Reset on each pass, so the result is for the last interface tried; since a found entry
    // always holds three keys, the loop stops at the first wireless interface with Wi-Fi details,
    // and is empty when none has any.
    info.reset();
    if (auto w = platform::net::wifiInfo(n)) {
      info = platform::Dictionary{
          {"BSSID", platform::Value(w->bssid)},
          {"SSID", platform::Value(w->ssid)},
          {"SSIDDATA", platform::Value(platform::Data(w->ssid.begin(), w->ssid.end()))},
      };
    }
    ZVLog::systemLog(n + " => " + (info ? "{BSSID = " + *(*info)["BSSID"].asString() + "; SSID = " +
                                              *(*info)["SSID"].asString() + "}"
                                        : std::string("(null)")));
    if (info && !info->empty()) break;
  }
  return info;
}
