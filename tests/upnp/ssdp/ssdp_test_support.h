#pragma once

// SSDP tests: a namespace of their own with a veth interface carrying
// 10.77.0.1/24 (loopback has no broadcast address), the engine told that
// address, and the Python peer (listener, searcher, GSSDP) run beside it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../engine_test_support.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/ssdp/ssdplib.h"

namespace ssdptest {

constexpr const char* kIfAddr = "10.77.0.1";
constexpr const char* kBroadcast = "10.77.0.255";
constexpr const char* kIface = "ssdp0";

// A namespace with a veth pair; the engine's address is that of its first end.
inline bool OwnSsdpNetwork() {
  if (!enginetest::OwnNetwork()) return false;
  std::string cmd = std::string("ip link add ") + kIface + " type veth peer name ssdp1 && ip addr add " +
                    kIfAddr + "/24 brd + dev " + kIface + " && ip link set ssdp1 up && ip link set " +
                    kIface + " multicast on up";
  if (enginetest::Shell(cmd) != 0) return false;
  enginetest::Address().ip = kIfAddr;
  enginetest::Address().broadcast = "";  // derived: 10.77.0.255
  UpnpSetGetIPAndMACCallback(enginetest::LoopbackAddress);
  return true;
}

// For a peer that awaits a number of datagrams: how long it may take at most
// (a hang guard), and how long it listens after the last of them for one too
// many.
constexpr const char* kPeerHangGuard = "60";
constexpr const char* kPeerGrace = "0.5";

// Short pauses keep the tests quick; the defaults are 50 + 0..49 ms.
inline void FastPauses() {
  gSsdpPauseBaseMs = 5;
  gSsdpPauseSpreadMs = 5;
}

// The Python peer as a child whose JSON lines are read as they come.
class Peer {
 public:
  explicit Peer(const std::string& args) {
    std::string cmd = "/usr/bin/python3 " + enginetest::TestData("ssdp/ssdp_peer.py") + " " + args;
    pipe_ = popen(cmd.c_str(), "r");
  }
  ~Peer() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next JSON line, or null at the end of the output.
  nlohmann::json Next() {
    std::string line;
    char buf[8192];
    while (pipe_ != nullptr && std::fgets(buf, sizeof buf, pipe_) != nullptr) {
      line += buf;
      if (!line.empty() && line.back() == '\n') break;
    }
    if (line.empty()) return nullptr;
    return nlohmann::json::parse(line, nullptr, false);
  }
  bool WaitReady() {
    for (nlohmann::json j = Next(); !j.is_null(); j = Next())
      if (j == "ready") return true;
    return false;
  }
  // Every object line up to "done".
  std::vector<nlohmann::json> Rest() {
    std::vector<nlohmann::json> all;
    for (nlohmann::json j = Next(); !j.is_null() && j != "done"; j = Next())
      if (j.is_object()) all.push_back(j);
    return all;
  }

 private:
  FILE* pipe_ = nullptr;
};

// A header's value in a datagram text, "" when absent.
inline std::string Header(const std::string& text, const std::string& name) {
  size_t pos = 0;
  while ((pos = text.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(text.c_str() + pos, (name + ":").c_str(), name.size() + 1) == 0) {
      size_t start = pos + name.size() + 1;
      while (start < text.size() && text[start] == ' ') ++start;
      return text.substr(start, text.find("\r\n", start) - start);
    }
  }
  return "";
}

inline std::string Description(const std::string& udn, const std::string& type) {
  return "<?xml version=\"1.0\"?>\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
         "<device><deviceType>" + type + "</deviceType><friendlyName>t</friendlyName>"
         "<UDN>" + udn + "</UDN><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><SCPDURL>/cd.xml</SCPDURL>"
         "<controlURL>/cd/control</controlURL><eventSubURL>/cd/event</eventSubURL></service>"
         "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId><SCPDURL>/cm.xml</SCPDURL>"
         "<controlURL>/cm/control</controlURL><eventSubURL>/cm/event</eventSubURL></service>"
         "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId><SCPDURL>/avt.xml</SCPDURL>"
         "<controlURL>/avt/control</controlURL><eventSubURL>/avt/event</eventSubURL></service>"
         "</serviceList></device></root>";
}

constexpr const char* kDmsUdn = "uuid:5ca7c0de-2222-c057-0a1d-a0b1c2d3e4f5";
constexpr const char* kDmrUdn = "uuid:5ca7c0de-1111-c057-0a1d-a0b1c2d3e4f5";
constexpr const char* kServerType = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr const char* kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:2";

inline int NoEvents(int, void*, void*) { return 0; }

inline int RegisterDevice(const std::string& udn, const std::string& type, Upnp_FunPtr fn = NoEvents) {
  std::string desc = Description(udn, type);
  int hnd = -1;
  int rc = UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, desc.c_str(), desc.size(), 1, fn, nullptr, &hnd);
  return rc == 0 ? hnd : rc;
}

}  // namespace ssdptest
