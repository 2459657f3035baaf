#pragma once

// The market screen in a key window on the virtual clock, with a connected
// box: a local TCP peer as its command port and the fake app-install service
// as its install port. Toasts are recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "../remoteclient/unit/TestSupport.h"
#include "../support/temp_dir.h"
#include "../support/wait.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/TvAppMarket/TvAppMarketViewController.h"
#include "Client/ZVRemoteClient.h"
#include "Connector/ZVDeviceConnector.h"
#include "ServiceProcess.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"

class MarketFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::shared().setPreferredLanguages({"zh-Hans"});
    ui::Application::shared().loadLocalizedStrings();
    toasts = std::make_shared<RecordingToastPresenter>();
    ToastQueue::shared().setPresenter(toasts);
    ZVDeviceConnector::setReverseServerPort(testsupport::freePort());
    ASSERT_GT(service.port(), 0);
    window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    if (screen && screen->isVisible()) {
      screen->beginAppearance(false, false);
      screen->endAppearance();
    }
    ZVRemoteClient::getInstance()->destroy();
    window->setHidden(true);
  }

  // Runs the main loop (no virtual time passes) until `done`, for events
  // that come from sockets and threads (the limit is a hang guard).
  bool pump(const std::function<bool()>& done, double realSeconds = 60) {
    if (!idleUntil(done, std::chrono::milliseconds(int(realSeconds * 1000)))) return false;
    driver.idle();
    return true;
  }
  // Runs the main loop until `done` or `limit` of real time.
  bool idleUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testsupport::WaitUntil(done, limit, std::chrono::milliseconds(2), [&] { driver.idle(); });
  }

  // Waits for the service to see a request while the main loop keeps
  // running (rows hand work to it synchronously before they send).
  nlohmann::json waitRequest(const std::string& path, std::size_t since) {
    nlohmann::json found;
    pump([&] {
      found = service.waitFor([&](const nlohmann::json& e) { return e.value("ev", "") == "request" && e.value("path", "") == path; },
                              since, 0.005);
      return !found.is_null();
    });
    return found;
  }

  void connectBox() {
    box = std::make_shared<ZVDevice>();
    box->setDeviceIpAddr(std::string("127.0.0.1"));
    box->setDeviceName(std::string("客厅盒子"));
    box->setDeviceVersion(std::string("3.0"));
    box->setDevicePort(peer.port());
    box->setDevicePushAppPort(service.port());
    auto client = ZVRemoteClient::getInstance();
    ASSERT_TRUE(client->connectToDevice(box));
    ASSERT_TRUE(pump([&] { return client->isConnected(); }));
  }

  void openScreen() {
    screen = std::make_shared<TvAppMarketViewController>();
    screen->view()->setFrame({0, 0, 320, 568});
    window->addSubview(screen->viewShared());
    screen->beginAppearance(true, false);
    screen->endAppearance();
    driver.idle();
  }

  TvAppItemCellTableViewCell* row(int i) {
    auto table = screen->appListTableView.lock();
    return table ? dynamic_cast<TvAppItemCellTableViewCell*>(table->cellForRowAtIndexPath({0, i}).get()) : nullptr;
  }

  // Moves the clock in small steps while the rows' requests finish.
  void advance(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      time.advanceSeconds(0.05);
      pump([] { return true; });
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      driver.idle();
    }
  }
  // Advances until `done` or `limit` virtual seconds.
  bool advanceUntil(const std::function<bool()>& done, double limit) {
    for (double t = 0; t < limit; t += 0.05) {
      if (idleUntil(done, std::chrono::milliseconds(200))) return true;
      time.advanceSeconds(0.05);
    }
    return done();
  }

  void clearToasts() {
    toastQueue.reset();
    toastQueue.emplace();
    toasts = std::make_shared<RecordingToastPresenter>();
    ToastQueue::shared().setPresenter(toasts);
  }
  // Toasts shown or still waiting, in order.
  std::vector<std::string> toastTexts() {
    auto v = toasts->presented();
    for (auto& m : ToastQueue::shared().messageQueue())
      if (std::find(v.begin(), v.end(), m->message) == v.end()) v.push_back(m->message);
    return v;
  }

  // Pictures of the screen go to a folder of the process's own, removed at exit.
  std::string shotPath(const std::string& name) {
    static testsupport::TempDir dir("castora-market-shots");
    return (dir / (name + ".png")).string();
  }

  platform::AppContext::Scope context;  // the screen's install client is the test's own
  ui::Application::Scope application;
  std::optional<platform::AppContext::Hold<ToastQueue>> toastQueue{std::in_place};  // the test's own
  platform::VirtualTime time;
  ui::Driver driver{&time};
  ServiceProcess service;
  testsupport::FakePeer peer;
  ZVDevicePtr box;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<TvAppMarketViewController> screen;
  std::shared_ptr<RecordingToastPresenter> toasts;
};
