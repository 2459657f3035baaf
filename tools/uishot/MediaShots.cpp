// Pictures of the media home and its lists over the sample catalogue.

#include <chrono>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tools/uishot/MediaSample.h"
#include "tools/uishot/Shots.h"

using namespace ui;

namespace uishot {

namespace {

// Keeps the current home's window and navigation alive between shots; openHome clears it before
// building the next.
std::vector<std::shared_ptr<void>>& held() {
  static std::vector<std::shared_ptr<void>> k;
  return k;
}

// Each shot's own application context, so no device of one shows in the next.
std::unique_ptr<platform::AppContext::Scope>& shotContext() {
  // Resetting before assigning destroys the previous shot's scope before the next one is
  // constructed, so the two never exist together.
  static std::unique_ptr<platform::AppContext::Scope> scope;
  return scope;
}

// Null when there is no page, or when its table controller is not a MediaViewController.
MediaViewController* listOf(const std::shared_ptr<BaseUIViewController>& page) {
  return page ? dynamic_cast<MediaViewController*>(page->tableViewController.get()) : nullptr;
}

// Sums the finished loads of the photo, video and music pages; a page without a list adds nothing.
int loads(MainMediaViewController& home) {
  int n = 0;
  for (auto* page : {&home.imageShowController(), &home.videoShowController(), &home.musicShowController()}) {
    if (auto* l = listOf(*page)) n += l->loadsFinished();
  }
  return n;
}

// Runs the loop until the three lists have finished `count` more loads.
void waitLoads(Driver& d, MainMediaViewController& home, int before, int count = 3) {
  // Gives up after ten seconds and lets the shot go on; for example, before = 0 and count = 3 wait
  // for one load per list.
  platform::RunLoop::main().runUntil([&] { return loads(home) >= before + count; }, std::chrono::seconds(10));
  d.idle();
  d.advance(0.5);
}

std::shared_ptr<MainMediaViewController> openHome(Driver& d, bool keepTip = false, int photos = 16) {
  for (auto& w : held()) (void)w;
  held().clear();
  // The fresh home and application come before the new context and the sample rows, so the rows
  // land in this shot's home and context.
  useTemporaryHome();
  auto& app = startShotApplication();
  shotContext().reset();
  shotContext() = std::make_unique<platform::AppContext::Scope>();
  fillMediaSample(photos);
  markPhoneScanFinished();
  useTilePictures();
  auto home = std::make_shared<MainMediaViewController>();
  auto nav = std::make_shared<NavigationController>(home);
  nav->setNavigationBarHidden(true, false);
  GlobalVariable::setNavigationController(nav);
  auto window = std::make_shared<Window>(app.screenBounds());
  window->setBackgroundColor(Color::white(1));
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  held().push_back(window);
  held().push_back(nav);
  d.idle();
  waitLoads(d, *home, 0);
  // Unless the tip is wanted, a tap on the help view dismisses it before the picture is taken.
  if (!keepTip && home->helpView()) {
    d.tap(Driver::centerOf(home->helpView()));
    d.idle();
  }
  return home;
}

void homeShot(Driver& d) { openHome(d); }
void tipShot(Driver& d) { openHome(d, true); }

void devicesShot(Driver& d) {
  auto home = openHome(d);
  d.tap(d.find("home.devices"));
  d.advance(0.5);
}

void tabShot(Driver& d, const char* tab) {
  auto home = openHome(d);
  d.tap(d.find(std::string("home.tab.") + tab));
  d.advance(0.6);
}
void musicShot(Driver& d) { tabShot(d, "Music"); }
void videoShot(Driver& d) { tabShot(d, "Video"); }

void serverShot(Driver& d) {
  auto home = openHome(d);
  d.tap(d.find("home.devices"));
  d.advance(0.5);
  // Counts loads before choosing the server, so the wait below is for three new loads and not for
  // ones already done.
  int before = loads(*home);
  d.tap(d.findText(kSampleServerName));
  waitLoads(d, *home, before);
}

void fullTableShot(Driver& d) {
  auto home = openHome(d);
  // Drags 170 points upward over the list to slide the top area away.
  d.pan({160, 420}, {160, 250}, 10, 0.3);
  d.advance(0.6);
}

void editShot(Driver& d) {
  auto home = openHome(d);
  d.pan({160, 420}, {160, 250}, 10, 0.3);
  d.advance(0.6);
  d.tap(d.find("menu.multiselect"));
  d.advance(0.6);
  auto* list = listOf(home->imageShowController());
  auto table = list->tableView();
  // The grid is read as four photos per row: photo 0 is row 0 column 0, photo 2 is row 0 column 2,
  // and photo 5 is row 1 column 1. A cell that is not a grid cell is skipped.
  for (int i : {0, 2, 5}) {
    auto cell = table->cellForRowAtIndexPath({0, i / 4});
    if (auto* grid = dynamic_cast<MediaGridViewCell*>(cell.get())) d.tap(grid->imageViewArray()[i % 4].get());
    d.advance(0.4);
  }
}

void albumsShot(Driver& d) {
  auto home = openHome(d);
  d.tap(d.find("menu.bottom"));
  d.advance(0.6);
  // The albums page loads on its own, so this waits up to ten seconds until the top page's list
  // has finished at least one load.
  platform::RunLoop::main().runUntil(
      [] {
        auto* nav = GlobalVariable::navigationController();
        auto top = nav ? std::dynamic_pointer_cast<BaseUIViewController>(nav->topViewController()) : nullptr;
        auto* list = top ? listOf(top) : nullptr;
        return list && list->loadsFinished() > 0;
      },
      std::chrono::seconds(10));
  d.idle();
  d.advance(1);
}

// Zero photos: the sample then gives the camera roll no rows.
void emptyShot(Driver& d) { openHome(d, false, 0); }

void dragShot(Driver& d) {
  auto home = openHome(d);
  auto* list = listOf(home->imageShowController());
  // Row 1, column 1 is photo 5. The press is never released, so the shot catches the overlay
  // mid-drag.
  auto cell = list->tableView()->cellForRowAtIndexPath({0, 1});
  auto* grid = dynamic_cast<MediaGridViewCell*>(cell.get());
  Point p = Driver::centerOf(grid->imageViewArray()[1].get());
  d.touchDown(p);
  d.advance(0.7);
  d.touchMove({p.x, p.y - 12});
  d.advance(0.3);
}

}  // namespace

// Each entry pairs a shot name and its description with the function that sets the screen up.
std::vector<Shot> mediaShots() {
  return {
      {"MainMediaViewController", "the media home on the phone's photos", homeShot},
      {"MainMediaViewController.tip", "the first-use tip over the media home", tipShot},
      {"MainMediaViewController.devices", "the device drop-down: the phone and a media server", devicesShot},
      {"MainMediaViewController.video", "the media home on the phone's videos", videoShot},
      {"MainMediaViewController.music", "the media home on the phone's music, sorted by pinyin", musicShot},
      {"MainMediaViewController.server", "the media home showing a media server's photos", serverShot},
      {"MainMediaViewController.full", "full-table mode: the top area slid away, multi-select shown", fullTableShot},
      {"MediaViewMenuController", "multi-select on the photo grid with three photos picked", editShot},
      {"OtherImageFolderViewController", "the other albums, opened from the photo list's strip", albumsShot},
      {"MediaViewController.empty", "the photo list of an empty camera roll", emptyShot},
      {"MediaGridViewCell.drag", "a long press on a photo: the push overlay", dragShot},
  };
}

}  // namespace uishot
