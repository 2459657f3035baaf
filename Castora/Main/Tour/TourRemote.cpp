// The remote control's stops: the remote screen finds and connects the
// stand-in box, a D-pad tap and a typed text reach it (it prints both), and
// the game screen opens and closes.
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/RemoteControl/ViewControllers/ZVBlackRemoteViewController.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

void tourRemote(TourContext& tour) {
  if (!tour.tapId("menu_remoteClientMenu", 1.5)) return;
  auto remoteConnected = [&] {
    auto client = ZVRemoteClient::getInstance();
    auto* title = dynamic_cast<ui::Label*>(tour.driver().find("stbTitle"));
    return client->isConnected() && title && client->getConnectedDeviceName() &&
           title->text() == *client->getConnectedDeviceName();
  };
  if (!tour.waitFor(remoteConnected, 30)) {
    tour.fail("the remote screen did not connect to the stand-in box");
    return;
  }
  tour.advance(2.0);
  tour.screenshot("ZVBlackRemoteViewController");

  // OK in the middle of the D-pad; the box then asks for text.
  ui::View* pad = tour.driver().find("dpadMask");
  if (!pad) {
    tour.fail("no D-pad");
    return;
  }
  tour.driver().tap(ui::Driver::centerOf(pad));
  // The input panel joins the screen only when the box asks.
  ui::TextField* field = nullptr;
  auto inputOpen = [&] {
    field = dynamic_cast<ui::TextField*>(tour.driver().find("inputTextField"));
    return field && field->isFirstResponder() && ui::Driver::isOnScreen(field);
  };
  if (!tour.waitFor(inputOpen, 15)) {
    ui::View* layer = tour.driver().find("topLayer");
    tour.fail(std::string("the box's text request did not open the input: layer ") +
              (layer && !layer->isHidden() ? "shown" : "hidden") + ", field " +
              (field ? (field->isFirstResponder() ? "first responder" : "idle") : "missing") +
              (field && ui::Driver::isOnScreen(field) ? ", on screen" : ", off screen"));
  } else {
    tour.advance(0.5);
    // Keys go to the key window; a window an earlier stop closed may still hold that role.
    if (field->window() && !field->window()->isKeyWindow()) field->window()->makeKeyWindow();
    tour.driver().type("hello box");
    tour.advance(0.5);
    tour.screenshot("ZVBlackRemoteViewController");
    tour.driver().type("\n");
    tour.advance(0.5);
  }

  // The game screen, by the mode switch, and back.
  tour.tapId("modeSwitchBtn", 0.6);
  tour.tapId("mode.game", 1.2);
  if (tour.expectTop("ZVGameModelViewController")) {
    tour.screenshot("ZVGameModelViewController");
    tour.tapId("game.backBtn", 1.0);
  }
  tour.tapId("menuButton", 1.0);
  if (CastoraMainViewController::isSubviewShowing()) tour.fail("the remote screen did not go back to the menu");
}
