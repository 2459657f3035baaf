#pragma once

// Network status of the phone's side: which interfaces exist with which IPv4
// address and MAC, whether the local network can be reached, and which Wi-Fi
// network the interface is on. Each source can be replaced for tests.
//
// Link flags use the bit values the application's link watcher knows:
// 0x2 reachable, 0x20000 direct (a local link), 0x40000 cellular, and so on.
// On Linux a local network is reachable when an interface other than loopback
// is up and running with an IPv4 address; there is no cellular path.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"

namespace platform::net {

constexpr std::uint32_t kLinkTransient = 0x1;
constexpr std::uint32_t kLinkReachable = 0x2;
constexpr std::uint32_t kLinkConnectionRequired = 0x4;
constexpr std::uint32_t kLinkConnectionOnTraffic = 0x8;
constexpr std::uint32_t kLinkInterventionRequired = 0x10;
constexpr std::uint32_t kLinkConnectionOnDemand = 0x20;
constexpr std::uint32_t kLinkIsLocalAddress = 0x10000;
constexpr std::uint32_t kLinkIsDirect = 0x20000;
constexpr std::uint32_t kLinkIsWWAN = 0x40000;

struct InterfaceInfo {
  std::string name;
  unsigned index = 0;
  bool up = false;        // administratively up
  bool running = false;   // carrier / operational
  bool loopback = false;
  bool wireless = false;  // has a wireless extension (/sys/class/net/X/wireless)
  std::vector<std::string> ipv4;  // dotted decimal, in the order listed
  std::optional<std::array<std::uint8_t, 6>> mac;
};

// Lists interfaces. The default reads getifaddrs and /sys.
using InterfaceLister = std::function<std::vector<InterfaceInfo>()>;
void setInterfaceLister(InterfaceLister lister);  // null: back to the default
std::vector<InterfaceInfo> listInterfaces();

// The interface the application treats as its Wi-Fi interface: the one set,
// else the first wireless interface that is up with an IPv4 address, else the
// first such interface of any kind, else the first non-loopback one.
void setPrimaryInterface(std::string name);  // empty: choose automatically
std::string primaryInterface();

// Hosts started with a given address: from now on the interface list is one
// wireless interface `name`, up, with IPv4 address `ip` and MAC `mac` (twelve
// hex digits, with or without ':' or '-'), and it is the primary one. False,
// and nothing changed, when either is malformed.
bool useFixedInterface(const std::string& name, const std::string& ip, const std::string& mac);

// Flags of the local link computed from the interface list.
std::uint32_t currentLinkFlags();

// "AA:BB.." helpers.
std::string macToHex(const std::array<std::uint8_t, 6>& mac, bool colons, bool upper);

// Wi-Fi identity of an interface.
struct WifiInfo {
  std::string ssid;
  std::string bssid;  // "00:1a:2b:3c:4d:5e"
};
using WifiInfoProvider = std::function<std::optional<WifiInfo>(const std::string& ifname)>;
void setWifiInfoProvider(WifiInfoProvider provider);  // null: back to nl80211
std::optional<WifiInfo> wifiInfo(const std::string& ifname);
// The nl80211 query (nullopt without nl80211 or when not associated).
std::optional<WifiInfo> queryNl80211(const std::string& ifname);

// Watches the link and reports changed flags. The default implementation
// listens to rtnetlink link and address events.
class LinkMonitor {
 public:
  using Callback = std::function<void(std::uint32_t flags)>;
  virtual ~LinkMonitor() = default;
  // Flags now; nullopt when they cannot be read.
  virtual std::optional<std::uint32_t> flags() = 0;
  // Calls `callback` on `queue` with the new flags each time they change.
  virtual bool start(Callback callback, std::shared_ptr<DispatchQueue> queue) = 0;
  virtual void stop() = 0;
};

using LinkMonitorFactory = std::function<std::shared_ptr<LinkMonitor>()>;
void setLinkMonitorFactory(LinkMonitorFactory factory);  // null: back to rtnetlink
std::shared_ptr<LinkMonitor> makeLinkMonitor();
std::shared_ptr<LinkMonitor> makeNetlinkLinkMonitor();

// A monitor whose flags a test sets by hand.
class ManualLinkMonitor : public LinkMonitor {
 public:
  explicit ManualLinkMonitor(std::optional<std::uint32_t> initial = 0) : flags_(initial) {}
  std::optional<std::uint32_t> flags() override;
  bool start(Callback callback, std::shared_ptr<DispatchQueue> queue) override;
  void stop() override;
  // Sets the flags and, when started, delivers them as a change (even when equal,
  // so tests can replay a platform report).
  void report(std::uint32_t flags);
  void setReadable(bool readable);
  bool started() const;

 private:
  mutable std::mutex m_;
  std::optional<std::uint32_t> flags_;
  std::optional<std::uint32_t> lastKnown_;
  Callback callback_;
  std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform::net
