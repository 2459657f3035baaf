// The state-sync workers and their notifications, against the scripted
// renderer with each polling pass let through by the test.

#include <gtest/gtest.h>

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/PlayManager/RemoteSync/SyncManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "scripted_playback.h"
#include "platform/runtime/ThreadsEnd.h"

namespace {

using namespace playtest;

class Sync : public ScriptedPlayback {
 protected:
  void SetUp() override {
    ScriptedPlayback::SetUp();
    auto tv = std::make_shared<DLNADeviceInfo>();
    tv->setDlnaDeviceID(5);
    control->setConnectedDmr(tv);
    manager = SyncManager::initWithDevice(tv, control, std::string("/Push/x"));
    auto& c = platform::NotificationCenter::defaultCenter();
    c.addObserver(token, "", [this](const platform::Notification& n) {
      if (n.name.rfind("Sync", 0) != 0) return;
      std::string line = n.name.substr(4, n.name.find("Notification") - 4);
      // A record carries its value, the push URL and the renderer.
      line += n.userInfo.empty() ? " {}" : " " + std::to_string(n.userInfo.size());
      std::lock_guard<std::mutex> g(m);
      lines.push_back(line);
    });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token.get());
    manager->setALLworkStop();
    manager.reset();
    ScriptedPlayback::TearDown();
  }
  void Step(int type) {
    pacer.release(type);
    vt.runUntilIdle();
  }
  Lines take() {
    std::lock_guard<std::mutex> g(m);
    return std::exchange(lines, {});
  }

  std::shared_ptr<RemotePlayControl> control = std::make_shared<RemotePlayControl>();
  std::shared_ptr<SyncManager> manager;
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::mutex m;
  Lines lines;
};

TEST_F(Sync, TransportRepeatsEverySecondPassAndFailsOnceUntilAGoodReading) {
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 1; });
  manager->setWorkerStart(SyncWorkerTypeTransport);
  manager->setWorkerStart(SyncWorkerTypeTransport);  // already running: no second thread
  pacer.settle(SyncWorkerTypeTransport);
  EXPECT_EQ(SyncWorkerBase::livePollingThreads(SyncWorkerTypeTransport), 1);
  for (int i = 0; i < 5; i++) Step(SyncWorkerTypeTransport);
  // Values go to the main thread with {"value","userInfo"}.
  EXPECT_EQ(take(), (Lines{"TransportValueChanged 3", "TransportValueChanged 3", "TransportValueChanged 3"}));
  renderer->set([](ScriptedRenderer::State& s) { s.transportOk = false; });
  for (int i = 0; i < 3; i++) Step(SyncWorkerTypeTransport);
  EXPECT_EQ(take(), (Lines{"TransportValueFailed 3"}));
  renderer->set([](ScriptedRenderer::State& s) { s.transportOk = true; s.transportState = 2; });
  Step(SyncWorkerTypeTransport);
  renderer->set([](ScriptedRenderer::State& s) { s.transportOk = false; });
  Step(SyncWorkerTypeTransport);
  EXPECT_EQ(take(), (Lines{"TransportValueChanged 3", "TransportValueFailed 3"}));
  EXPECT_EQ(manager->getWorkerStatusByWorkerType(SyncWorkerTypeTransport), SyncWorkerRunning);
  EXPECT_EQ(manager->getWorkerStatusByWorkerType(7), -1);
}

// The runtime's end, which a program runs before it exits, leaves no polling
// loop running into the destruction of the process's statics.
TEST_F(Sync, TheRuntimesEndEndsThePollingLoops) {
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 1; });
  manager->setWorkerStart(SyncWorkerTypeTransport);
  manager->setWorkerStart(SyncWorkerTypePosition);
  pacer.settle(SyncWorkerTypeTransport);
  pacer.settle(SyncWorkerTypePosition);
  pacer.open();  // the loops run freely from now on
  EXPECT_TRUE(platform::endRuntimeThreads(testsupport::kWaitLimit));
  EXPECT_EQ(SyncWorkerBase::livePollingThreads(), 0) << "a polling loop outlived the runtime's end";
}

TEST_F(Sync, PositionPauseAndStartWithinOneSleepKeepsTheThread) {
  renderer->set([](ScriptedRenderer::State& s) { s.trackURI = "/Push/x"; });
  manager->setWorkerStart(SyncWorkerTypePosition);
  pacer.settle(SyncWorkerTypePosition);
  manager->setWorkerPause(SyncWorkerTypePosition);
  manager->setWorkerStart(SyncWorkerTypePosition);
  Step(SyncWorkerTypePosition);
  EXPECT_EQ(SyncWorkerBase::livePollingThreads(SyncWorkerTypePosition), 1);
  EXPECT_EQ(take(), (Lines{"PositionValueChanged 3"}));
  // Stopped: the thread leaves at its next check and reports nothing more.
  manager->setWorkerStop(SyncWorkerTypePosition);
  Step(SyncWorkerTypePosition);
  EXPECT_EQ(SyncWorkerBase::livePollingThreads(SyncWorkerTypePosition), 0);
  EXPECT_TRUE(take().empty());
}

TEST_F(Sync, VolumeEventsDropRepeatsAndAFailureWithoutRecordIsEmpty) {
  manager->setWorkerStart(SyncWorkerTypeVolume);
  // Heard on the application queue, delivered on the main loop.
  auto event = [this](int volume) {
    auto v = std::make_shared<DLNAVolumeInfo>();
    v->setCurrentVolume(volume);
    DLNACallBackPlayControl::dlnaDmcSyncVolume(v);
    ApplicationQueue::drain();
    vt.runUntilIdle();
  };
  event(0);  // equals the implicit 0 before any event
  event(12);
  event(12);
  event(13);
  DLNACallBackPlayControl::dlnaDmcSyncVolume(nullptr);  // a volume failure is dropped
  ApplicationQueue::drain();
  vt.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"VolumeValueChanged 3", "VolumeValueChanged 3"}));
  manager->setWorkerPause(SyncWorkerTypeVolume);
  event(40);
  EXPECT_TRUE(take().empty());

  // A polling failure without a record (no renderer) carries an empty userInfo.
  control->setConnectedDmr(nullptr);
  manager->setWorkerStart(SyncWorkerTypeTransport);
  pacer.settle(SyncWorkerTypeTransport);
  Step(SyncWorkerTypeTransport);
  EXPECT_EQ(take(), (Lines{"TransportValueFailed {}"}));
}

}  // namespace
