// Pictures of a real media server's items through the image facade: minidlna
// in a network namespace of the test's own, its tree walked by the stack's
// controller, the browse results loaded into the catalogue, and the records'
// album art, photos and thumbnails loaded from minidlna.

#include <gtest/gtest.h>

#include "../dlna_dmc/dmc_test_support.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/RemoteMediaData/MediaXmlLoader.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"

using namespace dmctest;

namespace {

class Answers : public ImageCallBack {
 public:
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
    EXPECT_TRUE(platform::RunLoop::isMainThread());
    got[std::any_cast<std::string>(userInfo)] = image ? std::make_pair(image->width, image->height)
                                                      : std::make_pair(-1, -1);
  }
  std::map<std::string, std::pair<int, int>> got;
};

std::shared_ptr<ZVImageOtherInfo> Detail(float w, float h, bool keep) {
  auto d = std::make_shared<ZVImageOtherInfo>();
  d->setSize({w, h});
  d->setKeepRatio(keep);
  return d;
}

// What the host heard, for a failure message: servers up and down, and pages
// per server.
std::string Heard() {
  std::map<uint32_t, int> pages;
  std::string out;
  for (const auto& e : Recorder::Get().All()) {
    if (e.slot == 0) out += " up " + std::to_string(e.id) + " (" + e.text + ");";
    if (e.slot == 1) out += " down " + std::to_string(e.id) + ";";
    if (e.slot == 2) ++pages[e.id];
  }
  for (const auto& [id, n] : pages) out += " " + std::to_string(n) + " pages from " + std::to_string(id) + ";";
  return out;
}

class MinidlnaPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = TempDir("pictures");
    platform::AppPaths::setHome(dir_ + "/home");
    std::string media = dir_ + "/media";
    std::string ff = "ffmpeg -nostdin -loglevel error -y ";
    ASSERT_EQ(enginetest::Shell("mkdir -p " + media + "/Music " + dir_ + "/db"), 0);
    ASSERT_EQ(enginetest::Shell(ff + "-f lavfi -i testsrc=size=320x240 -frames:v 1 " + media + "/photo.jpg"), 0);
    ASSERT_EQ(enginetest::Shell(ff + "-f lavfi -i testsrc=size=64x64 -frames:v 1 " + dir_ + "/cover.jpg"), 0);
    ASSERT_EQ(enginetest::Shell(ff + "-f lavfi -i sine=duration=1 -i " + dir_ +
                                "/cover.jpg -map 0 -map 1 -c:v copy -disposition:v attached_pic "
                                "-c:a libmp3lame -metadata title=Song -metadata album=Alb " + media + "/Music/song.mp3"),
              0);
    ASSERT_TRUE(StartMinidlna(&minidlna_, dir_, media, "Castora Pictures", 48230));
    ASSERT_TRUE(WaitFileHas(dir_ + "/minidlna.log", "finished", kPeerStartMs))
        << NeverWithin("minidlna \"Castora Pictures\" never finished its scan");
  }
  void TearDown() override {
    minidlna_.Stop();
    if (HasFailure()) PrintLogTails(dir_, {"minidlna.log", "minidlna.out"});
    enginetest::Shell("rm -rf '" + dir_ + "'");
  }
  std::string dir_;
  Peer minidlna_;
  platform::AppContext::Scope context_;  // a facade and caches of the test's own
};

TEST_F(MinidlnaPictures, AlbumArtPhotosAndThumbnailsLoadThroughTheFacade) {
  gDlnaDmcBrowsePauseMs = 300;
  Stack stack;
  ASSERT_EQ(stack.Start(9), 0);
  Event server;
  // The stack's type 0: a media server.
  ASSERT_TRUE(Recorder::Get().WaitUp(0, &server, kPeerStartMs))
      << NeverWithin("minidlna \"Castora Pictures\" was never admitted");
  // The controller walks the server by itself; every page goes to the catalogue.
  auto hasBoth = [&](const std::vector<Event>& all) {
    bool art = false, photo = false;
    for (const auto& e : all) {
      if (e.slot != 2 || e.id != server.id) continue;
      art = art || e.text.find("/AlbumArt/") != std::string::npos;
      photo = photo || e.text.find("object.item.imageItem") != std::string::npos;
    }
    return art && photo;
  };
  ASSERT_TRUE(Recorder::Get().WaitFor(hasBoth, 60000)) << "browse results; heard:" << Heard();
  MediaXmlLoader loader(static_cast<int>(server.id));
  for (const auto& e : Recorder::Get().All())
    if (e.slot == 2 && e.id == server.id) loader.load(e.text);

  DataRetriever retriever(static_cast<int>(server.id));
  auto songs = retriever.getAudioInfo();
  auto photos = retriever.getImagesInfo();
  ASSERT_FALSE(songs.empty());
  ASSERT_FALSE(photos.empty());
  auto song = songs.front();
  auto photo = photos.front();
  ASSERT_NE(song->albumartUri().find("/AlbumArt/"), std::string::npos) << song->albumartUri();
  ASSERT_NE(photo->url().find("/MediaItems/"), std::string::npos) << photo->url();
  ASSERT_FALSE(photo->isLocal());

  auto facade = ImageManager::getInstance();
  auto r = std::make_shared<Answers>();
  facade->getThumbnailImageWithDelegate(r, imageItemInfoFor(*song), Detail(0, 0, false), std::string("art"));
  facade->getThumbnailImageWithDelegate(r, imageItemInfoFor(*song), Detail(16, 16, true), std::string("art16"));
  facade->getThumbnailImageWithDelegate(r, imageItemInfoFor(*photo), Detail(40, 40, true), std::string("thumb"));
  facade->getBigImageWithDelegate(r, imageItemInfoFor(*photo), Detail(0, 0, false), std::string("big"));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return r->got.size() == 4; }, std::chrono::seconds(30)));
  EXPECT_EQ(r->got["art"], std::make_pair(64, 64));     // the embedded cover, as minidlna serves it
  EXPECT_EQ(r->got["art16"], std::make_pair(32, 32));   // twice the view, ratio kept
  EXPECT_EQ(r->got["thumb"], std::make_pair(80, 60));
  EXPECT_EQ(r->got["big"], std::make_pair(320, 240));

  // minidlna's own thumbnail of the photo (its resized form), by URL.
  std::string url = photo->url();
  std::string id = url.substr(url.rfind('/') + 1);
  id = id.substr(0, id.find('.'));
  std::string resized = url.substr(0, url.find("/MediaItems/")) + "/Resized/" + id + ".jpg?width=160,height=120";
  ImageSource from = ImageSource::None;
  auto small = facade->getRemoteImageWithUrl(resized, &from);
  ASSERT_TRUE(small);
  EXPECT_EQ(std::make_pair(small->width, small->height), std::make_pair(160, 120));
  EXPECT_EQ(from, ImageSource::Network);
  facade->getRemoteImageWithUrl(resized, &from);
  EXPECT_EQ(from, ImageSource::Memory);

  // A picture minidlna does not have: no image, nothing cached.
  auto missing = url.substr(0, url.find("/MediaItems/")) + "/AlbumArt/999999-1.jpg";
  EXPECT_FALSE(facade->getRemoteImageWithUrl(missing, &from));
  EXPECT_FALSE(RemoteImageProvider::getImageCacheFullPath("All", missing) &&
               std::filesystem::exists(*RemoteImageProvider::getImageCacheFullPath("All", missing)));
}

}  // namespace
