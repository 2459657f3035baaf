// The camera's capture code fed by FFmpeg's test pattern in place of a device.

#include <gtest/gtest.h>

#include "DeviceFixture.h"
#include "platform/media/MediaCheck.h"
#include "platform/media/MediaProbe.h"

using namespace platform;
using namespace devtest;
using Error = CameraCapture::Error;

TEST(Camera, APhotoIsOneWholeJpegAndAMovieHoldsTheSecondsAsked) {
  TempTree tree;
  CameraCapture camera(Pattern());
  // A width of 160 scales the 320x240 pattern to 160x120, which is 57600 RGB bytes. The photo and
  // movie below keep the full 320x240.
  auto view = camera.grabPicture(160, nullptr);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->width, 160);
  EXPECT_EQ(view->height, 120);
  EXPECT_EQ(view->rgb.size(), 160u * 120 * 3);

  ASSERT_EQ(camera.takePhoto(tree.dir / "p.jpg"), Error::None) << camera.lastMessage();
  auto photo = media::decodePicture(tree.dir / "p.jpg", 0, media::Fit::Inside);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->width, 320);
  EXPECT_EQ(photo->height, 240);
  EXPECT_TRUE(media::checkMediaFile(tree.dir / "p.jpg").ok());

  ASSERT_EQ(camera.recordMovie(tree.dir / "m.mp4", 2), Error::None) << camera.lastMessage();
  auto check = media::checkMediaFile(tree.dir / "m.mp4");
  EXPECT_EQ(check.kind, media::MediaKind::Movie);
  EXPECT_TRUE(check.ok());
  auto probe = media::probeMedia(tree.dir / "m.mp4");
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->hasVideo);
  // Two seconds were asked for; up to a quarter of a second either way is allowed.
  EXPECT_NEAR(probe->duration, 2.0, 0.25);
  auto first = media::decodePicture(tree.dir / "m.mp4", 0, media::Fit::Inside);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 320);
}

// Each case expects the error that ends the capture, the same error reported again by a later
// grabPicture, and no output file left behind.
TEST(Camera, ACameraThatGoesAwayOrNeverWasEndsTheCaptureAndLeavesNoFile) {
  TempTree tree;
  struct Case {
    const char* what;
    CameraSource source;
    bool movie;
    Error expected;
  } cases[] = {
      {"gone during a movie", Pattern(0.5), true, Error::Gone},
      {"gone between photos", Pattern(0.3), false, Error::Gone},
      {"no such device", {"v4l2", (tree.dir / "video9").string()}, false, Error::Unavailable},
      {"no such input", {"no-such-format", "x"}, true, Error::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CameraCapture camera(c.source);
    fs::path out = tree.dir / (c.movie ? "m.mp4" : "p.jpg");
    Error e = Error::None;
    if (c.movie) {
      e = camera.recordMovie(out, 3);
    } else {
      // Three pictures, then the pattern ends.
      int photos = 0;
      // A 0.3 s pattern at 10 pictures a second gives three photos. The fourth call fails, and
      // since ++photos still runs after it, photos ends at 4.
      for (; photos < 10 && e == Error::None; ++photos) {
        std::error_code ec;
        // Each earlier photo is removed, so only the failing call can leave a file for the check
        // below.
        fs::remove(out, ec);
        e = camera.takePhoto(out);
      }
      if (c.expected == Error::Gone) {
        EXPECT_EQ(photos, 4);
      }
    }
    EXPECT_EQ(e, c.expected);
    EXPECT_FALSE(fs::exists(out));
    Error again = Error::None;
    // Once ended, the capture refuses further pictures and reports the same error through the
    // out-parameter.
    EXPECT_FALSE(camera.grabPicture(0, &again));
    EXPECT_EQ(again, c.expected);
  }
}

TEST(Camera, TheDefaultSourceIsTheSourceSetElseTheFirstCaptureDevice) {
  // A source set here wins. noCamera() makes defaultSource empty. Clearing with nullopt falls back
  // to the first device listed, opened as v4l2.
  CameraCapture::setSource(Pattern());
  EXPECT_EQ(CameraCapture::defaultSource(), Pattern());
  CameraCapture::setSource(CameraCapture::noCamera());
  EXPECT_FALSE(CameraCapture::defaultSource());
  CameraCapture::setSource(std::nullopt);
  auto devices = CameraCapture::devices();
  auto found = CameraCapture::defaultSource();
  if (devices.empty()) {
    EXPECT_FALSE(found);
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->format, "v4l2");
    EXPECT_EQ(found->url, devices.front());
  }
}
