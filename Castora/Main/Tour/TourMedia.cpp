// The media sharing stops: the media home opened from the main menu, the
// phone's photos (the top area scrolled away), the camera button's picker
// (the photo library's list where there is no camera, a photo shown for use), the phone's music, and the
// media server of the run command (minidlna) chosen in the drop-down, its
// photos and music; then back to the phone and the menu.
#include <algorithm>
#include <string>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "platform/device/ImagePickerController.h"
#include "platform/ui/Controls.h"

namespace {

MainMediaViewController* tourMediaHome() {
  auto* root = dynamic_cast<CastoraRootViewController*>(CastoraMainViewController::mainViewInstance());
  return root ? dynamic_cast<MainMediaViewController*>(root->currentController.get()) : nullptr;
}

MediaViewController* listOf(const std::shared_ptr<BaseUIViewController>& page) {
  return page ? dynamic_cast<MediaViewController*>(page->tableViewController.get()) : nullptr;
}

int loads(MainMediaViewController& home) {
  int n = 0;
  for (auto* page : {&home.imageShowController(), &home.videoShowController(), &home.musicShowController()}) {
    if (auto* l = listOf(*page)) n += l->loadsFinished();
  }
  return n;
}

// The three pages have each finished a load begun after `before` was counted.
bool waitPages(TourContext& tour, MainMediaViewController& home, int before, const char* what) {
  if (tour.waitFor([&] { return loads(home) >= before + 3; }, 30)) {
    tour.advance(0.5);
    return true;
  }
  tour.fail(std::string("the media lists did not load ") + what);
  return false;
}

bool showTab(TourContext& tour, MainMediaViewController& home, const std::string& name, int index) {
  if (!tour.tapId("home.tab." + name, 0.8)) return false;
  if (home.currentSubCategoryIndex() != index) {
    tour.fail("the " + name + " tab did not bring its page");
    return false;
  }
  return true;
}

ThumbnailImageView* firstThumbnail(const std::shared_ptr<BaseUIViewController>& page) {
  auto* list = listOf(page);
  if (!list) return nullptr;
  for (auto& cell : list->tableView()->visibleCells()) {
    auto* row = dynamic_cast<MediaGridViewCell*>(cell.get());
    if (row && !row->imageViewArray().empty()) return row->imageViewArray().front().get();
  }
  return nullptr;
}

// The first media server with something to show in the catalogue.
std::shared_ptr<DLNADeviceInfo> catalogedServer() {
  for (auto& [key, d] : DeviceManager::getInstance()->dmsDictionary()) {
    RemoteMediaDataProvider server(static_cast<int>(d->dlnaDeviceID()));
    if (server.getAudioCount() > 0 && server.getImageCount() > 0) return d;
  }
  return nullptr;
}

// A tap on a photo opens the viewer through the play launcher (the players'
// stop pushes from the lists with the drag-up).
void playFromThePhotos(TourContext& tour, MainMediaViewController& home) {
  ThumbnailImageView* photo = firstThumbnail(home.imageShowController());
  if (!photo) {
    tour.fail("no photo on the phone's photo page");
    return;
  }
  tour.driver().tap(ui::Driver::centerOf(photo));
  tour.advance(1.0);
  if (tour.expectTop("ImageMediaPlayViewController")) tour.tapId("return", 1.0);
  tour.expectTop("CastoraMainViewController");
}

// The camera button's picker: its list (or viewfinder), an item shown for use,
// then back and cancelled, so the sample library stays as it was.
void pickFromTheCamera(TourContext& tour, MainMediaViewController& home) {
  if (!tour.tapId("home.camera", 0.8)) return;
  auto picker = std::dynamic_pointer_cast<platform::ImagePickerController>(home.presentedViewController());
  if (!picker) {
    tour.fail("the camera button did not open the picker");
    return;
  }
  bool camera = picker->sourceType == platform::ImagePickerSourceType::Camera;
  auto ready = [&] { return camera ? picker->viewfinderFrames() > 0 : picker->isLoaded(); };
  if (!tour.waitFor(ready, 20)) tour.fail("the picker did not fill");
  // The rows' pictures follow the list; a file that does not decode keeps its icon.
  std::size_t shown = std::min<std::size_t>(picker->items().size(), 6);
  tour.waitFor([&] { return picker->thumbnailCount() >= shown; }, 10);
  tour.advance(0.5);
  tour.screenshot("ImagePickerController");
  if (!camera && !picker->items().empty() && tour.tapId("picker.item.0", 0.3)) {
    if (!tour.waitFor([&] { return picker->isReviewing(); }, 20)) tour.fail("the picked photo was not shown");
    tour.advance(0.3);
    tour.screenshot("ImagePickerController");
    tour.tapId("picker.retake", 0.3);
  }
  tour.tapId("picker.cancel", 0.8);
  if (home.presentedViewController()) tour.fail("cancel did not close the picker");
}

}  // namespace

void tourMedia(TourContext& tour) {
  if (CastoraMainViewController::isSubviewShowing()) {
    CastoraMainViewController::backHome();
    tour.advance(0.8);
  }
  // The phone's scan is done before its lists are pictured.
  auto scanned = [] {
    auto browser = MediaBrowser::getInstance();
    return browser->isLocalMediaBrowseFinish(1) && browser->isLocalMediaBrowseFinish(2) &&
           browser->isLocalMediaBrowseFinish(4);
  };
  if (!tour.waitFor(scanned, 30)) {
    tour.fail("the phone's media scan did not finish");
  }
  if (!tour.tapId("menu_castoraMenu", 1.0)) return;
  MainMediaViewController* home = tourMediaHome();
  if (!home || !CastoraMainViewController::isSubviewShowing()) {
    tour.fail("the media sharing item did not open the media home");
    return;
  }
  // The first-use tip, when it is still up from the first appearance.
  if (ui::View* tip = home->helpView()) {
    tour.screenshot("MainMediaViewController");
    tour.driver().tap(ui::Driver::centerOf(tip));
    tour.advance(0.3);
  }
  // Pages that loaded before the scan finished show it after a reload, which
  // a catalogue change notice has already started.
  tour.waitFor([&] { return MediaViewController::loadsInFlight() == 0; }, 20);
  tour.advance(0.5);
  showTab(tour, *home, "Picture", 0);
  tour.screenshot("MainMediaViewController");
  playFromThePhotos(tour, *home);
  pickFromTheCamera(tour, *home);

  // The photo grid with the top area scrolled away: the multi-select button shows.
  if (auto* photos = listOf(home->imageShowController())) {
    tour.driver().pan({160, 450}, {160, 250}, 12, 0.4);
    tour.advance(0.8);
    if (home->mainTopView()->frame().y() >= 0) tour.fail("scrolling the photos did not hide the top area");
    tour.screenshot("ImageViewController");
    tour.driver().pan({160, 200}, {160, 420}, 12, 0.4);
    tour.advance(0.8);
    if (photos->tableView()->contentOffset().y > 0) tour.driver().dragScroll(photos->tableView().get(), {0, 2000});
    tour.advance(0.5);
  }

  // The phone's music, sorted by name under the random-play header.
  if (showTab(tour, *home, "Music", 2)) tour.screenshot("AudioViewController");

  // The media server, once the stack has walked it into the catalogue.
  std::shared_ptr<DLNADeviceInfo> server;
  if (!tour.waitFor([&] { return (server = catalogedServer()) != nullptr; }, 60)) {
    tour.fail("no media server with photos and music came into the catalogue");
  } else {
    // The drop-down lists the devices after its 0.5 s rebuild.
    tour.advance(0.6);
    tour.tapId("home.devices", 0.6);
    tour.screenshot("MainMediaViewController");
    int before = loads(*home);
    if (tour.tapText(server->deviceName(), 0.6) && waitPages(tour, *home, before, "for the media server")) {
      if (home->titleLabel()->text() != server->deviceName()) tour.fail("the title does not name the media server");
      tour.screenshot("AudioViewController");
      if (showTab(tour, *home, "Picture", 0)) {
        // The server's photos come over HTTP after the page shows.
        if (auto* thumb = firstThumbnail(home->imageShowController())) {
          auto placeholder = ui::Image::named("image_default");
          if (!tour.waitFor([&] { return thumb->imageView()->image() != placeholder; }, 15)) {
            tour.fail("the media server's photo did not arrive");
          }
        }
        tour.advance(0.3);
        tour.screenshot("ImageViewController");
      }
      // Back to the phone.
      before = loads(*home);
      tour.tapId("home.devices", 0.6);
      if (tour.tapText(home->deviceArray().front()->deviceName(), 0.6)) waitPages(tour, *home, before, "for the phone");
    }
  }
  tour.tapId("home.more", 0.8);
  if (CastoraMainViewController::isSubviewShowing()) tour.fail("the media home did not go back to the menu");
}
