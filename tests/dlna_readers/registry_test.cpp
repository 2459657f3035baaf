/*
 * Drives MediaReaderManager, the registry that picks a reader by URL form and hands out opaque
 * handles. It checks size, extension and title lookups, and open/read/close through handles. It
 * also covers the compressed-image path for a large photo, refusal of unknown or forged inputs,
 * and the cache of attribute readers with its eviction count.
 */
#include <gtest/gtest.h>

#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"
#include "Castora/DLNA/FileManager/MediaReaderManager.h"
#include "readers_support.h"

using namespace readertest;

namespace {

TEST(ReaderRegistry, RoutesEveryUrlFormToItsReader) {
  MediaReaderManager m;
  platform::UserDefaults::standard().setBool("ShareStatus", true);
  // Sharing is on and every item is shared, so each URL form below can open.
  ReaderSupport::setSharedSet([](const std::string&) { return true; });
  // A song is served as WAV at 11025 Hz, two channels and 16 bits, which is 44100 bytes per
  // second. Three seconds therefore give 132300 bytes plus a 44-byte header, while photos keep
  // their file size and JPG extension.
  struct Case {
    std::string url, ext;
    std::int64_t size;
  } cases[] = {
      {PushURL(F().songUrl), "wav", 3 * 44100 + 44},
      {"/Music/" + Util::convertIpodURLToShareURL(F().songUrl), "wav", 3 * 44100 + 44},
      {PushURL(F().smallUrl), "JPG", static_cast<std::int64_t>(fs::file_size(F().smallPhoto))},
      {Util::convertAssetURLToShareURL(F().smallUrl), "JPG", static_cast<std::int64_t>(fs::file_size(F().smallPhoto))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(m.getDlnaIosFileSize(c.url), c.size);
    EXPECT_EQ(*m.getDlnaIosFileExtension(c.url), c.ext);
    void* h = m.DlnaIosFileOpen(c.url);
    ASSERT_NE(h, nullptr);
    char buf[4];
    EXPECT_EQ(m.DlnaIosFileRead(h, buf, 4), 4);
    m.DlnaIosFileClose(h);
  }
  // A compress URL is what the registry hands out for a large photo.
  std::string compress = *m.getCompressedImagePath(PushURL(F().bigUrl));
  EXPECT_TRUE(Util::isCompressUrl(compress));
  void* h = m.DlnaIosFileOpen(compress);
  ASSERT_NE(h, nullptr);
  fs::path cached = ImageCompressCacheManager::getInstance()->getCompressPath(F().bigUrl);
  EXPECT_TRUE(fs::exists(cached));
  m.DlnaIosFileClose(h);
  EXPECT_EQ(m.DlnaNotifyCompressedImageOutputStremClosed(compress), 0);
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_EQ(m.openReaderCount(), 0u);
}

TEST(ReaderRegistry, StaleAndForgedHandlesAreRefused) {
  MediaReaderManager m;
  void* h = m.DlnaIosFileOpen(PushURL(F().smallUrl));
  ASSERT_NE(h, nullptr);
  int local = 0;
  char buf[16];
  // These addresses were never returned by DlnaIosFileOpen; they include null and one 8 bytes into
  // a live handle. Each must be refused: read gives -1, seek gives 1, and close does nothing.
  for (void* forged : {static_cast<void*>(&local), static_cast<void*>(buf), static_cast<void*>(nullptr),
                       static_cast<void*>(static_cast<char*>(h) + 8)}) {
    EXPECT_EQ(m.DlnaIosFileRead(forged, buf, sizeof buf), -1);
    EXPECT_EQ(m.DlnaIosFileSeek(forged, 0, 0), 1);
    m.DlnaIosFileClose(forged);  // ignored
  }
  EXPECT_EQ(m.openReaderCount(), 1u);
  // Seek answers 0 on success, and after a 5-byte offset a 16-byte read still fits inside the
  // small photo.
  EXPECT_EQ(m.DlnaIosFileSeek(h, 5, 0), 0);
  EXPECT_EQ(m.DlnaIosFileRead(h, buf, sizeof buf), 16);
  m.DlnaIosFileClose(h);
  EXPECT_EQ(m.DlnaIosFileRead(h, buf, sizeof buf), -1);  // stale
  EXPECT_EQ(m.DlnaIosFileSeek(h, 0, 0), 1);
  // Closing the same handle a second time is ignored, so the count reaches zero exactly once.
  m.DlnaIosFileClose(h);
  EXPECT_EQ(m.openReaderCount(), 0u);
}

TEST(ReaderRegistry, UnknownUrlsAndRefusedShares) {
  MediaReaderManager m;
  // None of these is a recognised URL form, so every lookup answers its empty value and no
  // attribute reader is built.
  for (std::string url : {"/Assetasset.PNG?id=AB??ext=PNG", "/Push/http://x/y", "", "/a/b/c"}) {
    EXPECT_EQ(m.DlnaIosFileOpen(url), nullptr) << url;
    EXPECT_EQ(m.getDlnaIosFileSize(url), -1);
    EXPECT_EQ(*m.getDlnaIosFileExtension(url), "");
    EXPECT_EQ(*m.getDlnaIosFileTitle(url), "");
  }
  EXPECT_EQ(m.attributeReadersBuilt(), 0u);
  // A share URL while sharing is off cannot be opened; its push URL can.
  platform::UserDefaults::standard().setBool("ShareStatus", false);
  ReaderSupport::setSharedSet([](const std::string&) { return true; });
  EXPECT_EQ(m.DlnaIosFileOpen(Util::convertAssetURLToShareURL(F().smallUrl)), nullptr);
  EXPECT_EQ(m.DlnaIosFileOpen(Util::convertIpodURLToShareURL(F().songUrl)), nullptr);
  // The push URL opens even with ShareStatus false.
  void* h = m.DlnaIosFileOpen(PushURL(F().smallUrl));
  EXPECT_NE(h, nullptr);
  m.DlnaIosFileClose(h);
}

TEST(ReaderRegistry, AttributesAreCachedAndEvicted) {
  MediaReaderManager m;
  std::string url = PushURL(F().songUrl);
  m.getDlnaIosFileSize(url);
  // The second size lookup is served from the cache, while the title lookup below builds its own
  // reader.
  m.getDlnaIosFileSize(url);
  EXPECT_EQ(m.attributeReadersBuilt(), 1u);
  EXPECT_EQ(*m.getDlnaIosFileTitle(url), "sweep");  // the library names an untagged song by its file
  EXPECT_EQ(m.attributeReadersBuilt(), 2u);
  // 30 other entries push the first one out.
  for (int i = 0; i < 30; ++i) m.getDlnaIosFileSize("/Push/Ipoditem.mp3?id=" + std::to_string(1000 + i) + "ext=mp3");
  // The built count of 33 is 2 + 30 + 1: the re-lookup of the first URL had to build again, so its
  // entry had been evicted.
  m.getDlnaIosFileSize(url);
  EXPECT_EQ(m.attributeReadersBuilt(), 33u);
}

}  // namespace
