// castora's life in its window on a virtual X server: hidden (as a minimised
// window is) it goes to the background, where the desktop's media keys reach
// it over a private session bus of the test's own; shown again it returns.
// Its player object stays on that bus all the while, and the desktop reads
// there what the phone plays (with playerctl, as a media widget reads it) and
// which of its buttons do something (only in the background).
// A URL handed over as the desktop entry hands it reaches the open-URL handler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/wait.h"
#include "../support/window_app.h"
#include "Castora/Main/AppDelegate.h"

using namespace xwindow;
namespace fs = std::filesystem;

namespace {

// A session bus daemon on a socket in the test's folder; the player is called
// there with dbus-send, never on a bus of the machine's.
class SessionBus {
 public:
  explicit SessionBus(const fs::path& dir) : socket_(dir / "bus") {
    daemon_.pid = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket_.string()},
                        {}, -1);
    // The socket is there before the daemon listens on it: ready once it answers.
    std::string ask = "dbus-send --bus=" + address() +
                      " --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1";
    ready_ = testsupport::WaitUntil([&] { return daemon_.pid > 0 && std::system(ask.c_str()) == 0; },
                                    std::chrono::seconds(60), std::chrono::milliseconds(60));
  }
  bool started() const { return ready_; }
  std::string address() const { return "unix:path=" + socket_.string(); }
  // playerctl on this bus for the player "castora"; its output without the
  // line end, or "(failed)".
  std::string playerctl(const std::string& args) const {
    std::string cmd = "DBUS_SESSION_BUS_ADDRESS=" + address() + " playerctl -p castora " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "(failed)";
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    int status = pclose(p);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "(failed)";
  }
  // Waits (a hang guard) until playerctl answers `want`; the last answer.
  std::string awaitPlayerctl(const std::string& args, const std::string& want) const {
    std::string last;
    testsupport::WaitUntil([&] { return (last = playerctl(args)) == want; }, std::chrono::seconds(30),
                           std::chrono::milliseconds(100));
    return last;
  }
  // A property of the player's Player interface as dbus-send prints it, or
  // "(failed)".
  std::string get(const std::string& name) const {
    std::string cmd = "dbus-send --bus=" + address() +
                      " --print-reply --reply-timeout=20000 --dest=org.mpris.MediaPlayer2.castora"
                      " /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get"
                      " string:org.mpris.MediaPlayer2.Player string:" + name + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "(failed)";
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    int status = pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "(failed)";
  }
  // A plain property's value ("boolean true"), or "(failed)".
  std::string property(const std::string& name) const {
    std::string text = get(name);
    auto at = text.find("variant");
    if (at == std::string::npos) return "(failed)";
    std::string value = text.substr(at + 7, text.find('\n', at) - at - 7);
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }
  // Waits (a hang guard) until the track's `key` holds `value` as dbus-send
  // prints it ("string \"A Title\""): read straight from the property, as a
  // widget does whether or not the player can play now.
  bool awaitMetadata(const std::string& key, const std::string& value) const {
    return testsupport::WaitUntil(
        [&] {
          std::string meta = get("Metadata");
          auto at = meta.find("string \"" + key + "\"");
          auto end = at == std::string::npos ? at : meta.find(')', at);
          return end != std::string::npos && meta.substr(at, end - at).find(value) != std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
  }
  // Calls a method of the player; true when it answered.
  bool call(const std::string& method) const {
    std::string cmd = "dbus-send --bus=" + address() +
                      " --print-reply --reply-timeout=20000 --dest=org.mpris.MediaPlayer2.castora"
                      " /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player." + method + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  fs::path socket_;
  Reaper daemon_{-1, SIGTERM};
  bool ready_ = false;
};

// The player's buttons, as a desktop widget decides which to show.
const char* const kButtons[] = {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"};

// dbus-monitor on a bus, printing the player's PropertiesChanged signals as
// the desktop hears them.
class ChangeMonitor {
 public:
  explicit ChangeMonitor(const std::string& address) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = spawn({"dbus-monitor", "--address", address,
                  "type='signal',path='/org/mpris/MediaPlayer2',member='PropertiesChanged'"},
                 {}, fds[1]);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~ChangeMonitor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // Once it has its own name it hears every signal that follows.
  bool listening() { return waitFor(fd_, "NameAcquired", text, std::chrono::seconds(60)); }
  // Waits (a hang guard) until the last change of each button, told after
  // `from`, gave it `value` ("boolean false"). The last: one told before
  // `from` may still be on its way through the monitor.
  bool told(const std::string& value, std::size_t from) {
    auto said = [&] {
      for (const char* b : kButtons) {
        auto at = text.rfind(std::string("string \"") + b + "\"");
        if (at == std::string::npos || at < from) return false;
        auto variant = text.find("variant", at);
        auto end = variant == std::string::npos ? variant : text.find('\n', variant);
        if (end == std::string::npos || text.substr(variant, end - variant).find(value) == std::string::npos) {
          return false;
        }
      }
      return true;
    };
    return testsupport::WaitUntil(said, std::chrono::seconds(60), std::chrono::milliseconds(20), [&] {
      pollfd p{fd_, POLLIN, 0};
      char chunk[4096];
      ssize_t n = 0;
      while (poll(&p, 1, 0) > 0 && (n = read(fd_, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  std::string text;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// The desktop entry's command after "--window", its URL field filled in.
std::vector<std::string> desktopEntryArguments(const std::string& url, std::string* scheme) {
  std::ifstream in(std::string(CASTORA_TEST_DATA) + "/../../Castora/Main/castora.desktop");
  std::string line, exec;
  while (std::getline(in, line)) {
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    if (line.rfind("MimeType=x-scheme-handler/", 0) == 0) {
      *scheme = line.substr(26);
      if (!scheme->empty() && scheme->back() == ';') scheme->pop_back();
    }
  }
  std::istringstream words(exec);
  std::vector<std::string> args;
  for (std::string w; words >> w;) {
    if (w == "castora" || w == "--window") continue;
    args.push_back(w == "%u" ? url : w);
  }
  return args;
}

// Whether the screen shows a picture rather than one flat colour, waited for
// (the window draws on its exposure) with a hang guard.
bool screenShowsAPicture(const std::string& display, const fs::path& dir) {
  auto shot = dir / "screen.png";
  std::string cmd = "DISPLAY=" + display + " import -window root " + shot.string() + " >/dev/null 2>&1 && convert " +
                    shot.string() + " -format '%[fx:standard_deviation]' info:";
  return testsupport::WaitUntil(
      [&] {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return false;
        char buf[64] = {};
        bool read = std::fgets(buf, sizeof buf, p) != nullptr;
        pclose(p);
        return read && std::atof(buf) > 0.01;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
}

class WindowLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
    // Short: the bus socket's path must fit a socket address.
    dir = fs::temp_directory_path() / ("castora-lifecycle-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // A second start: no help guide over the window.
    ASSERT_TRUE(secondStart(dir));
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) busBefore = bus;
  }
  void TearDown() override {
    // Back to the bus that is not there: with none named, the bus library
    // would fork a launcher for one.
    if (!busBefore.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", busBefore.c_str(), 1);
    if (!dir.empty()) fs::remove_all(dir);
  }
  static std::size_t count(const std::string& text, const std::string& what, std::size_t from = 0) {
    std::size_t n = 0;
    for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  fs::path dir;
  std::string busBefore;
};

const char* const kBackground = "\"notice\":\"UIApplicationDidEnterBackgroundNotification\"";
const char* const kForeground = "\"notice\":\"UIApplicationWillEnterForegroundNotification\"";
const char* const kActive = "\"notice\":\"UIApplicationDidBecomeActiveNotification\"";
// A PlayPause key while the window is in front: answered, not taken.
const char* const kUndelivered = "\"delivered\":false,\"event\":\"remote_control\",\"subtype\":103";

TEST_F(WindowLifecycle, AShortVisitToTheBackgroundTakesTheMediaKeysAndChecksTheNetworkOnReturn) {
  SessionBus bus(dir);
  ASSERT_TRUE(bus.started()) << "dbus-daemon is installed by scripts/install-deps.sh";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ChangeMonitor changes(bus.address());
  ASSERT_TRUE(changes.listening()) << changes.text;
  Display x;

  std::string scheme;
  std::string url = std::string(AppDelegate::kChatAppId) + "://platformId=wechat";
  auto args = desktopEntryArguments(url, &scheme);
  // The entry claims the scheme the chat application calls back on.
  EXPECT_EQ(scheme, AppDelegate::kChatAppId);
  Castora app = startCastora(x, dir, "02:00:00:00:00:31", args);
  ASSERT_TRUE(windowShown(x, app));
  // Launched with the URL: the chat handler took it, nothing else saw it.
  ASSERT_TRUE(app.waitFor("url " + url + " isSuc 1", std::chrono::seconds(120))) << app.lines();
  ASSERT_TRUE(app.waitFor(kActive, std::chrono::seconds(120))) << app.lines();
  // The player is on the bus from the start, but its media keys are not taken
  // while the window is in front, and it offers none of its buttons.
  ASSERT_TRUE(app.waitFor("\"published\":true", std::chrono::seconds(120))) << app.lines();
  for (const char* b : kButtons) EXPECT_EQ(bus.property(b), "boolean false") << b;
  EXPECT_EQ(bus.property("CanControl"), "boolean true");
  std::size_t mark = app.lines().size();
  EXPECT_TRUE(bus.call("PlayPause"));
  EXPECT_TRUE(app.waitFor(kUndelivered, std::chrono::seconds(120), mark))
      << app.lines().substr(mark);

  // Hidden: the background task starts and the media keys come in; the
  // desktop hears that the buttons do something now.
  mark = app.lines().size();
  std::size_t told = changes.text.size();
  xdotool(x.name(), {"search", "--sync", "--class", "castora", "windowunmap"});
  ASSERT_TRUE(app.waitFor(kBackground, std::chrono::seconds(120), mark)) << app.lines().substr(mark);
  EXPECT_TRUE(changes.told("boolean true", told)) << changes.text.substr(told);
  for (const char* b : kButtons) EXPECT_EQ(bus.property(b), "boolean true") << b;
  struct Key {
    const char* method;
    int subtype;
  };
  for (Key k : {Key{"PlayPause", 103}, Key{"Next", 104}, Key{"Previous", 105}, Key{"Stop", 102}}) {
    EXPECT_TRUE(bus.call(k.method)) << k.method;
    std::string line = "\"delivered\":true,\"event\":\"remote_control\",\"subtype\":" + std::to_string(k.subtype);
    EXPECT_TRUE(app.waitFor(line, std::chrono::seconds(120), mark)) << k.method << app.lines().substr(mark);
  }
  // No music on the phone: each only logs.
  EXPECT_EQ(count(app.lines(), "Not playing audio now,not handle remote control event", mark), 4u);
  EXPECT_EQ(count(app.lines(), "checkForWIFIConnection =", mark), 0u) << "the background task expired early";

  // Shown again: the task ends, the network is checked, the keys are let go
  // and the desktop hears that the buttons are gone.
  mark = app.lines().size();
  told = changes.text.size();
  xdotool(x.name(), {"search", "--sync", "--class", "castora", "windowmap"});
  ASSERT_TRUE(app.waitFor(kActive, std::chrono::seconds(120), mark)) << app.lines().substr(mark);
  EXPECT_TRUE(changes.told("boolean false", told)) << changes.text.substr(told);
  for (const char* b : kButtons) EXPECT_EQ(bus.property(b), "boolean false") << b;
  const std::string& out = app.lines();
  auto foreground = out.find(" call applicationWillEnterForeground", mark);
  auto wifi = out.find("currentWifi == ", mark);
  auto notice = out.find(kForeground, mark);
  auto active = out.find(kActive, mark);
  ASSERT_NE(foreground, std::string::npos) << out.substr(mark);
  EXPECT_LT(foreground, wifi);
  EXPECT_NE(out.find("currentIP == ", mark), std::string::npos);
  EXPECT_LT(wifi, notice);
  EXPECT_LT(notice, active);
  std::size_t shown = app.lines().size();
  EXPECT_TRUE(bus.call("PlayPause"));
  EXPECT_TRUE(app.waitFor(kUndelivered, std::chrono::seconds(120), shown))
      << app.lines().substr(shown);
  EXPECT_EQ(app.lines().find("\"published\":false"), std::string::npos) << "the player left the bus";
  // Its contents were lost while it was hidden: it shows its screen again.
  EXPECT_TRUE(screenShowsAPicture(x.name(), dir));

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A player notification with exactly this value.
std::string note(const std::string& name, const std::string& value) {
  return "\"name\":\"" + name + "\",\"value\":" + value + "}";
}

TEST_F(WindowLifecycle, TheDesktopReadsWhatThePhonePlaysInFrontAndInTheBackground) {
  fs::create_directories(dir / "library" / "Music");
  std::string song = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=120 -c:a aac"
                     " -metadata 'title=Evening Tune' -metadata artist=Tests '" +
                     (dir / "library" / "Music" / "a.m4a").string() + "'";
  ASSERT_EQ(std::system(song.c_str()), 0);
  SessionBus bus(dir);
  ASSERT_TRUE(bus.started()) << "dbus-daemon is installed by scripts/install-deps.sh";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  Display x;
  const std::string& disp = x.name();
  Castora app = startCastora(x, dir, "02:00:00:00:00:33", {"--audio-out", "null"});
  ASSERT_TRUE(windowShown(x, app));
  ASSERT_TRUE(app.waitFor("\"published\":true", std::chrono::seconds(120))) << app.lines();
  // Nothing plays yet.
  EXPECT_EQ(bus.awaitPlayerctl("status", "Stopped"), "Stopped");

  // The song tapped in the music tab plays on the phone, the window in front.
  ASSERT_TRUE(app.waitFor("\"event\":\"stack_started\"", std::chrono::seconds(120))) << app.lines();
  ASSERT_TRUE(openMediaHome(app, x, "\"open\":true,\"screen\":\"MainMediaViewController\"")) << app.lines();
  click(disp, 254, 87);
  std::size_t mark = app.lines().size();
  ASSERT_TRUE(clickUntil(app, x, 150, 200, "\"screen\":\"AudioMediaPlayerViewController\"", std::chrono::seconds(120)))
      << app.lines().substr(mark);
  ASSERT_TRUE(app.waitFor(note("LocalAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app.lines().substr(mark);
  EXPECT_EQ(bus.awaitPlayerctl("status", "Playing"), "Playing");
  // In front the player offers no buttons, and playerctl reads no track of a
  // player that cannot play: the track is read from the property itself.
  EXPECT_TRUE(bus.awaitMetadata("xesam:title", "string \"Evening Tune\"")) << bus.get("Metadata");
  EXPECT_TRUE(bus.awaitMetadata("xesam:artist", "string \"Tests\"")) << bus.get("Metadata");
  EXPECT_TRUE(bus.awaitMetadata("mpris:length", "int64 120000000")) << bus.get("Metadata");
  for (const char* b : kButtons) EXPECT_EQ(bus.property(b), "boolean false") << b << " with a song playing";

  // Paused with the player's button.
  mark = app.lines().size();
  click(disp, 160, 486);
  ASSERT_TRUE(app.waitFor(note("LocalAudioPlayStateChangeNotification", "1"), std::chrono::seconds(120), mark))
      << app.lines().substr(mark);
  EXPECT_EQ(bus.awaitPlayerctl("status", "Paused"), "Paused");
  EXPECT_TRUE(bus.awaitMetadata("xesam:title", "string \"Evening Tune\"")) << bus.get("Metadata");

  // In the background the desktop's buttons play and stop it.
  mark = app.lines().size();
  xdotool(disp, {"search", "--sync", "--class", "castora", "windowunmap"});
  ASSERT_TRUE(app.waitFor(kBackground, std::chrono::seconds(120), mark)) << app.lines().substr(mark);
  // Its buttons do something now: playerctl reads the track too.
  EXPECT_EQ(bus.awaitPlayerctl("metadata title", "Evening Tune"), "Evening Tune");
  EXPECT_EQ(bus.playerctl("metadata artist"), "Tests");
  EXPECT_EQ(bus.playerctl("metadata mpris:length"), "120000000");
  EXPECT_EQ(bus.playerctl("play"), "");
  ASSERT_TRUE(app.waitFor(note("LocalAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
      << app.lines().substr(mark);
  EXPECT_EQ(bus.awaitPlayerctl("status", "Playing"), "Playing");
  mark = app.lines().size();
  EXPECT_EQ(bus.playerctl("stop"), "");
  ASSERT_TRUE(app.waitFor(note("LocalAudioPlayStateChangeNotification", "0"), std::chrono::seconds(120), mark))
      << app.lines().substr(mark);
  EXPECT_EQ(bus.awaitPlayerctl("status", "Stopped"), "Stopped");

  // Shown again, the player is still there.
  mark = app.lines().size();
  xdotool(disp, {"search", "--sync", "--class", "castora", "windowmap"});
  ASSERT_TRUE(app.waitFor(kActive, std::chrono::seconds(120), mark)) << app.lines().substr(mark);
  EXPECT_EQ(bus.playerctl("status"), "Stopped");

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WindowLifecycle, ALongStayExpiresTheBackgroundTaskAndTheReturnAnnouncesTheNetwork) {
  Display x;
  // No session bus here: the application goes on without media keys.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  Castora app = startCastora(x, dir, "02:00:00:00:00:32", {"--background-time", "2"});
  ASSERT_TRUE(windowShown(x, app));
  ASSERT_TRUE(app.waitFor(kActive, std::chrono::seconds(120))) << app.lines();

  std::size_t mark = app.lines().size();
  xdotool(x.name(), {"search", "--sync", "--class", "castora", "windowunmap"});
  ASSERT_TRUE(app.waitFor(kBackground, std::chrono::seconds(120), mark)) << app.lines().substr(mark);
  // The expiry handler: the Wi-Fi test is logged and every device cleared.
  ASSERT_TRUE(app.waitFor("checkForWIFIConnection = ", std::chrono::seconds(120), mark)) << app.lines().substr(mark);

  mark = app.lines().size();
  xdotool(x.name(), {"search", "--sync", "--class", "castora", "windowmap"});
  ASSERT_TRUE(app.waitFor(kActive, std::chrono::seconds(120), mark)) << app.lines().substr(mark);
  // Nothing to check: the listeners (the root screen) are told of the network.
  ASSERT_TRUE(app.waitFor("|wifiStateChanged", std::chrono::seconds(120), mark)) << app.lines().substr(mark);
  EXPECT_EQ(count(app.lines(), "currentWifi == ", mark), 0u);
  EXPECT_NE(app.lines().find("media keys: no session bus", 0), std::string::npos) << app.lines();

  int status = 0;
  EXPECT_TRUE(app.terminate(std::chrono::seconds(120), &status)) << app.lines();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
