// What the device half does with searches it should not serve in full:
// senders outside its subnet, MX values far beyond what a search may ask,
// and floods that would pile up delayed replies.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../support/wait.h"
#include "engine_quiet.h"
#include "ssdp/ssdp_test_support.h"
#include "upnp/ssdp/ssdplib.h"

namespace {

using namespace ssdptest;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

TEST(SsdpSearchRules, SameSubnetByMask) {
  struct Case {
    const char* a;
    const char* b;
    const char* mask;
    bool same;
  } cases[] = {
      {"10.77.0.9", "10.77.0.1", "255.255.255.0", true},
      {"10.77.1.9", "10.77.0.1", "255.255.255.0", false},
      {"10.77.1.9", "10.77.0.1", "255.255.0.0", true},
      {"127.0.0.1", "10.77.0.1", "255.255.255.0", false},
      {"127.4.5.6", "127.0.0.1", "255.0.0.0", true},
      {"10.77.0.2", "10.77.0.1", "255.255.255.255", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " / " + c.mask);
    in_addr a{}, b{}, m{};
    inet_pton(AF_INET, c.a, &a);
    inet_pton(AF_INET, c.b, &b);
    inet_pton(AF_INET, c.mask, &m);
    EXPECT_EQ(SsdpSameSubnet(a, b, m), c.same);
  }
}

// MX beyond 5 is taken as 5, so a flood of searches asking for long waits
// keeps no reply waiting longer than one with MX 5.
TEST(SsdpSearchRules, ReplyDelayFollowsMxUpToFive) {
  const int table[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {5, 4}, {6, 4}, {120, 4}, {1000, 4}};
  for (const auto& row : table) EXPECT_EQ(SsdpReplyDelaySpread(row[0]), row[1]) << "MX " << row[0];
}

class SsdpSearchGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OwnSsdpNetwork());
    // A second address on the same link, outside the engine's /24.
    ASSERT_EQ(enginetest::Shell(std::string("ip addr add 10.88.0.1/32 dev ") + kIface), 0);
    FastPauses();
    ASSERT_EQ(UpnpInit(), 0);
    handle_ = RegisterDevice(kDmrUdn, kRendererType);
    ASSERT_GT(handle_, 0);
  }
  void TearDown() override {
    UpnpPreFinish();
    if (handle_ > 0) UpnpUnRegisterRootDevice(handle_);
    UpnpFinish();
    gSsdpMaxPendingReplies = 100;
  }
  // With `expect`, the replies that must come are awaited; without, the
  // search's `wait` is given.
  static size_t Replies(const std::string& from, const std::string& mx, const char* wait, int expect = 0) {
    Peer search("search 0 ssdp:all '\"ssdp:discover\"' " + mx + " " +
                (expect > 0 ? std::string(kPeerHangGuard) + " " + from + " " + std::to_string(expect) + " " + kPeerGrace
                            : wait + (" " + from)));
    return search.Rest().size();
  }
  int handle_ = -1;
};

// One datagram in, six out: only senders of the engine's own subnet get them,
// and the others are counted.
TEST_F(SsdpSearchGuard, SearchesFromOutsideTheSubnetAreIgnored) {
  long ignored = SsdpIgnoredSearches();
  EXPECT_EQ(Replies("10.88.0.1", "1", "1.5"), 0u);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return SsdpIgnoredSearches() > ignored; }));
  EXPECT_EQ(Replies(kIfAddr, "1", "1.5", 6), 6u);
}

// Replies that wait for their moment are bounded; searches beyond the bound
// are dropped and counted, and the admitted ones still go out. The replies are
// held in the send pool while the searches come, so how many are dropped does
// not depend on how fast this machine sends the others.
TEST_F(SsdpSearchGuard, PendingRepliesAreBounded) {
  gSsdpMaxPendingReplies = 3;
  long dropped = SsdpDroppedReplies();
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, kIfAddr, &from.sin_addr);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  in_addr iface = from.sin_addr;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  const std::string msg =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 5\r\nST: ssdp:all\r\n\r\n";
  int most = 0;
  long lost = 0;
  {
    enginetest::PoolHold hold(&gSendThreadPool);
    for (int i = 0; i < 20; ++i)
      sendto(s, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    // Three wait, every other search is dropped.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          most = std::max(most, SsdpPendingReplies());
          lost = SsdpDroppedReplies() - dropped;
          return lost == 17;
        },
        testsupport::kWaitLimit))
        << "dropped " << lost;
    EXPECT_TRUE(enginetest::PoolIdle(&gRecvThreadPool));
    EXPECT_EQ(SsdpPendingReplies(), 3);
  }
  // Each admitted search is answered in full: six datagrams.
  int replies = 0;
  char buf[4096];
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        most = std::max(most, SsdpPendingReplies());
        while (recv(s, buf, sizeof buf, MSG_DONTWAIT) > 0) ++replies;
        return replies >= 18 && SsdpPendingReplies() == 0;
      },
      testsupport::kWaitLimit))
      << "replies " << replies;
  ASSERT_TRUE(enginetest::SendPoolIdle());
  while (recv(s, buf, sizeof buf, MSG_DONTWAIT) > 0) ++replies;
  close(s);
  EXPECT_LE(most, 3);
  EXPECT_EQ(SsdpDroppedReplies() - dropped, 17);
  EXPECT_EQ(replies, 18);
}

}  // namespace
