// window_taps_bench: taps on castora's window under a virtual X server, timed
// as a person sees and the box hears them, beside the same taps through the
// UI test driver in this process (scripts/bench.sh runs it in a private
// network namespace; the box simulator runs in a namespace of its own).
//
// Window side: castora --window on Xvfb; the finger is the X server's test
// pointer (XTest), the eye a read of the screen's pixels every millisecond.
// Per kind of tap it prints the median and p99 from the input event that
// answers (the press for the remote's keys, which light up under the finger;
// the lift for the media tabs and the player's buttons, which act on it) to
// the first changed pixel of the control's area, and for the remote's keys
// from the lift to the box's key-down line (the box's own CLOCK_MONOTONIC
// stamp).
// Driver side: the application in this process on the real clock, the same
// taps made by the UI test driver, the screen drawn after each input until it
// changes; the same figures.
// WINDOW_BENCH_ROUNDS (100) sets the taps per kind; each line also gives the
// machine's load average, as other work on it shows in the tail.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Main/AppDelegate.h"
#include "Castora/Main/Common/StackStarter.h"
#include "Castora/Main/Program/AppScreens.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/MoviePlayer.h"
#include "platform/net/NetworkStatus.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/TestDriver.h"
#include "tests/remote_screens/link/BoxNet.h"
#include "tests/support/x_window.h"

// Last: the X headers' macros must not reach the others.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Rect {
  int x, y, w, h;
};

struct Kind {
  std::string name;
  int x, y;
  Rect area;
  bool onRelease;       // the answer follows the lift, not the press
  std::string boxCode;  // the key the box hears, if any
};

struct Figures {
  std::vector<double> toScreen, toBox;
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * (v.size() - 1) + 0.5))];
}

// The machine's one-minute load average: the figures of a busy machine say so.
double loadAverage() {
  double l = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

void print(const std::string& side, const std::string& kind, const Figures& f) {
  std::printf("{\"bench\":\"window_taps\",\"side\":\"%s\",\"kind\":\"%s\",\"taps\":%zu,"
              "\"screen_median_ms\":%.1f,\"screen_p99_ms\":%.1f,\"screen_max_ms\":%.1f,\"load\":%.2f",
              side.c_str(), kind.c_str(), f.toScreen.size(), pct(f.toScreen, 50) * 1000, pct(f.toScreen, 99) * 1000,
              pct(f.toScreen, 100) * 1000, loadAverage());
  if (!f.toBox.empty())
    std::printf(",\"box_median_ms\":%.1f,\"box_p99_ms\":%.1f", pct(f.toBox, 50) * 1000, pct(f.toBox, 99) * 1000);
  std::printf("}\n");
  std::fflush(stdout);
}

std::string keyLine(const json& e) {
  if (!boxnet::isKey(e)) return "";
  auto k = boxnet::keyOf(e);
  return k.code + (k.action == 0 ? " down" : " up");
}

class XScreen {
 public:
  explicit XScreen(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
  ~XScreen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  std::vector<unsigned long> grab(Rect r) {
    std::vector<unsigned long> out;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(static_cast<std::size_t>(r.w * r.h));
    for (int j = 0; j < r.h; ++j)
      for (int i = 0; i < r.w; ++i) out.push_back(XGetPixel(img, i, j));
    XDestroyImage(img);
    return out;
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
    XFlush(dpy_);
  }
  void key(const char* name) {
    KeyCode k = XKeysymToKeycode(dpy_, XStringToKeysym(name));
    XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, k, False, CurrentTime);
    XFlush(dpy_);
  }
  // Waits until the area differs from `before` (or `limit` passes): when.
  double changed(Rect r, const std::vector<unsigned long>& before, double limit = 3) {
    double end = now() + limit;
    while (now() < end) {
      if (grab(r) != before) return now();
      std::this_thread::sleep_for(1ms);
    }
    return -1;
  }
  // Waits until the area shows the same picture twice 80 ms apart.
  void settle(Rect r, double limit = 5) {
    double end = now() + limit;
    auto last = grab(r);
    while (now() < end) {
      std::this_thread::sleep_for(80ms);
      auto cur = grab(r);
      if (cur == last) return;
      last = std::move(cur);
    }
  }

 private:
  Display* dpy_;
};

int rounds() {
  const char* r = std::getenv("WINDOW_BENCH_ROUNDS");
  return r ? std::max(1, std::atoi(r)) : 100;
}

// A finger and an eye on the application: the window's (X test pointer,
// screen reads) or the UI test driver's (in this process, the screen drawn).
struct Tapper {
  virtual ~Tapper() = default;
  virtual void press(int x, int y) = 0;
  virtual void release(int x, int y) = 0;
  virtual std::vector<unsigned long> grab(Rect r) = 0;
  virtual void pump() = 0;  // lets a moment pass (the driver runs the loop meanwhile)
};

struct WindowTapper : Tapper {
  XScreen& s;
  explicit WindowTapper(XScreen& screen) : s(screen) {}
  void press(int x, int y) override {
    s.move(x, y);
    s.button(true);
  }
  void release(int, int) override { s.button(false); }
  std::vector<unsigned long> grab(Rect r) override { return s.grab(r); }
  void pump() override { std::this_thread::sleep_for(1ms); }
};

struct DriverTapper : Tapper {
  ui::Driver& d;
  explicit DriverTapper(ui::Driver& driver) : d(driver) {}
  void press(int x, int y) override { d.touchDown({double(x), double(y)}); }
  void release(int x, int y) override { d.touchUp({double(x), double(y)}); }
  std::vector<unsigned long> grab(Rect r) override {
    // As the window host draws a frame: the whole screen at scale 1.
    cairo_surface_t* surf = ui::renderScreen();
    std::vector<unsigned long> out;
    int stride = cairo_image_surface_get_stride(surf);
    const unsigned char* data = cairo_image_surface_get_data(surf);
    for (int j = r.y; j < r.y + r.h; ++j) {
      auto* row = reinterpret_cast<const std::uint32_t*>(data + j * stride);
      for (int i = r.x; i < r.x + r.w; ++i) out.push_back(row[i]);
    }
    cairo_surface_destroy(surf);
    return out;
  }
  void pump() override { d.advance(0.001); }
};

double changedSince(Tapper& t, Rect r, const std::vector<unsigned long>& before, double limit) {
  double end = now() + limit;
  while (now() < end) {
    if (t.grab(r) != before) return now();
    t.pump();
  }
  return -1;
}

void settle(Tapper& t, double limit = 5) {
  Rect all{0, 0, 320, 568};
  double end = now() + limit;
  auto last = t.grab(all);
  while (now() < end) {
    double next = now() + 0.08;
    while (now() < next) t.pump();
    auto cur = t.grab(all);
    if (cur == last) return;
    last = std::move(cur);
  }
}

// One tap: press, hold 60 ms, lift; the answer's times.
void tap(Tapper& t, boxnet::BoxSim& box, const Kind& k, Figures& f) {
  auto before = t.grab(k.area);
  std::size_t mark = box.mark();
  double press = now();
  t.press(k.x, k.y);
  double seen = k.onRelease ? -1 : changedSince(t, k.area, before, 1);
  while (now() < press + 0.06) t.pump();
  if (k.onRelease) before = t.grab(k.area);
  double lift = now();
  t.release(k.x, k.y);
  if (k.onRelease) seen = changedSince(t, k.area, before, 3);
  if (seen > 0) f.toScreen.push_back(seen - (k.onRelease ? lift : press));
  if (!k.boxCode.empty()) {
    auto pump = [&] { t.pump(); };
    auto got = box.waitFor([&](const json& e) { return keyLine(e) == k.boxCode + " down"; }, 1, 3, pump, mark);
    if (!got.empty()) f.toBox.push_back(got[0].value("t", 0.0) - lift);
    box.waitFor([&](const json& e) { return keyLine(e) == k.boxCode + " up"; }, 1, 3, pump, mark);
  }
  settle(t);
}

const std::vector<Kind> kKeys = {
    {"remote OK", 160, 292, {120, 252, 80, 80}, false, "23"},
    {"remote home", 98, 70, {72, 54, 52, 32}, false, "3"},
    {"remote digit 5", 143, 506, {130, 490, 26, 32}, false, "12"},
};
const std::vector<Kind> kTabs = {
    {"video tab", 150, 88, {0, 64, 320, 200}, true, ""},
    {"photo tab", 46, 88, {0, 64, 320, 200}, true, ""},
};

const std::vector<Kind> kPlayer = {
    {"play/pause", 160, 486, {138, 464, 44, 44}, true, ""},
    {"play mode", 36, 486, {18, 470, 36, 32}, true, ""},
};

void run(const std::string& side, Tapper& t, boxnet::BoxSim& box, int n, const std::function<bool()>& openRemote,
         const std::function<bool()>& openMedia, const std::function<bool()>& openPlayer) {
  if (!openRemote()) {
    std::fprintf(stderr, "window_taps_bench: %s: the remote did not connect\n", side.c_str());
    return;
  }
  Figures remote;
  for (int i = 0; i < n; ++i) tap(t, box, kKeys[i % kKeys.size()], remote);
  print(side, "remote keys", remote);
  if (!openMedia()) {
    std::fprintf(stderr, "window_taps_bench: %s: the media home did not open\n", side.c_str());
    return;
  }
  Figures media;
  for (int i = 0; i < n; ++i) tap(t, box, kTabs[i % kTabs.size()], media);
  print(side, "media tabs", media);
  if (!openPlayer()) {
    std::fprintf(stderr, "window_taps_bench: %s: the audio player did not open\n", side.c_str());
    return;
  }
  Figures pause, mode;
  for (int i = 0; i < n; ++i) tap(t, box, kPlayer[i % 2], i % 2 ? mode : pause);
  print(side, "player play/pause", pause);
  print(side, "player mode", mode);
}

}  // namespace

int main() {
  std::string why;
  char tmpl[] = "/tmp/window-taps.XXXXXX";
  const char* tmp = mkdtemp(tmpl);
  if (!tmp) return 2;
  std::filesystem::path dir = tmp;
  if (!boxnet::enterPhoneNamespace(&why)) {
    std::fprintf(stderr, "window_taps_bench: %s\n", why.c_str());
    return 2;
  }
  if (!xwindow::toolsPresent()) {
    std::fprintf(stderr, "window_taps_bench: Xvfb and xdotool are installed by scripts/install-deps.sh\n");
    return 2;
  }
  auto prefs = dir / "home" / "Library" / "Preferences" / "castora.plist";
  std::filesystem::create_directories(prefs.parent_path());
  {
    // A second start, past the first-use tips.
    FILE* f = std::fopen(prefs.c_str(), "w");
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>FirstSetup</key><string>no</string><key>FirstSeePicture</key><string>no</string>"
               "</dict></plist>\n",
               f);
    std::fclose(f);
  }
  int n = rounds();
  boxnet::BoxSim box({"--name", "Living-room box"});
  if (!box.ready()) return 1;
  auto connected = [&](const std::function<void()>& pump) {
    auto got = box.waitFor([](const json& e) { return e.value("cmd", "") == "reverse_channel"; }, 1, 30, pump,
                           box.mark());
    return !got.empty();
  };
  {
    xwindow::Display x(977);
    if (!x.started()) return 1;
    XScreen s(x.name());
    xwindow::Castora app(CASTORA_PATH, x, dir, "02:00:00:00:00:41", {"--ip", boxnet::kPhoneIp, "--audio-out", "null"});
    if (!app.waitFor("\"event\":\"stack_started\"", 180s)) {
      std::fprintf(stderr, "%s\n", app.lines().c_str());
      return 1;
    }
    WindowTapper t(s);
    settle(t);
    auto tapAt = [&](int px, int py) {
      t.press(px, py);
      std::this_thread::sleep_for(60ms);
      t.release(px, py);
    };
    run("window", t, box, n,
        [&] {
          std::size_t mark = app.lines().size();
          tapAt(130, 205);
          if (!app.waitFor("\"screen\":\"ZVBlackRemoteViewController\"", 30s, mark) || !connected(nullptr))
            return false;
          std::this_thread::sleep_for(3s);  // the connection's toast goes
          settle(t);
          return true;
        },
        [&] {
          s.key("Escape");
          settle(t);
          std::size_t mark = app.lines().size();
          tapAt(130, 130);
          if (!app.waitFor("\"screen\":\"MainMediaViewController\"", 30s, mark)) return false;
          settle(t);
          return true;
        },
        [&] {
          // The music tab's first song opens the audio player.
          tapAt(254, 88);
          settle(t);
          std::size_t mark = app.lines().size();
          tapAt(160, 200);
          if (!app.waitFor("\"screen\":\"AudioMediaPlayerViewController\"", 30s, mark)) return false;
          settle(t);
          return true;
        });
    int status = 0;
    app.terminate(30s, &status);
  }

  // The same taps through the UI test driver, the application in this
  // process as castora starts it, on the real clock.
  platform::AppPaths::setHome(dir / "home2");
  platform::media::MediaLibrary::setDefaultRoot(dir / "library2");
  platform::media::MoviePlayer::setOutputs("null", "null");
  platform::net::useFixedInterface("castora0", boxnet::kPhoneIp, "02:00:00:00:00:42");
  StackStarter::setDeviceName("Castora Bench");
  AppUpdateManager::setStoreBase("http://127.0.0.1:1");
  auto& application = ui::Application::shared();
  application.setScreenScale(1);
  application.loadLocalizedStrings();
  AppDelegate::checkSettingsFile();
  platform::UserDefaults::standard().setString("FirstSetup", "no");
  platform::UserDefaults::standard().setString("FirstSeePicture", "no");
  registerAppScreens();
  ui::Driver d;
  AppDelegate::shared().didFinishLaunchingWithOptions();
  DriverTapper t(d);
  d.advance(1.0);
  settle(t);
  run("driver", t, box, n,
      [&] {
        d.tap({130, 205});
        if (!connected([&] { d.advance(0.002); })) return false;
        d.advance(3.0);
        settle(t);
        return true;
      },
      [&] {
        CastoraMainViewController::backHome();
        settle(t);
        d.tap({130, 130});
        d.advance(1.0);
        settle(t);
        return true;
      },
      [&] {
        d.tap({254, 88});
        settle(t);
        d.tap({160, 200});
        auto end = now() + 30;
        auto top = [] {
          auto vc = GlobalVariable::topViewController();
          return vc ? std::string(vc->className()) : std::string();
        };
        while (top() != "AudioMediaPlayerViewController" && now() < end) d.advance(0.01);
        settle(t);
        return top() == "AudioMediaPlayerViewController";
      });
  std::fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Threads of the services are still about: leave without running their
  // destructors or exit handlers, so the namespaces go here (the box
  // simulator ends when its input closes with this process).
  std::string boxNs = boxnet::boxNamespace(), phoneNs = boxNs;
  if (!phoneNs.empty()) phoneNs.back() = 'p';
  (void)!std::system(("ip netns del " + phoneNs + " >/dev/null 2>&1; ip netns del " + boxNs + " >/dev/null 2>&1").c_str());
  std::_Exit(0);
}
