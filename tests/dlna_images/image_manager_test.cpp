/*
 * Drives the image facade end to end. Server items are loaded from a local test peer through the
 * remote provider, phone items through a fake local source, and every answer comes back through
 * one callback object that must run on the main thread. Items with nothing to show are answered at
 * once with no image, while network loads and full-screen phone images arrive later and are
 * collected by turning the main loop. The recorder keys each answer by the string passed as user
 * info, with -1 standing for a null image.
 */
#include "Castora/DLNA/ImageManager/ImageManager.h"

#include <gtest/gtest.h>

#include "HttpPeer.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"

namespace {

class ImageRecorder : public ImageCallBack {
 public:
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
    EXPECT_TRUE(platform::RunLoop::isMainThread());
    got.emplace_back(std::any_cast<std::string>(userInfo), image ? image->width : -1);
  }
  std::vector<std::pair<std::string, int>> got;
};

// Each method answers with a different width, 11, 12 or 13, so a recorded width tells which one
// the facade called; thumbnail gives nothing for an item without a URL.
class FakeLocal : public LocalImageSource {
 public:
  ZVImagePtr picture(int w) {
    auto p = std::make_shared<ZVImage>();
    p->width = w;
    p->height = 1;
    p->rgba.assign(static_cast<std::size_t>(w) * 4, 0);
    return p;
  }
  ZVImagePtr thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo*) override {
    return item.url ? picture(11) : nullptr;
  }
  ZVImagePtr aspectRatioThumbnail(const std::string&) override { return picture(12); }
  ZVImagePtr fullScreenImage(const std::string&) override { return picture(13); }
};

TEST(ImageManagerFacade, ServerAndPhoneItemsAnswerThroughOneCallback) {
  // The process id in the name keeps parallel runs of this test out of each other's folders.
  auto dir = std::filesystem::temp_directory_path() / ("castora-facade-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  platform::AppPaths::setHome(dir / "home");
  testpeer::HttpPeer peer(dir / "peer");
  platform::AppContext::Scope context;  // a facade and caches of the test's own
  auto m = ImageManager::getInstance();
  m->setThumbnailProvider(RemoteImageProvider::create());
  auto r = std::make_shared<ImageRecorder>();
  auto zero = std::make_shared<ZVImageOtherInfo>();

  ImageItemInfo photo;
  photo.isImage = true;
  photo.url = peer.url("/img/photo_9x9.png");
  photo.albumartUri = peer.url("/img/art_3x3.png");
  ImageItemInfo plainPhoto = photo;
  plainPhoto.albumartUri.reset();
  ImageItemInfo song;
  song.url = peer.url("/song.mp3");
  ImageItemInfo folder;
  folder.kind = ImageItemInfo::Kind::Folder;

  // No picture to load: answered at once, on this (main) thread.
  m->getThumbnailImageWithDelegate(r, song, zero, std::string("song"));
  m->getThumbnailImageWithDelegate(r, folder, zero, std::string("folder"));
  m->getAspectRatioThumbnailWithDelegate(r, photo, zero, std::string("ratio"));
  // The song is no image and the folder has no picture; an aspect-ratio thumbnail of a server
  // photo is likewise answered with no image.
  EXPECT_EQ(r->got, (std::vector<std::pair<std::string, int>>{{"song", -1}, {"folder", -1}, {"ratio", -1}}));

  m->getThumbnailImageWithDelegate(r, photo, zero, std::string("art"));
  m->getThumbnailImageWithDelegate(r, plainPhoto, zero, std::string("own"));
  m->getBigImageWithDelegate(r, plainPhoto, zero, std::string("big"));
  // The three loads answer later; runUntil turns the main loop until six answers are in, and the
  // test fails if 60 seconds pass first.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return r->got.size() == 6; }, std::chrono::seconds(60)));
  std::map<std::string, int> widths;
  // Network answers may arrive in any order, so they are compared by their user info rather than
  // by position.
  for (auto& [info, w] : r->got) widths[info] = w;
  EXPECT_EQ(widths["art"], 3);  // album art wins over the item's own URL
  EXPECT_EQ(widths["own"], 9);
  EXPECT_EQ(widths["big"], 9);
  // The song's URL is never requested, because a non-image item is answered without loading
  // anything.
  EXPECT_EQ(peer.lines("START /song.mp3").size(), 0u);
  // getRemoteImageWithUrl hands the picture back directly, with no callback and no loop turn.
  auto sync = m->getRemoteImageWithUrl(peer.url("/img/url_4x2.png"));
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->width, 4);

  // Phone items: one callback each, even without a local source.
  ImageItemInfo mine;
  mine.isLocal = true;
  mine.isImage = true;
  mine.url = "assets-library://asset/1.JPG";
  r->got.clear();
  m->getThumbnailImageWithDelegate(r, mine, zero, std::string("none"));
  m->setLocalImageSource(std::make_shared<FakeLocal>());
  m->getThumbnailImageWithDelegate(r, mine, zero, std::string("thumb"));
  m->getAspectRatioThumbnailWithDelegate(r, mine, zero, std::string("ratio"));
  ImageItemInfo other = mine;
  other.kind = ImageItemInfo::Kind::Other;
  // Kind Other gets no picture, even though the fake source would give one for this URL.
  m->getThumbnailImageWithDelegate(r, other, zero, std::string("other"));
  EXPECT_EQ(r->got, (std::vector<std::pair<std::string, int>>{
                        {"none", -1}, {"thumb", 11}, {"ratio", 12}, {"other", -1}}));
  m->getBigImageWithDelegate(r, mine, zero, std::string("full"));
  EXPECT_EQ(r->got.size(), 4u);  // full-screen images come later, on the main queue
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return r->got.size() == 5; }, std::chrono::seconds(60)));
  EXPECT_EQ(r->got.back(), std::make_pair(std::string("full"), 13));
  std::filesystem::remove_all(dir);
}

}  // namespace
