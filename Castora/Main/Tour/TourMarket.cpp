// The TV app market's stop: opened from the main menu (when the connected box
// can take apps), its two stores with the states the box reports; the first
// store installs on the stand-in box (its progress ring on the way, the
// uninstall button at the end) and is uninstalled again; then back to the menu.
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/TvAppMarket/TvAppItemCellTableViewCell.h"

namespace {

// The first store's row, the one nearest the top.
TvAppItemCellTableViewCell* firstRow(TourContext& tour) {
  TvAppItemCellTableViewCell* first = nullptr;
  for (auto* v : tour.driver().findAll([](ui::View& v) { return dynamic_cast<TvAppItemCellTableViewCell*>(&v); })) {
    if (!ui::Driver::isOnScreen(v)) continue;
    if (!first || v->convertRectTo(v->bounds(), nullptr).y() < first->convertRectTo(first->bounds(), nullptr).y())
      first = static_cast<TvAppItemCellTableViewCell*>(v);
  }
  return first;
}

void installFirstStore(TourContext& tour) {
  auto* row = firstRow(tour);
  if (!row) {
    tour.fail("no store row in the market");
    return;
  }
  auto* button = row->appLoadButton();
  if (!tour.waitFor([&] { return button->processState() == ProcessButtonInstall; }, 15)) {
    tour.fail("the first store is not ready to install");
    return;
  }
  tour.driver().tap(button);
  // The ring, part way through the download.
  if (!tour.waitFor([&] { return row->appInstallSate() == StbAppInstalling && row->downloadProgress() >= 0.3f; }, 30)) {
    tour.fail("the install did not show its progress");
    return;
  }
  tour.advance(0.3);
  tour.screenshot("TvAppMarketViewController");
  if (!tour.waitFor([&] { return button->processState() == ProcessButtonUninstall; }, 60)) {
    tour.fail("the install did not finish");
    return;
  }
  tour.advance(0.5);
  tour.screenshot("TvAppMarketViewController");
  // Uninstalled again, so every tour starts from the same box.
  tour.driver().tap(button);
  if (!tour.waitFor([&] { return button->processState() == ProcessButtonInstall; }, 30))
    tour.fail("the uninstall did not finish");
}

}  // namespace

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
  installFirstStore(tour);
  tour.tapId("backMenuButton", 0.8);
}
