#pragma once

// The remote screen in a navigation controller in the key window, on the
// virtual clock, against the box simulator. While a test waits for the box
// or the client, the clock moves at about the pace of real time.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"
#include "Common/Util/ZVLinkTimings.h"
#include "platform/device/SystemSound.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "tests/remote_screens/link/BoxNet.h"
#include "tests/support/wait.h"

class RemoteLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ToastQueue::shared().setPresenter(toasts);
    GlobalVariable::checkDeviceType();
    GlobalVariable::setShakeSwitchON(true);
    zvproto::ZVLinkTimings t;
    t.searchInterval = 1.4;
    t.listCheckDelay = 0.3;
    t.probeScale = 100;  // no liveness probes in the few seconds of a test
    zvproto::ZVLinkTimings::set(t);
    box = std::make_unique<boxnet::BoxSim>(simArgs());
    ASSERT_TRUE(box->ready()) << "box simulator did not start";
    remote = ZVBlackRemoteViewController::create();
    ASSERT_TRUE(until([] { return !ZVRemoteClient::getInstance()->getDeviceList().empty(); }, 60))
        << "box not discovered";
    window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
    nav = std::make_shared<ui::NavigationController>(remote);
    // As in the application, the screens draw their own bars.
    nav->setNavigationBarHidden(true);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.idle();
  }
  void TearDown() override {
    // Toasts and alerts still on their way hold their screen: let them run
    // out, then let the screens go while the loop is still running.
    driver.advance(5.0);
    if (window) window->setHidden(true);
    ZVRemoteClient::getInstance()->destroy();
    nav.reset();
    remote.reset();
    window.reset();
    driver.advance(1.0);
  }
  virtual std::vector<std::string> simArgs() { return {}; }

  void step() {
    time.advance(std::chrono::milliseconds(2));
    driver.idle();
  }
  bool until(const std::function<bool()>& pred, double seconds) {
    return testsupport::WaitUntil(pred, std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                                  std::chrono::milliseconds(2), [&] { step(); });
  }
  void connect() {
    ASSERT_TRUE(until([&] { return remote->connectState() == RemoteConnectStateConnected; }, 60)) << "no connection";
    // The box has taken the channel once this connection's announcement reached it.
    box->waitFor([](const nlohmann::json& e) { return e.value("cmd", "") == "reverse_channel"; }, 1, 60,
                 [&] { step(); });
  }
  // The keys the box decoded from `since` on, waiting until `n` arrived.
  std::vector<boxnet::Key> keys(std::size_t n, std::size_t since, double seconds = 60) {
    std::vector<boxnet::Key> out;
    for (auto& e : box->waitFor(boxnet::isKey, n, seconds, [&] { step(); }, since)) out.push_back(boxnet::keyOf(e));
    return out;
  }
  ui::View* find(const std::string& id) {
    auto* v = driver.find(id);
    EXPECT_NE(v, nullptr) << id;
    return v;
  }

  ui::Application::Scope application;
  platform::AppContext::Hold<ToastQueue> toastQueue;  // the test's own
  platform::SystemSound::Scope sounds;
  platform::VirtualTime time;
  ui::Driver driver{&time};
  std::shared_ptr<RecordingToastPresenter> toasts = std::make_shared<RecordingToastPresenter>();
  std::unique_ptr<boxnet::BoxSim> box;
  std::shared_ptr<ZVBlackRemoteViewController> remote;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
};
