#pragma once

// What the bridge tests share: the phone's network interface as the platform's
// network status answers it, set per test.

#include <array>
#include <optional>
#include <string>

#include "platform/net/NetworkStatus.h"

namespace bridgetest {

// The primary interface "wlan0" with this IPv4 address and MAC; no address
// leaves it without IPv4, no MAC without one.
inline void SetNetwork(std::optional<std::string> ip,
                       std::optional<std::array<std::uint8_t, 6>> mac =
                           std::array<std::uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}) {
  platform::net::setInterfaceLister([ip, mac] {
    platform::net::InterfaceInfo lo;
    lo.name = "lo";
    lo.index = 1;
    lo.up = lo.running = lo.loopback = true;
    lo.ipv4 = {"127.0.0.1"};
    platform::net::InterfaceInfo w;
    w.name = "wlan0";
    w.index = 2;
    w.up = w.running = w.wireless = true;
    if (ip) w.ipv4 = {*ip};
    w.mac = mac;
    return std::vector<platform::net::InterfaceInfo>{lo, w};
  });
  platform::net::setPrimaryInterface("wlan0");
}

inline void ResetNetwork() {
  platform::net::setInterfaceLister(nullptr);
  platform::net::setPrimaryInterface("");
}

}  // namespace bridgetest
