// The liveness probe's attempts, waits and loss report.
#include <gtest/gtest.h>

#include "Common/Util/ZVLinkTimings.h"
#include "Connector/ZVHertbeat.h"
#include "Connector/ZVReverserChannel.h"
#include "TestSupport.h"

namespace {

class LossRecorder : public ZVHeatBeatDelegate {
 public:
  void onDeviceUnNormalDisconnect(const std::string& ip, int port, int tag) override {
    std::lock_guard lock(m);
    losses.push_back({ip, port, tag});
    at = std::chrono::steady_clock::now();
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
  std::chrono::steady_clock::time_point at;
};

void scaleProbe(double scale) {
  zvproto::ZVLinkTimings t;
  t.probeScale = scale;
  zvproto::ZVLinkTimings::set(t);
}

double since(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t - t0).count();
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
  // Scale 0.2: fail t=0 (wait .2), fail t=.2 (wait .6), success t=.8 (wait 1.0),
  // then failures at about 1.8, 2.0 and 2.6: the loss.
  scaleProbe(0.2);
  int port = testsupport::freePort();
  auto probe = ZVHertbeat::create();
  auto rec = std::make_shared<LossRecorder>();
  probe->setDelegate(rec);
  probe->initHeartbeatWithIp(std::string("127.0.0.1"), port, 0);
  auto t0 = std::chrono::steady_clock::now();
  probe->startHeartbeat();
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  {
    testsupport::FakePeer box(port);
    ASSERT_TRUE(testsupport::waitFor([&] { return box.connections() == 1; }, 2));
    EXPECT_GT(since(t0, std::chrono::steady_clock::now()), 0.6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(box.connections(), 1u);
  }
  ASSERT_TRUE(testsupport::waitFor([&] { return rec->count() == 1; }, 5));
  double at = since(t0, rec->at);
  EXPECT_GT(at, 2.2);
  EXPECT_LT(at, 3.6);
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
  probe->stopHearBeat();
  box.stopListening();
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(box.connections(), 1u);
  EXPECT_EQ(rec->count(), 0u);
  // A stopped probe starts again.
  probe->startHeartbeat();
  ASSERT_TRUE(testsupport::waitFor([&] { return rec->count() == 1; }, 3));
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
