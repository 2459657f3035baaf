/*
 * Builds a fixture in which every player the playback facade asks for is a ScriptedPlayer wrapped
 * in a RemotePlayListPlayer. SetUp hands MediaPlayManager two factories: each call makes a
 * scripted player that shares the fixture's PlayGate, records it in phones or renderers, and keeps
 * the wrapper in made. Tests drive screens through the ui::Driver on the virtual clock and read
 * the results from the recorded plays, the toast recorder and the Notes lines. TearDown unwinds in
 * a fixed order: it opens the gate, pops the stack, drains the toasts and drops the facade, then
 * waits until every player's message loop has gone.
 */
#pragma once

// A key window with a navigation stack on the virtual clock, a recording toast
// presenter, renderers in the device registry, and a playback facade whose
// phone and renderer sides play through scripted single-item players.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"
#include "Castora/DLNA/DeviceManager/CurrentDeviceUtil.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtil.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace players {

// Holds the players' plays while closed: a test can listen for their
// outcomes from a moment of its choosing before any is reported.
class PlayGate {
 public:
  // No notify is needed here, because waiters only wait for open_ to become true; closing just
  // makes later pass() calls block.
  void close() {
    std::lock_guard<std::mutex> g(m_);
    open_ = false;
  }
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Called from play(), so a closed gate holds the player inside its play until a test calls
  // open(); the predicate absorbs spurious wakeups.
  void pass() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Starts open, so players never block unless a test closes the gate.
  bool open_ = true;
};

// A single-item player that accepts every request and records the plays.
class ScriptedPlayer : public IMediaPlayerProtocol {
 public:
  explicit ScriptedPlayer(std::shared_ptr<PlayGate> gate = nullptr) : gate_(std::move(gate)) {}
  int getBufferPercent() override { return 100; }
  int getDuration() override { return duration; }
  std::optional<std::string> getPlayingDeviceId() override { return deviceId; }
  std::optional<std::string> getPlayingUrl() override { return url; }
  int getPlayPosition() override { return position; }
  int getPlayState() override { return state; }
  int getVolume() override { return 30; }
  int pause() override { return 0; }
  int play(int start, const std::optional<std::string>& u, const std::optional<std::string>&) override {
    if (gate_) gate_->pass();
    std::lock_guard<std::mutex> g(m);
    url = u;
    state = 2;
    played.push_back(u.value_or("") + "@" + std::to_string(start));
    cv.notify_all();
    return 0;
  }
  int resume() override { return 0; }
  int reSyncWithDMR() override { return 0; }
  int seekTo(int) override { return 0; }
  void setPlayingDeviceId(const std::optional<std::string>& id) override { deviceId = id; }
  int setMute(bool) override { return 0; }
  int setVolume(int) override { return 0; }
  // Counts only stops that reach the renderer (not a mere end of following).
  int stop(bool syncOnly) override {
    std::lock_guard<std::mutex> g(m);
    if (!syncOnly) stops++;
    // Resets the state to 0 even for a sync-only stop, which leaves stops unchanged.
    state = 0;
    cv.notify_all();
    return 0;
  }
  void setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>&) override {}

  std::vector<std::string> plays() {
    std::lock_guard<std::mutex> g(m);
    return played;
  }
  // Returns true once at least n plays are recorded, or false when testsupport::kWaitLimit runs
  // out first.
  bool waitPlays(std::size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, testsupport::kWaitLimit, [&] { return played.size() >= n; });
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> played;
  std::atomic<int> stops{0};  // read by the tests while the player thread stops
  std::optional<std::string> url, deviceId;
  std::atomic<int> duration{120}, position{0}, state{0};

 private:
  std::shared_ptr<PlayGate> gate_;
};

// The phone's pictures: a gradient a little different for each URL, so no
// picture is ever fetched over the network.
class Pictures : public LocalImageSource {
 public:
  // Returns nullptr for items that are not images or that have no url.
  ZVImagePtr thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo*) override {
    return item.isImage && item.url ? make(*item.url, 96, 72) : nullptr;
  }
  ZVImagePtr aspectRatioThumbnail(const std::string& url) override { return make(url, 96, 72); }
  ZVImagePtr fullScreenImage(const std::string& url) override { return make(url, 640, 480); }

 private:
  static ZVImagePtr make(const std::string& url, int w, int h) {
    auto img = std::make_shared<ZVImage>();
    img->width = w;
    img->height = h;
    img->rgba.resize(static_cast<std::size_t>(w) * h * 4);
    // Takes the url's last character: a url ending in '1' (49) gives 49 * 37 = 1813, and 1813 %
    // 255 = 28. An empty url gives 0.
    int tint = url.empty() ? 0 : url.back() * 37 % 255;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        auto* p = &img->rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        // Red rises from 40 across the width and blue falls from 200 down the height, for example
        // to 40 + 180 * 95 / 96 = 218 at the last column of a 96-wide thumbnail.
        p[0] = static_cast<std::uint8_t>(40 + 180 * x / w);
        p[1] = static_cast<std::uint8_t>(tint);
        p[2] = static_cast<std::uint8_t>(200 - 150 * y / h);
        p[3] = 255;
      }
    }
    return img;
  }
};

inline std::shared_ptr<DLNAMediaInfo> media(int type, int n, const std::string& stem = "http://127.0.0.1:9/item") {
  std::shared_ptr<DLNAMediaInfo> m;
  if (type == DLNAMediaTypeAudio) m = std::make_shared<DLNAAudioInfo>();
  else if (type == DLNAMediaTypeVideo) m = std::make_shared<DLNAVideoInfo>();
  else m = std::make_shared<DLNAImageInfo>();
  m->setUrl(stem + std::to_string(n));
  m->setName("item " + std::to_string(n));
  m->setTitle("item " + std::to_string(n));
  m->setMetaData(std::string("<DIDL-Lite/>"));
  m->setIsLocal(type == DLNAMediaTypeImage);  // photos come from Pictures
  return m;
}

// Items are numbered from 0 to count - 1, so their urls end in 0, 1, 2 and so on; a count of 0 or
// less gives an empty list.
inline MediaInfoList mediaList(int type, int count, const std::string& stem = "http://127.0.0.1:9/item") {
  MediaInfoList list;
  for (int i = 0; i < count; i++) list.push_back(media(type, i, stem));
  return list;
}

// Player notifications as "name value", from any thread.
class Notes {
 public:
  // Keeps only names that contain "Play" or "Preempted", and appends the integer value when one is
  // present, as in "SomeName 3". It takes the lock only to append, since posts can arrive from any
  // thread.
  Notes() {
    platform::NotificationCenter::defaultCenter().addObserver(token_, "", [this](const platform::Notification& n) {
      if (n.name.find("Play") == std::string::npos && n.name.find("Preempted") == std::string::npos) return;
      std::string line = n.name;
      if (auto v = n.info<int>(kNotificationValueKey)) line += " " + std::to_string(*v);
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(line);
      cv_.notify_all();
    });
  }
  // Removes the observer by the token's address before the lambda's captured this can dangle.
  ~Notes() { platform::NotificationCenter::defaultCenter().removeObserver(token_.get()); }
  // Waits for the `nth` line equal to `line` (1 the first).
  bool waitFor(const std::string& line, int nth = 1) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, testsupport::kWaitLimit,
                        [&] { return std::count(lines_.begin(), lines_.end(), line) >= nth; });
  }

 private:
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class PlayersTest : public ::testing::Test {
 protected:
  // The presenter and the local image source are installed before any screen exists, so the first
  // toasts and thumbnails already go to the recorders.
  void SetUp() override {
    platform::LocalizedStrings::clear();  // keys read as themselves
    toasts = std::make_shared<RecordingToastPresenter>();
    ToastQueue::shared().setPresenter(toasts);
    CurrentDeviceUtil::getInstance();
    ImageManager::getInstance()->setLocalImageSource(std::make_shared<Pictures>());
    auto maker = [this](std::vector<std::shared_ptr<ScriptedPlayer>>& into) {
      auto fake = std::make_shared<ScriptedPlayer>(playGate);
      into.push_back(fake);
      auto p = RemotePlayListPlayer::create([fake] { return RemotePlayerParts{fake, nullptr}; }, [] { return true; });
      // Each wrapper gets a background runner that does nothing with the function it is handed.
      p->setBackgroundRunner([](std::function<void()>) {});
      made.push_back(p);
      return std::shared_ptr<AbstractPlayListPlayer>(p);
    };
    // The first factory fills phones and the second fills renderers; every player made, on either
    // side, shares playGate.
    context->put(MediaPlayManager::create([this, maker] { return maker(phones); },
                                          [this, maker] { return maker(renderers); }));
    window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
    home = std::make_shared<ui::ViewController>();
    nav = std::make_shared<ui::NavigationController>(home);
    nav->setNavigationBarHidden(true);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    // Code that looks up the navigation stack globally reaches this test's stack.
    GlobalVariable::setNavigationController(nav);
    driver.idle();
  }

  void TearDown() override {
    // Opens the gate first: a player blocked in pass() would never return, and its message loop
    // could not end.
    playGate->open();
    nav->popToRootViewController(false);
    driver.idle();
    // A toast holds the screen that asked for it until it has slid away, and
    // the screen holds the playback facade and its players' message loops:
    // the toasts run out on the virtual clock.
    for (int i = 0; i < 100 && (ToastQueue::shared().currentMessage() || !ToastQueue::shared().messageQueue().empty());
         i++) {
      driver.advance(0.5);
    }
    window->setHidden(true);
    // The weak handles are taken before made is cleared; then the manager is dropped and the main
    // loop runs every 2 ms until every handle has expired.
    context->put<MediaPlayUtil>(nullptr);  // it holds the facade
    std::vector<std::weak_ptr<MessageHandler>> loops;
    for (auto& p : made) loops.push_back(p->messageHandler());
    made.clear();
    context->put<MediaPlayManager>(nullptr);
    testsupport::WaitUntil([&] { return std::all_of(loops.begin(), loops.end(), [](auto& l) { return l.expired(); }); },
                           testsupport::kWaitLimit, std::chrono::milliseconds(2),
                           [] { platform::RunLoop::main().runUntilIdle(); });
    // Clears the static ImageManager's source, so the Pictures instance does not outlive the test.
    ImageManager::getInstance()->setLocalImageSource(nullptr);
  }

  // A fresh toast queue with the same recorder, for the next case of a table.
  void freshToasts() {
    // The old Hold is destroyed before the new one is built, so only one queue is held at a time.
    toastQueue.reset();
    toastQueue.emplace();
    toasts->events.clear();
    ToastQueue::shared().setPresenter(toasts);
  }

  std::shared_ptr<DLNADeviceInfo> addRenderer(int id, const std::string& name) {
    auto tv = std::make_shared<DLNADeviceInfo>();
    tv->setDlnaDeviceType(DLNADeviceTypeDMR);
    tv->setDlnaDeviceID(static_cast<unsigned>(id));
    tv->setDeviceName(name);
    tv->setUdn("uuid:tv" + std::to_string(id));
    DeviceManager::getInstance()->addDevice(id, tv);
    return tv;
  }

  // Waits (real time, deadline) while running the main loop.
  bool until(const std::function<bool()>& done, double seconds = 20) {
    // Converts seconds by truncation: the default 20 gives 20000 ms, and 0.0015 gives 1 ms. The
    // condition is polled every 1 ms with driver.idle() in between.
    return testsupport::WaitUntil(done, std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                                  std::chrono::milliseconds(1), [&] { driver.idle(); });
  }

  static void post(const std::string& name, std::optional<int> value = std::nullopt,
                   std::optional<std::any> detail = std::nullopt) {
    platform::UserInfo info;
    // Each key is set only when its value is given, and the post has no sender.
    if (value) info[kNotificationValueKey] = *value;
    if (detail) info[kNotificationValueDetailKey] = *detail;
    platform::NotificationCenter::defaultCenter().post(name, nullptr, info);
  }

  std::vector<std::string> toastTexts() const { return toasts->presented(); }
  bool toasted(const std::string& text) {
    // Idles first so that pending toasts reach the presenter; a toast counts if it was presented
    // or is still queued, matched on the exact text.
    driver.idle();
    for (auto& e : toasts->events) {
      if (e.what == "present" && e.text == text) return true;
    }
    for (auto& m : ToastQueue::shared().messageQueue()) {
      if (m->message == text) return true;
    }
    return false;
  }

  std::shared_ptr<ui::ViewController> top() const { return nav->topViewController(); }

  // A picture of the screen when CASTORA_PLAYERS_SHOTS names a folder.
  void shot(const std::string& name) {
    const char* dir = std::getenv("CASTORA_PLAYERS_SHOTS");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    driver.savePNG((std::filesystem::path(dir) / (name + ".png")).string());
  }

  platform::AppContext::Scope context;
  ui::Application::Scope application;
  // Held in an optional so that freshToasts can replace it between the cases of a table.
  std::optional<platform::AppContext::Hold<ToastQueue>> toastQueue{std::in_place};  // the test's own
  platform::VirtualTime time;
  ui::Driver driver{&time};
  std::shared_ptr<RecordingToastPresenter> toasts;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> home;
  std::shared_ptr<ui::NavigationController> nav;
  std::vector<std::shared_ptr<RemotePlayListPlayer>> made;
  std::vector<std::shared_ptr<ScriptedPlayer>> phones, renderers;
  std::shared_ptr<PlayGate> playGate = std::make_shared<PlayGate>();
  // As the last member, notes is destroyed first, so its observer is removed before the rest of
  // the fixture is torn down.
  Notes notes;
};

}  // namespace players
