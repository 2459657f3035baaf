// The media lists over the sample catalogue: loads that follow catalogue
// changes (reported from another thread, handled on the main loop), multi-select, taps and drag-up pushes through the play launcher,
// empty states, the music header and playing mark, long lists, and rows
// that draw while a list's query is held on its worker.

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "Castora/DLNA/UI/MediaView/AudioViewController.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaListViewCell.h"
#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"
#include "Castora/DLNA/UI/MediaView/ImageViewController.h"
#include "Castora/DLNA/UI/MediaView/OtherImageFolderViewController.h"
#include "Castora/DLNA/UI/MediaView/SyncDataLock.h"
#include "Castora/DLNA/UI/MediaView/VideoViewController.h"
#include "MediaFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Render.h"

#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

using namespace ui;

class ListTest : public MediaTest {
 protected:
  // The host screen of one kind for a device, shown, its first load done.
  MediaViewController& open(std::shared_ptr<BaseUIViewController> made) {
    host = std::move(made);
    show(host);
    auto* list = dynamic_cast<MediaViewController*>(host->tableViewController.get());
    waitLoads(*list, 1);
    return *list;
  }
  MediaViewController& photos(int device = 0) { return open(MediaViewControllerFactory(device).createImageViewController()); }
  MediaViewController& music(int device = 0) { return open(MediaViewControllerFactory(device).createAudioViewController()); }
  MediaViewMenuController& menu() { return *dynamic_cast<MediaViewMenuController*>(host->menuViewController.get()); }
  static int count(const MediaViewController& l) { return l.dlnaInfoArray() ? int(l.dlnaInfoArray()->size()) : -1; }

  std::shared_ptr<BaseUIViewController> host;
};

TEST_F(ListTest, CatalogueChangesReloadOnlyTheirDeviceAndKind) {
  uishot::fillMediaSample(6);
  auto& list = photos();
  EXPECT_EQ(count(list), 10);  // six photos and four videos of the camera roll
  struct Case {
    int device, mask;
    bool reloads;
  } cases[] = {{0, MediaEventAudio, false}, {uishot::kSampleServerId, MediaEventImage, false},
               {0, MediaEventImage, true}, {0, MediaEventAll, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.device) + " " + std::to_string(c.mask));
    int before = list.loadsFinished();
    // The notifier's thread: the list is neither read nor changed there, and
    // the thread waits on nothing of the list's.
    std::thread([&] { MediaListenerManager::getInstance()->processListeners(c.device, c.mask); }).join();
    EXPECT_FALSE(list.needRefresh());
    EXPECT_EQ(mediaReadsInFlight(), 0);
    EXPECT_EQ(list.loadsFinished(), before);
    if (c.reloads) {
      waitLoads(list, before + 1);
    } else {
      driver.idle();
      EXPECT_EQ(mediaReadsInFlight(), 0);
    }
    EXPECT_EQ(list.loadsFinished(), before + (c.reloads ? 1 : 0));
    EXPECT_FALSE(list.needRefresh());
  }

  // Off screen a change only marks the list; it reloads when it shows again.
  nav->pushViewController(std::make_shared<ViewController>(), false);
  driver.idle();
  int before = list.loadsFinished();
  MediaListenerManager::getInstance()->processListeners(0, MediaEventImage);
  driver.idle();
  EXPECT_TRUE(list.needRefresh());
  EXPECT_EQ(list.loadsFinished(), before);
  nav->popViewController(false);
  driver.idle();
  waitLoads(list, before + 1);
  EXPECT_FALSE(list.needRefresh());
}

TEST_F(ListTest, SelectAllHoldsForItemsThatArriveLaterAndSelectNoneUnpicks) {
  uishot::fillMediaSample(3);
  auto& list = photos();
  list.startPicking();
  list.pickAll();
  EXPECT_EQ(list.pickedCount(), 7);
  EXPECT_TRUE(menu().pushButton()->isEnabled());

  uishot::fillMediaSample(5);  // two more photos, new records for the old ones
  int before = list.loadsFinished();
  MediaListenerManager::getInstance()->processListeners(0, MediaEventImage);
  waitLoads(list, before + 1);
  ASSERT_EQ(count(list), 9);
  for (auto& i : *list.dlnaInfoArray()) EXPECT_EQ(i->picked(), 1) << i->_id();
  EXPECT_EQ(list.getPickedDLNAItems().size(), 9u);

  list.pickNone();
  for (auto& i : *list.dlnaInfoArray()) EXPECT_EQ(i->picked(), -1) << i->_id();
  EXPECT_TRUE(list.getPickedDLNAItems().empty());
  EXPECT_FALSE(menu().pushButton()->isEnabled());
}

TEST_F(ListTest, ATapPlaysOnceUntilTheListShowsAgainAndPicksInMultiSelect) {
  uishot::fillMediaSample(4);
  auto& list = photos();
  auto items = list.dlnaInfoArray();
  EXPECT_TRUE(list.itemClick(items, 2));
  EXPECT_FALSE(list.itemClick(items, 3));  // the player screen is opening
  ASSERT_EQ(launcher->calls.size(), 1u);
  EXPECT_FALSE(launcher->calls[0].push);
  EXPECT_EQ(launcher->calls[0].index, 2);
  EXPECT_EQ(launcher->calls[0].mode, -1);
  EXPECT_EQ(launcher->calls[0].items.size(), items->size());

  nav->pushViewController(std::make_shared<ViewController>(), false);
  nav->popViewController(false);
  driver.idle();
  EXPECT_FALSE(list.itemClick(items, 99));  // past the end
  EXPECT_TRUE(list.itemClick(items, 3));
  EXPECT_EQ(launcher->calls.size(), 2u);

  // In multi-select a tap picks instead, through the row.
  nav->pushViewController(std::make_shared<ViewController>(), false);
  nav->popViewController(false);
  driver.idle();
  list.startPicking();
  auto cell = list.tableView()->cellForRowAtIndexPath({0, 0});
  auto* grid = dynamic_cast<MediaGridViewCell*>(cell.get());
  ASSERT_TRUE(grid);
  driver.tap(grid->imageViewArray()[1].get());
  driver.advance(0.4);
  EXPECT_EQ(launcher->calls.size(), 2u);
  EXPECT_EQ((*list.dlnaInfoArray())[1]->picked(), 1);
  EXPECT_EQ(list.pickedCount(), 1);
  EXPECT_EQ(grid->imageViewArray()[1]->pickIconView()->image()->name(), "pick");
}

TEST_F(ListTest, DragUpPushesThePressedItemAndASidewaysDragPushesNothing) {
  uishot::fillMediaSample(8);
  auto& list = photos();
  auto cell = list.tableView()->cellForRowAtIndexPath({0, 1});
  auto* grid = dynamic_cast<MediaGridViewCell*>(cell.get());
  ASSERT_TRUE(grid);
  Point p = Driver::centerOf(grid->imageViewArray()[2].get());

  driver.touchDown(p);
  driver.advance(0.6);
  ASSERT_TRUE(list.pushView());
  EXPECT_FALSE(list.pushView()->isHidden());
  driver.touchMove({p.x + 30, p.y});
  driver.touchUp({p.x + 30, p.y});
  driver.idle();
  EXPECT_FALSE(list.pushView());
  EXPECT_TRUE(launcher->calls.empty());

  driver.touchDown(p);
  driver.advance(0.6);
  driver.touchMove({p.x, p.y - 15});
  driver.touchMove({p.x, p.y - 40});
  driver.touchUp({p.x, p.y - 40});
  driver.idle();
  EXPECT_FALSE(list.pushView());
  ASSERT_EQ(launcher->calls.size(), 1u);
  auto& push = launcher->calls[0];
  EXPECT_TRUE(push.push);
  EXPECT_EQ(push.index, 6);
  EXPECT_EQ(push.mode, -1);
  EXPECT_EQ(push.items[6], (*list.dlnaInfoArray())[6]);
  // Once a renderer is chosen the snapshot flies into the top edge.
  ASSERT_TRUE(push.block);
  EXPECT_DOUBLE_EQ(push.block(), 0.8);
  EXPECT_EQ(list.animationView()->alpha(), 0);
  EXPECT_EQ(list.animationView()->frame().width(), 0);
}

TEST_F(ListTest, EmptyListsShowTheirOwnTextForTheDevice) {
  uishot::fillMediaSample(0);
  auto& list = photos();
  EXPECT_EQ(count(list), 0);
  ASSERT_TRUE(list.noDataView());
  EXPECT_FALSE(list.noDataView()->isHidden());
  EXPECT_FALSE(list.loadingView());
  EXPECT_EQ(list.noDataTipLable()->text(), platform::localized("NO_CAMERA_MEDIA"));

  // A media server without photos says so in its own words.
  DataPersistencer().removeDevice(uishot::kSampleServerId);
  int before = list.loadsFinished();
  list.refreshDataByDeviceID(uishot::kSampleServerId);
  EXPECT_EQ(count(list), -1);  // dropped at once
  waitLoads(list, before + 1);
  EXPECT_EQ(list.noDataTipLable()->text(), platform::localized("NO_PICTURE"));
  EXPECT_FALSE(list.noDataView()->isHidden());
  EXPECT_TRUE(menu().bottomView()->isHidden());
  list.refreshDataByDeviceID(0);
  EXPECT_FALSE(menu().bottomView()->isHidden());
}

TEST_F(ListTest, MusicSortsByPinyinUnderItsHeaderUntilTheDateOrderIsChosen) {
  uishot::fillMediaSample(2);
  auto& list = music();
  ASSERT_EQ(count(list), 6);
  std::vector<std::string> names;
  for (auto& i : *list.dlnaInfoArray()) names.push_back(i->name());
  EXPECT_EQ(names.back(), "月亮代表我的心");  // yue
  auto mo = std::find(names.begin(), names.end(), "茉莉花");     // mo
  auto a = std::find(names.begin(), names.end(), "阿里山的姑娘");  // a
  EXPECT_LT(a, mo);
  EXPECT_EQ(list.heightForHeaderInSection(), 41);
  EXPECT_EQ(list.tableView()->tableHeaderView()->frame().height(), 8 + 41);

  list.setSortType(1);
  EXPECT_EQ(list.heightForHeaderInSection(), 0);
  EXPECT_EQ(list.tableView()->tableHeaderView()->frame().height(), 8);
  EXPECT_EQ((*list.dlnaInfoArray())[0]->_id(), "s5");  // newest first
}

TEST_F(ListTest, PushedListsBeginBelowTheirBar) {
  uishot::fillMediaSample(2);
  struct Case {
    const char* name;
    std::function<std::shared_ptr<BaseUIViewController>()> make;
    bool rows;
  } cases[] = {{"albums", [] { return MediaViewControllerFactory(0).createFolderViewController(); }, true},
               {"recently played", [] { return MediaViewControllerFactory(0).createAudioPlayHistoryViewController(); },
                false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& list = open(c.make());
    driver.idle();
    auto bar = menu().navigationBar();
    ASSERT_TRUE(bar);
    const double barFoot = bar->convertRectTo(bar->bounds(), nullptr).maxY();
    EXPECT_GE(list.view()->convertRectTo(list.view()->bounds(), nullptr).y(), barFoot);
    if (!c.rows) continue;
    auto table = list.tableView();
    ASSERT_GT(table->numberOfRowsInSection(0), 0);
    Rect first = table->convertRectTo(table->rectForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_GE(first.y(), barFoot) << "the first row starts under the bar";
  }
}

TEST_F(ListTest, ThePlayingTrackIsMarkedWhereverItsRowShows) {
  uishot::fillMediaSample(2);
  auto& list = dynamic_cast<AudioViewController&>(music());
  auto track = std::dynamic_pointer_cast<DLNAMediaInfo>((*list.dlnaInfoArray())[4]);
  list.updatePlayingStatusByPlayInfo(std::make_shared<PlayListItemInfo>(track));
  driver.idle();
  EXPECT_EQ(list.currentPlayIndex(), 4);
  auto* row = dynamic_cast<MediaListViewCell*>(list.currentPlayingCell());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->getItemMediaInfo(), track);
  EXPECT_FALSE(row->playingImage()->isHidden());
  int marked = 0;
  for (auto& c : list.tableView()->visibleCells()) {
    marked += !dynamic_cast<MediaListViewCell&>(*c).playingImage()->isHidden();
  }
  EXPECT_EQ(marked, 1);

  // A track of another list: nothing is marked.
  auto other = std::make_shared<DLNAAudioInfo>();
  other->setUrl("ipod-library://item/elsewhere.mp3");
  list.updatePlayingStatusByPlayInfo(std::make_shared<PlayListItemInfo>(other));
  driver.idle();
  EXPECT_EQ(list.currentPlayIndex(), -1);
  EXPECT_TRUE(row->playingImage()->isHidden());

  // The renderer taken by another phone, reported on the player's thread:
  // the mark goes on the main loop, not before.
  list.updatePlayingStatusByPlayInfo(std::make_shared<PlayListItemInfo>(track));
  driver.idle();
  ASSERT_FALSE(row->playingImage()->isHidden());
  std::thread([] { platform::NotificationCenter::defaultCenter().post("remoteAudioPreemptedNotification"); }).join();
  EXPECT_EQ(list.currentPlayIndex(), 4);
  EXPECT_TRUE(list.currentPlayingItem());
  EXPECT_FALSE(row->playingImage()->isHidden());
  driver.idle();
  EXPECT_FALSE(list.currentPlayingItem());
  EXPECT_TRUE(row->playingImage()->isHidden());
}

TEST_F(ListTest, TenThousandPhotosScrollOnReusedRowsAndLoadOnlyWhatShows) {
  struct Counting : LocalImageSource {
    std::atomic<int> asked{0};
    ZVImagePtr thumbnail(const ImageItemInfo&, const ZVImageOtherInfo*) override {
      ++asked;
      return nullptr;
    }
    ZVImagePtr aspectRatioThumbnail(const std::string&) override { return nullptr; }
    ZVImagePtr fullScreenImage(const std::string&) override { return nullptr; }
  };
  auto pictures = std::make_shared<Counting>();
  ImageManager::getInstance()->setLocalImageSource(pictures);
  uishot::fillMediaSample(10000);
  auto& list = photos();
  ASSERT_EQ(count(list), 10004);
  auto table = list.tableView();
  EXPECT_EQ(list.numberOfRowsInSection(*table, 0), 2501);
  std::set<const TableViewCell*> rows;
  for (int i = 0; i < 30; ++i) {
    driver.dragScroll(table.get(), {0, 400}, 0.2);
    for (auto& c : table->visibleCells()) rows.insert(c.get());
  }
  EXPECT_GT(table->contentOffset().y, 10000);
  EXPECT_LT(rows.size(), 20u);
  // Pictures are asked for as rows show, four a row: a fraction of the list.
  // Phone thumbnails load on a background queue: count once they are in.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return ImageManager::thumbnailLoadsInFlight() == 0; },
                                                 std::chrono::seconds(60)));
  EXPECT_EQ(pictures->asked.load(), static_cast<int>(table->cellsMade()) * 4);
  EXPECT_LT(pictures->asked.load(), 10004 / 4);
  EXPECT_GT(pictures->asked.load(), 8);
}

namespace {
// Where a list's load query stops once armed: on its worker, inside
// "sync_data_lock", until the test (or the hang guard) opens it.
struct QueryGate {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, entered = false, open = false;
  void pass() {
    std::unique_lock<std::mutex> l(m);
    if (!armed) return;
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  bool isOpen() {
    std::lock_guard<std::mutex> l(m);
    return open;
  }
};

template <class Base>
class HeldQueryList : public Base {
 public:
  HeldQueryList() = default;
  std::shared_ptr<QueryGate> gate = std::make_shared<QueryGate>();

 protected:
  MediaItems getMediaData(const typename Base::Query& query) override {
    gate->pass();
    return Base::getMediaData(query);
  }
};
}  // namespace

class HeldQueryTest : public ListTest {
 protected:
  // Shows `list` (its first load free), holds its next load inside its query,
  // changes the catalogue meanwhile, and has the main thread rebuild, scroll
  // and draw the rows. The drawing must end while the query is still held;
  // once it is let go the list shows the changed catalogue.
  template <class Base>
  void drawWhileHeld(int style, int mediaType, const char* folder, int rowsAfter) {
    SCOPED_TRACE(folder ? folder : (style == MediaViewController::kGridStyle ? "grid" : "list"));
    auto list = MediaViewController::initWithsViewStyle<HeldQueryList<Base>>(style, 0);
    list->setMediaType(mediaType);
    if (folder) list->dataProvider()->setFolderId(folder);
    show(list);
    waitLoads(*list, 1);
    waitFor([] { return mediaReadsInFlight() == 0; });
    auto gate = list->gate;
    {
      std::lock_guard<std::mutex> l(gate->m);
      gate->armed = true;
    }
    list->mediaUpdated();
    bool entered = platform::RunLoop::main().runUntil(
        [&] {
          std::lock_guard<std::mutex> l(gate->m);
          return gate->entered;
        },
        std::chrono::seconds(20));
    if (!entered) {
      gate->release();
      FAIL() << "the load never reached its query";
    }
    // Only a hang guard: a main thread stuck behind the query is let go
    // after a minute, and the test then fails below.
    std::thread guard([gate] {
      std::unique_lock<std::mutex> l(gate->m);
      if (!gate->cv.wait_for(l, std::chrono::seconds(60), [&] { return gate->open; })) {
        gate->open = true;
        gate->cv.notify_all();
      }
    });
    uishot::fillMediaSample(7);  // the catalogue's writers never take the lists' lock

    auto table = list->tableView();
    table->reloadData();
    driver.idle();
    driver.dragScroll(table.get(), {0, -60}, 0.2);
    std::vector<std::string> countsWhileHeld;
    for (auto& c : table->visibleCells()) {
      if (auto* row = dynamic_cast<MediaListViewCell*>(c.get()); row && row->countLable())
        countsWhileHeld.push_back(row->countLable()->text());
    }
    auto picture = snapshotView(*window);
    bool drawnWhileHeld = !gate->isOpen();
    gate->release();
    guard.join();
    EXPECT_TRUE(drawnWhileHeld) << "the rows waited for the held query";
    EXPECT_TRUE(picture);
    EXPECT_FALSE(table->visibleCells().empty());
    // A folder's count is a catalogue read too: it waited for the query.
    for (auto& t : countsWhileHeld) EXPECT_EQ(t, "");

    waitLoads(*list, 2);
    waitFor([] { return mediaReadsInFlight() == 0; });
    EXPECT_EQ(count(*list), rowsAfter);
    for (auto& c : table->visibleCells()) {
      if (auto* row = dynamic_cast<MediaListViewCell*>(c.get()); row && row->countLable()) {
        EXPECT_GT(row->mediaCount(), 0);
        EXPECT_EQ(row->countLable()->text(), "(" + std::to_string(row->mediaCount()) + ")");
      }
    }
    nav->setViewControllers({}, false);
    driver.idle();
  }
};

TEST_F(HeldQueryTest, RowsLayOutAndDrawWhileAListQueryIsHeldOnItsWorker) {
  uishot::fillMediaSample(6);
  // The camera roll's grid gains the seventh photo; video rows; album rows
  // with their counts.
  drawWhileHeld<ImageViewController>(MediaViewController::kGridStyle, MediaEventImage, nullptr, 11);
  drawWhileHeld<VideoViewController>(MediaViewController::kListStyle, MediaEventVideo, nullptr, 4);
  drawWhileHeld<OtherImageFolderViewController>(MediaViewController::kListStyle, 0xFFFF, "1", 2);
}
