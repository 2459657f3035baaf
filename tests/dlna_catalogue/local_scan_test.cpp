// The phone's library scan into the catalogue: rows per table, albums, finish
// marks, the re-scan window on the virtual clock, background changes and a
// denied photo library.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "../media_library/library_test_support.h"
#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "Castora/DLNA/Util/Util.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"

namespace {

namespace fs = std::filesystem;
namespace media = platform::media;

// Records every mask the loader announces.
struct ScanRecorder : LocalMediaLoaderDelegate {
  libtest::Counter counter;
  std::mutex m;
  std::vector<int> masks;
  void localDataChanged(int mask) override {
    {
      std::unique_lock<std::mutex> g(m);
      if (holding) {
        ++held;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(20), [&] { return !holding; });
      }
      masks.push_back(mask);
    }
    counter.Hit();
  }
  // Holds every announcement (and so the scan job making it) until release().
  void hold() {
    std::lock_guard<std::mutex> g(m);
    holding = true;
    held = 0;
  }
  bool waitHeld() {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return held > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    holding = false;
    cv.notify_all();
  }
  std::condition_variable cv;
  bool holding = false;
  int held = 0;
  int count(int mask) {
    std::lock_guard<std::mutex> g(m);
    return static_cast<int>(std::count(masks.begin(), masks.end(), mask));
  }
  // One scan ends with its music job's two announcements (2, then 32).
  bool waitScans(int n, int ms = 20000) {
    return counter.WaitUntil([&] { return count(32) >= n; }, ms);
  }
};

std::int64_t ScanCount(const std::string& sql, std::vector<SqlValue> values = {}) {
  return SqliteDao().intForQuery({sql, std::move(values)});
}

std::optional<std::string> Text(const std::string& sql, std::vector<SqlValue> values) {
  auto c = SqliteDao().query({sql, std::move(values)});
  if (!c || !c->next()) return std::nullopt;
  return c->stringForColumn("v");
}

class LocalScanTest : public ::testing::Test {
 protected:
  platform::AppContext::Scope context_;  // a catalogue of the test's own

  void SetUp() override {
    media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Authorized);
    ui::Application::shared().setApplicationState(ui::ApplicationState::Active);
    fs::path photos = tree_.dir / "Photos", music = tree_.dir / "Music";
    libtest::WriteJpeg(photos / "a.jpg");
    libtest::WriteJpeg(photos / "Album1" / "b.jpg");
    fs::create_symlink(photos / "a.jpg", photos / "Album1" / "a-link.jpg");
    ASSERT_TRUE(libtest::MakeVideo(photos / "VideoOnly" / "v.mp4", 1));
    fs::create_symlink(photos / "VideoOnly" / "v.mp4", photos / "Album1" / "v-link.mp4");
    ASSERT_TRUE(libtest::MakeSong(music / "one.mp3", "Tagged \"One\"", "Someone", "Album", "2019-05-03"));
    ASSERT_TRUE(libtest::MakeSong(music / "sub" / "two.mp3", "", "", "", ""));
    library_ = media::MediaLibrary::open({tree_.dir, tree_.dir / "index.sqlite", false});
    ASSERT_TRUE(library_);
    loader_ = LocalMediaLoader::create(library_);
    loader_->setDelegate(recorder_);
  }
  void TearDown() override {
    loader_.reset();
    media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Authorized);
  }
  void ScanAndWait() {
    libtest::Counter done;
    loader_->loadData([&] { done.Hit(); });
    ASSERT_TRUE(done.WaitFor(1, 20000));
  }

  libtest::TempTree tree_;
  std::shared_ptr<media::MediaLibrary> library_;
  std::shared_ptr<LocalMediaLoader> loader_;
  std::shared_ptr<ScanRecorder> recorder_ = std::make_shared<ScanRecorder>();
};

TEST_F(LocalScanTest, ScanWritesRootsAlbumsPhotosVideosAndMusic) {
  EXPECT_FALSE(loader_->isMediaBrowseFinish(2));
  ScanAndWait();

  // Root folders, and one album row per album holding a photo: the camera
  // roll and Album1, not the album of videos only.
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Folder WHERE device_id=0 AND parent_id='0' AND item_id IN ('1','2','3')"), 3);
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Folder WHERE device_id=0 AND parent_id='1'"), 2);
  EXPECT_EQ(Text("SELECT group_type v FROM Folder WHERE title='Album1'", {}), "2");
  EXPECT_EQ(Text("SELECT group_type v FROM Folder WHERE item_id='CAMERA-ROLL'", {}), "16");
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Folder WHERE title='VideoOnly'"), 0);

  // A photo in the roll and in an album is one row per album; the linked
  // video is one row under "3".
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Image WHERE device_id=0"), 4);
  EXPECT_EQ(ScanCount("SELECT count(DISTINCT url) FROM Image"), 2);
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Video WHERE device_id=0 AND parent_id='3'"), 1);
  auto c = SqliteDao().query({"SELECT * FROM Image LIMIT 1", {}});
  ASSERT_TRUE(c && c->next());
  std::string url = *c->stringForColumn("url");
  EXPECT_EQ(c->stringForColumn("item_id"), url);
  EXPECT_EQ(url.rfind("assets-library://asset/asset.JPG?id=", 0), 0u) << url;
  EXPECT_EQ(c->stringForColumn("share_url"), Util::convertAssetURLToShareURL(url));
  EXPECT_EQ(c->stringForColumn("title"), c->stringForColumn("date_added"));
  EXPECT_EQ(c->stringForColumn("title")->size(), 19u) << *c->stringForColumn("title");
  EXPECT_EQ(c->stringForColumn("duration"), "-1");
  EXPECT_EQ(Text("SELECT duration v FROM Video", {}), "1");

  // Songs: the title kept whole, the artist or the unknown-artist text, the
  // release date in UTC only when the song has one.
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Audio WHERE device_id=0 AND parent_id='2'"), 2);
  EXPECT_EQ(Text("SELECT artist v FROM Audio WHERE title=?", {"Tagged \"One\""}), "Someone");
  EXPECT_EQ(Text("SELECT date_added v FROM Audio WHERE title=?", {"Tagged \"One\""}), "2019-05-03 00:00:00 +0000");
  EXPECT_EQ(Text("SELECT artist v FROM Audio WHERE title='two'", {}), platform::localized("UNKNOWN_ARTIST"));
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Audio WHERE date_added IS NULL"), 1);
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Audio WHERE share_url LIKE 'ipod-library%'"), 0);

  std::set<int> told(recorder_->masks.begin(), recorder_->masks.end());
  EXPECT_EQ(told, (std::set<int>{1, 2, 4, 32}));
  for (int mask : {1, 2, 4, 32}) EXPECT_TRUE(loader_->isMediaBrowseFinish(mask)) << mask;
  EXPECT_FALSE(loader_->isMediaBrowseFinish(0xFFFF));

  // A scan replaces the phone's rows and leaves a server's alone.
  SqliteDao().execSQL({"INSERT INTO Image(url,parent_id,device_id) VALUES('x','y',7)", {}});
  fs::remove(tree_.dir / "Photos" / "Album1" / "b.jpg");
  library_->refresh();
  ScanAndWait();
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Image WHERE device_id=0"), 2);
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Image WHERE device_id=7"), 1);
}

// Scans asked for together (the library-changed reload beside a scan asked
// for by hand): each removes the phone's rows before adding them back, so
// they must not overlap. The ones asked for while a scan runs fold into one
// scan after it, and their completions run at its end.
TEST_F(LocalScanTest, ScansAskedForTogetherRunOneAfterTheOtherAndKeepEveryRow) {
  for (int round = 1; round <= 3; ++round) {
    libtest::Counter done;
    std::mutex m;
    std::vector<std::pair<char, int>> ended;  // which completion, after how many scans
    auto completion = [&](char who) {
      return [&, who] {
        {
          std::lock_guard<std::mutex> g(m);
          ended.emplace_back(who, recorder_->count(32));
        }
        done.Hit();
      };
    };
    // The first scan is held at its first announcement while two more are
    // asked for from two threads.
    recorder_->hold();
    loader_->loadData(completion('a'));
    ASSERT_TRUE(recorder_->waitHeld());
    std::thread other([&] { loader_->loadData(completion('b')); });
    loader_->loadData(completion('c'));
    other.join();
    recorder_->release();
    ASSERT_TRUE(done.WaitFor(3, 20000)) << "round " << round;
    ASSERT_TRUE(recorder_->waitScans(2 * round));

    EXPECT_EQ(ScanCount("SELECT count(*) FROM Folder WHERE device_id=0 AND parent_id='0'"), 3) << round;
    EXPECT_EQ(ScanCount("SELECT count(*) FROM Folder WHERE device_id=0 AND parent_id='1'"), 2) << round;
    EXPECT_EQ(ScanCount("SELECT count(*) FROM Image WHERE device_id=0"), 4) << round;
    EXPECT_EQ(ScanCount("SELECT count(*) FROM Video WHERE device_id=0"), 1) << round;
    EXPECT_EQ(ScanCount("SELECT count(*) FROM Audio WHERE device_id=0"), 2) << round;
    // Three requests, two scans: the first one's completion after its own
    // scan, the two that waited after the one that followed it.
    EXPECT_EQ(recorder_->count(32), 2 * round);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0], std::make_pair('a', 2 * round - 1));
    EXPECT_EQ(ended[1].second, 2 * round);
    EXPECT_EQ(ended[2].second, 2 * round);
  }
}

TEST_F(LocalScanTest, DeniedPhotoLibraryStillFinishesAndKeepsMusic) {
  media::MediaLibrary::setAuthorizationStatus(media::AuthorizationStatus::Denied);
  ScanAndWait();
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Image"), 0);
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Video"), 0);
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Folder"), 3);
  EXPECT_EQ(ScanCount("SELECT count(*) FROM Audio"), 2);
  EXPECT_TRUE(loader_->isMediaBrowseFinish(1));
  EXPECT_TRUE(loader_->isMediaBrowseFinish(4));
  EXPECT_EQ(recorder_->count(1), 1);
  EXPECT_EQ(recorder_->count(4), 1);
}

// The photo and video passes register what they stored with the image
// provider, so every phone photo and video of the catalogue has pictures.
TEST_F(LocalScanTest, PassesRegisterTheirAssetsForPictures) {
  auto images = std::make_shared<LocalImageProvider>(library_);
  loader_->setImageRegistry(images);
  std::vector<std::string> urls;
  auto c = SqliteDao().query({"SELECT DISTINCT url FROM Image UNION SELECT url FROM Video", {}});
  EXPECT_FALSE(c && c->next()) << "empty before the scan";
  EXPECT_TRUE(images->assetDictionary().empty());
  ScanAndWait();
  c = SqliteDao().query({"SELECT DISTINCT url FROM Image WHERE device_id=0 UNION SELECT url FROM Video", {}});
  while (c && c->next()) urls.push_back(*c->stringForColumn("url"));
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(images->assetDictionary().size(), 3u);
  for (const auto& url : urls) {
    EXPECT_TRUE(images->getAssetsThumbnailByUrl(url, nullptr)) << url;
    EXPECT_TRUE(images->getAspectRatioThumbnail(url)) << url;
  }
  auto photo = Text("SELECT url v FROM Image LIMIT 1", {});
  ASSERT_TRUE(photo);
  auto full = images->getFullScreenImage(*photo);
  ASSERT_TRUE(full);
  EXPECT_EQ(std::make_pair(full->width, full->height), std::make_pair(64, 48));
}

// Changes while active: the first scans at once; the ones inside the window
// fold into one scan 5 s after the last; the window closes 5 s after that.
TEST_F(LocalScanTest, ChangesFoldIntoOneScanFiveSecondsAfterTheLast) {
  platform::VirtualTime time;
  platform::Notification change{media::kAssetsLibraryChangedNotification, nullptr, {}};
  loader_->libraryChangedHandler(change);
  ASSERT_TRUE(recorder_->waitScans(1));
  time.advanceSeconds(1);
  loader_->libraryChangedHandler(change);
  time.advanceSeconds(1);
  loader_->libraryChangedHandler(change);
  time.advanceSeconds(4.9);  // 4.9 s after the third
  EXPECT_EQ(recorder_->count(32), 1);
  time.advanceSeconds(0.2);
  ASSERT_TRUE(recorder_->waitScans(2));
  // No change in the next 5 s: the window closes, and the next change scans at once.
  time.advanceSeconds(5.1);
  EXPECT_EQ(recorder_->count(32), 2);
  loader_->libraryChangedHandler(change);
  ASSERT_TRUE(recorder_->waitScans(3));
  time.advanceSeconds(30);
  EXPECT_EQ(recorder_->count(32), 3);
}

TEST_F(LocalScanTest, ChangeInBackgroundWaitsForTheForegroundAndTheWatchSeesTheLibrary) {
  platform::VirtualTime time;
  loader_->addFileListener();
  loader_->addFileListener();  // once
  ui::Application::shared().setApplicationState(ui::ApplicationState::Background);
  platform::NotificationCenter::defaultCenter().post(media::kMusicLibraryChangedNotification, library_);
  time.advanceSeconds(10);
  EXPECT_EQ(recorder_->count(32), 0);
  ui::Application::shared().setApplicationState(ui::ApplicationState::Active);  // will enter foreground
  ASSERT_TRUE(recorder_->waitScans(1));
  time.advanceSeconds(10);
  EXPECT_EQ(recorder_->count(32), 1);
  // Another library's notice is not ours.
  platform::NotificationCenter::defaultCenter().post(media::kMusicLibraryChangedNotification,
                                                     std::make_shared<int>(0));
  time.advanceSeconds(10);
  EXPECT_EQ(recorder_->count(32), 1);
}

TEST(LocalDateText, UtcTextsBecomeLocalTimeWithoutZone) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"2020-01-01 00:00:00 +0000", "2020-01-01 08:00:00"},
      {"2020-01-01 00:00:00+0000", "2020-01-01 08:00:00"},
      {"2020-01-01 00:00:00 -0130", "2020-01-01 09:30:00"},
      {"2019-12-31 20:00:00Z", "2020-01-01 04:00:00"},
      {"2020-01-01", std::nullopt},
      {"2020-13-01 00:00:00 +0000", std::nullopt},
      {"2020-01-01 00:00:00 +99", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalMediaLoader::getLocalDateFormateUTCDate(c.in), c.out) << c.in;
  unsetenv("TZ");
  tzset();
}

}  // namespace
