// The browse-result receiver and the entry to the phone's scan: pages from
// the bridge reach the catalogue and the listeners; finish marks per mask.

#include <gtest/gtest.h>

#include "../media_library/library_test_support.h"
#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "recording_listener.h"

namespace {

using cataloguetest::Listener;

std::int64_t Rows(const char* table, int device) {
  return SqliteDao().intForQuery({std::string("SELECT count(*) FROM ") + table + " WHERE device_id=?", {std::int64_t{device}}});
}

const char* const kBrowsePage =
    R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
    R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
    R"(<container id="c1" parentID="0"><dc:title>Music</dc:title></container>)"
    R"(<item id="i1" parentID="c1"><dc:title>Song</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>)"
    R"(<res protocolInfo="http-get:*:audio/mpeg:*">http://s/1.mp3</res></item></DIDL-Lite>)";

class MediaBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppPaths::setHome(tree_.dir / "home");
    libtest::WriteJpeg(tree_.dir / "lib" / "Photos" / "p.jpg");
    platform::media::MediaLibrary::setDefaultRoot(tree_.dir / "lib");
    browser_ = MediaBrowser::getInstance();
    MediaListenerManager::getInstance()->addMediaBrowseListener(audio_);
  }
  void TearDown() override { platform::media::MediaLibrary::setDefaultRoot({}); }
  libtest::TempTree tree_;
  platform::AppContext::Scope context_;  // a browser and a loader of the test's own, gone before the tree
  std::shared_ptr<MediaBrowser> browser_;
  std::shared_ptr<Listener> audio_ = std::make_shared<Listener>(2);
};

TEST_F(MediaBrowserTest, BridgePagesFillTheCatalogueAndANewEmptyBrowseClearsIt) {
  // Through the bridge's callback: a continuation page adds rows and announces
  // the bits of their tables.
  DLNACallBackDiscovery::dlnaDmpBrowseResultInd(9, kBrowsePage, 0, 0);
  ApplicationQueue::drain();
  EXPECT_EQ(Rows("Audio", 9), 1);
  EXPECT_EQ(Rows("Folder", 9), 1);
  EXPECT_TRUE(audio_->heardFrom(9, 2 | 8));
  // A new browse without items clears the server and announces everything.
  DLNACallBackDiscovery::dlnaDmpBrowseResultInd(9, R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"/>)", 0, 1);
  ApplicationQueue::drain();
  EXPECT_EQ(Rows("Audio", 9), 0);
  EXPECT_EQ(Rows("Folder", 9), 0);
  EXPECT_TRUE(audio_->heardFrom(9, 0xFFFF));
  // An unreadable continuation stores nothing and reaches nobody (mask 0).
  int before = audio_->counter.Count();
  browser_->DLNADMediaBrowse(9, "<not xml", 0, 0);
  EXPECT_EQ(audio_->counter.Count(), before);
}

TEST_F(MediaBrowserTest, LocalScanFinishMarksPerMask) {
  EXPECT_FALSE(browser_->isLocalMediaBrowseFinish(1));
  EXPECT_FALSE(browser_->isLocalMediaBrowseFinish(0xFFFF));
  browser_->LocalMediaBrowse();
  ASSERT_TRUE(audio_->counter.WaitUntil([&] { return audio_->heardFrom(0, 2); }, 20000));
  ASSERT_TRUE(audio_->counter.WaitUntil([&] { return browser_->isLocalMediaBrowseFinish(1); }, 20000));
  EXPECT_EQ(Rows("Image", 0), 1);
  // A second scan does not take the marks back.
  libtest::Counter done;
  LocalMediaLoader::getInstance()->loadData([&] { done.Hit(); });
  EXPECT_TRUE(browser_->isLocalMediaBrowseFinish(1));
  ASSERT_TRUE(done.WaitFor(1, 20000));
  for (int mask : {1, 2, 4, 32}) EXPECT_TRUE(browser_->isLocalMediaBrowseFinish(mask)) << mask;
  EXPECT_FALSE(browser_->isLocalMediaBrowseFinish(0xFFFF));
  EXPECT_FALSE(browser_->isLocalMediaBrowseFinish(3));
}

// The application's road: the phone scan started by the browser registers
// the photos it stores, and the image facade then draws a catalogue photo's
// thumbnail and full-screen picture.
TEST_F(MediaBrowserTest, ScannedPhonePhotosHavePicturesThroughTheImageFacade) {
  struct Pictures : ImageCallBack {
    std::map<std::string, ZVImagePtr> got;
    void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
      got[std::any_cast<std::string>(userInfo)] = image;
    }
  };
  auto photos = std::make_shared<Listener>(1);
  MediaListenerManager::getInstance()->addMediaBrowseListener(photos);
  browser_->LocalMediaBrowse();
  ASSERT_TRUE(photos->counter.WaitUntil([&] { return photos->heardFrom(0, 1); }, 20000));
  auto records = LocalDataRetriever().getImagesInfo();
  ASSERT_EQ(records.size(), 1u);
  auto r = std::make_shared<Pictures>();
  ImageManager::getInstance()->getThumbnailImageWithDelegate(r, imageItemInfoFor(*records[0]), nullptr,
                                                           std::string("thumb"));
  ImageManager::getInstance()->getBigImageWithDelegate(r, imageItemInfoFor(*records[0]), nullptr, std::string("big"));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return r->got.size() == 2; }, std::chrono::seconds(60)));
  ASSERT_TRUE(r->got["thumb"]);
  ASSERT_TRUE(r->got["big"]);
  EXPECT_EQ(std::make_pair(r->got["big"]->width, r->got["big"]->height), std::make_pair(64, 48));
}

}  // namespace
