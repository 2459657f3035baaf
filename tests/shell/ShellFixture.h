/*
 * Gives each test a temporary folder named from the process id and test name, holding a bundle
 * folder for resources and a home for app paths. The folder is recreated in SetUp and removed in
 * TearDown. SetUp points the app home, user defaults and resource path there, installs a recording
 * toast presenter, registers four screen classes whose factories count each creation in made, and
 * shows a 320×568 key window. Members are constructed in declaration order and destroyed in
 * reverse, so the scopes outlast the holds that follow them.
 */
#pragma once

// A fresh application home and bundle in a temporary folder, the strings the
// shell shows, a key window on the virtual clock, and screens registered by
// class name that count how often they were made.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Registry/ScreenClassRegistry.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"

// Reports the name it was built with as its class name and counts each viewWillAppear, so a test
// can tell which registered screen appeared and how often.
class NamedScreen : public ui::ViewController {
 public:
  explicit NamedScreen(std::string name) : name_(std::move(name)) {}
  const char* className() const override { return name_.c_str(); }
  void viewWillAppear(bool) override { ++appearances; }
  int appearances = 0;

 private:
  std::string name_;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("shell-test-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id and test name before the
    // folders are made.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bundle");
    platform::AppPaths::setHome(dir / "home");
    // Emplaced only after setHome, so the defaults are read from and written to this test's home.
    defaults.emplace();
    application->setResourcePath((dir / "bundle").string());
    toasts = std::make_shared<RecordingToastPresenter>();
    ToastQueue::shared().setPresenter(toasts);
    for (const char* name : {"ZVBlackRemoteViewController", "MainMediaViewController",
                             "ZVRemoteReverseMirrorViewController", "ZVSettingViewController"}) {
      std::string n = name;
      // n is captured by value because the factory outlives the loop; each creation bumps made for
      // that name.
      ScreenClassRegistry::registerClass(n, [this, n] {
        ++made[n];
        return std::make_shared<NamedScreen>(n);
      });
    }
    window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // The window is hidden and the navigation controller cleared before the folder under them is
    // removed.
    window->setHidden(true);
    GlobalVariable::setNavigationController(nullptr);
    std::filesystem::remove_all(dir);
  }

  void writeCustomInfo(const platform::Dictionary& d) {
    platform::writePropertyListFile(dir / "bundle" / "CustomInfo.plist", platform::Value(d));
  }
  // Builds one row with a Name and a Selected flag, for the dictionaries passed to
  // writeCustomInfo.
  static platform::Dictionary row(const char* name, bool selected = false) {
    return {{"Name", platform::Value(name)}, {"Selected", platform::Value(selected)}};
  }

  // The registered screens, the root screen and the delegate are the context's.
  platform::AppContext::Scope context;
  ui::Application::Scope application;
  std::optional<platform::AppContext::Hold<platform::UserDefaults>> defaults;  // over the test's home
  platform::AppContext::Hold<ToastQueue> toastQueue;  // the test's own
  std::filesystem::path dir;
  platform::VirtualTime time;
  ui::Driver driver{&time};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<RecordingToastPresenter> toasts;
  std::map<std::string, int> made;
};
