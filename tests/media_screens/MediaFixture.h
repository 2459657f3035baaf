#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/OperationList.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "Castora/DLNA/UI/Menu/MediaPlayLauncher.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "tools/uishot/MediaSample.h"

// What the lists and menus asked the play launcher.
struct RecordingLauncher : MediaPlayLauncher {
  struct Call {
    bool push = false;
    std::vector<std::shared_ptr<DLNAInfo>> items;
    int index = 0, mode = 0;
    PushAnimateBlock block;
  };
  std::vector<Call> calls;
  bool menuPush = false;
  void setIsMenuPushButton(bool on) override { menuPush = on; }
  void runMediaPlayer(const Items& items, int index, int mode) override { calls.push_back({false, items, index, mode, {}}); }
  void runMediaPlayerWithPushAnimate(const Items& items, int index, int mode, bool, PushAnimateBlock b) override {
    calls.push_back({true, items, index, mode, std::move(b)});
  }
};

// A 320 x 568 key window with a navigation controller, on the virtual clock,
// over the sample catalogue in a temporary home.
class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = uishot::useTemporaryHome();
    application->setPreferredLanguages({"en"});
    platform::LocalizedStrings::clear();
    application->loadLocalizedStrings();
    OperationList::getInstence()->endOperation();  // none left open by an earlier test
    launcher = std::make_shared<RecordingLauncher>();
    MediaPlayLauncher::setInstance(launcher);
    uishot::useTilePictures();
    uishot::markPhoneScanFinished();
    window = std::make_shared<ui::Window>(application->screenBounds());
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // No load may outlive the test.
    platform::RunLoop::main().runUntil([] { return MediaViewController::loadsInFlight() == 0; },
                                       std::chrono::seconds(20));
    if (nav) nav->setViewControllers({}, false);
    window->setHidden(true);
    MediaPlayLauncher::setInstance(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  // Shows `root` in a navigation controller in the window.
  void show(const std::shared_ptr<ui::ViewController>& root) {
    nav = std::make_shared<ui::NavigationController>(root);
    nav->setNavigationBarHidden(true, false);
    GlobalVariable::setNavigationController(nav);
    window->setRootViewController(nav);
    driver.idle();
  }
  // Runs the loop until `done`, with a deadline of real time.
  void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(platform::RunLoop::main().runUntil(done, std::chrono::seconds(20)));
    driver.idle();
  }
  void waitLoads(MediaViewController& list, int count) {
    waitFor([&] { return list.loadsFinished() >= count; });
  }

  platform::AppContext::Scope context;
  ui::Application::Scope application;
  platform::AppContext::Hold<ToastQueue> toastQueue;  // the test's own
  std::filesystem::path home;
  platform::VirtualTime time;
  ui::Driver driver{&time};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<RecordingLauncher> launcher;
};
