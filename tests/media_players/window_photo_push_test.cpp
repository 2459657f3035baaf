// castora in its window on a virtual X server beside rygel's renderer, in the
// test's own network namespace, driven with xdotool as a person would: a
// movie used from the camera button's picker is saved, pushed and played to
// its end on the renderer; back on the media home a photo is opened, and its
// push button pressed as the viewer's bars begin to fade out, 3 s after they
// came. The photo reaches the renderer; the pull, pressed the same way on the
// renderer, brings it back to the phone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "PhoneLibraryWindow.h"

// Last: the X headers' macros must not reach the others (and the file is
// left out of the unity batches).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using xwindow::Castora;
using xwindow::Shot;

namespace {

constexpr const char* kPhotoPushRenderer = "Castora Photo Push Renderer";

// The viewer's push (or pull) button in its bottom bar.
constexpr int kPushButtonX = 70, kPushButtonY = 516, kPushButtonSize = 48;

// Lighter than this the button is out of sight (its picture alone sums to
// ten times as much: the pull's orange picture is the darker one).
constexpr long kGoneLightness = 10000;

// An eye and a finger on the virtual screen, in this process: a read of the
// button's pixels takes a millisecond (a screenshot program takes a quarter
// of a second on a loaded machine, half the bars' fade).
class ButtonEye {
 public:
  explicit ButtonEye(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~ButtonEye() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  ButtonEye(const ButtonEye&) = delete;
  ButtonEye& operator=(const ButtonEye&) = delete;
  bool ok() const { return dpy_ != nullptr; }
  // How light the button's picture is: the sum of its pixels' channels; -1
  // when it could not be read.
  long lightness() {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), kPushButtonX, kPushButtonY, kPushButtonSize,
                            kPushButtonSize, AllPlanes, ZPixmap);
    if (!img) return -1;
    long sum = 0;
    for (int j = 0; j < kPushButtonSize; ++j)
      for (int i = 0; i < kPushButtonSize; ++i) {
        unsigned long p = XGetPixel(img, i, j);
        sum += static_cast<long>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
      }
    XDestroyImage(img);
    return sum;
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  ::Display* dpy_;
};

std::string photoNote(const std::string& name, const std::string& value) {
  return "\"name\":\"" + name + "\",\"value\":" + value + "}";
}

class PhotoPushWindow : public PhoneLibraryWindow {
 protected:
  void TearDown() override {
    if (rygelStarted_) rygel_.Stop();
  }

  // The button pressed as soon as the bars begin to fade out (a little
  // darker than when they were last seen up), until castora prints `want`
  // after a press. A press that came too late (the bars gone) only brings
  // them back; the next fade is waited for. False once `limit` has passed.
  bool pressAsTheBarsFade(Castora& app, const std::string& display, const std::string& want,
                          std::chrono::seconds limit) {
    ButtonEye eye(display);
    if (!eye.ok()) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    long shown = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      long now = eye.lightness();
      if (now < 0) return false;
      if (now < kGoneLightness) {
        // Gone: a touch on the photo brings the bars back.
        shown = 0;
        eye.click(160, 300);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continue;
      }
      if (now > shown) shown = now;
      if (now * 100 > shown * 97) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::size_t before = app.lines().size();
      eye.click(kPushButtonX + kPushButtonSize / 2, kPushButtonY + kPushButtonSize / 2);
      if (app.waitFor(want, std::chrono::seconds(15), before)) return true;
      shown = 0;
    }
    return false;
  }

  dmctest::Peer rygel_;
  bool rygelStarted_ = false;
};

}  // namespace

TEST_F(PhotoPushWindow, PushAndPullPressedAsTheBarsFadeAfterAMovieEndedOnTheRenderer) {
  photo("Garden.jpg");
  photo("Sunrise.jpg");
  // The movie as the sample library's: a picture only (a clip with a sound
  // track stopped short of its end on rygel in some runs, which never
  // reported it ended).
  ASSERT_EQ(enginetest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 "
                              "-c:v mpeg4 '" + dir_ + "/library/Photos/Clip.mp4'"),
            0);
  // The user's home of the run, with an empty Pictures folder for the picker.
  std::filesystem::create_directories(temp_.path() / "user" / "Pictures");
  dmctest::RygelLaunch launch;
  ASSERT_TRUE(launch.Start(&rygel_, dir_ + "/rygel", kPhotoPushRenderer,
                           {"GST_DEBUG=souphttpsrc:5", "GST_DEBUG_NO_COLOR=1"}));
  rygelStarted_ = true;
  xwindow::Display x;
  const std::string& disp = x.name();
  ASSERT_TRUE(launch.Settled());
  auto app = start(x, "02:00:00:00:00:1f",
                   {"HOME=" + dir_ + "/user", "XDG_CONFIG_HOME=" + dir_ + "/user/.config"});
  ASSERT_TRUE(windowShown(x, *app));
  ASSERT_TRUE(app->waitFor(kPhotoPushRenderer, std::chrono::seconds(120))) << app->lines();
  ASSERT_TRUE(openMedia(*app, x)) << app->lines();

  // The camera button's picker over the photo library: the movie, the newest
  // item, first; shown, then used.
  ASSERT_TRUE(clickUntil(*app, x, 256, 42, "picker over the photo library", std::chrono::seconds(120)))
      << app->lines();
  auto useButton = [](const Shot& s) {
    const unsigned char* c = s.at(215, 508);
    return c[1] > 140 && c[0] < 80 && c[2] < 120;
  };
  bool used = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
       !used && std::chrono::steady_clock::now() < deadline;) {
    std::size_t before = app->lines().size();
    xwindow::click(disp, 160, 96);
    Shot review = shotUntil(x, temp_.path(), useButton, std::chrono::seconds(20));
    if (review.width == 0 || !useButton(review)) continue;
    xwindow::click(disp, 253, 520);
    used = app->waitFor("picked Clip.mp4", std::chrono::seconds(20), before);
  }
  ASSERT_TRUE(used) << app->lines();
  std::size_t mark = app->lines().size();
  ASSERT_TRUE(app->waitFor("\"screen\":\"VideoMediaPlayerViewController\"", std::chrono::seconds(120), mark))
      << app->lines().substr(mark);
  ASSERT_TRUE(app->waitFor(photoNote("remoteVideoPlayCompleteNotification", "true"), std::chrono::seconds(120), mark))
      << app->lines().substr(mark);

  // Home with the player's return button, and a photo opened there.
  ASSERT_TRUE(clickUntil(*app, x, 22, 42, "\"screen\":\"CastoraMainViewController\"", std::chrono::seconds(120)))
      << app->lines().substr(mark);
  mark = app->lines().size();
  ASSERT_TRUE(clickUntil(*app, x, 40, 160, "\"screen\":\"ImageMediaPlayViewController\"", std::chrono::seconds(120)))
      << app->lines().substr(mark);

  // The push, pressed as the bars fade: the photo goes to the renderer, which fetches it.
  ASSERT_TRUE(pressAsTheBarsFade(*app, disp, photoNote("remoteImagePlayErrorNotification", "0"),
                                 std::chrono::seconds(120)))
      << app->lines().substr(mark);
  std::string log;
  EXPECT_TRUE(dmctest::WaitRygelRead(dir_ + "/rygel", ".JPG", &log)) << log;

  // On the renderer, the pull pressed the same way: back on the phone, and said so.
  mark = app->lines().size();
  EXPECT_TRUE(pressAsTheBarsFade(*app, disp, "Back on the phone", std::chrono::seconds(120)))
      << app->lines().substr(mark);
  EXPECT_EQ(app->lines().find("\"failed\":true", mark), std::string::npos) << app->lines().substr(mark);

  int status = 0;
  EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
}
