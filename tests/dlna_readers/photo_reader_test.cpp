/*
 * Checks the photo readers end to end against the generated library. ALAssetsLibraryReader must
 * serve a small photo's own bytes. ImageCompressReader must serve a large one as a fitted JPEG,
 * which ImageCompressCacheManager writes into a private cache folder. Both readers must refuse
 * items that sharing or the library does not allow. The tests share the readertest fixture and the
 * cache folder, and the file counts in later tests expect earlier ones to have deleted what they
 * cached.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "Castora/DLNA/FileManager/ALAssetsLibraryReader.h"
#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"
#include "Castora/DLNA/FileManager/ImageCompressReader.h"
#include "readers_support.h"

using namespace readertest;

namespace {

// A file that cannot be opened yields an empty vector, so a comparison against it fails instead of
// throwing.
std::vector<std::uint8_t> FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// When the directory cannot be iterated, the error code stops the loop at once, so a missing cache
// folder counts as empty.
size_t FilesIn(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST(PhotoReader, FittingAndQuality) {
  struct Case {
    int w, h, fw, fh;
  } cases[] = {{4000, 3000, 960, 720}, {3000, 4000, 540, 720}, {1280, 720, 1280, 720},
               {2000, 100, 1280, 64},  {0, 5000, 0, 5000}};
  // The expected pairs match fitting into 1280x720 with the aspect ratio kept. 4000x3000 scales by
  // min(1280/4000, 720/3000) = 0.24 to 960x720, and 2000x100 scales by 0.64 to 1280x64. 1280x720
  // already fits, and a zero width comes back unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(ImageCompressCacheManager::fittedSize(c.w, c.h), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
  }
  // An input of 3 MiB expects a third as quality, and 1 MiB expects full quality.
  EXPECT_FLOAT_EQ(ImageCompressCacheManager::compressionQuality(3145728), 1.0f / 3);
  EXPECT_FLOAT_EQ(ImageCompressCacheManager::compressionQuality(1048576), 1.0f);
}

TEST(PhotoReader, SmallPhotoArrivesByteIdenticalWithRanges) {
  ALAssetsLibraryReader r(PushURL(F().smallUrl));
  auto original = FileBytes(F().smallPhoto);
  EXPECT_EQ(r.size(), static_cast<std::int64_t>(original.size()));  // before open, no checks
  // seek answers true for a failure, here because the reader is not open yet.
  EXPECT_TRUE(r.seek(0, 0));  // not open
  ASSERT_TRUE(r.open());
  // The odd chunk size of 777 checks that partial reads join up to exactly the whole file.
  EXPECT_EQ(ReadAll(r, 777), original);
  EXPECT_EQ(r.read(original.data(), 10), 0u);  // at the end
  // This lands 100 bytes before the end, so the read below must get exactly the last 100 bytes.
  ASSERT_FALSE(r.seek(-100, 2));
  std::vector<std::uint8_t> tail(100);
  ASSERT_EQ(r.read(tail.data(), 100), 100u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), original.end() - 100));
  EXPECT_EQ(r.getExtension(), "JPG");
  EXPECT_EQ(r.getTitle(), Util::convertAssetURLToShareURL(F().smallUrl));
  // An unknown asset id still yields a title, "Unknown", without the reader being opened.
  EXPECT_EQ(ALAssetsLibraryReader("/Push/Assetasset.JPG?id=00000000-0000-0000-0000-000000000000??ext=JPG").getTitle(),
            "Unknown");
}

TEST(PhotoReader, LargePhotoBecomesAFittedJpegInAPrivateHashedCache) {
  // The compress URL is derived from the push URL, and the dereference assumes the conversion
  // succeeds.
  std::string compressUrl = *Util::getCompressURLFromPushURL(PushURL(F().bigUrl));
  ImageCompressReader r(compressUrl);
  ASSERT_TRUE(r.open());
  auto jpeg = ReadAll(r, 50000);
  ASSERT_EQ(static_cast<std::int64_t>(jpeg.size()), r.size());
  EXPECT_LE(jpeg.size(), 1100000u);
  auto picture = platform::media::decodePicture(jpeg, 0, platform::media::Fit::Inside);
  ASSERT_TRUE(picture);
  // 960x720 is the fitted size of the 4000x3000 source, as in the first test.
  EXPECT_EQ(picture->width, 960);
  EXPECT_EQ(picture->height, 720);

  auto cache = ImageCompressCacheManager::getInstance();
  fs::path cached = cache->getCompressPath(F().bigUrl);
  // The cache file is named by 64 lowercase hex digits plus ".jpg" and sits directly in the cache
  // folder. That folder must be accessible only to its owner (mode 0700).
  EXPECT_TRUE(std::regex_match(cached.filename().string(), std::regex("[0-9a-f]{64}\\.jpg")));
  EXPECT_EQ(cached.parent_path(), cache->folder());
  struct stat st {};
  ASSERT_EQ(0, stat(cache->folder().c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(FileBytes(cached), jpeg);
  // A second compression answers the same file without re-encoding.
  auto mtime = fs::last_write_time(cached);
  // compressedImage returns the existing path, and the unchanged write time shows the file was not
  // rewritten.
  EXPECT_EQ(*cache->compressedImage(F().bigUrl), cached);
  EXPECT_EQ(fs::last_write_time(cached), mtime);
  // Deleting here keeps the cache folder empty for the tests below, which count its files.
  EXPECT_TRUE(cache->delCompressedImageWithUrl(F().bigUrl));
  EXPECT_FALSE(fs::exists(cached));
}

TEST(PhotoReader, SharingIsCheckedBeforeAnyReEncoding) {
  auto cache = ImageCompressCacheManager::getInstance();
  std::string share = Util::convertAssetURLToShareURL(F().bigUrl);
  std::string compressUrl = *Util::getCompressURLFromPushURL("/Photos/" + share);
  // With sharing off, opening must fail before anything is encoded, which the empty cache folder
  // below confirms.
  platform::UserDefaults::standard().setBool("ShareStatus", false);
  {
    ImageCompressReader r(compressUrl);
    EXPECT_FALSE(r.open());
    EXPECT_EQ(r.size(), -1);
  }
  EXPECT_EQ(FilesIn(cache->folder()), 0u);
  // Sharing on, but the item is not in the shared set: still refused.
  platform::UserDefaults::standard().setBool("ShareStatus", true);
  EXPECT_FALSE(ImageCompressReader(compressUrl).open());
  EXPECT_FALSE(ALAssetsLibraryReader(share).open());
  EXPECT_EQ(FilesIn(cache->folder()), 0u);
  // Only the big photo is in the shared set, so the small photo's share URL is refused while
  // exactly one compressed file appears.
  ReaderSupport::setSharedSet([](const std::string& u) { return u == F().bigUrl; });
  EXPECT_TRUE(ImageCompressReader(compressUrl).open());
  EXPECT_TRUE(ALAssetsLibraryReader(share).open());
  EXPECT_FALSE(ALAssetsLibraryReader(Util::convertAssetURLToShareURL(F().smallUrl)).open());
  EXPECT_EQ(FilesIn(cache->folder()), 1u);
}

TEST(PhotoReader, ForeignAndUnknownItemsAreRefused) {
  // Each URL is tried as a plain push URL and again wrapped in the compress form. Neither reader
  // may open it or leave a file in the cache.
  for (std::string url : {
           "/Push/Assetasset.JPG?id=00000000-0000-0000-0000-000000000000??ext=JPG",  // unknown id
           "/Push/Assetasset.JPG?id=../../etc/passwd??ext=JPG",
           "/Push/Ipoditem.mp3?id=1ext=mp3",  // not a photo-library item
           "/Push/plain",
       }) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(ALAssetsLibraryReader(url).open());
    EXPECT_FALSE(ImageCompressReader("CompressImage:" + url).open());
  }
  EXPECT_EQ(FilesIn(ImageCompressCacheManager::getInstance()->folder()), 0u);
}

}  // namespace
