// The mirror screen's stop: opened from the main menu with the stand-in box
// connected, the box's stream drawn on it, then back to the menu.
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/RemoteControl/ViewControllers/RemoteMirrorPictureView.h"

void tourMirror(TourContext& tour) {
  if (CastoraMainViewController::isSubviewShowing()) {
    CastoraMainViewController::backHome();
    tour.advance(0.8);
  }
  // The menu leaves the item out for a box that cannot mirror.
  if (!ui::Driver::isOnScreen(tour.driver().find("menu_mirrorMenu"))) return;
  tour.tapId("menu_mirrorMenu", 1.0);
  if (!tour.expectTop("ZVRemoteReverseMirrorViewController")) return;
  // A few pictures of the stream drawn, not only the connection made.
  auto drawing = [&] {
    auto* picture = dynamic_cast<RemoteMirrorPictureView*>(tour.driver().find("mirrorPicture"));
    auto* panel = tour.driver().find("noReverseMirrorView");
    return picture && picture->pictureCount() >= 10 && panel && panel->isHidden();
  };
  if (!tour.waitFor(drawing, 30)) tour.fail("the mirror screen shows no picture of the stand-in box's stream");
  tour.screenshot("ZVRemoteReverseMirrorViewController");
  tour.tapId("mirrorBack", 1.0);
  if (tour.topScreen() == "ZVRemoteReverseMirrorViewController") tour.fail("the mirror screen did not close");
}
