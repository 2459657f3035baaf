// castora in its window on a virtual X server, with the stand-in box (the box
// simulator and its H.264 screen stream) in a box namespace joined to this
// test's phone namespace: opened from the menu with xdotool, the mirror screen
// shows the stream's moving picture in the window itself, and a tap on the
// picture reaches the box as a mouse event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "tests/remote_screens/link/BoxNet.h"
#include "tests/support/x_window.h"

using namespace xwindow;

namespace {

// The stand-in box of the run command, in the box namespace; its lines
// (readiness, every command it takes) come on a pipe.
class StandinBox {
 public:
  explicit StandinBox(const std::string& stream) {
    if (pipe(out_) != 0) return;
    pid_.pid = spawn({"ip", "netns", "exec", boxnet::boxNamespace(), "/usr/bin/python3", CASTORA_STANDIN_BOX, "--ip",
                      boxnet::kBoxIp, "--stream", stream},
                     {}, out_[1], -1);
    close(out_[1]);
  }
  ~StandinBox() {
    if (out_[0] >= 0) close(out_[0]);
  }
  bool waitFor(const std::string& want, std::chrono::seconds limit, std::size_t from = 0) {
    return xwindow::waitFor(out_[0], want, lines_, limit, from);
  }
  const std::string& lines() const { return lines_; }

 private:
  int out_[2] = {-1, -1};
  Reaper pid_{-1, SIGTERM};
  std::string lines_;
};

}  // namespace

TEST(MirrorWindow, TheStreamShowsInTheWindowAndATapOnItReachesTheBox) {
  if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  char tmpl[] = "/tmp/castora-mirror-window.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};

  // Two seconds of the box's screen, looped by the box.
  std::string stream = (dir / "box-screen.h264").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=960x640:rate=25 "
                         "-frames:v 50 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -f h264 '" +
                         stream + "'")
                            .c_str()),
            0);
  StandinBox box(stream);
  ASSERT_TRUE(box.waitFor("\"event\":\"box_ready\"", std::chrono::seconds(30))) << box.lines();

  auto prefs = dir / "home" / "Library" / "Preferences" / "castora.plist";
  std::filesystem::create_directories(prefs.parent_path());
  std::filesystem::create_directories(dir / "library");
  // A second start: no help guide, no first-use tip.
  platform::writePropertyListFile(
      prefs, platform::Value(platform::Dictionary{{"FirstSetup", "no"}, {"FirstSeePicture", "no"}}));

  Display x(811);
  ASSERT_TRUE(x.started()) << "the virtual X server did not start";
  const std::string& disp = x.name();
  Castora app(std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora", x, dir, "02:00:00:00:00:0c",
              {"--ip", boxnet::kPhoneIp, "--audio-out", "null"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitFor("\"event\":\"window\"", std::chrono::seconds(180))) << app.lines();

  // The menu's mirror item, offered once the box is found; the menu shows at
  // the start, and its button at the top brings it back.
  bool mirror = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!mirror && std::chrono::steady_clock::now() < deadline) {
    std::size_t before = app.lines().size();
    click(disp, 125, 272);
    mirror = app.waitFor("\"screen\":\"ZVRemoteReverseMirrorViewController\"", std::chrono::seconds(5), before);
    if (!mirror && app.lines().find("\"open\":false", before) != std::string::npos) {
      click(disp, 26, 42);
      app.waitFor("\"open\":true", std::chrono::seconds(5), before);
    }
  }
  ASSERT_TRUE(mirror) << app.lines();

  // The picture area, clear of the screen's buttons and handle.
  const int px = 60, py = 110, pw = 200, ph = 340;
  // Opened before discovery found the box, the screen says so and a tap on it
  // tries again, as a person would.
  auto showing = [&](const Shot& s) {
    return s.width > 0 && s.brightness(px, py, pw, ph) > 40 && s.differing(px, py, pw, ph) > pw * ph / 4;
  };
  Shot first;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    first = screenshot(x, dir);
    if (showing(first)) break;
    if (std::chrono::steady_clock::now() > retryAt) {
      click(disp, 200, 300);
      retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    }
  }
  ASSERT_GT(first.width, 0) << "no screenshot";
  screenshot(x, dir, "mirror.png");
  EXPECT_GT(first.brightness(px, py, pw, ph), 40) << "the mirror picture is black\n" << app.lines();
  EXPECT_GT(first.differing(px, py, pw, ph), pw * ph / 4) << "the mirror picture is one colour";
  // The stream moves: a later picture differs in the same area.
  Shot later;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    later = screenshot(x, dir);
  } while (later.width > 0 && later.changedFrom(first, px, py, pw, ph) < 200 &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_GT(later.width, 0);
  EXPECT_GE(later.changedFrom(first, px, py, pw, ph), 200) << "the mirror picture does not move";

  // A tap on the picture goes to the box as a pressed and a released mouse event.
  std::size_t before = box.lines().size();
  click(disp, 200, 300);
  EXPECT_TRUE(box.waitFor("abs_mouse_event", std::chrono::seconds(20), before)) << box.lines();
  EXPECT_TRUE(box.waitFor(" 1\"}", std::chrono::seconds(20), before)) << box.lines();

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(30), &status)) << app.lines();
}
