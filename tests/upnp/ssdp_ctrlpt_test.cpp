// SSDP control point: the M-SEARCH on the wire, discovery events from a local
// device and from GSSDP, and what the control point drops.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ssdp/ssdp_test_support.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/genlib/net/sock.h"

using nlohmann::json;
using namespace ssdptest;
using namespace std::chrono_literals;

namespace {

// One recorded callback: its event type, a copy of the discovery record (left value-initialized
// when the callback got a null event) and the cookie it was called with.
struct Event {
  int type;
  SsdpDiscovery rec;
  void* cookie;
};

// What a control point's callback heard.
class Events {
 public:
  // Registered as the client callback in SetUp. It appends under the mutex and wakes every waiter,
  // so each pending WaitFor re-scans the history. It always returns 0.
  static int Callback(int type, void* event, void* cookie) {
    Events& self = Get();
    std::lock_guard<std::mutex> lock(self.mutex_);
    Event e{type, {}, cookie};
    // The record is copied by value, so the stored Event does not depend on the event pointer
    // after Callback returns.
    if (event != nullptr) e.rec = *static_cast<SsdpDiscovery*>(event);
    self.events_.push_back(e);
    self.cv_.notify_all();
    return 0;
  }
  // A function-local singleton shared by the static callback and the tests. SetUp clears it, so
  // events from an earlier test cannot satisfy a later wait.
  static Events& Get() {
    static Events events;
    return events;
  }
  // Waits until `pred` holds for some event; returns a copy of it.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit, Event* out = nullptr) {
    // The predicate runs over the whole history, not only new arrivals, so an event heard before
    // the wait began still counts. The result is false only when `limit` passes with no match.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (const Event& e : events_)
        if (pred(e)) {
          if (out) *out = e;
          return true;
        }
      return false;
    });
  }
  template <class Pred>
  int Count(Pred pred) {
    // Counts without waiting. It proves that something was never delivered only after a later
    // event has been seen and the receive pool has run dry.
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Event& e : events_) n += pred(e) ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Waits for what must come are bounded only against a hang.
constexpr auto kHangGuard = 60s;

// Only the addresses of these two ints matter: the client is registered with the first and
// searches pass the second, so each event's cookie shows which path delivered it.
int kRegCookie = 1;
int kSearchCookie = 2;

class SsdpControlPoint : public ::testing::Test {
 protected:
  // The network is owned and pauses shortened before UpnpInit. Events are cleared before the
  // client registers, so nothing from a previous test is recorded under the new client.
  void SetUp() override {
    ASSERT_TRUE(OwnSsdpNetwork());
    FastPauses();
    Events::Get().Clear();
    ASSERT_EQ(UpnpInit(), 0);
    ASSERT_EQ(UpnpRegisterClient(Events::Callback, &kRegCookie, &client_), 0);
  }
  void TearDown() override {
    // UpnpPreFinish comes first. Then any devices still listed and the client (only if
    // registration gave a positive handle) are unregistered, and UpnpFinish comes last.
    UpnpPreFinish();
    for (int h : devices_) UpnpUnRegisterRootDevice(h);
    if (client_ > 0) UpnpUnRegisterClient(client_);
    UpnpFinish();
  }
  int Device(const char* udn, const char* type) {
    // Only positive handles are kept for TearDown. A test that unregisters a device itself clears
    // devices_, so TearDown does not unregister it twice.
    int h = RegisterDevice(udn, type);
    if (h > 0) devices_.push_back(h);
    return h;
  }
  // Sends a datagram to the group from an ephemeral port, or to `port` on our address.
  static void Send(const std::string& text, uint16_t port = 1900, const char* to = "239.255.255.250") {
    // The socket is never bound, so the kernel picks an ephemeral source port. IP_MULTICAST_IF
    // sends group datagrams out through the kIfAddr interface.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr iface{};
    inet_pton(AF_INET, kIfAddr, &iface);
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    inet_pton(AF_INET, to, &dst.sin_addr);
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    close(s);
  }
  uint16_t RequestPort() {
    // Reads the local port of the client's SSDP request socket under the global handle lock. It
    // returns 0 when the handle is not a client.
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    uint16_t port = 0;
    if (GetHandleInfo(client_, &info) == HND_CLIENT) get_port(info->SsdpReqSock, &port);
    return port;
  }
  // True once the receive pool has no job queued or running (its persistent
  // workers aside); a job that queues another does so while it still runs.
  static bool ReceivePoolRanDry() {
    // Polls every 5 ms for at most kHangGuard. busyThreads equal to persistentThreads means only
    // the persistent workers are occupied.
    auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < until) {
      pthread_mutex_lock(&gRecvThreadPool.mutex);
      bool dry = ListSize(&gRecvThreadPool.highJobQ) + ListSize(&gRecvThreadPool.medJobQ) +
                         ListSize(&gRecvThreadPool.lowJobQ) == 0 &&
                 gRecvThreadPool.busyThreads == gRecvThreadPool.persistentThreads;
      pthread_mutex_unlock(&gRecvThreadPool.mutex);
      if (dry) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  long PendingSearches() {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    // Returns -1 when client_ is not a client handle, so it is never confused with an empty list.
    return GetHandleInfo(client_, &info) == HND_CLIENT ? ListSize(&info->SsdpSearchList) : -1;
  }
  int client_ = -1;
  std::vector<int> devices_;
};

TEST_F(SsdpControlPoint, SearchPutsFourDatagramsOnTheWire) {
  Peer listener(std::string("listen ") + kPeerHangGuard + " " + kIfAddr + " 4 " + kPeerGrace);
  ASSERT_TRUE(listener.WaitReady());
  // MX 0 is searched with 5.
  ASSERT_EQ(UpnpSearchAsync(client_, 0, kServerType, &kSearchCookie), 0);
  std::vector<json> got = listener.Rest();
  // The listener was told to expect 4 datagrams: the same text twice to the group, then twice to
  // the broadcast address.
  ASSERT_EQ(got.size(), 4u);
  const std::string exact = std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n") +
                            "MAN: \"ssdp:discover\"\r\nMX: 5\r\nST: " + kServerType + "\r\n\r\n";
  const char* dst[] = {"239.255.255.250", "239.255.255.250", kBroadcast, kBroadcast};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]["text"], exact);
    EXPECT_EQ(got[i]["dst"], dst[i]);
  }
  // Both group datagrams leave from one source port, and that port is the client's request socket,
  // which is where the replies will come.
  EXPECT_EQ(got[0]["sport"], got[1]["sport"]);
  EXPECT_EQ(got[0]["sport"].get<int>(), RequestPort());
  // The search stays pending after its datagrams go out, because it lasts for its MX.
  EXPECT_EQ(PendingSearches(), 1);
}

TEST_F(SsdpControlPoint, RefusedSearchesLeaveNothingBehind) {
  EXPECT_EQ(UpnpSearchAsync(client_, 2, "nothing-searchable", nullptr), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpSearchAsync(client_, 2, nullptr, nullptr), UPNP_E_INVALID_PARAM);
  std::string longest = "urn:schemas-upnp-org:device:" + std::string(300, 'x') + ":1";
  // A type of 300 characters is refused with an internal error rather than as an invalid
  // parameter.
  EXPECT_EQ(UpnpSearchAsync(client_, 2, longest.c_str(), nullptr), UPNP_E_INTERNAL_ERROR);
  int dev = Device(kDmrUdn, kRendererType);
  // A device handle is not a client handle, so the search is refused by handle type.
  EXPECT_EQ(UpnpSearchAsync(dev, 2, "ssdp:all", nullptr), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(PendingSearches(), 0);

  // No request socket: the search fails at once instead of waiting under the lock.
  int mc, bc;
  {
    // Both request sockets are set to -1 under the lock and restored at the end of the test. The
    // later lock_guard releases before TearDown runs.
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    ASSERT_EQ(GetHandleInfo(client_, &info), HND_CLIENT);
    mc = info->SsdpReqSock;
    bc = info->SsdpReqBroadcastSock;
    info->SsdpReqSock = info->SsdpReqBroadcastSock = -1;
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UpnpSearchAsync(client_, 2, "ssdp:all", nullptr), UPNP_E_INTERNAL_ERROR);
  // Less than 1 s shows the call returned at once instead of waiting for a socket.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(PendingSearches(), 0);
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* info = nullptr;
  ASSERT_EQ(GetHandleInfo(client_, &info), HND_CLIENT);
  info->SsdpReqSock = mc;
  info->SsdpReqBroadcastSock = bc;
}

TEST_F(SsdpControlPoint, DeviceAndControlPointSideBySideFindEachOther) {
  int dev = Device(kDmrUdn, kRendererType);
  ASSERT_GT(dev, 0);
  std::string location;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    ASSERT_EQ(GetHandleInfo(dev, &info), HND_DEVICE);
    location = info->DescURL;
  }
  auto start = std::chrono::steady_clock::now();
  // MX 2, so the timeout event should follow about two seconds after the call.
  ASSERT_EQ(UpnpSearchAsync(client_, 2, "urn:schemas-upnp-org:device:MediaRenderer:1", &kSearchCookie), 0);
  Event e;
  ASSERT_TRUE(Events::Get().WaitFor([](const Event& ev) { return ev.type == UPNP_EV_SEARCH_RESULT; },
                                    kHangGuard, &e));
  EXPECT_EQ(e.cookie, &kSearchCookie);
  EXPECT_STREQ(e.rec.DeviceId, kDmrUdn);
  EXPECT_STREQ(e.rec.DeviceType, "urn:schemas-upnp-org:device:MediaRenderer:1");
  EXPECT_EQ(std::string(e.rec.Location), location);
  // 1800 is the max-age the device puts in its search replies.
  EXPECT_EQ(e.rec.Expires, 1800);
  // The reply's EXT header has no value, so the record holds an empty string.
  EXPECT_STREQ(e.rec.Ext, "");
  EXPECT_NE(std::string(e.rec.Os).find("ZORVAN_Vesk"), std::string::npos);
  // DestAddr carries the address the reply came from, which is our own interface because the
  // device runs in this process.
  EXPECT_EQ(e.rec.DestAddr.sin_addr.s_addr, inet_addr(kIfAddr));
  // The search ends after its MX.
  ASSERT_TRUE(Events::Get().WaitFor([](const Event& ev) { return ev.type == UPNP_EV_SEARCH_TIMEOUT; },
                                    kHangGuard, &e));
  EXPECT_EQ(e.cookie, &kSearchCookie);
  // At least 1900 ms shows the timeout waited out the 2 s MX.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(PendingSearches(), 0);

  // Announcements reach the control point with its registration cookie.
  ASSERT_EQ(UpnpSendAdvertisement(dev, 0), 0);
  ASSERT_TRUE(Events::Get().WaitFor([](const Event& ev) {
    return ev.type == UPNP_EV_ALIVE && std::string(ev.rec.DeviceId) == kDmrUdn; }, kHangGuard, &e));
  EXPECT_EQ(e.cookie, &kRegCookie);
  EXPECT_EQ(std::string(e.rec.Location), location);
  ASSERT_EQ(UpnpUnRegisterRootDevice(dev), 0);
  // Cleared because the device is already gone, so TearDown must not unregister it again.
  devices_.clear();
  EXPECT_TRUE(Events::Get().WaitFor([](const Event& ev) {
    return ev.type == UPNP_EV_BYEBYE && std::string(ev.rec.DeviceId) == kDmrUdn; }, kHangGuard));
}

TEST_F(SsdpControlPoint, NotifyAndReplyChecks) {
  auto notify = [](const std::string& extra, const std::string& nts, const std::string& usn_id) {
    // Builds a NOTIFY with the given extra headers, NTS and USN id; LOCATION and NT are fixed. The
    // USN id becomes the record's DeviceId with a "uuid:" prefix.
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n" + extra +
           "LOCATION: http://10.77.0.9/d.xml\r\nNT: upnp:rootdevice\r\nNTS: " + nts +
           "\r\nUSN: uuid:" + usn_id + "::upnp:rootdevice\r\n\r\n";
  };
  // A dropped datagram is told by one sent after it: once the later one is
  // heard and the receive pool has run dry, the earlier one had its turn.
  auto seen = [](int type, const std::string& id) {
    // `seen` waits for a matching event, while `heard` only counts what has arrived so far.
    return Events::Get().WaitFor([&](const Event& ev) {
      return ev.type == type && std::string(ev.rec.DeviceId) == "uuid:" + id; }, kHangGuard);
  };
  auto heard = [](int type, const std::string& id) {
    return Events::Get().Count([&](const Event& ev) {
      return ev.type == type && std::string(ev.rec.DeviceId) == "uuid:" + id; }) > 0;
  };
  // The header carries 200 'm' characters, and the record keeps only 179 of them (checked below).
  std::string maker = "ZORVAN: " + std::string(200, 'm') + "\r\n";
  Send(notify("CACHE-CONTROL: max-age=100\r\n" + maker, "ssdp:alive", "a1"));
  Event e;
  ASSERT_TRUE(Events::Get().WaitFor([](const Event& ev) {
    return ev.type == UPNP_EV_ALIVE && std::string(ev.rec.DeviceId) == "uuid:a1"; }, kHangGuard, &e));
  EXPECT_EQ(e.rec.Expires, 100);
  EXPECT_EQ(std::string(e.rec.MakerTag), std::string(179, 'm'));
  EXPECT_EQ(e.rec.DestAddr.sin_family, AF_INET);

  Send(notify("", "ssdp:alive", "a2"));          // no max-age: not alive
  Send(notify("", "ssdp:byebye", "a3"));         // but byebye is fine without
  EXPECT_TRUE(seen(UPNP_EV_BYEBYE, "a3"));
  // An absent CACHE-CONTROL is accepted on byebye, but a CACHE-CONTROL without max-age drops it.
  Send(notify("CACHE-CONTROL: no-cache\r\n", "ssdp:byebye", "a4"));
  std::string no_port = notify("CACHE-CONTROL: max-age=100\r\n", "ssdp:alive", "a5");
  no_port.replace(no_port.find("1900"), 5, "");  // HOST without its port
  Send(no_port);
  // An ssdp:update NOTIFY is not reported as alive.
  Send(notify("CACHE-CONTROL: max-age=100\r\n", "ssdp:update", "a6"));
  // a7 is sent last and is the marker: once it is seen and the pool is dry, a2 through a6 have all
  // been processed.
  Send(notify("CACHE-CONTROL: max-age=100\r\n", "ssdp:alive", "a7"));
  EXPECT_TRUE(seen(UPNP_EV_ALIVE, "a7"));
  ASSERT_TRUE(ReceivePoolRanDry());
  EXPECT_FALSE(heard(UPNP_EV_ALIVE, "a2"));
  EXPECT_FALSE(heard(UPNP_EV_BYEBYE, "a4"));
  EXPECT_FALSE(heard(UPNP_EV_ALIVE, "a5"));
  EXPECT_FALSE(heard(UPNP_EV_ALIVE, "a6"));

  // Replies on the request socket are matched against the pending searches.
  ASSERT_EQ(UpnpSearchAsync(client_, 2, kServerType, &kSearchCookie), 0);
  auto reply = [](const std::string& st, const std::string& id, bool location) {
    // Builds a unicast 200 reply for the given ST and USN id, with or without LOCATION.
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\n" +
           std::string(location ? "LOCATION: http://10.77.0.9/d.xml\r\n" : "") + "ST: " + st +
           "\r\nUSN: uuid:" + id + "::" + st + "\r\n\r\n";
  };
  uint16_t port = RequestPort();
  std::string server(kServerType);
  // Each reply goes straight to the request socket's port on our address, not to the group.
  Send(reply(server, "r1", true), port, kIfAddr);
  // r2 names another type and is not matched. r3 carries the searched type minus its last
  // character and is still reported. r4 lacks LOCATION and is dropped. r5 is the final marker.
  Send(reply("urn:schemas-upnp-org:device:MediaServer:2", "r2", true), port, kIfAddr);
  Send(reply(server.substr(0, server.size() - 1), "r3", true), port, kIfAddr);
  Send(reply(server, "r4", false), port, kIfAddr);
  Send(reply(server, "r5", true), port, kIfAddr);
  EXPECT_TRUE(seen(UPNP_EV_SEARCH_RESULT, "r1"));
  EXPECT_TRUE(seen(UPNP_EV_SEARCH_RESULT, "r3"));
  EXPECT_TRUE(seen(UPNP_EV_SEARCH_RESULT, "r5"));
  ASSERT_TRUE(ReceivePoolRanDry());
  EXPECT_FALSE(heard(UPNP_EV_SEARCH_RESULT, "r2"));
  EXPECT_FALSE(heard(UPNP_EV_SEARCH_RESULT, "r4"));
}

TEST_F(SsdpControlPoint, GssdpDeviceIsFoundAndItsByebyeReported) {
  const std::string usn = "uuid:0e5e1a7e-gssdp-peer::urn:schemas-upnp-org:device:MediaServer:1";
  // The peer announces the device, answers the search and later says byebye; the test waits for
  // all three events by DeviceId.
  Peer peer(std::string("gssdp-announce ") + kServerType + " " + usn +
            " http://10.77.0.1:8200/rootDesc.xml 2.5 " + kIface);
  ASSERT_TRUE(peer.WaitReady());
  auto from_peer = [](int type) {
    return [type](const Event& ev) {
      return ev.type == type && std::string(ev.rec.DeviceId) == "uuid:0e5e1a7e-gssdp-peer";
    };
  };
  ASSERT_EQ(UpnpSearchAsync(client_, 2, kServerType, &kSearchCookie), 0);
  Event e;
  ASSERT_TRUE(Events::Get().WaitFor(from_peer(UPNP_EV_SEARCH_RESULT), kHangGuard, &e));
  EXPECT_STREQ(e.rec.Location, "http://10.77.0.1:8200/rootDesc.xml");
  EXPECT_STREQ(e.rec.DeviceType, kServerType);
  // The expiry comes from the peer, so only a positive value is required.
  EXPECT_GT(e.rec.Expires, 0);
  EXPECT_TRUE(Events::Get().WaitFor(from_peer(UPNP_EV_ALIVE), kHangGuard));
  EXPECT_TRUE(Events::Get().WaitFor(from_peer(UPNP_EV_BYEBYE), kHangGuard));
  // Collects whatever the peer still has to report before it goes out of scope.
  peer.Rest();
}

TEST_F(SsdpControlPoint, GssdpControlPointFindsTheDeviceAndSeesItLeave) {
  int dev = Device(kDmrUdn, kRendererType);
  ASSERT_GT(dev, 0);
  // The peer stops once a resource leaves, or after 20 s.
  Peer browser(std::string("gssdp-browse upnp:rootdevice 20 ") + kIface);
  ASSERT_TRUE(browser.WaitReady());
  ASSERT_EQ(UpnpSendAdvertisement(dev, 0), 0);
  const std::string usn = std::string(kDmrUdn) + "::upnp:rootdevice";
  // The device leaves once the peer has found it.
  std::vector<json> got;
  // Reads peer output until it ends or prints "done", skipping anything that is not an object. It
  // stops early at the device's rootdevice "available" event, so unregistration happens only after
  // the device has been found.
  for (json j = browser.Next(); !j.is_null() && j != "done"; j = browser.Next()) {
    if (!j.is_object()) continue;
    got.push_back(j);
    if (j["usn"] == usn && j["event"] == "available") break;
  }
  ASSERT_EQ(UpnpUnRegisterRootDevice(dev), 0);
  devices_.clear();
  for (json& j : browser.Rest()) got.push_back(std::move(j));
  bool available = false, unavailable = false;
  for (const json& j : got) {
    if (j["usn"] != usn) continue;
    if (j["event"] == "available") {
      available = true;
      ASSERT_FALSE(j["locations"].empty());
      EXPECT_NE(j["locations"][0].get<std::string>().find("http://10.77.0.1:"), std::string::npos);
    }
    // "unavailable" counts only when an "available" event came first, so the order of the two
    // events is checked too.
    if (j["event"] == "unavailable") unavailable = available;
  }
  // Shows how many events were collected when the check fails.
  EXPECT_TRUE(available) << got.size();
  EXPECT_TRUE(unavailable);
}

}  // namespace
