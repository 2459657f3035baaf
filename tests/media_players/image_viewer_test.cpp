// The image viewer: paging and its end toasts, the slide show on the phone and
// on a renderer, pushes and pulls, and the renderer's errors.

#include "Castora/DLNA/UI/MediaPlayer/ImageMediaPlayViewController.h"
#include "PlayersFixture.h"
#include "platform/foundation/Error.h"
#include "platform/ui/Render.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace players;

class ImageViewer : public PlayersTest {
 protected:
  std::shared_ptr<ImageMediaPlayViewController> open(int count, int index, const std::string& device,
                                                     bool menuPush = false) {
    photos = mediaList(DLNAMediaTypeImage, count, "http://127.0.0.1:9/photo");
    auto pm = MediaPlayManager::getInstance();
    std::vector<std::shared_ptr<DLNAInfo>> images(photos.begin(), photos.end());
    pm->setLocalImagePlayList(images);
    if (device != "0") {
      pm->setRemotePlayList(MediaPlayUtil::makePlayItemList(photos), index);
      pm->setRemotePlayDeviceId(device);
    }
    auto viewer = ImageMediaPlayViewController::create(index, device, menuPush);
    GlobalVariable::pushViewController(viewer, false);
    driver.idle();
    return viewer;
  }
  MediaInfoList photos;
};

TEST_F(ImageViewer, PagesShowTheirNumberAndTheEndsSayWhereTheyAre) {
  auto viewer = open(3, 1, "0");
  EXPECT_EQ(viewer->labelPhotoNumber->text(), "2/3");
  shot("ImageMediaPlayViewController");
  viewer->scrollToIndex(2, true);
  driver.idle();
  EXPECT_EQ(viewer->index(), 2);
  EXPECT_EQ(viewer->labelPhotoNumber->text(), "3/3");
  viewer->onPageItemSelected(-1, 2);
  EXPECT_TRUE(toasted("LAST_PICTURE_MSG"));
  viewer->onPageItemSelected(-2, 1);
  EXPECT_TRUE(toasted("FIRST_PICTURE_MSG"));
  EXPECT_EQ(viewer->index(), 2);
  // A pick from the strip shows that photo.
  viewer->showImageAtIndex(0);
  driver.idle();
  EXPECT_EQ(viewer->index(), 0);
  EXPECT_EQ(viewer->labelPhotoNumber->text(), "1/3");
}

TEST_F(ImageViewer, TheStripsMarkerFramesTheShownPhotosWholeThumbnail) {
  auto viewer = open(3, 1, "0");
  auto* strip = viewer->gallery();
  ASSERT_TRUE(strip);
  for (int index : {1, 2, 0}) {
    SCOPED_TRACE(index);
    viewer->scrollToIndex(index, true);
    driver.idle();
    ui::View* thumb = strip->cellAt(index);
    ASSERT_TRUE(thumb);
    ui::ImageView* marker = strip->pickView();
    EXPECT_EQ(marker->frame(), thumb->frame());
    // Drawn: opaque along each edge of the thumbnail, clear over its middle.
    cairo_surface_t* drawn = ui::renderViewToSurface(*marker);
    const double k = ui::Application::shared().screenScale();
    auto alphaAt = [&](double x, double y) {
      const unsigned char* row = cairo_image_surface_get_data(drawn) + static_cast<int>(y * k) * cairo_image_surface_get_stride(drawn);
      return row[static_cast<int>(x * k) * 4 + 3];
    };
    const double w = marker->frame().width(), h = marker->frame().height();
    for (auto [x, y] : {std::pair{1.0, h / 2}, {w - 1, h / 2}, {w / 2, 1.0}, {w / 2, h - 1}}) {
      EXPECT_GT(alphaAt(x, y), 200) << "at " << x << "," << y;
    }
    EXPECT_EQ(alphaAt(w / 2, h / 2), 0);
    cairo_surface_destroy(drawn);
  }
  // A tap on a thumbnail shows its photo and moves the marker there.
  ASSERT_TRUE(strip->cellAt(2));
  driver.tap(ui::Driver::centerOf(strip->cellAt(2)));
  driver.idle();
  EXPECT_EQ(viewer->index(), 2);
  EXPECT_EQ(strip->pickView()->frame(), strip->cellAt(2)->frame());
}

TEST_F(ImageViewer, OnePhotoTakesTheDragDirectionForItsToast) {
  auto viewer = open(1, 0, "0");
  viewer->onPageItemSelected(-1, 1);
  EXPECT_TRUE(toasted("FIRST_PICTURE_MSG"));
  EXPECT_FALSE(toasted("LAST_PICTURE_MSG"));
}

TEST_F(ImageViewer, MenuPushOntoARendererRunsTheShowFiveSecondsAfterEachAcceptedPhoto) {
  addRenderer(5, "Living room");
  playGate->close();
  auto viewer = open(3, 0, "5", true);
  // Listens after the screen: once it has heard of an accepted push, the
  // screen's turn of the main loop for it is queued (a listener before the
  // screen's could hear of it while the screen's turn was not yet queued, and
  // the clock would move on without the restart).
  Notes accepted;
  playGate->open();
  EXPECT_FALSE(viewer->playInLocal());
  EXPECT_TRUE(viewer->autoScroll());
  ASSERT_EQ(renderers.size(), 1u);
  ASSERT_TRUE(renderers[0]->waitPlays(1));
  EXPECT_EQ(renderers[0]->plays().back(), "http://127.0.0.1:9/photo0@0");
  // Each accepted push restarts the 5 s; the show then moves on and pushes.
  ASSERT_TRUE(accepted.waitFor("remoteImagePlayErrorNotification 0"));
  driver.idle();
  driver.advance(4.5);
  EXPECT_EQ(viewer->index(), 0);
  driver.advance(0.7);
  EXPECT_EQ(viewer->index(), 1);
  ASSERT_TRUE(renderers[0]->waitPlays(2));
  EXPECT_EQ(renderers[0]->plays().back(), "http://127.0.0.1:9/photo1@0");
  ASSERT_TRUE(accepted.waitFor("remoteImagePlayErrorNotification 0", 2));
  driver.idle();
  driver.advance(5.2);
  EXPECT_EQ(viewer->index(), 2);
  ASSERT_TRUE(accepted.waitFor("remoteImagePlayErrorNotification 0", 3));
  driver.idle();
  driver.advance(5.2);
  // The last photo stays; the show ends with its toast.
  EXPECT_EQ(viewer->index(), 2);
  EXPECT_FALSE(viewer->autoScroll());
  EXPECT_TRUE(toasted("FINISH_PLAYING_SLIDE_MSG"));
}

TEST_F(ImageViewer, RendererErrorsOfTheTablePullBackOthersOnlyShowTheirText) {
  addRenderer(5, "Living room");
  auto viewer = open(2, 0, "5");
  post("remoteImagePlayErrorNotification", -1, platform::Error{"t", -1, "odd failure"});
  driver.idle();
  EXPECT_TRUE(toasted("odd failure"));
  EXPECT_FALSE(viewer->playInLocal());
  post("remoteImagePlayErrorNotification", -6, platform::Error{"t", -6, "request failed"});
  driver.idle();
  EXPECT_TRUE(toasted("request failed"));
  EXPECT_TRUE(viewer->playInLocal());
  EXPECT_EQ(viewer->deviceID(), "0");
  EXPECT_FALSE(toasted("PULL_MESSAGE_SHOW"));  // an automatic pull says nothing of its own
  // Renderer reports while on the phone are ignored.
  post("remoteImagePreemptedNotification");
  driver.idle();
  EXPECT_FALSE(toasted("DMR_LOOT_MESSAGE"));
}

// Push outcomes come from the renderer side's own thread: the screen leaves
// its state alone there and takes the outcome on the main loop's next turn.
TEST_F(ImageViewer, PushOutcomesFromAnotherThreadReachTheScreenOnTheMainLoop) {
  struct Case {
    const char* name;
    int code;
    bool pulledBack;
    const char* toast;
  };
  const Case cases[] = {
      {"remoteImagePlayErrorNotification", -6, true, "failure -6"},
      {"remoteImagePlayErrorNotification", -2, false, "failure -2"},
      {"remoteImagePreemptedNotification", 0, true, "DMR_LOOT_MESSAGE"},
      {"remoteImagePlayErrorNotification", 0, false, nullptr},
  };
  addRenderer(5, "Living room");
  int accepted = 0;  // the renderer's own answers to the pushes
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.code));
    auto viewer = open(3, 0, "5");
    ASSERT_TRUE(notes.waitFor("remoteImagePlayErrorNotification 0", ++accepted));
    driver.idle();
    ASSERT_FALSE(viewer->playInLocal());
    viewer->buttonAutoScrollPressed();
    std::mutex m;
    std::condition_variable cv;
    bool reported = false;
    std::thread reporter([&] {
      post(c.name, c.code, platform::Error{"t", c.code, "failure " + std::to_string(c.code)});
      std::lock_guard<std::mutex> g(m);
      reported = true;
      cv.notify_all();
    });
    {
      // The reporting thread waits on nothing of the screen's.
      std::unique_lock<std::mutex> g(m);
      EXPECT_TRUE(cv.wait_for(g, testsupport::kWaitLimit, [&] { return reported; }));
    }
    for (int i = 0; i < 200; i++) {  // free a reporter stuck on the screen's clock or loop
      std::lock_guard<std::mutex> g(m);
      if (reported) break;
      driver.advance(0.5);
    }
    reporter.join();
    if (c.code == 0 && c.name == std::string("remoteImagePlayErrorNotification")) ++accepted;
    EXPECT_FALSE(viewer->playInLocal());  // nothing ran on the reporting thread
    driver.idle();
    EXPECT_EQ(viewer->playInLocal(), c.pulledBack);
    EXPECT_EQ(viewer->deviceID(), c.pulledBack ? "0" : "5");
    if (c.toast) {
      EXPECT_TRUE(toasted(c.toast));
    }
    // An accepted photo keeps the show going; a pull back ends it.
    EXPECT_EQ(viewer->slideTimerRunning(), !c.pulledBack);
    EXPECT_EQ(viewer->autoScroll(), !c.pulledBack);
    nav->popToRootViewController(false);
    driver.idle();
  }
}

// A pull back by the user while the renderer's thread reports a refusal: the
// report meets the screen only after the pull, on the main loop, and finds
// the photos on the phone already.
TEST_F(ImageViewer, ARefusalReportedWhileTheUserPullsBackFindsThePhoneShowing) {
  addRenderer(5, "Living room");
  auto viewer = open(3, 0, "5");
  ASSERT_TRUE(notes.waitFor("remoteImagePlayErrorNotification 0"));
  driver.idle();
  ASSERT_FALSE(viewer->playInLocal());
  std::thread reporter([] {
    post("remoteImagePlayErrorNotification", -6, platform::Error{"t", -6, "refused late"});
  });
  viewer->gestureRecognizerDown();  // the pull, at the same time
  reporter.join();
  driver.idle();
  EXPECT_TRUE(viewer->playInLocal());
  EXPECT_EQ(viewer->deviceID(), "0");
  EXPECT_TRUE(toasted("PULL_MESSAGE_SHOW"));
  EXPECT_FALSE(toasted("refused late"));
}

TEST_F(ImageViewer, UpwardSwipeOnThePhonePushesTheShownPhotoAndDownPullsItBack) {
  addRenderer(5, "Living room");
  auto viewer = open(3, 2, "0");
  viewer->gestureRecognizerDown();  // down on the phone: nothing
  EXPECT_TRUE(viewer->playInLocal());
  viewer->gestureRecognizerUp();
  driver.idle();
  EXPECT_FALSE(viewer->playInLocal());
  EXPECT_EQ(viewer->deviceID(), "5");
  EXPECT_FALSE(viewer->deviceChangeButton->isHidden());
  ASSERT_EQ(renderers.size(), 1u);
  ASSERT_TRUE(renderers[0]->waitPlays(1));
  EXPECT_EQ(renderers[0]->plays().back(), "http://127.0.0.1:9/photo2@0");
  viewer->gestureRecognizerUp();  // up on the renderer: nothing more
  viewer->gestureRecognizerDown();
  driver.idle();
  EXPECT_TRUE(viewer->playInLocal());
  EXPECT_TRUE(toasted("PULL_MESSAGE_SHOW"));
  EXPECT_TRUE(until([&] { return renderers[0]->stops > 0; }));
}

TEST_F(ImageViewer, DeviceChangeToTheSameRendererChangesNothing) {
  addRenderer(5, "Living room");
  addRenderer(6, "Bedroom");
  auto viewer = open(2, 0, "5");
  ASSERT_TRUE(!renderers.empty() && renderers[0]->waitPlays(1));
  viewer->deviceChangeButtonPressed();
  driver.idle();
  ASSERT_TRUE(viewer->chooser() && viewer->chooser()->actionSheet());
  ASSERT_TRUE(driver.pressAlertButton("Living room"));
  driver.idle();
  EXPECT_EQ(viewer->deviceID(), "5");
  driver.advance(1);
  EXPECT_EQ(renderers[0]->stops, 0);
  EXPECT_EQ(renderers[0]->plays().size(), 1u);
}

TEST_F(ImageViewer, OpenedOntoARendererShowingTheListSkipsTheFirstPush) {
  addRenderer(5, "Living room");
  auto pm = MediaPlayManager::getInstance();
  auto viewer = open(3, -1, "5");
  EXPECT_EQ(viewer->index(), pm->getRemoteCurrentPlayIndex() < 0 ? 0 : pm->getRemoteCurrentPlayIndex());
  driver.advance(1);
  EXPECT_TRUE(renderers.empty() || renderers[0]->plays().empty());
}

TEST_F(ImageViewer, BarsHideThreeSecondsAfterTheLastTouch) {
  auto viewer = open(2, 0, "0");
  EXPECT_TRUE(viewer->toolBarShowing());
  driver.advance(3.1);
  EXPECT_FALSE(viewer->toolBarShowing());
  viewer->imageTouchsEnd();
  EXPECT_TRUE(viewer->toolBarShowing());
  driver.advance(2);
  viewer->buttonAutoScrollTouchDown();  // held: the bars stay
  driver.advance(5);
  EXPECT_TRUE(viewer->toolBarShowing());
}

namespace {
// The test pictures, noting the thumbnails asked for on the main thread.
class CountingPictures : public Pictures {
 public:
  ZVImagePtr thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo* detail) override {
    ++asked;
    if (platform::RunLoop::isMainThread()) ++onMain;
    return Pictures::thumbnail(item, detail);
  }
  ZVImagePtr aspectRatioThumbnail(const std::string& url) override {
    ++previews;
    if (platform::RunLoop::isMainThread()) ++onMain;
    return Pictures::aspectRatioThumbnail(url);
  }
  std::atomic<int> asked{0}, previews{0}, onMain{0};
};
}  // namespace

// A phone library of thousands of photos: the strip makes views only for the
// rows near the screen and reuses them as it scrolls, decodes their pictures
// (and the pages' previews) off the main thread, and keeps a bounded number
// of pictures of rows gone.
TEST_F(ImageViewer, AHugeLibraryGivesStripViewsOnlyNearTheScreenAndDecodesOffTheMainThread) {
  auto pictures = std::make_shared<CountingPictures>();
  ImageManager::getInstance()->setLocalImageSource(pictures);
  auto settled = [] {
    return platform::RunLoop::main().runUntil([] { return ImageManager::thumbnailLoadsInFlight() == 0; },
                                              std::chrono::seconds(60));
  };
  auto viewer = open(5000, 2500, "0");
  ASSERT_TRUE(settled());
  driver.idle();
  auto* strip = viewer->gallery();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->count(), 5000);
  const int onScreen = static_cast<int>(std::ceil(strip->bounds().width() / ImageGalleryView::kRowHeight));
  const int bound = 3 * onScreen + 3;  // the screen's rows and a screen's width either side
  EXPECT_GT(strip->madeCells(), 0);
  EXPECT_LE(strip->madeCells(), bound);
  ASSERT_TRUE(strip->cellAt(2500));
  EXPECT_FALSE(strip->cellAt(0));
  EXPECT_FALSE(strip->cellAt(4999));
  ASSERT_TRUE(strip->cellAt(2500)->image());
  EXPECT_NE(strip->cellAt(2500)->image()->name(), "image_default.png");
  EXPECT_GT(pictures->asked, 0);
  // The rows at the strip's start (before it moves to the shown photo) and
  // those near the shown photo.
  EXPECT_LE(pictures->asked, 2 * bound);
  EXPECT_GT(pictures->previews, 0);
  EXPECT_EQ(pictures->onMain, 0);

  // Across a thousand rows and back: the same views, a bounded cache, and
  // the pictures kept show again without a decode.
  const double start = strip->contentOffset().x;
  for (int step = 1; step <= 40; ++step) {
    strip->setContentOffset({start - step * 25 * ImageGalleryView::kRowHeight, 0});
    driver.idle();
    ASSERT_TRUE(settled());
  }
  EXPECT_LE(strip->madeCells(), bound);
  EXPECT_TRUE(strip->cellAt(1500));
  EXPECT_FALSE(strip->cellAt(2500));
  EXPECT_GT(strip->cachedThumbnails(), 0u);
  EXPECT_LE(strip->cachedThumbnails(), ImageGalleryView::kCachedThumbnails);
  EXPECT_EQ(pictures->onMain, 0);
  int asked = pictures->asked;
  strip->setContentOffset({start - 39 * 25 * ImageGalleryView::kRowHeight, 0});  // a step back
  driver.idle();
  ASSERT_TRUE(settled());
  EXPECT_EQ(pictures->asked, asked);
}

// A video pushed and played to its end on the renderer, the way home, a photo
// tapped: the bars fade out 3 s after the viewer opens. A press on a bar
// still in sight is the bar's (a push reaches the renderer, a pull comes
// back, the show starts) and keeps the bars up for another 3 s; only once
// they are gone does a touch there belong to the photo, which brings them back.
TEST_F(ImageViewer, APressOnABarFadingOutIsTheBarsAfterAVideoEndedOnTheRenderer) {
  addRenderer(5, "Living room");
  auto util = MediaPlayUtil::getInstance();
  util->runMediaPlayerWithPushAnimate(mediaList(DLNAMediaTypeVideo, 1), 0, 0, false, nullptr);
  driver.advance(1);
  ASSERT_EQ(renderers.size(), 1u);
  ASSERT_TRUE(renderers[0]->waitPlays(1));
  auto pm = MediaPlayManager::getInstance();
  pm->remotePlayer()->onPlayStateChanged(2, nullptr);
  driver.advance(1);
  pm->remotePlayer()->onPlayFinish(0, nullptr);
  driver.advance(1);
  GlobalVariable::back();
  driver.advance(1);
  ASSERT_EQ(top(), home);

  photos = mediaList(DLNAMediaTypeImage, 3, "http://127.0.0.1:9/photo");
  util->runMediaPlayer(photos, 1, -1);
  driver.advance(1);
  auto viewer = std::dynamic_pointer_cast<ImageMediaPlayViewController>(top());
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(viewer->playInLocal());
  // The viewer opened 1 s ago (after its 0.35 s slide): its bars begin to fade 3 s after it appeared.
  const ui::Point push = ui::Driver::centerOf(viewer->buttonPush.get());
  const ui::Point show = ui::Driver::centerOf(viewer->buttonAutoScroll.get());
  driver.advance(2.35);
  ASSERT_FALSE(viewer->toolBarShowing());
  ASSERT_GT(viewer->playControlLayout->presentationAlpha(), 0.5);  // still in sight
  driver.tap(push);
  driver.idle();
  EXPECT_FALSE(viewer->playInLocal());
  EXPECT_EQ(viewer->deviceID(), "5");
  ASSERT_TRUE(renderers[0]->waitPlays(2));
  EXPECT_EQ(renderers[0]->plays().back(), "http://127.0.0.1:9/photo1@0");
  EXPECT_TRUE(viewer->toolBarShowing());

  // On the renderer: the pull, pressed as the bars fade again 3 s after the push.
  driver.advance(3.1);
  ASSERT_FALSE(viewer->toolBarShowing());
  driver.tap(push);
  driver.idle();
  EXPECT_TRUE(viewer->playInLocal());
  EXPECT_TRUE(toasted("PULL_MESSAGE_SHOW"));
  EXPECT_TRUE(until([&] { return renderers[0]->stops > 0; }));

  // The slide show, the same way.
  driver.advance(3.1);
  ASSERT_FALSE(viewer->toolBarShowing());
  driver.tap(show);
  driver.idle();
  EXPECT_TRUE(viewer->autoScroll());
  EXPECT_TRUE(viewer->toolBarShowing());
  viewer->buttonAutoScrollPressed();  // and off again
  ASSERT_FALSE(viewer->autoScroll());

  // Gone from sight, the bars take no press: the photo under them brings them back.
  driver.advance(4);
  ASSERT_FALSE(viewer->toolBarShowing());
  EXPECT_EQ(viewer->playControlLayout->alpha(), 0);
  driver.tap(push);
  driver.idle();
  EXPECT_TRUE(viewer->playInLocal());
  EXPECT_TRUE(viewer->toolBarShowing());
  EXPECT_EQ(renderers[0]->plays().size(), 2u);
}

// The push is never skipped on the phone: only a viewer opened onto a
// renderer already showing the list skips the push of its first page, and a
// pull ends that.
TEST_F(ImageViewer, OnlyAViewerOpenedOntoARendererSkipsAPushAndOnlyItsFirst) {
  addRenderer(5, "Living room");
  struct Case {
    const char* what;
    int index;
    const char* device;
    std::size_t playsOnOpen;
  };
  const Case cases[] = {
      {"on the phone, at a given photo", 1, "0", 0},
      {"on the phone, at what the facade shows", -1, "0", 0},
      {"onto the renderer showing the list", -1, "5", 0},
      {"onto the renderer at a given photo", 1, "5", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Over every renderer player: opening the viewer may make a new one.
    auto all_plays = [&] {
      std::size_t n = 0;
      for (const auto& r : renderers) n += r->plays().size();
      return n;
    };
    const std::size_t before = all_plays();
    auto plays = [&] { return all_plays() - before; };
    auto viewer = open(3, c.index, c.device);
    if (c.playsOnOpen > 0) {
      EXPECT_TRUE(until([&] { return plays() >= c.playsOnOpen; }));
    }
    driver.advance(1);
    EXPECT_EQ(plays(), c.playsOnOpen);
    if (!viewer->playInLocal()) {
      viewer->buttonPushPressed();  // the pull
      driver.idle();
      ASSERT_TRUE(viewer->playInLocal());
    }
    std::size_t pulled = plays();
    viewer->buttonPushPressed();
    driver.idle();
    EXPECT_FALSE(viewer->playInLocal());
    EXPECT_EQ(viewer->deviceID(), "5");
    EXPECT_TRUE(until([&] { return plays() > pulled; }));
    nav->popToRootViewController(false);
    driver.idle();
  }
}

// Pressed while the viewer still slides in (it has not appeared yet), the
// push takes the photo the viewer opens on.
TEST_F(ImageViewer, APushPressedWhileTheViewerSlidesInPushesThePhotoItOpensOn) {
  addRenderer(5, "Living room");
  photos = mediaList(DLNAMediaTypeImage, 3, "http://127.0.0.1:9/photo");
  MediaPlayManager::getInstance()->setLocalImagePlayList({photos.begin(), photos.end()});
  auto viewer = ImageMediaPlayViewController::create(2, "0", false);
  GlobalVariable::pushViewController(viewer, true);
  driver.idle();
  driver.tap(ui::Driver::centerOf(viewer->buttonPush.get()));
  driver.advance(1);
  EXPECT_FALSE(viewer->playInLocal());
  ASSERT_EQ(renderers.size(), 1u);
  ASSERT_TRUE(renderers[0]->waitPlays(1));
  EXPECT_EQ(renderers[0]->plays().back(), "http://127.0.0.1:9/photo2@0");
}
