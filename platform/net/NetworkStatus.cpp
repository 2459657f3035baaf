/*
 * Holds process-wide replacements for the interface lister, the Wi-Fi query, the link monitor
 * factory and the primary interface name, all behind one mutex. Each query copies its replacement
 * under that lock and calls it after the lock is released, falling back to getifaddrs and sysfs,
 * nl80211 or the rtnetlink monitor. The choice of primary interface and the link flags are both
 * derived from whatever list the lister yields. ManualLinkMonitor keeps flags set by hand and
 * posts each report to the queue it was started with.
 */
#include "platform/net/NetworkStatus.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <mutex>

namespace platform::net {

namespace {
std::mutex gMutex;
InterfaceLister gLister;
WifiInfoProvider gWifi;
LinkMonitorFactory gMonitorFactory;
std::string gPrimary;

bool hasWirelessDir(const std::string& name) {
  // Rejects names that would step outside /sys/class/net.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  struct stat st {};
  return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0 ||
         ::stat(("/sys/class/net/" + name + "/phy80211").c_str(), &st) == 0;
}

std::vector<InterfaceInfo> systemInterfaces() {
  std::vector<InterfaceInfo> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // getifaddrs yields one entry per address, so entries are merged by name; index and wireless are
  // looked up once, when the name first appears.
  auto find = [&](const char* name) -> InterfaceInfo& {
    for (auto& i : out) {
      if (i.name == name) return i;
    }
    InterfaceInfo info;
    info.name = name;
    info.index = if_nametoindex(name);
    info.wireless = hasWirelessDir(name);
    out.push_back(std::move(info));
    return out.back();
  };
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    InterfaceInfo& i = find(a->ifa_name);
    // Each entry overwrites these flags, so the last entry for a name decides them.
    i.up = (a->ifa_flags & IFF_UP) != 0;
    i.running = (a->ifa_flags & IFF_RUNNING) != 0;
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // Entries without an address still register the interface and its flags.
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      char buf[INET_ADDRSTRLEN] = {};
      auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) i.ipv4.emplace_back(buf);
    } else if (a->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // Only six-byte link addresses are taken as a MAC.
      if (ll->sll_halen == 6) {
        std::array<std::uint8_t, 6> mac{};
        std::copy(ll->sll_addr, ll->sll_addr + 6, mac.begin());
        i.mac = mac;
      }
    }
  }
  freeifaddrs(list);
  return out;
}

bool usable(const InterfaceInfo& i) { return !i.loopback && i.up && i.running && !i.ipv4.empty(); }
}  // namespace

void setInterfaceLister(InterfaceLister lister) {
  std::lock_guard<std::mutex> g(gMutex);
  gLister = std::move(lister);
}

std::vector<InterfaceInfo> listInterfaces() {
  InterfaceLister l;
  {
    std::lock_guard<std::mutex> g(gMutex);
    l = gLister;
  }
  // The lister is called outside the lock, so it may itself call the setters without deadlocking.
  return l ? l() : systemInterfaces();
}

void setPrimaryInterface(std::string name) {
  std::lock_guard<std::mutex> g(gMutex);
  gPrimary = std::move(name);
}

bool useFixedInterface(const std::string& name, const std::string& ip, const std::string& mac) {
  in_addr a{};
  // Every check runs before any setter, so a false return changes nothing.
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  std::string hex;
  for (char c : mac) {
    if (c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += c;
  }
  // For example "00:1A:2B:3C:4D:5E" strips to "001A2B3C4D5E", twelve digits, giving bytes 0x00,
  // 0x1A and so on; stoi cannot fail because every digit was already checked.
  if (hex.size() != 12) return false;
  std::array<std::uint8_t, 6> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  }
  setInterfaceLister([name, ip, bytes] {
    InterfaceInfo i;
    i.name = name;
    i.index = 1;
    i.up = i.running = i.wireless = true;
    i.ipv4 = {ip};
    i.mac = bytes;
    return std::vector<InterfaceInfo>{i};
  });
  setPrimaryInterface(name);
  return true;
}

std::string primaryInterface() {
  {
    std::lock_guard<std::mutex> g(gMutex);
    // A set name wins without checking that it appears in the list.
    if (!gPrimary.empty()) return gPrimary;
  }
  auto list = listInterfaces();
  for (auto& i : list) {
    if (i.wireless && usable(i)) return i.name;
  }
  for (auto& i : list) {
    if (usable(i)) return i.name;
  }
  // The last pass accepts any non-loopback interface, even one that is down.
  for (auto& i : list) {
    if (!i.loopback) return i.name;
  }
  return {};
}

std::uint32_t currentLinkFlags() {
  std::string chosen;
  {
    std::lock_guard<std::mutex> g(gMutex);
    chosen = gPrimary;
  }
  for (auto& i : listInterfaces()) {
    // With a primary name set, only that interface counts; if it is absent from the list, the
    // result is 0.
    if (!chosen.empty() && i.name != chosen) continue;
    if (usable(i)) return kLinkReachable | kLinkIsDirect;
  }
  return 0;
}

std::string macToHex(const std::array<std::uint8_t, 6>& mac, bool colons, bool upper) {
  std::string out;
  char buf[4];
  for (std::size_t k = 0; k < mac.size(); ++k) {
    if (colons && k) out += ':';
    // buf holds two hex digits and the NUL; {0x00,0x1a,...} with colons and lower case gives
    // "00:1a:...".
    std::snprintf(buf, sizeof buf, upper ? "%02X" : "%02x", mac[k]);
    out += buf;
  }
  return out;
}

void setWifiInfoProvider(WifiInfoProvider provider) {
  std::lock_guard<std::mutex> g(gMutex);
  gWifi = std::move(provider);
}

std::optional<WifiInfo> wifiInfo(const std::string& ifname) {
  WifiInfoProvider p;
  {
    std::lock_guard<std::mutex> g(gMutex);
    p = gWifi;
  }
  return p ? p(ifname) : queryNl80211(ifname);
}

void setLinkMonitorFactory(LinkMonitorFactory factory) {
  std::lock_guard<std::mutex> g(gMutex);
  gMonitorFactory = std::move(factory);
}

std::shared_ptr<LinkMonitor> makeLinkMonitor() {
  LinkMonitorFactory f;
  {
    std::lock_guard<std::mutex> g(gMutex);
    f = gMonitorFactory;
  }
  return f ? f() : makeNetlinkLinkMonitor();
}

// ---- ManualLinkMonitor ----

std::optional<std::uint32_t> ManualLinkMonitor::flags() {
  std::lock_guard<std::mutex> g(m_);
  return flags_;
}

bool ManualLinkMonitor::start(Callback callback, std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard<std::mutex> g(m_);
  // Unlike the rtnetlink monitor, a repeated start just replaces the callback and the queue.
  if (!callback || !queue) return false;
  callback_ = std::move(callback);
  queue_ = std::move(queue);
  return true;
}

void ManualLinkMonitor::stop() {
  std::lock_guard<std::mutex> g(m_);
  callback_ = nullptr;
  queue_.reset();
}

void ManualLinkMonitor::report(std::uint32_t flags) {
  std::lock_guard<std::mutex> g(m_);
  flags_ = flags;
  // Also recorded as last known, so a later setReadable(true) restores this value.
  lastKnown_ = flags;
  if (callback_ && queue_) {
    // The task holds its own copy of the callback, so a stop() after posting does not cancel
    // delivery.
    queue_->async([cb = callback_, flags] { cb(flags); });
  }
}

void ManualLinkMonitor::setReadable(bool readable) {
  std::lock_guard<std::mutex> g(m_);
  if (readable) {
    // Becoming readable with nothing known yields 0.
    flags_ = lastKnown_.value_or(0);
  } else {
    lastKnown_ = flags_;
    flags_.reset();
  }
}

bool ManualLinkMonitor::started() const {
  std::lock_guard<std::mutex> g(m_);
  // True from start() until stop() clears the callback.
  return static_cast<bool>(callback_);
}

}  // namespace platform::net
