// castora in its window on a virtual X server beside rygel's renderer, in the
// test's own network namespace, driven with xdotool as a person would: open
// the media home from the menu, press the first phone photo and drag it up.
// The image viewer comes on top and rygel fetches the photo's JPEG copy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/temp_dir.h"
#include "../support/window_app.h"

using namespace xwindow;

TEST(PlayersWindow, DraggingAPhotoUpOpensTheViewerAndTheRendererFetchesTheJpeg) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  ASSERT_TRUE(enginetest::OwnNetwork());
  testsupport::TempDir dir("castora-players-window");
  ASSERT_TRUE(secondStart(dir));

  // rygel's player says which URL it opens and what it reads.
  dmctest::Peer rygel;
  std::string r = dir.string() + "/rygel";
  dmctest::RygelLaunch launch;
  ASSERT_TRUE(launch.Start(&rygel, r, "Castora Window Renderer", {"GST_DEBUG=souphttpsrc:5", "GST_DEBUG_NO_COLOR=1"}));

  Display x;
  // rygel's start-up round is over before castora searches: a search reply
  // could admit rygel before its round's byebye, which would then drop it.
  ASSERT_TRUE(launch.Settled());
  Castora app = startCastora(x, dir, "02:00:00:00:00:0a", {"--audio-out", "null"});
  ASSERT_TRUE(windowShown(x, app));
  ASSERT_TRUE(app.waitFor("Castora Window Renderer", std::chrono::seconds(120))) << app.lines();

  // The media sharing item, first in the menu.
  ASSERT_TRUE(openMediaHome(app, x)) << app.lines();

  // The first phone photo dragged up (see dragUp: a press released after a
  // fixed hold would read as a tap, which opens the viewer on the phone and
  // pushes nothing).
  bool viewer = dragUp(app, x, 41, 161, "ImageMediaPlayViewController", std::chrono::seconds(120));
  ASSERT_TRUE(viewer) << app.lines();
  EXPECT_TRUE(app.waitFor("\"name\":\"remoteImagePlayErrorNotification\",\"value\":0", std::chrono::seconds(120)))
      << app.lines();

  // rygel opened the photo's JPEG copy on the phone's server (which hands it
  // out under a path of its own) and read it.
  std::string log;
  EXPECT_TRUE(dmctest::WaitRygelRead(r, ".JPG", &log)) << log;

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
  rygel.Stop();
}
