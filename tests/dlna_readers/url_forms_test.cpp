/*
 * Pins the text conversions between a library URL and its share, push and compress forms, plus the
 * helpers for extension and seek target. A share form is prefixed to get a push form, and a push
 * form is prefixed to get a compress form. getURLFromShareURL accepts share forms, push forms and
 * media-server paths alike.
 */
#include <gtest/gtest.h>

#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/DLNA/Util/Util.h"

namespace {

TEST(UrlForms, PhotoUrlRoundTripsThroughEveryForm) {
  const std::string lib = "assets-library://asset/asset.PNG?id=AB&ext=PNG";
  std::string share = Util::convertAssetURLToShareURL(lib);
  EXPECT_EQ(share, "Assetasset.PNG?id=AB??ext=PNG");
  std::string push = *Util::converShareURLToPushURL(share);
  EXPECT_EQ(push, "/Push/Assetasset.PNG?id=AB??ext=PNG");
  std::string compress = *Util::getCompressURLFromPushURL(push);
  EXPECT_EQ(compress, "CompressImage:/Push/Assetasset.PNG?id=AB??ext=PNG");
  EXPECT_EQ(Util::getURLFromShareURL(share), lib);
  EXPECT_EQ(Util::getURLFromShareURL(push), lib);
  EXPECT_EQ(Util::getURLFromShareURL("/Photos/" + share), lib);  // a media-server path
  EXPECT_EQ(Util::getRealURLFromCompressURL(compress), lib);
  EXPECT_EQ(Util::getPushURLFromCompressURL(compress), push);
  EXPECT_EQ(Util::getShareURLFromPushURL(push), share);
}

TEST(UrlForms, MusicUrlRoundTrips) {
  const std::string lib = "ipod-library://item/item.mp3?id=42";
  std::string share = Util::convertIpodURLToShareURL(lib);
  // A song's share form appends "ext=" and the extension directly after the id, with no separator.
  EXPECT_EQ(share, "Ipoditem.mp3?id=42ext=mp3");
  EXPECT_EQ(Util::getURLFromShareURL(share), lib);
  EXPECT_EQ(Util::getURLFromShareURL(*Util::converShareURLToPushURL(share)), lib);
}

TEST(UrlForms, KindsAndDegenerateTexts) {
  struct Case {
    std::string text;
    bool push, compress;
    std::string decoded;
  } cases[] = {
      {"/Push/Ipoditem.mp3?id=1ext=mp3", true, false, "ipod-library://item/item.mp3?id=1"},
      {"CompressImage:/Push/x", false, true, "x"},
      {"/Assetasset.PNG?id=AB??ext=PNG", false, false, "/Assetasset.PNG?id=AB??ext=PNG"},  // one '/'
      {"", false, false, ""},
      {"/Push", false, false, "/Push"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Util::isPushUrl(c.text), c.push);
    EXPECT_EQ(Util::isCompressUrl(c.text), c.compress);
    // Compress texts are first reduced to their push form, and text that is not a recognised form
    // comes back unchanged.
    EXPECT_EQ(Util::getURLFromShareURL(c.compress ? Util::getPushURLFromCompressURL(c.text) : c.text), c.decoded);
  }
  // An absent input gives an absent result instead of a malformed URL.
  EXPECT_FALSE(Util::converShareURLToPushURL(std::nullopt));
  EXPECT_FALSE(Util::getCompressURLFromPushURL(std::nullopt));
  // Prefixes that are cut short give an empty string rather than a partial URL.
  EXPECT_EQ(Util::getShareURLFromPushURL("/Pu"), "");
  EXPECT_EQ(Util::getPushURLFromCompressURL("Compress"), "");
}

TEST(UrlForms, ExtensionOfTheLibraryPath) {
  struct Case {
    std::string url, ext;
  } cases[] = {
      {"assets-library://asset/asset.JPG?id=AB&ext=JPG", "JPG"},
      {"assets-library://asset/asset?id=AB&ext=JPG", ""},  // no dot in the path
      {"assets-library://asset/asset.?id=AB", ""},         // the last character is never the dot
      {"assets-library://asset/a.b.mov", "mov"},
      {"assets-library://asset", ""},
      {"", ""},
  };
  // The extension is taken after the last dot of the path before '?', and is empty when there is
  // no dot or nothing follows it.
  for (const auto& c : cases) EXPECT_EQ(ReaderSupport::pathExtension(c.url), c.ext) << c.url;
}

TEST(UrlForms, SeekTargets) {
  struct Case {
    std::int64_t current, size, offset;
    int whence;
    std::int64_t expected;
  } cases[] = {
      {5, 100, 10, 0, 10}, {5, 100, 10, 1, 15}, {5, 100, 0, 2, 100}, {5, 100, 1, 2, -1},
      {5, 100, -6, 1, -1}, {5, 100, 0, 3, -1},  {5, 100, INT64_MAX, 1, -1},
  };
  // Whence 0, 1 and 2 count from the start, the current position and the size, so 5 + 10 from
  // current gives 15. A target must lie in 0..size, so 100 is accepted and 101 is not. An unknown
  // whence or an offset that would overflow gives -1.
  for (const auto& c : cases) {
    EXPECT_EQ(ReaderSupport::seekTarget(c.current, c.size, c.offset, c.whence), c.expected)
        << c.offset << " whence " << c.whence;
  }
}

}  // namespace
