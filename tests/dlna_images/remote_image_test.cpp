/*
 * Tests the remote image provider against a local HTTP peer that logs "START" and "END" lines for
 * each request and holds any response whose "hold" query names a gate until the test releases it.
 * Picture paths name the size the peer serves, so "sync_7x3.png" decodes to 7 by 3. The fixture
 * gives every test its own home and file cache, and each asynchronous answer reaches the main run
 * loop, which the tests pump until the expected count arrives. The tests cover shared loads,
 * newest-first scheduling over four connections, the waiting bound, errors that are never cached,
 * cancelling, scaling, the memory cache's bounds and cache file names. The last tests build their
 * own PNG and JPEG bytes with libpng and libjpeg to check the still decoder.
 */
#include "../support/wait.h"
#include "Castora/DLNA/ImageManager/RemoteImageProvider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Castora/DLNA/ImageManager/ImageDownloader.h"
#include "platform/media/StillDecode.h"
#include "HttpPeer.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/RunLoop.h"

namespace {

using platform::RunLoop;
using testsupport::WaitUntil;

// One callback's result; the size stays -1 by -1 when the provider answers with a null image, and
// info is the request's userInfo string.
struct Answer {
  int width = -1;  // -1: no image
  int height = -1;
  std::string info;
};

// Records every answer in arrival order; any_cast throws unless userInfo holds a std::string, so
// each request here passes std::string explicitly rather than a string literal.
class RemoteImageRecorder : public ImageCallBack {
 public:
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
    EXPECT_TRUE(platform::RunLoop::isMainThread());
    Answer a;
    if (image) {
      a.width = image->width;
      a.height = image->height;
    }
    a.info = std::any_cast<std::string>(userInfo);
    answers.push_back(a);
  }
  std::vector<Answer> answers;
};

class RemoteImages : public ::testing::Test {
 protected:
  // The directory carries the process id so that concurrent test processes do not share a cache;
  // remove_all first clears what a crashed run left. The home is set before the provider is
  // created, so its cache paths fall under dir_.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("castora-images-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    platform::AppPaths::setHome(dir_ / "home");
    peer_ = std::make_unique<testpeer::HttpPeer>(dir_ / "peer");
    provider_ = RemoteImageProvider::create();
  }
  // The provider goes first so that none of its loads outlives the peer it talks to; the directory
  // is removed last.
  void TearDown() override {
    provider_.reset();
    peer_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::shared_ptr<ZVImageOtherInfo> detail(float w, float h, bool keep = false) {
    auto d = std::make_shared<ZVImageOtherInfo>();
    d->setSize({w, h});
    d->setKeepRatio(keep);
    return d;
  }
  // Counts the files in the provider's "All" file cache; the error_code makes a directory that
  // does not exist yet count as zero instead of throwing.
  std::size_t cacheFiles() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(platform::AppPaths::tmp() / "Image" / "All", ec)) {
      (void)e;
      ++n;
    }
    return n;
  }

  std::filesystem::path dir_;
  std::unique_ptr<testpeer::HttpPeer> peer_;
  std::shared_ptr<RemoteImageProvider> provider_;
};

// Three requests for one URL while the peer holds it: a's second request takes the place of its
// first, so a gets one answer ("a2") and b gets its own ("b1").
TEST_F(RemoteImages, EqualRequestsShareOneLoadAndAnswerInOrder) {
  auto a = std::make_shared<RemoteImageRecorder>();
  auto b = std::make_shared<RemoteImageRecorder>();
  std::string url = peer_->url("/img/m_20x10.png?hold=m");
  provider_->getImage(a, std::string("a1"), url, detail(10, 5));
  provider_->getImage(b, std::string("b1"), url, detail(10, 5));
  provider_->getImage(a, std::string("a2"), url, detail(10, 5));  // replaces a's first request
  peer_->release("m");
  // After the first two answers the loop is run until idle, so that any wrongly extra answer would
  // already be counted by the size checks below.
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return a->answers.size() + b->answers.size() >= 2; }));
  platform::RunLoop::main().runUntilIdle();
  ASSERT_EQ(a->answers.size(), 1u);
  ASSERT_EQ(b->answers.size(), 1u);
  EXPECT_EQ(a->answers[0].info, "a2");
  EXPECT_EQ(b->answers[0].info, "b1");
  EXPECT_EQ(a->answers[0].width, 20);  // keepRatio NO: twice the view size
  EXPECT_EQ(a->answers[0].height, 10);
  // A single START line shows the three requests shared one GET.
  EXPECT_EQ(peer_->lines("START /img/m_").size(), 1u);

  // Memory cache: answered at once, before getImage returns.
  provider_->getImage(a, std::string("again"), url, detail(10, 5));
  // The memory cache answers synchronously, so no waiting is needed before this check.
  ASSERT_EQ(a->answers.size(), 2u);
  EXPECT_EQ(a->answers[1].info, "again");

  // Another size: a file load, no second GET, a second memory entry.
  provider_->getImage(a, std::string("big"), url, detail(40, 40, true));
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return a->answers.size() == 3; }));
  EXPECT_EQ(a->answers[2].width, 80);  // fits 40x40, doubled
  EXPECT_EQ(a->answers[2].height, 40);
  EXPECT_EQ(peer_->lines("START /img/m_").size(), 1u);
  // Two memory entries, one per view size, but only one downloaded file.
  EXPECT_EQ(provider_->memoryCacheCount(), 2u);
  EXPECT_EQ(cacheFiles(), 1u);

  // The same path on another host:port is another picture with its own file.
  std::string other = "http://localhost:" + std::to_string(peer_->port()) + "/img/m_20x10.png?hold=m";
  // A different host spelling for the same peer and path yields a new GET and a second cache file.
  provider_->getImage(a, std::string("other"), other, detail(10, 5));
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return a->answers.size() == 4; }));
  EXPECT_EQ(peer_->lines("START /img/m_").size(), 2u);
  EXPECT_EQ(cacheFiles(), 2u);
}

// With four held loads filling every connection, ten more requests queue up; what starts next must
// follow request order alone.
TEST_F(RemoteImages, LastRequestedLoadsFirstWithAtMostFourConnections) {
  auto r = std::make_shared<RemoteImageRecorder>();
  for (int i = 0; i < 4; ++i)
    provider_->getImage(r, std::string("slow"), peer_->url("/img/slow" + std::to_string(i) + "_2x2.png?hold=slow"),
                        nullptr);
  ASSERT_TRUE(peer_->waitLines("START /img/slow", 4));
  // Each waiting load is held by the peer until let go on its own, so what
  // starts next depends on the order of asking alone, not on which thread
  // reaches the peer first.
  for (int i = 0; i < 10; ++i)
    provider_->getImage(r, std::to_string(i), peer_->url("/img/q" + std::to_string(i) + "_2x2.png?hold=q" + std::to_string(i)),
                        nullptr);
  // Takes the name between "START /img/" and the first '_', so "START /img/q7_2x2.png?hold=q7"
  // gives "q7".
  auto name = [](const std::string& start) {
    auto from = std::string("START /img/").size();
    return start.substr(from, start.find('_') - from);
  };
  auto started = [&] {
    std::vector<std::string> names;
    for (auto& l : peer_->lines("START /img/q")) names.push_back(name(l));
    return names;
  };
  peer_->release("slow");
  // The four freed connections take the last four asked for, reaching the
  // peer in any order among themselves.
  ASSERT_TRUE(peer_->waitLines("START /img/q", 4));
  auto first = started();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"q6", "q7", "q8", "q9"}));
  // From then on each answer frees one connection for the newest still waiting.
  for (int done = 9, next = 5; next >= 0; --done, --next) {
    peer_->release("q" + std::to_string(done));
    ASSERT_TRUE(peer_->waitLines("START /img/q", 10 - next));
    EXPECT_EQ(started().back(), "q" + std::to_string(next));
  }
  // q0 to q3 are still held after the loop; releasing them lets all fourteen answers (four slow,
  // ten q) arrive.
  for (int i = 0; i < 4; ++i) peer_->release("q" + std::to_string(i));
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return r->answers.size() == 14; }));
  EXPECT_EQ(started().size(), 10u);
  // The peer never saw more than four requests at once.
  EXPECT_EQ(peer_->maxActive(), 4);
}

// With the waiting bound at 70, the 71st waiting request pushes out the oldest one, w0.
TEST_F(RemoteImages, TheSeventyFirstWaitingDropsTheOldest) {
  provider_->setMaxDownloadWaitOperationCount(70);
  auto r = std::make_shared<RemoteImageRecorder>();
  // Four loads hold every connection until the queue has overflowed.
  for (int i = 0; i < 4; ++i)
    provider_->getImage(r, std::string("slow"), peer_->url("/img/s" + std::to_string(i) + "_1x1.png?hold=slow"),
                        nullptr);
  ASSERT_TRUE(peer_->waitLines("START /img/s", 4));
  for (int i = 0; i < 71; ++i)
    provider_->getImage(r, "w" + std::to_string(i), peer_->url("/img/w" + std::to_string(i) + "_1x1.png"), nullptr);
  peer_->release("slow");
  // 74 answers: the four slow loads and the 70 that stayed queued; w0 is neither fetched nor
  // answered.
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return r->answers.size() == 74; }));
  EXPECT_TRUE(peer_->lines("START /img/w0_").empty());
  for (auto& a : r->answers) EXPECT_NE(a.info, "w0");
  // Asking again starts a new load.
  provider_->getImage(r, std::string("w0 again"), peer_->url("/img/w0_1x1.png"), nullptr);
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return r->answers.size() == 75; }));
  EXPECT_EQ(r->answers.back().info, "w0 again");
  EXPECT_EQ(r->answers.back().width, 1);
}

// A 404, a response that gives no image, an unsupported scheme and a missing URL must each answer
// without an image and leave no cache file.
TEST_F(RemoteImages, ErrorPagesAndBadUrlsGiveNoImageAndAreNotCached) {
  auto r = std::make_shared<RemoteImageRecorder>();
  std::string missing = peer_->url("/status/404");
  provider_->getImage(r, std::string("404"), missing, detail(5, 5));
  provider_->getImage(r, std::string("junk"), peer_->url("/big/100"), detail(5, 5));
  provider_->getImage(r, std::string("ftp"), std::string("ftp://127.0.0.1/x.png"), detail(5, 5));
  provider_->getImage(r, std::string("none"), std::nullopt, nullptr);
  // Only the request with no URL has been answered before any wait.
  ASSERT_EQ(r->answers.size(), 1u);  // no URL: answered at once
  EXPECT_EQ(r->answers[0].info, "none");
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return r->answers.size() == 4; }));
  for (auto& a : r->answers) EXPECT_EQ(a.width, -1) << a.info;
  EXPECT_EQ(cacheFiles(), 0u);
  // A later request goes to the network again, not to a cached error page.
  provider_->getImage(r, std::string("404 again"), missing, detail(5, 5));
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return r->answers.size() == 5; }));
  // The second START proves the 404 reply was not cached.
  EXPECT_EQ(peer_->lines("START /status/404").size(), 2u);
  // Without userInfo nothing is queued.
  provider_->getImage(r, std::any(), peer_->url("/img/u_1x1.png"), nullptr);
  // An empty std::any as userInfo leaves no pending task, so nothing is loaded or answered.
  EXPECT_EQ(provider_->pendingTaskCount(), 0u);
}

// Six requests, four running and two waiting when cancelAllTask is called.
TEST_F(RemoteImages, NothingIsAnsweredAfterCancel) {
  auto r = std::make_shared<RemoteImageRecorder>();
  for (int i = 0; i < 6; ++i)
    provider_->getImage(r, std::to_string(i), peer_->url("/img/c" + std::to_string(i) + "_1x1.png?hold=c"),
                        nullptr);
  ASSERT_TRUE(peer_->waitLines("START /img/c", 4));
  provider_->cancelAllTask();
  peer_->release("c");
  // The running loads finish and fill the memory cache, but answer nobody.
  ASSERT_TRUE(peer_->waitLines("END /img/c", 4));
  // Cancelled loads that were already running still fill the memory cache with four entries.
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return provider_->memoryCacheCount() == 4; }));
  platform::RunLoop::main().runUntilIdle();
  EXPECT_TRUE(r->answers.empty());
  EXPECT_EQ(peer_->lines("START /img/c").size(), 4u);  // the waiting two never ran
  // A new request for a waiting picture starts a new load.
  provider_->getImage(r, std::string("after"), peer_->url("/img/c5_1x1.png?hold=c"), nullptr);
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return r->answers.size() == 1; }));
  EXPECT_EQ(r->answers[0].info, "after");
  EXPECT_EQ(r->answers[0].width, 1);
}

// Synchronous loads: the second call is served without another GET, and clearing the file cache
// removes the files but keeps the Image directory; a 500 status returns no image.
TEST_F(RemoteImages, SynchronousLoadAndClearingTheFileCache) {
  std::string url = peer_->url("/img/sync_7x3.png");
  auto img = provider_->getImage(url);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 7);
  EXPECT_EQ(img->height, 3);
  EXPECT_TRUE(provider_->getImage(url));
  EXPECT_EQ(peer_->lines("START /img/sync").size(), 1u);
  EXPECT_EQ(cacheFiles(), 1u);
  EXPECT_TRUE(provider_->clearAllImageFileCache());
  EXPECT_EQ(cacheFiles(), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(platform::AppPaths::tmp() / "Image"));
  EXPECT_FALSE(provider_->getImage(peer_->url("/status/500")));
}

TEST_F(RemoteImages, PicturesAreDecodedAtTheSizeTheyAreShownAt) {
  std::string url = peer_->url("/img/huge_3000x2000.png");
  auto rec = std::make_shared<RemoteImageRecorder>();
  // 3000x2000 fitted to 40x40 and doubled: the 80x80 box limits the width to 80, and 2000 * 80 /
  // 3000 = 53.3 gives a height of 53.
  provider_->getImage(rec, std::string("view"), url, detail(40, 40, true));
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return rec->answers.size() == 1; }));
  EXPECT_EQ(rec->answers[0].width, 80);
  EXPECT_EQ(rec->answers[0].height, 53);
  // The cache holds the picture as shown, not as sent.
  EXPECT_EQ(provider_->memoryCacheBytes(), 80u * 53u * 4u);
  // From the file cache the same way, for another view.
  provider_->getImage(rec, std::string("small"), url, detail(5, 5, false));
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return rec->answers.size() == 2; }));
  // 5x5 without keeping the ratio stretches to twice the view, decoded from the cached file with
  // no second GET.
  EXPECT_EQ(rec->answers[1].width, 10);
  EXPECT_EQ(rec->answers[1].height, 10);
  EXPECT_EQ(peer_->lines("START /img/huge").size(), 1u);
  // Without a view, a picture is fitted to the largest side.
  provider_->setLargestSide(300);
  auto sync = provider_->getImage(peer_->url("/img/wide_3000x1000.png"));
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->width, 300);
  EXPECT_EQ(sync->height, 100);
}

// Bounds of three entries and 1000 bytes; a 10x10 RGBA picture is 400 bytes.
TEST(RemoteImageMemory, TheCacheIsBoundedByBytesAsWellAsCount) {
  auto picture = [](int w, int h) {
    auto img = std::make_shared<ZVImage>();
    img->width = w;
    img->height = h;
    img->rgba.assign(static_cast<std::size_t>(w) * h * 4, 7);
    return ZVImagePtr(img);
  };
  ImageMemoryCache cache(3, 1000);
  cache.set("a", picture(10, 10));  // 400 bytes
  cache.set("b", picture(10, 10));
  EXPECT_EQ(cache.bytes(), 800u);
  // Adding c would make 1200 bytes, so a, the oldest, is evicted and 800 remains.
  cache.set("c", picture(10, 10));  // the oldest makes room
  EXPECT_FALSE(cache.get("a"));
  EXPECT_TRUE(cache.get("b") && cache.get("c"));
  EXPECT_EQ(cache.bytes(), 800u);
  // 20x20 is 1600 bytes, over the whole byte bound, so it is refused and nothing is evicted for
  // it.
  cache.set("huge", picture(20, 20));  // larger than the whole bound: not kept
  EXPECT_FALSE(cache.get("huge"));
  EXPECT_TRUE(cache.get("b") && cache.get("c"));
  cache.set("b", picture(5, 5));  // replaced: its bytes are counted anew
  // b now costs 100 bytes, which with c's 400 makes 500.
  EXPECT_EQ(cache.bytes(), 500u);
  cache.set("d", picture(1, 1));
  cache.set("e", picture(1, 1));  // the count bound still holds
  EXPECT_EQ(cache.count(), 3u);
  // Adding e as a fourth entry evicts c, the oldest left.
  EXPECT_FALSE(cache.get("c"));
  cache.setLimits(3, 8);
  // Left are b (100), d (4) and e (4), 108 bytes; the byte bound of 8 evicts b, leaving two
  // entries and 8 bytes.
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.bytes(), 8u);
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0u);
}

// For a 100x50 source: with keep false the result is twice the view; with keep true it fits twice
// the view, so 100x50 inside 60x60 gives 60x30, and inside 20x80 gives 20x10.
TEST(RemoteImageScaling, TargetSizes) {
  auto img = std::make_shared<ZVImage>();
  img->width = 100;
  img->height = 50;
  img->rgba.assign(100 * 50 * 4, 0);
  struct Case {
    ZVImageSize view;
    bool keep;
    int w, h;
  } cases[] = {
      {{0, 0}, false, 100, 50},  // zero view: unchanged
      {{0, 0}, true, 100, 50},
      {{30, 30}, false, 60, 60},  // stretched to twice the view
      {{30, 30}, true, 60, 30},   // fits inside, doubled
      {{10, 40}, true, 20, 10},
  };
  for (auto& c : cases) {
    auto out = RemoteImageProvider::getScaleImage(img, c.view, c.keep);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.w) << c.view.width << "x" << c.view.height << " keep " << c.keep;
    EXPECT_EQ(out->height, c.h);
  }
  // A null image gives null; decodeImage refuses text and a PNG or JPEG header followed by
  // garbage.
  EXPECT_FALSE(RemoteImageProvider::getScaleImage(nullptr, {10, 10}, true));
  EXPECT_FALSE(decodeImage("not a picture"));
  EXPECT_FALSE(decodeImage(std::string("\x89PNG\r\n\x1a\n garbage", 17)));
  EXPECT_FALSE(decodeImage(std::string("\xff\xd8\xff garbage", 11)));
}

// Names must differ between hosts, contain no '/', even for "..", stay within 255 characters for
// very long paths while remaining distinct, and be refused for URLs without a path or with a
// non-HTTP scheme.
TEST(RemoteImageNames, CacheFileNamesAreSafeAndKeepServersApart) {
  auto a = imageFileNameForUrl("http://10.0.0.1:8200/AlbumArt/12-34.jpg");
  auto b = imageFileNameForUrl("http://10.0.0.2:8200/AlbumArt/12-34.jpg");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find('/'), std::string::npos);
  auto evil = imageFileNameForUrl("http://h/../../etc/passwd");
  ASSERT_TRUE(evil);
  EXPECT_EQ(evil->find('/'), std::string::npos);
  std::string longPath(1000, 'x');
  auto l1 = imageFileNameForUrl("http://h/" + longPath + "1");
  auto l2 = imageFileNameForUrl("http://h/" + longPath + "2");
  ASSERT_TRUE(l1 && l2);
  EXPECT_LE(l1->size(), 255u);
  EXPECT_NE(*l1, *l2);
  for (const char* bad : {"http://h", "http://h/", "file:///x/y", "nothing"})
    EXPECT_FALSE(imageFileNameForUrl(bad)) << bad;
}

}  // namespace

#include <jpeglib.h>
#include <png.h>

#include <cstring>

namespace {

// Encodes a uniform RGB picture with every sample 200; jpeg_mem_dest allocates the output buffer
// with malloc, hence the free after copying it into the string.
std::string encodeJpeg(int w, int h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3, 200);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  free(buf);
  return out;
}

// libpng's simplified API is called twice: with a null buffer it reports the needed size, then it
// writes into a string of that size; stride 0 means tightly packed rows.
std::string encodePng(int w, int h, png_uint_32 format, const std::vector<std::uint8_t>& pixels) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// Rows are averaged into the wanted size as they arrive; the size asked for
// never enlarges a picture, and what cannot be a picture is refused.
TEST(StillDecode, RowsAreAveragedIntoTheWantedSize) {
  using platform::media::decodeStill;
  // Builds a size chooser that ignores the source size and always asks for w by h.
  auto fixed = [](int w, int h) { return [w, h](int, int) { return std::make_pair(w, h); }; };
  // 4x2 RGB: left half black and white columns, right half red.
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Column 0 is black (0,0,0), column 1 white (255,255,255), columns 2 and 3 red (255,0,0).
      std::uint8_t v = x < 2 ? (x == 0 ? 0 : 255) : 0;
      rgb.insert(rgb.end(), {x < 2 ? v : std::uint8_t(255), v, v});
    }
  std::string png = encodePng(4, 2, PNG_FORMAT_RGB, rgb);
  auto half = decodeStill(png, 3, fixed(2, 1));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width, 2);
  EXPECT_EQ(half->height, 1);
  // Halving both sides averages black and white to 127.5, shown as 128, and keeps the red half
  // red.
  EXPECT_EQ(half->pixels, (std::vector<std::uint8_t>{128, 128, 128, 255, 0, 0}));
  auto rgba = decodeStill(png, 4, fixed(4, 2));  // the same size: an exact copy, opaque
  ASSERT_TRUE(rgba);
  // pixels[3] is the first pixel's added alpha and pixels[4] the white second pixel's red sample.
  EXPECT_EQ(rgba->pixels[4], 255);
  EXPECT_EQ(rgba->pixels[3], 255);
  // Asking for 40 by 1 keeps the width at the source's 4, so each side is capped at the source
  // size on its own.
  auto larger = decodeStill(png, 3, fixed(40, 1));
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->width, 4);
  EXPECT_EQ(larger->height, 1);

  std::string gray = encodePng(2, 2, PNG_FORMAT_GRAY, {0, 100, 200, 100});
  // Gray samples average to (0 + 100 + 200 + 100) / 4 = 100, repeated across three channels.
  auto g = decodeStill(gray, 3, fixed(1, 1));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{100, 100, 100}));
  std::string alpha = encodePng(1, 1, PNG_FORMAT_RGBA, {10, 20, 30, 40});
  // An RGBA source decoded to four channels keeps its alpha of 40.
  auto a = decodeStill(alpha, 4, fixed(1, 1));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pixels, (std::vector<std::uint8_t>{10, 20, 30, 40}));

  // A JPEG is first scaled by the decoder itself, then averaged.
  std::string jpeg = encodeJpeg(64, 32);
  // Each wanted size must come out exactly, with colour near the encoded 200 despite JPEG loss and
  // an opaque alpha.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{8, 4}, {10, 5}, {64, 32}}) {
    auto j = decodeStill(jpeg, 4, fixed(w, h));
    ASSERT_TRUE(j) << w;
    EXPECT_EQ(j->width, w);
    EXPECT_EQ(j->height, h);
    EXPECT_NEAR(j->pixels[0], 200, 2);
    EXPECT_EQ(j->pixels[3], 255);
  }

  // A zero side is refused; in the next call the 4x2 source's 8 pixels exceed the cap of 7.
  EXPECT_FALSE(decodeStill(png, 3, fixed(0, 1)));
  EXPECT_FALSE(decodeStill(png, 3, fixed(2, 1), 7));  // over the source cap
  EXPECT_FALSE(decodeStill(std::string_view("not a picture"), 3, fixed(1, 1)));
  // Truncated PNG and JPEG data are refused rather than partly decoded.
  EXPECT_FALSE(decodeStill(png.substr(0, png.size() / 2), 3, fixed(1, 1)));
  EXPECT_FALSE(decodeStill(jpeg.substr(0, 40), 3, fixed(1, 1)));
}

TEST(RemoteImageScaling, JpegDecodesAndOversizedPicturesAreRefused) {
  std::string jpeg = encodeJpeg(8, 4);
  auto img = decodeImage(jpeg);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 8);
  EXPECT_EQ(img->height, 4);
  // decodeImage returns RGBA, four bytes per pixel, with opaque alpha for a JPEG.
  EXPECT_EQ(img->rgba.size(), 8u * 4u * 4u);
  EXPECT_EQ(img->rgba[3], 255);
  // A picture larger than the pixel cap is refused before decoding.
  EXPECT_FALSE(decodeImage(jpeg, 16));
}

}  // namespace
