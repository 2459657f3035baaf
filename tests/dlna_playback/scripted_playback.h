#pragma once

// The fixture every scripted playback test shares: a fresh application
// context whose renderer bridge is the scripted renderer and whose registry
// holds the renderers a test adds, and polling workers held by the step
// pacer. Subclasses release their players in their own TearDown before
// calling this one's.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "scripted_renderer.h"
#include "platform/runtime/AppContext.h"

namespace playtest {

class ScriptedPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    useRenderer(renderer);
    // The pacer is held by the hook too: a polling thread that a released
    // player started late may still call it while the fixture goes.
    context->put(std::make_shared<SyncWorkerShared>([held = pacerHeld](int type, bool) { held->pace(type); }));
  }
  void TearDown() override {
    pacer.open();
    // The pacer the released polling threads call is this fixture's.
    EXPECT_TRUE(SyncWorkerBase::waitForPollingToEnd(testsupport::kWaitLimit)) << "a polling thread outlived its player";
  }

  // The renderer the players of this context talk to from now on.
  void useRenderer(const std::shared_ptr<ScriptedRenderer>& r) {
    renderer = r;
    context->put<RemotePlayBridge>(r);
  }
  // A renderer in the context's registry under `id`.
  std::shared_ptr<DLNADeviceInfo> addRenderer(int id, const std::string& name, const std::string& udn) {
    auto tv = std::make_shared<DLNADeviceInfo>();
    tv->setDlnaDeviceType(DLNADeviceTypeDMR);
    tv->setDlnaDeviceID(static_cast<unsigned>(id));
    tv->setDeviceName(name);
    tv->setUdn(udn);
    DeviceManager::getInstance()->addDevice(id, tv);
    return tv;
  }

  // First, so that it is the last to go.
  platform::AppContext::Scope context;
  platform::VirtualTime vt;
  std::shared_ptr<ScriptedRenderer> renderer = std::make_shared<ScriptedRenderer>();
  std::shared_ptr<StepPacer> pacerHeld = std::make_shared<StepPacer>();
  StepPacer& pacer = *pacerHeld;
};

}  // namespace playtest
