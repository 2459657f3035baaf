// The shell's stops: the help guide of the first start, the main menu, the
// root screen with its panel open, settings, help, about, the log viewer and
// the share sheet.
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/Log/UI/ZVLogViewController.h"
#include "Castora/Main/AppDelegate.h"
#include "platform/foundation/LocalizedStrings.h"
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "Castora/Setting/UI/ZVHelpViewController.h"
#include "Castora/Setting/UI/ZVSettingViewController.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"

namespace {

ui::ScrollView* helpScroll(TourContext& tour) {
  return dynamic_cast<ui::ScrollView*>(tour.driver().find("help_scroll"));
}

// Until no toast is up or waiting: a toast's band lies over the buttons
// beneath it and takes their taps.
bool waitForNoToast(TourContext& tour) {
  auto& toasts = ToastQueue::shared();
  return tour.waitFor([&] { return !toasts.currentMessage() && toasts.messageQueue().empty(); }, 60);
}

// Pages through the guide and pulls past its last page, which leaves it.
void leaveHelp(TourContext& tour) {
  for (int page = 0; page < 2; ++page) {
    if (auto* s = helpScroll(tour)) tour.driver().dragScroll(s, {200, 0});
  }
  if (auto* s = helpScroll(tour)) tour.driver().dragScroll(s, {150, 0});
  tour.advance(1.0);
  if (tour.topScreen() == "ZVHelpViewController") tour.fail("the help guide did not close");
}

bool panelOpen() {
  return CastoraMainViewController::isSubviewShowing();
}

}  // namespace

void tourShell(TourContext& tour) {
  tour.advance(0.5);
  if (tour.topScreen() == "ZVHelpViewController") {
    tour.screenshot("ZVHelpViewController");
    leaveHelp(tour);
  }
  tour.expectTop("CastoraMainViewController");
  tour.advance(0.6);

  // The menu, with the toast of the item that is still to come.
  tour.tapId("menu_ottMenu", 0.6);
  tour.screenshot("ZVMainMenuList");
  tour.advance(3);

  // The panel slides open over the menu when its strip is tapped.
  // The strip of the panel that shows beside the menu.
  tour.driver().tap(ui::Point{285, 300});
  tour.advance(0.8);
  if (!panelOpen()) tour.fail("the panel did not open");
  tour.screenshot("CastoraMainViewController");
  tour.driver().pan({40, 300}, {300, 305}, 10, 0.3);
  tour.advance(0.8);
  if (panelOpen()) tour.fail("the panel did not slide back");

  // Settings, opened by the settings button of the menu side.
  tour.tapId(ui::Driver::isOnScreen(tour.driver().find("root_setting")) ? "root_setting" : "root_setting_left");
  tour.screenshot("ZVSettingViewController");
  tour.tapId("check_version", 0.2);
  // The check's answer comes from another thread: wait for it, however long
  // a busy machine takes, so its toast cannot come up over a later screen.
  if (!tour.waitFor([&] { return tour.driver().find("update_loading") == nullptr; }, 120))
    tour.fail("the update check never answered");
  tour.advance(0.6);
  tour.screenshot("ZVSettingViewController");
  if (ui::AlertView::current()) {
    tour.driver().pressAlertButton(ui::AlertView::current()->buttonTitles().front());
    tour.advance(0.5);
  }
  tour.advance(3);
  waitForNoToast(tour);

  tour.tapId("setting_row_1");
  if (tour.expectTop("ZVHelpViewController")) leaveHelp(tour);
  tour.tapId("setting_row_2");
  if (tour.expectTop("ZVAboutViewController")) {
    tour.screenshot("ZVAboutViewController");
    tour.tapId("about_back");
  }
  tour.tapId("setting_row_3");
  if (tour.expectTop("ZVLogViewController")) {
    auto* log = dynamic_cast<ZVLogViewController*>(GlobalVariable::topViewController().get());
    tour.waitFor([&] { return log->pendingReads() == 0; }, 5);
    tour.advance(0.5);
    tour.screenshot("ZVLogViewController");
    waitForNoToast(tour);
    tour.tapText(platform::localized("返回"));
  }
  tour.tapId("settings_back");
  if (panelOpen()) tour.fail("settings did not go back to the menu");

  // The share sheet, and a message to a contact.
  if (ui::Driver::isOnScreen(tour.driver().find("root_share"))) {
    tour.tapId("root_share");
    tour.screenshot("ShareView");
    tour.tapId("share_tile_0");
  }
  tour.advance(1);
}
