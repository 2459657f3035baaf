// The liveness probe's attempts, waits and loss report.
#include <gtest/gtest.h>

#include "Common/Util/ZVLinkTimings.h"
#include "Connector/ZVHertbeat.h"
#include "Connector/ZVReverserChannel.h"
#include "TestSupport.h"
#include "platform/runtime/VirtualTime.h"

namespace {

class LossRecorder : public ZVHeatBeatDelegate {
 public:
  void onDeviceUnNormalDisconnect(const std::string& ip, int port, int tag) override {
    std::lock_guard lock(m);
    losses.push_back({ip, port, tag});
    at = platform::now();
  }
  size_t count() {
    std::lock_guard lock(m);
    return losses.size();
  }
  struct Loss {
    std::string ip;
    int port, tag;
  };
  std::mutex m;
  std::vector<Loss> losses;
  platform::TimePoint at;
};

void scaleProbe(double scale) {
  zvproto::ZVLinkTimings t;
  t.probeScale = scale;
  zvproto::ZVLinkTimings::set(t);
}

}  // namespace

TEST(Probe, SetUpRules) {
  auto probe = ZVHertbeat::create();
  probe->initHeartbeatWithIp(std::nullopt, 8080, 0);
  probe->startHeartbeat();  // not set up: warning only
  EXPECT_FALSE(probe->isRunning());
  probe->initHeartbeatWithIp(std::string("127.0.0.1"), 1, 7);
  probe->initHeartbeatWithIp(std::string("127.0.0.2"), 2, 8);  // the first stays
  auto rec = std::make_shared<LossRecorder>();
  probe->setDelegate(rec);
  scaleProbe(0.02);
  probe->startHeartbeat();
  EXPECT_TRUE(probe->isRunning());
  ASSERT_TRUE(testsupport::waitFor([&] { return rec->count() == 1; }));
  EXPECT_EQ(rec->losses[0].ip, "127.0.0.1");
  EXPECT_EQ(rec->losses[0].port, 1);
  EXPECT_EQ(rec->losses[0].tag, 7);
  EXPECT_FALSE(probe->isRunning());
}

TEST(Probe, OnlyThreeFailuresInARowAreALoss) {
  // The box's own timings on a virtual clock: fail at 0 (wait 1 s), fail at 1
  // (wait 3 s), success at 4 (wait 5 s), then failures at 9, 10 and 13: the loss.
  scaleProbe(1.0);
  platform::VirtualTime time;
  const platform::TimePoint t0 = time.now();
  int port = testsupport::freePort();
  auto probe = ZVHertbeat::create();
  auto rec = std::make_shared<LossRecorder>();
  probe->setDelegate(rec);
  probe->initHeartbeatWithIp(std::string("127.0.0.1"), port, 0);
  std::optional<platform::TimePoint> last;
  // Waits for the probe's next wait and checks when it ends.
  auto expectWait = [&](double until) {
    std::optional<platform::TimePoint> next;
    ASSERT_TRUE(testsupport::waitFor([&] {
      next = probe->nextAttemptAt();
      return next && next != last;
    })) << "no wait until " << until;
    EXPECT_EQ(*next - t0, platform::seconds(until));
    last = next;
  };
  // Moves time to the end of that wait.
  auto elapse = [&] {
    if (last) time.clock().setNow(*last);
  };
  probe->startHeartbeat();
  expectWait(1);
  elapse();
  expectWait(4);
  {
    testsupport::FakePeer box(port);
    elapse();
    expectWait(9);
    EXPECT_TRUE(testsupport::waitFor([&] { return box.connections() == 1; }));
  }
  elapse();
  expectWait(10);
  elapse();
  expectWait(13);
  EXPECT_EQ(rec->count(), 0u);
  elapse();
  ASSERT_TRUE(testsupport::waitFor([&] { return rec->count() == 1; }));
  EXPECT_EQ(rec->at, t0 + platform::seconds(13));
  EXPECT_FALSE(probe->isRunning());
}

TEST(Probe, StopDuringTheWaitEndsEverything) {
  scaleProbe(0.1);  // 0.5 s after each success
  testsupport::FakePeer box;
  auto probe = ZVHertbeat::create();
  auto rec = std::make_shared<LossRecorder>();
  probe->setDelegate(rec);
  probe->initHeartbeatWithIp(std::string("127.0.0.1"), box.port(), 0);
  probe->startHeartbeat();
  ASSERT_TRUE(testsupport::waitFor([&] { return box.connections() == 1; }));
  // The probe sends nothing on its connections.
  ASSERT_TRUE(testsupport::waitFor([&] { return box.closed(0); }));
  EXPECT_EQ(box.bytes(0), "");
  ASSERT_TRUE(testsupport::waitFor([&] { return probe->nextAttemptAt().has_value(); }));
  probe->stopHearBeat();
  box.stopListening();
  // The wait ends at once and nothing follows it.
  probe->settle();
  EXPECT_FALSE(probe->nextAttemptAt().has_value());
  EXPECT_EQ(box.connections(), 1u);
  EXPECT_EQ(rec->count(), 0u);
  // A stopped probe starts again.
  probe->startHeartbeat();
  ASSERT_TRUE(testsupport::waitFor([&] { return rec->count() == 1; }));
}

TEST(ReverseServer, CreateOncePerPort) {
  auto server = ZVReverserChannel::create();
  EXPECT_FALSE(server->createServerOnPort(0));
  int port = testsupport::freePort();
  EXPECT_TRUE(server->createServerOnPort(port));
  EXPECT_FALSE(server->createServerOnPort(port));
  EXPECT_TRUE(server->isCreated());
  auto other = ZVReverserChannel::create();
  EXPECT_FALSE(other->createServerOnPort(port));  // taken
  server->closeServer();
  EXPECT_FALSE(server->isCreated());
  EXPECT_TRUE(other->createServerOnPort(port));
}
