// The mirror screen against the box simulator and an H.264 screen stream,
// both in the box's namespace: the picture, touches as absolute mouse bytes,
// the direction keys, the box's system-info notices and the no-picture panel.
// On the virtual clock; while a test waits for the box, the clock moves on.

#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Mirror/UI/ZVRemoteReverseMirrorViewController.h"
#include "Castora/RemoteControl/ViewControllers/RemoteMirrorPictureView.h"
#include "Common/Util/ZVLinkTimings.h"
#include "platform/device/MotionManager.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "tests/remote_screens/link/BoxNet.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using platform::localized;
using ui::Point;

// One folder per process, removed when the process exits.
fs::path tempDir() {
  static testsupport::TempDir dir("castora-mirror-screen");
  return dir.path();
}

// The box's screen: a test picture, made once per process.
std::string streamFile() {
  static std::string path = [] {
    auto file = tempDir() / "screen.h264";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x192:rate=25 "
                      "-frames:v 50 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -f h264 " +
                      file.string();
    return std::system(cmd.c_str()) == 0 ? file.string() : std::string();
  }();
  return path;
}

// Bytes that are no stream at all, start codes included.
std::string junkFile() {
  auto file = tempDir() / "junk.h264";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  for (int i = 0; i < 64 * 1024; ++i) std::fputc((i % 97 == 0) ? 0 : (i * 37 + 11) & 0xff, f);
  std::fclose(f);
  return file.string();
}

// The box's screen stream without its parameter sets: well-formed units on a
// connection that stays up, none of which can be decoded.
std::string undecodableFile() {
  std::FILE* in = std::fopen(streamFile().c_str(), "rb");
  std::vector<unsigned char> bytes;
  for (int c; in && (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
  if (in) std::fclose(in);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) starts.push_back(i);
  auto file = tempDir() / "undecodable.h264";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
    int type = starts[k] + 3 < bytes.size() ? bytes[starts[k] + 3] & 0x1f : 0;
    if (type != 7 && type != 8) std::fwrite(bytes.data() + starts[k], 1, end - starts[k], out);
  }
  std::fclose(out);
  return file.string();
}

// The stream server of the mirror tests on the box's port 9020, in the box's
// namespace; one client, then it ends.
class BoxStream {
 public:
  explicit BoxStream(const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"ip", "netns", "exec", boxnet::boxNamespace(), "/usr/bin/python3",
                                     CASTORA_STREAM_SERVER, file, "--host", boxnet::kBoxIp, "--port", "9020"};
    args.insert(args.end(), extra.begin(), extra.end());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[128];
    // Bound once it prints "listening".
    if (out_ && std::fgets(line, sizeof line, out_)) listening_ = std::string(line).rfind("listening", 0) == 0;
  }
  ~BoxStream() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  bool listening_ = false;
};

bool isRequest(const nlohmann::json& e, const std::string& cmd) {
  return e.value("ev", "") == "request" && e.value("cmd", "") == cmd;
}

std::string absMouse(int x, int y, int action) {
  return "POST /zorvan-remote?cmd=abs_mouse_event\r\nX-Abs-Axis: " + std::to_string(x) + "\r\nY-Abs-Axis: " +
         std::to_string(y) + "\r\nAction: " + std::to_string(action) + "\r\nContent-Length: 0\r\n\r\n";
}

// Share of the picture that is neither near-black nor the panel's grey.
double colourfulShare(const std::string& png) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  unsigned char* d = cairo_image_surface_get_data(s);
  long hits = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = d + y * stride + x * 4;
      int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi - lo > 60) ++hits;
    }
  cairo_surface_destroy(s);
  return w > 0 && h > 0 ? double(hits) / (double(w) * h) : 0;
}

class MirrorScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::shared().setPreferredLanguages({"en"});
    ui::Application::shared().loadLocalizedStrings();
    platform::MotionManager::setDefaultSource(platform::ScriptedAccelerometer::constant({0.5, -0.25, -1}));
    zvproto::ZVLinkTimings t;
    t.searchInterval = 1.4;
    t.listCheckDelay = 0.3;
    t.probeScale = 100;  // no liveness probes in the few seconds of a test
    zvproto::ZVLinkTimings::set(t);
    ASSERT_FALSE(streamFile().empty()) << "ffmpeg made no stream";
    window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    GlobalVariable::setNavigationController(nav);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.idle();
  }
  void TearDown() override {
    if (screen && nav->topViewController() == screen) nav->popViewController(false);
    driver.advance(1.0);
    if (window) window->setHidden(true);
    ZVRemoteClient::getInstance()->destroy();
    screen.reset();
    nav.reset();
    window.reset();
    driver.advance(1.0);
    stream.reset();
    box.reset();
    platform::MotionManager::setDefaultSource(nullptr);
  }

  // The box, found by discovery (not connected).
  void startBox(std::vector<std::string> args = {}) {
    box = std::make_unique<boxnet::BoxSim>(std::move(args));
    ASSERT_TRUE(box->ready()) << "box simulator did not start";
    ZVRemoteClient::getInstance()->startDeviceSearch();
    ASSERT_TRUE(until([] { return !ZVRemoteClient::getInstance()->getDeviceList().empty(); }, 60))
        << "box not discovered";
  }
  void startStream(const std::string& file, std::vector<std::string> extra = {"--repeat", "20"}) {
    stream.reset();
    stream = std::make_unique<BoxStream>(file, std::move(extra));
    ASSERT_TRUE(stream->listening()) << "no stream server";
  }
  void openScreen() {
    screen = std::make_shared<ZVRemoteReverseMirrorViewController>();
    nav->pushViewController(screen, false);
    driver.idle();
  }

  void step(double seconds = 0.002) {
    time.advance(platform::seconds(seconds));
    driver.idle();
  }
  // Waits in real time for `pred`, moving the clock `stepSeconds` per 2 ms.
  bool until(const std::function<bool()>& pred, double seconds, double stepSeconds = 0.002) {
    return testsupport::WaitUntil(pred, std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                                  std::chrono::milliseconds(2), [&] { step(stepSeconds); });
  }
  RemoteMirrorPictureView* picture() {
    auto c = screen->mirrorViewContainer.lock();
    return c && !c->subviews().empty() ? dynamic_cast<RemoteMirrorPictureView*>(c->subviews().front().get())
                                       : nullptr;
  }
  bool pictureShowing(unsigned long frames = 3) {
    auto* p = picture();
    return p && p->pictureCount() >= frames && screen->noReverseMirrorView.lock()->isHidden() &&
           screen->reloadingView.lock()->isHidden();
  }
  bool panelShowing() { return !screen->noReverseMirrorView.lock()->isHidden(); }
  std::string tips() { return screen->reverseMirrorFailTips.lock()->text(); }
  // The failure and the hint, joined with the language's comma.
  std::string tip(const std::string& key) {
    return localized(key) + localized("TEXT_COMMA") + localized("PLEASE_TAP_TO_RETRY");
  }
  // A point of the landscape screen, on the portrait window.
  Point at(double x, double y) { return screen->view()->convertPointTo({x, y}, nullptr); }
  void notice(const std::string& type, const std::string& value) {
    auto mark = box->mark();
    box->command({{"cmd", "push"},
                  {"host", boxnet::kPhoneIp},
                  {"data", "POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.sysinfo\nType: " + type +
                               "\nInfo: " + value + "\nContent-Length: 0\n\n"}});
    box->waitFor([](const nlohmann::json& e) { return e.value("ev", "") == "pushed"; }, 1, 60, [&] { step(); },
                 mark);
  }
  std::vector<nlohmann::json> requests(const std::string& cmd, std::size_t n, std::size_t since, double seconds = 60) {
    return box->waitFor([cmd](const nlohmann::json& e) { return isRequest(e, cmd); }, n, seconds, [&] { step(); },
                        since);
  }
  // Lets the box take what was already sent, the clock standing still.
  std::size_t settled() {
    for (std::size_t before = SIZE_MAX, now = box->mark(); before != now; before = now, now = box->mark()) {
      box->waitFor([](const nlohmann::json&) { return false; }, 1, 0.2, [&] { driver.idle(); });
    }
    return box->mark();
  }

  ui::Application::Scope application;
  platform::VirtualTime time;
  ui::Driver driver{&time};
  std::unique_ptr<boxnet::BoxSim> box;
  std::unique_ptr<BoxStream> stream;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<ZVRemoteReverseMirrorViewController> screen;
};

TEST_F(MirrorScreenTest, ConnectsTheOneBoxShowsItsStreamAndSubscribesOnce) {
  startBox();
  startStream(streamFile());
  auto mark = box->mark();
  openScreen();
  ASSERT_TRUE(until([&] { return pictureShowing(); }, 30)) << "no picture; tips: " << tips();
  EXPECT_TRUE(ZVRemoteClient::getInstance()->isConnected());
  EXPECT_TRUE(ui::Application::shared().isStatusBarHidden());
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  // Once connected: the box's virtual keyboard off, and after the first
  // frame the system-info subscription, once for the run.
  auto close = requests("text_event", 1, mark);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].value("text", ""),
            "POST /zorvan-remote?cmd=text_event\nInput-Mode: virtual\nContent-Type: text/parameters\n"
            "Content-Length: 13\n\ntext: close\r\n");
  auto subscribe = requests("monitor_system_info", 1, mark);
  ASSERT_EQ(subscribe.size(), 1u);
  EXPECT_EQ(subscribe[0].value("text", ""), "POST /zorvan-remote?cmd=monitor_system_info\r\nContent-Length: 0\r\n\r\n");
  until([&] { return picture()->pictureCount() > 20; }, 60);
  auto png = (tempDir() / "ZVRemoteReverseMirrorViewController.png").string();
  ASSERT_TRUE(driver.savePNG(png));
  EXPECT_GT(colourfulShare(png), 0.3) << "the stream's test picture is not on screen: " << png;
  settled();
  EXPECT_EQ(box->events([](const nlohmann::json& e) { return isRequest(e, "monitor_system_info"); }, mark).size(), 1u);

  // Leaving gives the box its keyboard back and ends the run.
  mark = box->mark();
  nav->popViewController(false);
  driver.idle();
  auto open = requests("text_event", 1, mark);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_NE(open[0].value("text", "").find("Content-Length: 12\n\ntext: open\r\n"), std::string::npos);
  EXPECT_FALSE(screen->reverseMirror());
  EXPECT_FALSE(ui::Application::shared().isStatusBarHidden());
}

TEST_F(MirrorScreenTest, TouchesGoOutAsAbsoluteMouseBytesInBoxPixels) {
  // The box's reported screen, and where two landscape points land on it
  // (a box reporting 0 x 0 is taken as 1280 x 720).
  struct Case {
    const char* w;
    const char* h;
    int x1, y1, x2, y2;
  } cases[] = {{"1920", "1080", 338, 168, 1916, 1076}, {"0", "0", 225, 112, 1277, 717}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.w) + "x" + c.h);
    startBox({"--sw", c.w, "--sh", c.h});
    startStream(streamFile());
    openScreen();
    ASSERT_TRUE(until([&] { return pictureShowing(1); }, 30)) << tips();
    auto mark = settled();
    driver.touchDown(at(100, 50));
    driver.touchUp(at(100, 50));
    driver.touchDown(at(567, 319));
    driver.touchUp(at(567, 319));
    auto got = requests("abs_mouse_event", 4, mark);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].value("text", ""), absMouse(c.x1, c.y1, 0));
    EXPECT_EQ(got[1].value("text", ""), absMouse(c.x1, c.y1, 1));
    EXPECT_EQ(got[2].value("text", ""), absMouse(c.x2, c.y2, 0));
    EXPECT_EQ(got[3].value("text", ""), absMouse(c.x2, c.y2, 1));
    nav->popViewController(false);
    driver.idle();
    ZVRemoteClient::getInstance()->destroy();
    stream.reset();
    box.reset();
  }
}

TEST_F(MirrorScreenTest, MovesGoOutAtLeastFiftyMillisecondsApartWithTheNewestPoint) {
  startBox();
  startStream(streamFile());
  openScreen();
  ASSERT_TRUE(until([&] { return pictureShowing(1); }, 30)) << tips();
  auto mark = settled();
  driver.touchDown(at(100, 100));
  // A finger moving every 10 ms for 0.3 s; each move is seen before the
  // loop's timers of the same moment run.
  for (int i = 1; i <= 30; ++i) {
    driver.touchMove(at(100 + i, 100));
    time.clock().advance(platform::seconds(0.01));
    driver.idle();
  }
  driver.advance(0.1);
  driver.touchUp(at(130, 100));
  auto got = requests("abs_mouse_event", 2, mark);
  settled();
  got = box->events([](const nlohmann::json& e) { return isRequest(e, "abs_mouse_event"); }, mark);
  ASSERT_GE(got.size(), 3u);
  std::vector<std::string> moves;
  for (auto& e : got)
    if (e.value("text", "").find("Action: 2") != std::string::npos) moves.push_back(e.value("text", ""));
  // 0.3 s of moves at one per 0.05 s at most.
  EXPECT_GE(moves.size(), 5u);
  EXPECT_LE(moves.size(), 7u);
  // The last one carries where the finger was last: 130 points, 439 box pixels.
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), absMouse(439, 337, 2));
  EXPECT_EQ(got.back().value("text", ""), absMouse(439, 337, 1));
  // The main loop was never held: the clock moved only when the test moved it.
}

TEST_F(MirrorScreenTest, DirectionKeysFollowTheBoxAndClickWithoutHoldingTheMainThread) {
  startBox();
  startStream(streamFile());
  openScreen();
  ASSERT_TRUE(until([&] { return pictureShowing(1); }, 30)) << tips();
  auto keys = screen->directionKeyView.lock();
  ASSERT_TRUE(keys->isHidden());
  notice("iptv", "1");
  ASSERT_TRUE(until([&] { return !keys->isHidden(); }, 60)) << "IPTV playing did not show the keys";

  auto mark = settled();
  // Right, then OK, with the clock standing still: the taps return at once
  // (a pause on the main thread would never end on this clock), the first
  // key goes down, and its release waits for the clock.
  for (int tag : {ZVMirrorDirectionKeyView::kRightTag, ZVMirrorDirectionKeyView::kOkTag}) {
    Point p = ui::Driver::centerOf(keys->button(tag));
    driver.touchDown(p);
    driver.touchUp(p);
  }
  auto first = box->waitFor(boxnet::isKey, 1, 60, [&] { driver.idle(); }, mark);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(boxnet::keyOf(first[0]), (boxnet::Key{"22", 0}));
  EXPECT_EQ(box->events(boxnet::isKey, mark).size(), 1u) << "the release went out before its pause";
  std::vector<boxnet::Key> got;
  for (auto& e : box->waitFor(boxnet::isKey, 4, 60, [&] { step(0.005); }, mark)) got.push_back(boxnet::keyOf(e));
  EXPECT_EQ(got, (std::vector<boxnet::Key>{{"22", 0}, {"22", 1}, {"23", 0}, {"23", 1}}));

  // Media stops playing with a negative value: the keys go.
  notice("mediaplay", "-3");
  ASSERT_TRUE(until([&] { return keys->isHidden(); }, 60));
}

TEST_F(MirrorScreenTest, TheSensorNoticeStreamsMotionAtSixtyASecondUntilTheBoxStopsIt) {
  startBox();
  startStream(streamFile());
  openScreen();
  ASSERT_TRUE(until([&] { return pictureShowing(1); }, 30)) << tips();
  notice("sensor", "1");
  ASSERT_TRUE(until([&] { return screen->isSensorRunning(); }, 60));
  auto isMotion = [](const nlohmann::json& e) { return e.value("ev", "") == "motion"; };
  auto mark = settled();
  driver.advance(1.0);
  auto samples = box->waitFor(isMotion, 60, 60, [&] { driver.idle(); }, mark);
  settled();
  samples = box->events(isMotion, mark);
  EXPECT_GE(samples.size(), 59u);
  EXPECT_LE(samples.size(), 61u);
  // 122, type 0, then x = -a.y, y = a.x, z = a.z, each times 720.
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.front().value("hex", ""), "0000007a00000000000000b400000168fffffd30");

  notice("sensor", "0");
  ASSERT_TRUE(until([&] { return !screen->isSensorRunning(); }, 60));
  mark = settled();
  driver.advance(0.5);
  settled();
  EXPECT_TRUE(box->events(isMotion, mark).empty());
}

TEST_F(MirrorScreenTest, AStreamThatStopsOrSendsGarbageEndsOnThePanelAndATapBringsThePictureBack) {
  startBox();
  startStream(streamFile());
  openScreen();
  ASSERT_TRUE(until([&] { return pictureShowing(); }, 30)) << tips();

  // The box's stream goes away for good: after the stream client's own
  // reconnects, the panel with its tip.
  stream.reset();
  ASSERT_TRUE(until([&] { return panelShowing(); }, 30, 0.05)) << "no panel after the stream stopped";
  EXPECT_EQ(tips(), tip("CONNECT_REVERSE_MIRROR_FAILED"));
  EXPECT_FALSE(screen->reverseMirror()) << "the run is dropped";
  EXPECT_TRUE(screen->directionKeyView.lock()->isHidden());
  auto panelPng = (tempDir() / "ZVRemoteReverseMirrorViewController-lost.png").string();
  EXPECT_TRUE(driver.savePNG(panelPng));

  // A tap with the stream back: the picture again.
  startStream(streamFile());
  driver.tap(at(284, 160));
  ASSERT_TRUE(until([&] { return pictureShowing(); }, 30)) << tips();

  // Garbage, then the connection closes: no picture, the panel; a tap with a
  // sound stream brings the picture back.
  stream.reset();
  startStream(junkFile(), {"--close"});
  ASSERT_TRUE(until([&] { return panelShowing(); }, 30, 0.05)) << "no panel after garbage";
  EXPECT_EQ(tips(), tip("CONNECT_REVERSE_MIRROR_FAILED"));
  startStream(streamFile());
  driver.tap(at(284, 160));
  ASSERT_TRUE(until([&] { return pictureShowing(); }, 30)) << tips();
}

TEST_F(MirrorScreenTest, ConnectedStreamThatGivesNoPictureEndsInTheUndecodableTip) {
  startBox();
  startStream(undecodableFile());
  openScreen();
  // Connected: the picture view is in place, and stays black for a while.
  ASSERT_TRUE(until([&] { return picture() != nullptr; }, 30)) << tips();
  EXPECT_FALSE(panelShowing());
  driver.advance(ZVRemoteReverseMirrorViewController::kFirstPictureSeconds / 2);
  EXPECT_FALSE(panelShowing());
  // Then the screen says the stream cannot be shown, and the run ends.
  ASSERT_TRUE(until([&] { return panelShowing(); }, 30, 0.05)) << "still black";
  EXPECT_EQ(tips(), tip("REVERSE_MIRROR_UNDECODABLE"));
  EXPECT_TRUE(screen->reloadingView.lock()->isHidden());
  EXPECT_FALSE(screen->reverseMirror());
  auto png = (tempDir() / "ZVRemoteReverseMirrorViewController-undecodable.png").string();
  EXPECT_TRUE(driver.savePNG(png));
  // A tap with a sound stream brings the picture.
  startStream(streamFile());
  driver.tap(at(284, 160));
  ASSERT_TRUE(until([&] { return pictureShowing(); }, 30)) << tips();
}

TEST_F(MirrorScreenTest, WithoutABoxTheTipComesAfterASecondAndATapLooksAgain) {
  openScreen();
  // Nothing found: the spinner without its text for a second, then the tip.
  EXPECT_FALSE(screen->reloadingView.lock()->isHidden());
  EXPECT_TRUE(screen->loadTipsLabel.lock()->isHidden());
  EXPECT_FALSE(panelShowing());
  driver.advance(0.9);
  EXPECT_FALSE(panelShowing());
  driver.advance(0.2);
  ASSERT_TRUE(panelShowing());
  EXPECT_EQ(tips(), tip("REMOTE_LOCAL_NO_DEVICE_MSG"));
  EXPECT_TRUE(screen->reloadingView.lock()->isHidden());
  auto png = (tempDir() / "ZVRemoteReverseMirrorViewController-nobox.png").string();
  EXPECT_TRUE(driver.savePNG(png));

  // The box turns up; a tap anywhere looks again, connects and shows it.
  startBox();
  startStream(streamFile());
  driver.tap(at(284, 160));
  ASSERT_TRUE(until([&] { return pictureShowing(); }, 30)) << tips();
  EXPECT_TRUE(ZVRemoteClient::getInstance()->isConnected());
}

}  // namespace
