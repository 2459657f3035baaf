// JPEG copies made straight from the photo file (decoded at a reduced scale,
// turned upright) against the copies of the full-picture route they replace.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"
#include "platform/media/PictureScale.h"
#include "platform/media/StillDecode.h"
#include "readers_support.h"

using namespace readertest;
namespace media = platform::media;

namespace {

// A camera-like picture: smooth light, hard edges, fine stripes and some grain.
media::Picture Scene(int w, int h) {
  media::Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<size_t>(w) * h * 3);
  std::vector<int> red(static_cast<size_t>(w)), blue(static_cast<size_t>(w)), wave(static_cast<size_t>(h));
  for (int x = 0; x < w; ++x) {
    double u = static_cast<double>(x) / w;
    red[static_cast<size_t>(x)] = static_cast<int>(200 * u);
    blue[static_cast<size_t>(x)] = static_cast<int>(120 + 100 * std::cos(u * 9));
  }
  for (int y = 0; y < h; ++y) wave[static_cast<size_t>(y)] = static_cast<int>(30 * std::sin(20.0 * y / h));
  std::uint32_t seed = 99;
  for (int y = 0; y < h; ++y) {
    double v = static_cast<double>(y) / h;
    for (int x = 0; x < w; ++x) {
      double u = static_cast<double>(x) / w;
      bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04;
      bool stripes = u < 0.3 && (x / 7) % 2 == 0;
      seed = seed * 1103515245u + 12345u;
      int grain = static_cast<int>((seed >> 16) % 13) - 6;
      int r = red[static_cast<size_t>(x)] + wave[static_cast<size_t>(y)], g = static_cast<int>(180 * v + 40),
          b = blue[static_cast<size_t>(x)];
      if (disc) r = 240, g = 200, b = 40;
      if (stripes) r /= 3, g /= 3, b /= 3;
      std::uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0, 255));
    }
  }
  return p;
}

// The JPEG's bytes with an EXIF block (only Orientation) after SOI, in the
// given byte order.
std::vector<std::uint8_t> WithOrientation(const std::vector<std::uint8_t>& jpeg, int orientation,
                                          bool motorola = true) {
  auto put16 = [&](std::vector<std::uint8_t>& o, unsigned v) {
    if (motorola) o.insert(o.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else o.insert(o.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  };
  auto put32 = [&](std::vector<std::uint8_t>& o, std::uint32_t v) {
    if (motorola) {
      put16(o, v >> 16);
      put16(o, v & 0xffff);
    } else {
      put16(o, v & 0xffff);
      put16(o, v >> 16);
    }
  };
  std::vector<std::uint8_t> tiff = {std::uint8_t(motorola ? 'M' : 'I'), std::uint8_t(motorola ? 'M' : 'I')};
  put16(tiff, 42);
  put32(tiff, 8);
  put16(tiff, 2);
  put16(tiff, 0x010F);  // Make, ASCII, 4 bytes in place: an entry to step over
  put16(tiff, 2);
  put32(tiff, 4);
  tiff.insert(tiff.end(), {'c', 'a', 'm', 0});
  put16(tiff, 0x0112);
  put16(tiff, 3);
  put32(tiff, 1);
  put16(tiff, static_cast<unsigned>(orientation));
  put16(tiff, 0);
  put32(tiff, 0);
  std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Mean absolute difference per channel value of two pictures of one size.
double MeanDiff(const media::Picture& a, const media::Picture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return sum / static_cast<double>(a.rgb.size());
}

// The copy as the full-picture route made it: decoded with its longer side
// at most 1280, then fitted and encoded.
std::vector<std::uint8_t> OldCopy(const fs::path& file) {
  auto p = media::decodePicture(file, 1280, media::Fit::Inside);
  return p ? ImageCompressCacheManager::compressedData(*p) : std::vector<std::uint8_t>{};
}

class PhotoCopy : public ::testing::Test {
 protected:
  fs::path dir_ = F().dir / "copies";
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
};

// Both routes give the same size; the pixels differ only by where each
// resamples, so each copy is compared with the ideal one (the whole picture
// area-averaged into the fitted size), as a mean difference in levels of 255.
// The new copy must be no further from it than the old one plus 1, and
// within 4 outright: the old route measured 2.4 to 5.3 on these fixtures (its
// extra averaging step), the new one 1.4 to 3.8 (the two JPEG encodings and
// the grain alone account for about 1.5).
TEST_F(PhotoCopy, ScaledDecodingKeepsSizeAndPicture) {
  struct Case {
    const char* name;
    int w, h;
    const char* tool;  // convert's options from the scene to the fixture; none: our own encoder
  } cases[] = {
      {"phone.jpg", 4000, 3000, nullptr},                        // 1/4 scale, then resampled
      {"tall.jpg", 1950, 2600, nullptr},                         // 1/2 scale
      {"wide.jpg", 3000, 500, nullptr},                          // a panorama, 1/2 scale
      {"hd.jpg", 1280, 720, nullptr},                            // fits: only re-encoded
      {"progressive.jpg", 2600, 1950, "-interlace JPEG -quality 90"},
      {"gray.jpg", 2000, 1500, "-colorspace Gray -quality 90"},
      {"full444.jpg", 2000, 1400, "-sampling-factor 1x1 -quality 95"},  // full scale, then resampled
      {"shot.png", 2600, 1800, ""},                              // rows averaged into the fitted size
      {"near.png", 1600, 1200, ""},                              // decoded whole, then resampled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir_ / c.name;
    auto scene = Scene(c.w, c.h);
    if (c.tool == nullptr) {
      WriteBytes(file, media::encodeJpeg(scene, 92));
    } else {
      fs::path src = dir_ / "scene.jpg";
      WriteBytes(src, media::encodeJpeg(scene, 100));
      ASSERT_EQ(0, system(("convert " + src.string() + " " + c.tool + " " + file.string()).c_str()));
    }
    auto oldCopy = OldCopy(file);
    auto newCopy = ImageCompressCacheManager::compressedData(file);
    ASSERT_FALSE(oldCopy.empty());
    ASSERT_FALSE(newCopy.empty());
    auto oldPic = media::decodePicture(oldCopy, 0, media::Fit::Inside);
    auto newPic = media::decodePicture(newCopy, 0, media::Fit::Inside);
    ASSERT_TRUE(oldPic && newPic);
    ASSERT_EQ(newPic->width, oldPic->width);
    ASSERT_EQ(newPic->height, oldPic->height);
    auto [fw, fh] = ImageCompressCacheManager::fittedSize(c.w, c.h);
    EXPECT_EQ(newPic->width, fw);
    EXPECT_EQ(newPic->height, fh);
    if (c.w == fw && c.h == fh) {
      EXPECT_EQ(newCopy, oldCopy) << "a photo that fits is re-encoded as before";
      continue;
    }
    auto whole = media::decodePicture(file, 0, media::Fit::Inside);
    ASSERT_TRUE(whole);
    auto ideal = media::scalePicture(*whole, fw, fh);
    ASSERT_TRUE(ideal);
    double oldErr = MeanDiff(*oldPic, *ideal), newErr = MeanDiff(*newPic, *ideal);
    EXPECT_LE(newErr, oldErr + 1.0) << "old " << oldErr << " new " << newErr;
    EXPECT_LE(newErr, 4.0) << "old " << oldErr;
  }
}

// A stored-landscape photo with each EXIF orientation: the copy is fitted as
// the photo is shown and shows it upright. The four quadrants are red, green,
// blue and white as stored; the table says where each one must land (as
// `convert -auto-orient` puts them).
TEST_F(PhotoCopy, CopiesAreUprightAsTheirOrientationSays) {
  const int w = 1600, h = 1200;
  media::Picture stored;
  stored.width = w;
  stored.height = h;
  stored.rgb.resize(static_cast<size_t>(w) * h * 3);
  const std::uint8_t colours[4][3] = {{220, 20, 20}, {20, 220, 20}, {20, 20, 220}, {235, 235, 235}};
  enum { R, G, B, W };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* c = colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
      std::copy(c, c + 3, &stored.rgb[(static_cast<size_t>(y) * w + x) * 3]);
    }
  auto jpeg = media::encodeJpeg(stored, 90);
  struct Case {
    int orientation;
    int tl, tr, bl, br;
  } cases[] = {{1, R, G, B, W}, {2, G, R, W, B}, {3, W, B, G, R}, {4, B, W, R, G},
               {5, R, B, G, W}, {6, B, R, W, G}, {7, W, G, B, R}, {8, G, W, R, B}};
  for (bool motorola : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (motorola ? " MM" : " II"));
      fs::path file = dir_ / "turned.jpg";
      WriteBytes(file, WithOrientation(jpeg, c.orientation, motorola));
      EXPECT_EQ(media::stillOrientationOfFile(file), c.orientation);
      auto copy = media::decodePicture(ImageCompressCacheManager::compressedData(file), 0, media::Fit::Inside);
      ASSERT_TRUE(copy);
      bool turned = c.orientation >= 5;
      EXPECT_EQ(copy->width, turned ? 540 : 960);
      EXPECT_EQ(copy->height, 720);
      auto near = [&](int x, int y, int want) {
        const std::uint8_t* px = &copy->rgb[(static_cast<size_t>(y) * copy->width + x) * 3];
        for (int k = 0; k < 3; ++k)
          if (std::abs(int(px[k]) - int(colours[want][k])) > 24) return false;
        return true;
      };
      int qx = copy->width / 4, qy = copy->height / 4;
      EXPECT_TRUE(near(qx, qy, c.tl));
      EXPECT_TRUE(near(copy->width - qx, qy, c.tr));
      EXPECT_TRUE(near(qx, copy->height - qy, c.bl));
      EXPECT_TRUE(near(copy->width - qx, copy->height - qy, c.br));
    }
  }
}

// What the orientation reader makes of headers that are short, odd or hostile.
TEST(StillOrientation, HeadersThatCarryNoUsableOrientationReadAsUpright) {
  media::Picture tiny;
  tiny.width = tiny.height = 8;
  tiny.rgb.assign(8 * 8 * 3, 128);
  auto jpeg = media::encodeJpeg(tiny, 90);
  auto with6 = WithOrientation(jpeg, 6);
  auto view = [](const std::vector<std::uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  EXPECT_EQ(media::stillOrientation(view(with6)), 6);
  EXPECT_EQ(media::stillOrientation(view(WithOrientation(jpeg, 3, false))), 3);
  EXPECT_EQ(media::stillOrientation(view(jpeg)), 1) << "no EXIF";
  EXPECT_EQ(media::stillOrientation(view(WithOrientation(jpeg, 9))), 1) << "out of range";
  EXPECT_EQ(media::stillOrientation(view(WithOrientation(jpeg, 0))), 1) << "out of range";
  // Cut anywhere inside the EXIF block: never read past the end.
  for (size_t n = 0; n < 60; ++n) {
    std::vector<std::uint8_t> cut(with6.begin(), with6.begin() + static_cast<long>(std::min(n, with6.size())));
    int o = media::stillOrientation(view(cut));
    EXPECT_TRUE(o == 1 || o == 6) << n;
  }
  // A directory offset far beyond the block, and an entry count running past it.
  auto far = with6;
  far[16] = 0x7F;  // first byte of the directory offset (big-endian)
  EXPECT_EQ(media::stillOrientation(view(far)), 1);
  auto many = with6;
  many[20] = 0xFF;  // the entry count
  many[21] = 0xFF;
  EXPECT_EQ(media::stillOrientation(view(many)), 6) << "the entry is found before the count runs out";
  // A segment length that points past the file.
  auto longer = with6;
  longer[4] = 0xFF;  // high byte of the APP1 length
  EXPECT_EQ(media::stillOrientation(view(longer)), 1);
  // Not a JPEG at all.
  EXPECT_EQ(media::stillOrientation("\x89PNG\r\n\x1a\n"), 1);
  EXPECT_EQ(media::stillOrientationOfFile(F().dir / "missing.jpg"), 1);
}

}  // namespace
