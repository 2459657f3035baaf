// The TV app market's stop: opened from the main menu (when the connected box
// can take apps), its two stores with the states the box reports, then back
// to the menu.
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/Main/UI/CastoraMainViewController.h"

void tourMarket(TourContext& tour) {
  if (CastoraMainViewController::isSubviewShowing()) {
    CastoraMainViewController::backHome();
    tour.advance(0.8);
  }
  // The menu leaves the item out for a box that cannot take apps.
  if (!ui::Driver::isOnScreen(tour.driver().find("menu_tvMarketMenu"))) return;
  tour.tapId("menu_tvMarketMenu", 0.8);
  if (!tour.expectTop("CastoraMainViewController")) return;
  // Time for the rows' state queries to come back.
  tour.advance(1.5);
  tour.screenshot("TvAppMarketViewController");
  tour.tapId("backMenuButton", 0.8);
}
