// SSDP device side on the wire: announcements, re-announcement chains,
// byebye, search replies and the hidden media server.

#include <gtest/gtest.h>

#include <chrono>
#include <sys/utsname.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ssdp/ssdp_test_support.h"
#include "upnp/api/upnp_errors.h"

using nlohmann::json;
using namespace ssdptest;

namespace {

// Unlike the control-point fixture, only devices are registered; there is no client.
class SsdpDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OwnSsdpNetwork());
    FastPauses();
    ASSERT_EQ(UpnpInit(), 0);
  }
  void TearDown() override {
    UpnpPreFinish();
    for (int h : handles_) UpnpUnRegisterRootDevice(h);
    UpnpFinish();
    // Reset after UpnpFinish because the hidden-media-server test sets it to 0, and the next test
    // must start with the server visible.
    g_IsDmsVisibleToDmc = 1;
  }
  int Device(const char* udn, const char* type) {
    int h = RegisterDevice(udn, type);
    if (h > 0) handles_.push_back(h);
    return h;
  }
  void Unregister(int h) {
    EXPECT_EQ(UpnpUnRegisterRootDevice(h), 0);
    // Removed from handles_ so TearDown does not unregister the handle a second time.
    std::erase(handles_, h);
  }
  std::string DescURL(int h) {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    // Returns an empty string when the handle is not a device.
    return GetHandleInfo(h, &info) == HND_DEVICE ? info->DescURL : "";
  }
  // Only NOTIFY datagrams from this engine (the listener hears everything).
  static std::vector<json> Notifies(const std::vector<json>& all) {
    std::vector<json> out;
    for (const json& d : all)
      if (d["text"].get<std::string>().rfind("NOTIFY ", 0) == 0) out.push_back(d);
    return out;
  }
  std::vector<int> handles_;
};

std::string ServerText() {
  // Builds the SERVER value expected on the wire from the running kernel's name and release.
  utsname u;
  uname(&u);
  return std::string(u.sysname) + "/" + u.release + " UPnP/1.0 ZORVAN_Vesk/Vesk R4.1.0";
}

// NT and USN expected per datagram of one pass of a root device with three services.
struct Expected {
  const char* dst;
  std::string nt;
  std::string usn;
};

// One pass is 9 datagrams: the three device datagrams go to the group and then to broadcast, and
// the three services go to the group only.
std::vector<Expected> OnePass(const std::string& udn, const std::string& type) {
  const std::string svc = "urn:schemas-upnp-org:service:";
  std::vector<Expected> pass;
  for (const char* dst : {"239.255.255.250", kBroadcast}) {
    pass.push_back({dst, "upnp:rootdevice", udn + "::upnp:rootdevice"});
    pass.push_back({dst, udn, udn});
    pass.push_back({dst, type, udn + "::" + type});
  }
  for (const char* s : {"ContentDirectory:1", "ConnectionManager:1", "AVTransport:1"})
    pass.push_back({"239.255.255.250", svc + s, udn + "::" + svc + s});
  return pass;
}

void ExpectAnnouncement(const std::vector<json>& got, const std::string& nts, int max_age,
                        const std::string& location) {
  // Each announcement is two identical passes, which gives 18 datagrams and matches the listener's
  // count of 18.
  std::vector<Expected> want = OnePass(kDmrUdn, kRendererType);
  std::vector<Expected> pass2 = want;
  want.insert(want.end(), pass2.begin(), pass2.end());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    std::string text = got[i]["text"];
    SCOPED_TRACE("datagram " + std::to_string(i) + ":\n" + text);
    EXPECT_EQ(got[i]["dst"], want[i].dst);
    EXPECT_EQ(Header(text, "NT"), want[i].nt);
    EXPECT_EQ(Header(text, "USN"), want[i].usn);
    EXPECT_EQ(Header(text, "NTS"), nts);
    EXPECT_EQ(Header(text, "CACHE-CONTROL"), "max-age=" + std::to_string(max_age));
    EXPECT_EQ(Header(text, "LOCATION"), location);
  }
}

TEST_F(SsdpDevice, AliveAndByebyePutTheExactDatagramsOnTheWire) {
  int h = Device(kDmrUdn, kRendererType);
  ASSERT_GT(h, 0);
  const std::string url = DescURL(h);
  {
    Peer listener(std::string("listen ") + kPeerHangGuard + " " + kIfAddr + " 18 " + kPeerGrace);
    ASSERT_TRUE(listener.WaitReady());
    ASSERT_EQ(UpnpSendAdvertisement(h, 0), 0);  // 0 announces 1800
    std::vector<json> got = Notifies(listener.Rest());
    ExpectAnnouncement(got, "ssdp:alive", 1800, url);
    // Guards the indexing below if the size assertion inside ExpectAnnouncement failed.
    ASSERT_FALSE(got.empty());
    const std::string exact =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
        "LOCATION: " + url + "\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
        "01-NLS: " + std::string(gUpnpSdkNLSuuid) + "\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
        "SERVER: " + ServerText() + "\r\nX-User-Agent: dezuvivo\r\n"
        "USN: " + std::string(kDmrUdn) + "::upnp:rootdevice\r\n\r\n";
    // Only the first datagram is compared byte for byte; the rest are checked header by header.
    EXPECT_EQ(got[0]["text"], exact);
  }
  {
    Peer listener(std::string("listen ") + kPeerHangGuard + " " + kIfAddr + " 18 " + kPeerGrace);
    ASSERT_TRUE(listener.WaitReady());
    // Unregistering sends the same 18-datagram layout with NTS ssdp:byebye and max-age 1800.
    Unregister(h);
    ExpectAnnouncement(Notifies(listener.Rest()), "ssdp:byebye", 1800, url);
  }
}

// Rootdevice datagrams to the group: one pair per announcement.
std::vector<double> AliveTimes(const std::vector<json>& got) {
  // Each pass sends one rootdevice alive to the group, so an announcement adds two timestamps and
  // t[2] is the start of the second announcement.
  std::vector<double> t;
  for (const json& d : got) {
    std::string text = d["text"];
    if (d["dst"] == "239.255.255.250" && Header(text, "NT") == "upnp:rootdevice" &&
        Header(text, "NTS") == "ssdp:alive")
      t.push_back(d["t"].get<double>());
  }
  return t;
}

TEST_F(SsdpDevice, ReannouncementChainsRepeatAndAllEndAtUnregistration) {
  int h = Device(kDmrUdn, kRendererType);
  ASSERT_GT(h, 0);
  {
    // Two announcements of two passes each: 36 datagrams.
    Peer listener(std::string("listen ") + kPeerHangGuard + " " + kIfAddr + " 36 0.2");
    ASSERT_TRUE(listener.WaitReady());
    // 62 s: (31 x 1000) - 30000 = 1000 ms to the next announcement.
    ASSERT_EQ(UpnpSendAdvertisement(h, 62), 0);
    std::vector<json> got = Notifies(listener.Rest());
    for (const json& d : got) EXPECT_EQ(Header(d["text"], "CACHE-CONTROL"), "max-age=62");
    std::vector<double> t = AliveTimes(got);
    ASSERT_GE(t.size(), 4u);  // two passes each, at least two announcements
    // The second announcement should follow about 1000 ms after the first; the window allows 0.9 s
    // to 2.0 s.
    EXPECT_GT(t[2] - t[0], 0.9);
    EXPECT_LT(t[2] - t[0], 2.0);
  }
  // A second chain beside the first; unregistration ends both.
  ASSERT_EQ(UpnpSendAdvertisement(h, 62), 0);
  {
    Peer listener(std::string("listen 2.5 ") + kIfAddr);
    ASSERT_TRUE(listener.WaitReady());
    Unregister(h);
    // The peer stamps datagrams with the same monotonic clock. An announcement
    // already on its way while unregistration began may still arrive just
    // after it returns; none may come later.
    const double unregistered =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::vector<json> got = Notifies(listener.Rest());
    for (double t : AliveTimes(got)) EXPECT_LT(t, unregistered + 0.05);
  }
  // The handle number goes to another device; no old chain announces it.
  int again = Device(kDmsUdn, kServerType);
  // The new device receives the freed handle number, so a stale chain keyed by that number would
  // announce again.
  ASSERT_EQ(again, h);
  {
    Peer listener(std::string("listen 2.5 ") + kIfAddr);
    ASSERT_TRUE(listener.WaitReady());
    EXPECT_TRUE(Notifies(listener.Rest()).empty());
  }
}

TEST_F(SsdpDevice, HiddenMediaServerSendsNothingAndAnswersNothing) {
  // Hides the media server for this test; TearDown restores it.
  g_IsDmsVisibleToDmc = 0;
  int dms = Device(kDmsUdn, kServerType);
  int dmr = Device(kDmrUdn, kRendererType);
  ASSERT_GT(dms, 0);
  ASSERT_GT(dmr, 0);
  {
    Peer listener(std::string("listen 1.0 ") + kIfAddr);
    ASSERT_TRUE(listener.WaitReady());
    EXPECT_EQ(UpnpSendAdvertisement(dms, 0), 0);
    EXPECT_TRUE(Notifies(listener.Rest()).empty());
  }
  {
    Peer search(std::string("search 0 ssdp:all '\"ssdp:discover\"' 1 ") + kPeerHangGuard + " " + kIfAddr + " 6 " +
                kPeerGrace);
    std::vector<json> replies = search.Rest();
    EXPECT_EQ(replies.size(), 6u);  // the renderer's only
    for (const json& r : replies)
      EXPECT_EQ(Header(r["text"], "USN").rfind(kDmrUdn, 0), 0u) << r["text"];
  }
  {
    Peer listener(std::string("listen 1.0 ") + kIfAddr);
    ASSERT_TRUE(listener.WaitReady());
    Unregister(dms);
    EXPECT_TRUE(Notifies(listener.Rest()).empty());
  }
}

struct SearchCase {
  // `sport` is the peer's source port, where "0" means ephemeral. `replies` is how many must
  // arrive, and the last two fields hold what the first reply must carry.
  const char* name;
  const char* sport;
  std::string st;
  const char* man;
  size_t replies;
  std::string reply_st;  // of the first reply
  std::string reply_usn;
};

TEST_F(SsdpDevice, SearchRepliesFollowTargetSourcePortAndMan) {
  int h = Device(kDmrUdn, kRendererType);
  ASSERT_GT(h, 0);
  const std::string udn = kDmrUdn;
  const std::string avt = "urn:schemas-upnp-org:service:AVTransport:1";
  const std::string r1 = "urn:schemas-upnp-org:device:MediaRenderer:1";
  std::string upper = udn;
  // Upper-cases the whole UDN, then restores a lowercase "uuid:" prefix so only the id differs in
  // case.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  upper.replace(0, 5, "uuid:");
  const char* quoted = "'\"ssdp:discover\"'";
  // The cases show that source ports 1900 and 1024 get no reply while 1025 gets all six, that an
  // older type version is answered and a newer one is not, and that an unquoted MAN gets nothing.
  const std::vector<SearchCase> cases = {
      {"all from an ephemeral port", "0", "ssdp:all", quoted, 6, "upnp:rootdevice",
       udn + "::upnp:rootdevice"},
      {"from 1900", "1900", "ssdp:all", quoted, 0, "", ""},
      {"from 1024", "1024", "ssdp:all", quoted, 0, "", ""},
      {"from 1025", "1025", "ssdp:all", quoted, 6, "upnp:rootdevice", udn + "::upnp:rootdevice"},
      {"root device", "0", "upnp:rootdevice", quoted, 1, "upnp:rootdevice", udn + "::upnp:rootdevice"},
      {"older version of the type", "0", r1, quoted, 1, r1, udn + "::" + r1},
      {"newer version of the type", "0", "urn:schemas-upnp-org:device:MediaRenderer:3", quoted, 0, "", ""},
      {"UDN in other case", "0", upper, quoted, 1, udn, udn},
      {"service type", "0", avt, quoted, 1, avt, udn + "::" + avt},
      {"MAN without quotes", "0", "ssdp:all", "ssdp:discover", 0, "", ""},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies that must come are awaited; where none may, the search's MX is given.
    Peer search(std::string("search ") + c.sport + " '" + c.st + "' " + c.man +
                (c.replies > 0 ? std::string(" 1 ") + kPeerHangGuard + " " + kIfAddr + " " +
                                     std::to_string(c.replies) + " " + kPeerGrace
                               : std::string(" 1 0.8 ") + kIfAddr));
    std::vector<json> replies = search.Rest();
    ASSERT_EQ(replies.size(), c.replies);
    if (c.replies == 0) continue;
    std::string text = replies[0]["text"];
    EXPECT_EQ(Header(text, "ST"), c.reply_st);
    EXPECT_EQ(Header(text, "USN"), c.reply_usn);
    EXPECT_EQ(replies[0]["src"], kIfAddr);
  }
  // The reply's exact form (the date aside).
  Peer search(std::string("search 0 upnp:rootdevice ") + quoted + " 1 " + kPeerHangGuard + " " + kIfAddr + " 1 " +
              kPeerGrace);
  std::vector<json> replies = search.Rest();
  ASSERT_EQ(replies.size(), 1u);
  std::string text = replies[0]["text"];
  // DATE changes with every reply, so it is masked before the exact comparison.
  text = std::regex_replace(text, std::regex("DATE: [^\r]*\r\n"), "DATE: *\r\n");
  EXPECT_EQ(text, "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nDATE: *\r\nEXT:\r\n"
                  "LOCATION: " + DescURL(h) + "\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
                  "01-NLS: " + std::string(gUpnpSdkNLSuuid) + "\r\nSERVER: " + ServerText() +
                  "\r\nX-User-Agent: dezuvivo\r\nST: upnp:rootdevice\r\n"
                  "USN: " + udn + "::upnp:rootdevice\r\n\r\n");
}

}  // namespace
