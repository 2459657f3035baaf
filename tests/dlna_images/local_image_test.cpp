/*
 * Tests the local image provider over a small media library built in a temporary tree, with two
 * JPEG photos and two songs, one of which carries cover art. Pictures are only handed out for
 * assets registered with the provider, either in bulk from the library's asset list or one URL at
 * a time. Here, thumbnails come out 150 by 150, aspect-ratio thumbnails keep the picture's shape,
 * and full-screen images keep the source size. Track artwork is found by a persistent id written
 * in any number base. Folder thumbnails come either from a lookup hook or from the newest image
 * row in the catalogue.
 */
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"

#include <gtest/gtest.h>

#include "../media_library/library_test_support.h"
#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"

namespace {

namespace fs = std::filesystem;
using platform::media::MediaLibrary;

class LocalImageRecorder : public ImageCallBack {
 public:
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
    EXPECT_TRUE(platform::RunLoop::isMainThread());
    got.emplace_back(std::any_cast<std::string>(userInfo), image ? image->width : -1);
  }
  std::vector<std::pair<std::string, int>> got;
};

// SetUp writes the tree, opens the library on it, and indexes asset URLs by file name and songs by
// title so tests can name items; nothing is registered with the provider until a test calls
// registerAll.
class LocalImages : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppPaths::setHome(tree_.dir / "home");
    root_ = tree_.dir / "lib";
    libtest::WriteJpeg(root_ / "Photos" / "wide.jpg", 400, 200);
    libtest::WriteJpeg(root_ / "Photos" / "Trip" / "small.jpg", 60, 90, 200);
    libtest::WriteJpeg(tree_.dir / "cover.jpg", 40, 40);
    // Only song A embeds cover.jpg, at 40 by 40; B has no artwork, which the id cases rely on.
    ASSERT_TRUE(libtest::MakeSong(root_ / "Music" / "a.mp3", "A", "Ar", "Al", "2020", tree_.dir / "cover.jpg"));
    ASSERT_TRUE(libtest::MakeSong(root_ / "Music" / "b.mp3", "B", "Ar", "Al", "2020"));
    library_ = MediaLibrary::open({root_, {}, false});
    ASSERT_TRUE(library_);
    provider_ = std::make_shared<LocalImageProvider>(library_);
    for (auto& a : library_->allAssets(platform::media::AssetFilter::All)) urls_[a.fileName] = a.url;
    for (auto& s : library_->musicItems()) songs_[s.title] = s;
  }
  // Hands the provider every asset in the library in one call, keyed by URL.
  void registerAll() {
    std::map<std::string, platform::media::Asset> all;
    for (auto& a : library_->allAssets(platform::media::AssetFilter::All)) all[a.url] = a;
    provider_->addAssetDictionary(all);
  }
  // (-1, -1) stands for no picture, so expectations read as plain pairs.
  static std::pair<int, int> dims(const ZVImagePtr& p) { return p ? std::make_pair(p->width, p->height) : std::make_pair(-1, -1); }

  libtest::TempTree tree_;
  platform::AppContext::Scope context_;  // a facade and catalogue of the test's own
  fs::path root_;
  std::shared_ptr<MediaLibrary> library_;
  std::shared_ptr<LocalImageProvider> provider_;
  std::map<std::string, std::string> urls_;
  std::map<std::string, platform::media::MusicItem> songs_;
};

TEST_F(LocalImages, OnlyRegisteredAssetsHavePictures) {
  const std::string wide = urls_.at("wide.jpg");
  // Before registration the provider answers nothing, even for a URL the library knows.
  EXPECT_FALSE(provider_->getAssetsThumbnailByUrl(wide, nullptr));
  EXPECT_FALSE(provider_->getAspectRatioThumbnail(wide));
  EXPECT_FALSE(provider_->getFullScreenImage(wide));

  registerAll();
  EXPECT_EQ(dims(provider_->getAssetsThumbnailByUrl(wide, nullptr)), std::make_pair(150, 150));
  // The 400 by 200 photo keeps its 2:1 shape at height 150 for both aspect-ratio forms, and keeps
  // its full size for full screen.
  EXPECT_EQ(dims(provider_->getAspectRatioThumbnail(wide)), std::make_pair(300, 150));
  EXPECT_EQ(dims(provider_->getAspectRatioThumbnailWithUrl(wide)), std::make_pair(300, 150));
  EXPECT_EQ(dims(provider_->getFullScreenImage(wide)), std::make_pair(400, 200));
  // Both aspect-ratio calls for the same URL share one cache entry.
  EXPECT_EQ(provider_->aspectRatioCacheCount(), 1u);

  // A URL of the right form the library does not know, and one of another form.
  std::string foreign = MediaLibrary::assetURL("00000000-0000-0000-0000-000000000000", "JPG");
  EXPECT_FALSE(provider_->getFullScreenImage(foreign));
  EXPECT_FALSE(provider_->getFullScreenImage("file:///etc/passwd"));
}

TEST_F(LocalImages, SyncRegistrationWaitsForTheLibrary) {
  const std::string small = urls_.at("small.jpg");
  // A failed registration adds nothing to the dictionary or to the aspect-ratio cache.
  EXPECT_FALSE(provider_->addAssetWithURLSync(MediaLibrary::assetURL("00000000-0000-0000-0000-000000000000", "JPG")));
  EXPECT_TRUE(provider_->assetDictionary().empty());
  EXPECT_EQ(provider_->aspectRatioCacheCount(), 0u);

  EXPECT_TRUE(provider_->addAssetWithURLSync(small));
  EXPECT_EQ(provider_->assetDictionary().count(small), 1u);
  EXPECT_EQ(provider_->aspectRatioCacheCount(), 1u);  // cached by the registration itself
  // The 60 by 90 picture comes back at its own size and shape.
  EXPECT_EQ(dims(provider_->getAspectRatioThumbnail(small)), std::make_pair(60, 90));
}

TEST_F(LocalImages, TrackArtworkByPersistentIdInAnyBase) {
  const auto& a = songs_.at("A");
  // The same id is also written as 0x-prefixed hex and as 0-prefixed octal; all three spellings
  // must find the same track.
  char hex[32], oct[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(a.persistentId));
  std::snprintf(oct, sizeof oct, "0%llo", static_cast<unsigned long long>(a.persistentId));
  auto detail = std::make_shared<ZVImageOtherInfo>();
  detail->setSize({20, 10});
  // A 20 by 10 view fits the square 40 by 40 art at 10 by 10, the view's smaller side. The cases
  // after it are a song without art, followed by strings that are no usable id: unknown, empty,
  // bad hex, negative, and too large for 64 bits.
  struct Case {
    std::string id;
    const ZVImageOtherInfo* detail;
    std::pair<int, int> want;
  } cases[] = {
      {std::to_string(a.persistentId), nullptr, {40, 40}},
      {hex, nullptr, {40, 40}},
      {oct, nullptr, {40, 40}},
      {std::to_string(a.persistentId), detail.get(), {10, 10}},  // fitted to the view
      {std::to_string(songs_.at("B").persistentId), nullptr, {-1, -1}},  // no artwork
      {"12345", nullptr, {-1, -1}},
      {"", nullptr, {-1, -1}},
      {"0xZZ", nullptr, {-1, -1}},
      {"-1", nullptr, {-1, -1}},
      {"99999999999999999999999", nullptr, {-1, -1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dims(provider_->getIpodThumbnailByID(c.id, c.detail)), c.want) << c.id;
  }
}

TEST_F(LocalImages, FacadeAnswersPhoneItemsOnceEach) {
  registerAll();
  // The hook maps folder id trip to small.jpg's URL; every other folder gets no image from it.
  provider_->setFolderImageLookup([&](const std::string& folder) -> std::optional<std::string> {
    if (folder == "trip") return urls_.at("small.jpg");
    return std::nullopt;
  });
  auto m = ImageManager::getInstance();
  m->setLocalImageSource(provider_);
  auto r = std::make_shared<LocalImageRecorder>();

  DLNAImageInfo photo;
  photo.setIsLocal(true);
  photo.setUrl(urls_.at("wide.jpg"));
  DLNAAudioInfo song;
  song.setIsLocal(true);
  song.set_id(std::to_string(songs_.at("A").persistentId));
  song.setUrl(songs_.at("A").url);
  DLNAFolderInfo trip, empty;
  trip.setIsLocal(true);
  trip.set_id("trip");
  empty.setIsLocal(true);
  empty.set_id("empty");
  DLNAImageInfo unregistered;
  unregistered.setIsLocal(true);

  auto zero = std::make_shared<ZVImageOtherInfo>();
  m->getThumbnailImageWithDelegate(r, imageItemInfoFor(photo), zero, std::string("photo"));
  // The song's id is its persistent id, so its thumbnail is the 40-pixel cover art.
  m->getThumbnailImageWithDelegate(r, imageItemInfoFor(song), zero, std::string("song"));
  // trip is answered through the hook with a 150-wide thumbnail of small.jpg; empty, which the
  // hook does not know, gets no image.
  m->getThumbnailImageWithDelegate(r, imageItemInfoFor(trip), zero, std::string("trip"));
  m->getThumbnailImageWithDelegate(r, imageItemInfoFor(empty), zero, std::string("empty"));
  // This item has no URL at all.
  m->getThumbnailImageWithDelegate(r, imageItemInfoFor(unregistered), zero, std::string("nourl"));
  m->getAspectRatioThumbnailWithDelegate(r, imageItemInfoFor(photo), zero, std::string("ratio"));
  // Thumbnails and aspect-ratio thumbnails answer before the call returns.
  EXPECT_EQ(r->got, (std::vector<std::pair<std::string, int>>{
                        {"photo", 150}, {"song", 40}, {"trip", 150}, {"empty", -1}, {"nourl", -1}, {"ratio", 300}}));
  m->getBigImageWithDelegate(r, imageItemInfoFor(photo), zero, std::string("big"));
  m->getBigImageWithDelegate(r, imageItemInfoFor(unregistered), zero, std::string("bignone"));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return r->got.size() == 8; }, std::chrono::seconds(60)));
  // Draining the loop after the eighth answer shows that no item is answered twice.
  platform::RunLoop::main().runUntilIdle();
  EXPECT_EQ(r->got.size(), 8u);
  // The first six answers were synchronous, so only the last two, from the big-image calls, are
  // mapped.
  std::map<std::string, int> widths(r->got.begin() + 6, r->got.end());
  EXPECT_EQ(widths["big"], 400);
  EXPECT_EQ(widths["bignone"], -1);
}

TEST_F(LocalImages, FolderThumbnailIsItsNewestImageInTheCatalogue) {
  registerAll();
  // Writes one Image row to the catalogue, placing url in folder with the given date_added.
  auto put = [](const std::string& folder, const std::string& url, const std::string& date) {
    SqlObject row;
    row.setTableName("Image");
    row.setColumnValues({{"device_id", std::int64_t{0}}, {"item_id", url}, {"url", url},
                         {"parent_id", folder}, {"date_added", date}});
    DataPersistencer().insertSqlObject(row);
  };
  put("mixed", urls_.at("wide.jpg"), "2020-01-01");
  put("mixed", urls_.at("small.jpg"), "2021-06-01");
  put("old", urls_.at("wide.jpg"), "2020-01-01");
  auto shade = [&](const std::string& folder) {
    ImageItemInfo f;
    f.kind = ImageItemInfo::Kind::Folder;
    f.isLocal = true;
    f.id = folder;
    auto p = provider_->thumbnail(f, nullptr);
    // The first byte of the thumbnail's pixels tells the two source files apart: small.jpg was
    // written with 200 as its last argument, and wide.jpg is expected near 120.
    return p ? static_cast<int>(p->rgba[0]) : -1;
  };
  EXPECT_NEAR(shade("mixed"), 200, 8);  // small.jpg, the newer one
  EXPECT_NEAR(shade("old"), 120, 8);
  // No row names folder none, and this test sets no lookup hook, so there is no picture.
  EXPECT_EQ(shade("none"), -1);
}

}  // namespace
