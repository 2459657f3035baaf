// The rows of the media lists: grid layout, long-press directions, video
// durations, thumbnails that follow the item shown, and folder counts that
// land on the row that asked.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaListViewCell.h"
#include "Castora/DLNA/UI/MediaView/SyncDataLock.h"
#include "MediaFixture.h"

using namespace ui;

namespace {

// Builds a phone photo item whose URL is derived from `id`, so each id gives a distinct item for
// the thumbnail sources to be asked about.
std::shared_ptr<DLNAImageInfo> photo(const std::string& id) {
  auto p = std::make_shared<DLNAImageInfo>();
  p->set_id(id);
  p->setUrl("assets-library://asset/" + id);
  p->setIsLocal(true);
  return p;
}

// `n` photos with ids p0 to p(n-1); a grid row shows four of them per row index, so items(10)
// fills rows 0 and 1 and half of row 2.
MediaItemsPtr items(int n) {
  auto v = std::make_shared<MediaItems>();
  for (int i = 0; i < n; ++i) v->push_back(photo("p" + std::to_string(i)));
  return v;
}

// Counts the phone thumbnails asked for and answers each later, by hand.
struct HeldPictures : LocalImageSource {
  std::atomic<int> asked{0};
  // Only counts the request and answers with no picture, so the view keeps its default picture
  // until the test delivers an answer itself through imageCallBack.
  ZVImagePtr thumbnail(const ImageItemInfo&, const ZVImageOtherInfo*) override {
    ++asked;
    return nullptr;
  }
  ZVImagePtr aspectRatioThumbnail(const std::string&) override { return nullptr; }
  ZVImagePtr fullScreenImage(const std::string&) override { return nullptr; }
};

// Phone thumbnails held until released, noting whether any was decoded on
// the main thread.
struct GatedPictures : LocalImageSource {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by `m`; once set by release(), every waiting decode and every later one returns at
  // once.
  bool open = false;
  // `asked` counts every thumbnail request, `onMain` those made on the main thread, which the
  // off-main test expects to stay at zero.
  std::atomic<int> asked{0}, onMain{0};
  ZVImagePtr thumbnail(const ImageItemInfo&, const ZVImageOtherInfo*) override;
  ZVImagePtr aspectRatioThumbnail(const std::string&) override { return nullptr; }
  ZVImagePtr fullScreenImage(const std::string&) override { return nullptr; }
  // The flag is set under the lock before notifying, so a decode that checks `open` just before
  // waiting cannot miss the release.
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

ZVImagePtr redPicture() {
  auto img = std::make_shared<ZVImage>();
  img->width = img->height = 4;
  // 4 pixels wide by 4 high by 4 channels is 64 bytes, each 255; the tests check only that a file
  // image replaced the default one.
  img->rgba.assign(4 * 4 * 4, 255);
  return img;
}

ZVImagePtr GatedPictures::thumbnail(const ImageItemInfo&, const ZVImageOtherInfo*) {
  ++asked;
  // The test releases the gate from the main thread, so a decode there must not wait; it answers
  // at once and is counted.
  if (platform::RunLoop::isMainThread()) {
    ++onMain;  // a held main thread could never release it
    return redPicture();
  }
  std::unique_lock<std::mutex> g(m);
  // Worker decodes wait up to 60 s for release() and then answer anyway, so a test that never
  // releases still ends.
  cv.wait_for(g, std::chrono::seconds(60), [&] { return open; });
  return redPicture();
}

// Each delegate call is logged as a short text, so a test compares the whole sequence of calls in
// one expectation.
struct RecordingRows : MediaViewCellDelegate {
  std::vector<std::string> calls;
  bool itemClick(const MediaItemsPtr&, int i) override {
    calls.push_back("click " + std::to_string(i));
    return true;
  }
  bool pickImageClick(int i, const MediaItemsPtr&) override {
    calls.push_back("pick " + std::to_string(i));
    return false;
  }
  bool itemLongPressed(const std::shared_ptr<View>& fly, int i) override {
    // " no view" is added when the row hands over no view to fly with the pressed item.
    calls.push_back("pressed " + std::to_string(i) + (fly ? "" : " no view"));
    return true;
  }
  bool itemSwiper(int i, const MediaItemsPtr&, unsigned dir) override {
    calls.push_back("swiper " + std::to_string(i) + " " + std::to_string(dir));
    return true;
  }
  bool itemLongPressCanceled(int i) override {
    calls.push_back("cancelled " + std::to_string(i));
    return true;
  }
};

}  // namespace

class CellTest : public MediaTest {
 protected:
  // A plain screen whose view holds `row` at the top.
  void place(const std::shared_ptr<View>& row) {
    auto screen = std::make_shared<ViewController>();
    show(screen);
    screen->view()->addSubview(row);
    driver.idle();
  }
};

// Four 75-point thumbnails spaced 79 apart; loadData(items(10), 2) covers items 8 to 11, so only
// the first two are shown and the second's tag is item 9.
TEST_F(CellTest, GridRowPlacesFourThumbnailsAndHidesThoseWithoutItems) {
  auto row = std::make_shared<MediaGridViewCell>("DLNAImageInfo", Rect{0, 0, 320, 79});
  ASSERT_EQ(row->imageViewArray().size(), 4u);
  double xs[] = {4, 83, 162, 241};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(row->imageViewArray()[i]->frame(), (Rect{xs[i], 0, 75, 75})) << i;
  // Ten items: the third row holds items 8 and 9 only.
  row->loadData(items(10), 2);
  std::vector<bool> hidden;
  for (auto& t : row->imageViewArray()) hidden.push_back(t->isHidden());
  EXPECT_EQ(hidden, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(row->imageViewArray()[1]->tag(), 9);
}

// All presses start at (100,100); the table fixes the edges: up 20 is Up, sideways 20 or more with
// down at most 40 is Sideways, and fractional distances are truncated before comparing.
TEST(LongPressEnd, DirectionsByHowFarTheFingerMoved) {
  struct Case {
    Point end;
    LongPressEnd want;
  } cases[] = {
      {{100, 80}, LongPressEnd::Up},            // up exactly 20
      {{125, 81}, LongPressEnd::Sideways},      // up 19, sideways 25
      {{75, 140}, LongPressEnd::Sideways},      // left 25, down 40
      {{119.9, 95}, LongPressEnd::Cancelled},   // sideways 19.9 truncates to 19
      {{130, 141}, LongPressEnd::Cancelled},    // sideways 30 but down 41
      {{100, 100}, LongPressEnd::Cancelled},    // not moved
  };
  for (auto& c : cases) EXPECT_EQ(classifyLongPressEnd({100, 100}, c.end), c.want) << c.end.x << "," << c.end.y;
}

// Row a shows items 0 to 3 and row b items 4 to 7, so a's third thumbnail is item 2 and b's second
// is item 5.
TEST_F(CellTest, DragUpFromAPressedPhotoPushesAndASecondPressWaitsItsTurn) {
  auto rows = std::make_shared<RecordingRows>();
  auto a = std::make_shared<MediaGridViewCell>("DLNAImageInfo", Rect{0, 100, 320, 79});
  auto b = std::make_shared<MediaGridViewCell>("DLNAImageInfo", Rect{0, 200, 320, 79});
  a->setCellDelegate(rows);
  b->setCellDelegate(rows);
  auto all = items(8);
  a->loadData(all, 0);
  b->loadData(all, 1);
  place(a);
  a->superview()->addSubview(b);
  driver.idle();

  Point pa = Driver::centerOf(a->imageViewArray()[2].get());
  Point pb = Driver::centerOf(b->imageViewArray()[1].get());
  driver.touchDown(pa, 0);
  driver.advance(0.6);
  // This press starts while item 2 is still held; the expected calls show it reports nothing,
  // neither press nor cancel.
  driver.touchDown(pb, 1);  // another row while one is pressed
  driver.advance(0.6);
  driver.touchMove({pa.x, pa.y - 10}, 0);
  driver.touchMove({pa.x, pa.y - 25}, 0);
  // Moved up 25 from where it was pressed, so the release reports item 2 with direction 4.
  driver.touchUp({pa.x, pa.y - 25}, 0);
  driver.touchUp(pb, 1);
  driver.idle();
  EXPECT_EQ(rows->calls, (std::vector<std::string>{"pressed 2", "swiper 2 4"}));

  // A press that ends where it began is cancelled.
  rows->calls.clear();
  // Once the first press is over, a press on item 5 that does not move is reported and then
  // cancelled.
  driver.longPress(pb);
  EXPECT_EQ(rows->calls, (std::vector<std::string>{"pressed 5", "cancelled 5"}));
}

TEST_F(CellTest, FolderRowsIgnoreLongPressesAndMediaRowsReportThem) {
  auto rows = std::make_shared<RecordingRows>();
  auto folder = std::make_shared<DLNAFolderInfo>();
  folder->set_id("trip");
  folder->setName("trip");
  folder->setIsLocal(true);
  auto song = std::make_shared<DLNAAudioInfo>();
  song->set_id("s1");
  song->setTitle("Song");
  song->setArtist("Ann");
  auto list = std::make_shared<const MediaItems>(MediaItems{folder, song});
  auto folderRow = std::make_shared<MediaListViewCell>("DLNAFolderInfo", Rect{0, 100, 320, 70});
  auto songRow = std::make_shared<MediaListViewCell>("DLNAAudioInfo", Rect{0, 200, 320, 70});
  for (auto& r : {folderRow, songRow}) r->setCellDelegate(rows);
  folderRow->loadData(list, 0);
  songRow->loadData(list, 1);
  place(folderRow);
  folderRow->superview()->addSubview(songRow);
  driver.idle();
  EXPECT_EQ(songRow->subTitleLable()->text(), "Ann");

  // A folder row reports no press at all; the song row, moved right 30 and down 5, reports
  // sideways as direction 2.
  driver.longPress(Driver::centerOf(folderRow.get()));
  EXPECT_TRUE(rows->calls.empty());
  Point p = Driver::centerOf(songRow.get());
  driver.touchDown(p);
  driver.advance(0.6);
  driver.touchMove({p.x + 15, p.y});
  driver.touchMove({p.x + 30, p.y + 5});
  driver.touchUp({p.x + 30, p.y + 5});
  driver.idle();
  EXPECT_EQ(rows->calls, (std::vector<std::string>{"pressed 1", "swiper 1 2"}));
}

TEST(VideoDuration, PhoneSecondsAndServerClockTexts) {
  // The texts are compared with no localized strings loaded.
  platform::LocalizedStrings::clear();
  struct Case {
    bool phone;
    const char* duration;
    const char* want;
  } cases[] = {
      {true, "0", "--:--"},         {true, "45", "45SECOND"},        {true, "120", "2MINUTE"},
      {true, "125", "2MINUTE5SECOND"}, {true, "012", "12SECOND"},   // decimal, not octal
      {true, "0x1F", "--:--"},      {true, "", "--:--"},
      {false, "0:01:23.000", "1MINUTE23SECOND"}, {false, "1:00:00.000", "60MINUTE"},
      {false, "0:00:00.000", ""},   {false, "01:23", "--:--"},      {false, "", "--:--"},
  };
  for (auto& c : cases) {
    DLNAVideoInfo v;
    v.setIsLocal(c.phone);
    v.setDuration(c.duration);
    EXPECT_EQ(MediaListViewCell::videoDurationText(v), c.want) << c.duration;
  }
}

TEST_F(CellTest, ThumbnailAsksOncePerItemAndDropsLateAnswers) {
  auto held = std::make_shared<HeldPictures>();
  ImageManager::getInstance()->setLocalImageSource(held);
  auto thumb = std::make_shared<ThumbnailImageView>("", Rect{0, 0, 75, 75});
  auto list = items(2);
  // Waits until no thumbnail load is in flight, so the source's counters are final.
  auto delivered = [] {
    return platform::RunLoop::main().runUntil([] { return ImageManager::thumbnailLoadsInFlight() == 0; },
                                              std::chrono::seconds(60));
  };
  thumb->loadData(list, 0);
  // Loading the same item twice asks the source only once.
  thumb->loadData(list, 0);
  ASSERT_TRUE(delivered());
  EXPECT_EQ(held->asked, 1);
  EXPECT_EQ(thumb->imageView()->image()->name(), "image_default");

  // An answer for item 0 arrives after the view moved on to item 1.
  thumb->loadData(list, 1);
  ASSERT_TRUE(delivered());
  EXPECT_EQ(held->asked, 2);
  // Answers are matched to the item the view shows now: the late one for item 0 is dropped, the
  // one for item 1 replaces the default picture.
  thumb->imageCallBack(redPicture(), std::any(std::shared_ptr<DLNAInfo>((*list)[0])));
  EXPECT_EQ(thumb->imageView()->image()->name(), "image_default");
  thumb->imageCallBack(redPicture(), std::any(std::shared_ptr<DLNAInfo>((*list)[1])));
  EXPECT_EQ(thumb->imageView()->image()->kind(), Image::Kind::File);
}

// A phone photo may be huge: a grid row's thumbnails are decoded off the main
// thread, which draws the default pictures meanwhile and takes each picture
// when it comes, on the main thread.
TEST_F(CellTest, GridThumbnailsDecodeOffTheMainThreadBehindThePlaceholder) {
  auto settled = [] {
    return platform::RunLoop::main().runUntil([] { return ImageManager::thumbnailLoadsInFlight() == 0; },
                                              std::chrono::seconds(60));
  };
  // A load left in flight by an earlier test would make the count of four below wrong.
  ASSERT_TRUE(settled());  // none left by an earlier test
  auto gated = std::make_shared<GatedPictures>();
  ImageManager::getInstance()->setLocalImageSource(gated);
  auto row = std::make_shared<MediaGridViewCell>("DLNAImageInfo", Rect{0, 0, 320, 79});
  place(row);
  // Each of the four thumbnails is decoded on a worker held at the gate, so the row still shows
  // defaults and four loads stay in flight.
  row->loadData(items(4), 0);  // returns with every decode held
  driver.idle();
  for (auto& thumb : row->imageViewArray()) EXPECT_EQ(thumb->imageView()->image()->name(), "image_default");
  EXPECT_EQ(ImageManager::thumbnailLoadsInFlight(), 4);

  gated->release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(gated->asked, 4);
  // Every decode happened off the main thread; the main thread only took the finished pictures.
  EXPECT_EQ(gated->onMain, 0);
  for (auto& thumb : row->imageViewArray()) EXPECT_EQ(thumb->imageView()->image()->kind(), Image::Kind::File);
}

TEST_F(CellTest, FolderCountLandsOnTheRowThatStillShowsTheFolder) {
  uishot::fillMediaSample(4);  // "trip" holds 3 photos, "family" 2
  auto mk = [](const char* id, const char* name) {
    auto f = std::make_shared<DLNAFolderInfo>();
    f->set_id(id);
    f->setName(name);
    f->setIsLocal(true);
    return f;
  };
  auto list = std::make_shared<const MediaItems>(MediaItems{mk("trip", "trip"), mk("family", "family")});
  auto row = std::make_shared<MediaListViewCell>("DLNAFolderInfo", Rect{0, 0, 320, 69});
  place(row);

  // The row first shows "trip", whose count is then posted to the main queue.
  row->loadData(list, 0);
  // The trip count is waiting on the main queue when the row is reused.
  waitFor([] { return platform::RunLoop::main().pendingCount() > 0; });
  {
    // Holding the lock keeps the family count from being computed while the queued trip count
    // runs.
    std::lock_guard<std::recursive_mutex> hold(syncDataLock());  // the family count waits
    row->loadData(list, 1);
    platform::RunLoop::main().runUntilIdle();
    // The trip count, computed for a row that now shows "family", must be dropped rather than
    // shown.
    EXPECT_EQ(row->countLable()->text(), "") << "the trip count landed on the family row";
  }
  // After the lock is let go, the family count of 2 arrives and is shown as "(2)".
  waitFor([&] { return row->countLable()->text() == "(2)"; });
  EXPECT_EQ(row->mediaCount(), 2);
  Rect t = row->titleLable()->frame();
  // The count sits to the right of the title, on the same line.
  EXPECT_GT(row->countLable()->frame().x(), t.x());
  EXPECT_EQ(row->countLable()->frame().y(), t.y());
}
