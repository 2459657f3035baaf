// The desktop's media keys and what it reads of the player: the player object
// on a private session bus of the test's own (never the user's), called and
// read with dbus-send and watched with dbus-monitor as the desktop would.
#include "platform/device/MprisPlayer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "../support/wait.h"
#include "platform/device/MprisNowPlaying.h"
#include "platform/media/NowPlayingInfoCenter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A bus daemon on a socket in its own temporary folder that any local user
// may connect to (so that the player's own check of the caller is what
// refuses another user). Removed with the folder at the end.
class PrivateBus {
 public:
  PrivateBus() {
    char tmpl[] = "/tmp/mpris-test-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
           "</policy></busconfig>\n";
    std::string conf = "--config-file=" + (dir_ / "bus.conf").string();
    const char* argv[] = {"dbus-daemon", conf.c_str(), "--nofork", "--nopidfile", nullptr};
    mode_t old = umask(0);  // the socket open to other users
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    umask(old);
    testsupport::WaitUntil([&] { return pid_ <= 0 || fs::exists(dir_ / "bus"); }, std::chrono::seconds(20),
                           std::chrono::milliseconds(20));
    if (pid_ <= 0 || !fs::exists(dir_ / "bus")) return;
    // The socket is there before the daemon listens on it: ready once it answers.
    address_ = "unix:path=" + (dir_ / "bus").string();
    if (!testsupport::WaitUntil([&] { return send("--dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId") == 0; },
                                std::chrono::seconds(20), std::chrono::milliseconds(20))) {
      address_.clear();
    }
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

  // dbus-send on this bus (as `user` when given); its exit status and output.
  int send(const std::string& args, std::string* out = nullptr, const std::string& user = "") const {
    std::string cmd;
    if (!user.empty()) cmd = "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
    cmd += "dbus-send --bus=" + address_ + " --print-reply --reply-timeout=20000 " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

const char* const kPath = "/org/mpris/MediaPlayer2";

// What a player's listener heard, waited for with a deadline (a hang guard).
struct Heard {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> commands;
  std::vector<std::pair<bool, std::string>> states;

  platform::MprisPlayer::Listener listener() {
    return {[this](int s) {
              std::lock_guard<std::mutex> g(m);
              commands.push_back(s);
              cv.notify_all();
            },
            [this](bool on, const std::string& name) {
              std::lock_guard<std::mutex> g(m);
              states.emplace_back(on, name);
              cv.notify_all();
            }};
  }
  bool waitStates(std::size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return states.size() >= n; });
  }
  std::vector<int> takeCommands() {
    std::lock_guard<std::mutex> g(m);
    return std::exchange(commands, {});
  }
};

class Mpris : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is installed by scripts/install-deps.sh";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  PrivateBus bus;
};

TEST_F(Mpris, TheMediaKeysComeOutAsRemoteControlSubtypesWhilePublished) {
  Heard heard;
  platform::MprisPlayer player("Castora", "castora", heard.listener());
  player.publish();
  ASSERT_TRUE(heard.waitStates(1));
  EXPECT_EQ(heard.states[0], std::make_pair(true, std::string("org.mpris.MediaPlayer2.castora")));
  const std::string dest = "--dest=org.mpris.MediaPlayer2.castora ";

  struct Case {
    const char* method;
    int subtype;
  };
  for (Case c : {Case{"PlayPause", 103}, Case{"Next", 104}, Case{"Previous", 105}, Case{"Stop", 102},
                 Case{"Play", 100}, Case{"Pause", 101}}) {
    std::string out;
    EXPECT_EQ(bus.send(dest + kPath + " org.mpris.MediaPlayer2.Player." + c.method, &out), 0) << c.method << out;
    // Heard before the call was answered.
    EXPECT_EQ(heard.takeCommands(), std::vector<int>{c.subtype}) << c.method;
  }
  // The desktop reads what the player is and what it can do.
  std::string out;
  EXPECT_EQ(bus.send(dest + kPath + " org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2 string:Identity", &out), 0);
  EXPECT_NE(out.find("\"Castora\""), std::string::npos) << out;
  EXPECT_EQ(bus.send(dest + kPath + " org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:CanPause", &out), 0);
  EXPECT_NE(out.find("boolean true"), std::string::npos) << out;
  // Raising and quitting are no commands.
  EXPECT_EQ(bus.send(dest + kPath + " org.mpris.MediaPlayer2.Raise", &out), 0) << out;
  EXPECT_TRUE(heard.takeCommands().empty());

  // Withdrawn, the keys go elsewhere: nobody answers on the name.
  player.withdraw();
  ASSERT_TRUE(heard.waitStates(2));
  EXPECT_EQ(heard.states[1].first, false);
  EXPECT_NE(bus.send(dest + kPath + " org.mpris.MediaPlayer2.Player.Next", &out), 0);
  EXPECT_NE(out.find("ServiceUnknown"), std::string::npos) << out;
  player.publish();
  ASSERT_TRUE(heard.waitStates(3));
  EXPECT_EQ(bus.send(dest + kPath + " org.mpris.MediaPlayer2.Player.Next", &out), 0) << out;
  EXPECT_EQ(heard.takeCommands(), std::vector<int>{104});
}

TEST_F(Mpris, ACallerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
  Heard heard;
  platform::MprisPlayer player("Castora", "castora", heard.listener());
  player.publish();
  ASSERT_TRUE(heard.waitStates(1));
  std::string out;
  EXPECT_NE(bus.send("--dest=org.mpris.MediaPlayer2.castora /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.PlayPause",
                     &out, "65534"),
            0);
  EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;
  EXPECT_TRUE(heard.takeCommands().empty());
}

TEST_F(Mpris, ASecondPlayerTakesANameOfItsOwnAndNoBusLeavesThePlayerOff) {
  Heard first, second;
  platform::MprisPlayer a("Castora", "castora", first.listener());
  a.publish();
  ASSERT_TRUE(first.waitStates(1));
  platform::MprisPlayer b("Castora", "castora", second.listener());
  b.publish();
  ASSERT_TRUE(second.waitStates(1));
  EXPECT_EQ(second.states[0].second, "org.mpris.MediaPlayer2.castora.instance" + std::to_string(getpid()));
  std::string out;
  EXPECT_EQ(bus.send("--dest=" + second.states[0].second + " " + kPath + " org.mpris.MediaPlayer2.Player.Stop", &out), 0)
      << out;
  EXPECT_EQ(second.takeCommands(), std::vector<int>{102});
  EXPECT_TRUE(first.takeCommands().empty());

  // No session bus: nothing is published and the player ends cleanly.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  Heard none;
  {
    platform::MprisPlayer c("Castora", "castora", none.listener());
    c.publish();
    c.publish();
  }
  EXPECT_TRUE(none.states.empty());
}

// dbus-monitor on the bus, watching the player's signals; what it printed is
// read until it shows what is awaited (with a deadline: a hang guard).
class Monitor {
 public:
  explicit Monitor(const std::string& address) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const char* argv[] = {"dbus-monitor", "--address", address.c_str(), "type='signal',path='/org/mpris/MediaPlayer2'",
                          nullptr};
    if (posix_spawnp(&pid_, "dbus-monitor", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Monitor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // Waits until `want` shows after offset `from`; true when it did.
  bool waitFor(const std::string& want, std::size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find(want, from) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return text.find(want, from) != std::string::npos;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string text;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST_F(Mpris, ItsButtonsAreOfferedOnlyWhileItsCommandsAreTaken) {
  Heard heard;
  platform::MprisPlayer player("Castora", "castora", heard.listener());
  player.publish();
  ASSERT_TRUE(heard.waitStates(1));
  Monitor monitor(bus.address());
  ASSERT_TRUE(monitor.waitFor("NameAcquired")) << monitor.text;
  const std::string dest = "--dest=org.mpris.MediaPlayer2.castora ";
  auto get = [&](const char* property) {
    std::string out;
    bus.send(dest + kPath + " org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:" +
                 property,
             &out);
    return out;
  };
  const char* const buttons[] = {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"};
  for (bool taken : {false, true}) {
    std::string value = taken ? "boolean true" : "boolean false";
    std::size_t mark = monitor.text.size();
    player.setCommandsTaken(taken);
    // The change is signalled with each button's new value.
    for (const char* b : buttons) {
      std::string name = std::string("string \"") + b + "\"";
      ASSERT_TRUE(monitor.waitFor(name, mark)) << b << monitor.text.substr(mark);
      auto at = monitor.text.find(name, mark);
      ASSERT_TRUE(monitor.waitFor(")", at)) << b << monitor.text.substr(mark);
      EXPECT_NE(monitor.text.substr(at, monitor.text.find(')', at) - at).find(value), std::string::npos)
          << b << monitor.text.substr(mark);
      EXPECT_NE(get(b).find(value), std::string::npos) << b;
    }
    EXPECT_NE(monitor.text.find("member=PropertiesChanged", mark), std::string::npos);
    // What the desktop reads as never changing stays, and a call is still
    // answered and heard: whether it is taken is the listener's to decide.
    EXPECT_NE(get("CanControl").find("boolean true"), std::string::npos);
    std::string out;
    EXPECT_EQ(bus.send(dest + kPath + " org.mpris.MediaPlayer2.Player.Play", &out), 0) << out;
    EXPECT_EQ(heard.takeCommands(), std::vector<int>{100});
  }
}

// What the desktop reads of what plays: the player's properties through the
// now-playing centre, each change signalled.
class MprisNowPlayingTest : public Mpris {
 protected:
  std::string get(const std::string& property) {
    std::string out;
    bus.send("--dest=org.mpris.MediaPlayer2.castora " + std::string(kPath) +
                 " org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:" + property,
             &out);
    return out;
  }
  static platform::Dictionary song(int elapsed, bool withArtwork) {
    namespace pm = platform::media;
    platform::Dictionary info{
        {pm::MPMediaItemPropertyTitle, platform::Value("Blue Tune")},
        {pm::MPMediaItemPropertyArtist, platform::Value("The Tests")},
        {pm::MPMediaItemPropertyPlaybackDuration, platform::Value(static_cast<std::int64_t>(180))},
        {pm::MPNowPlayingInfoPropertyElapsedPlaybackTime, platform::Value(static_cast<std::int64_t>(elapsed))},
        {pm::MPNowPlayingInfoPropertyPlaybackQueueIndex, platform::Value(static_cast<std::int64_t>(1))},
        {pm::MPNowPlayingInfoPropertyPlaybackQueueCount, platform::Value(static_cast<std::int64_t>(3))},
        {pm::MPNowPlayingInfoPropertyPlaybackRate, platform::Value(static_cast<std::int64_t>(1))}};
    if (withArtwork) {
      platform::Dictionary art{{"width", platform::Value(2)},
                               {"height", platform::Value(1)},
                               {"rgba", platform::Value(platform::Data{255, 0, 0, 255, 0, 0, 255, 255})}};
      info[pm::MPMediaItemPropertyArtwork] = platform::Value(std::move(art));
    }
    return info;
  }
  // The number after "int64 " in a reply.
  static long long int64In(const std::string& reply) {
    auto at = reply.find("int64 ");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 6);
  }
  platform::AppContext::Hold<platform::media::NowPlayingInfoCenter> centreOfTheTest;
  testsupport::TempDir temp{"castora-mpris-art"};
};

TEST_F(MprisNowPlayingTest, TheCentresSongIsReadAsMetadataStatusAndPositionAndEachChangeIsSignalled) {
  namespace pm = platform::media;
  auto& centre = pm::NowPlayingInfoCenter::defaultCenter();
  Heard heard;
  platform::MprisPlayer player("Castora", "castora", heard.listener());
  auto folder = temp / "NowPlaying";
  std::optional<platform::MprisNowPlaying> shown(std::in_place, player, folder);
  player.publish();
  ASSERT_TRUE(heard.waitStates(1));
  Monitor monitor(bus.address());
  // Nothing plays yet.
  EXPECT_NE(get("PlaybackStatus").find("\"Stopped\""), std::string::npos);
  std::string meta = get("Metadata");
  EXPECT_NE(meta.find("object path \"/org/mpris/MediaPlayer2/TrackList/NoTrack\""), std::string::npos) << meta;
  EXPECT_EQ(meta.find("xesam:title"), std::string::npos) << meta;
  // dbus-monitor is listening once it has seen its own name given.
  ASSERT_TRUE(monitor.waitFor("NameAcquired")) << monitor.text;

  // A song at 30 s of 180, playing.
  std::size_t mark = monitor.text.size();
  centre.setNowPlayingInfo(song(30, true));
  centre.setPlaybackState(pm::NowPlayingPlaybackState::Playing);
  EXPECT_TRUE(monitor.waitFor("\"Playing\"", mark)) << monitor.text.substr(mark);
  EXPECT_TRUE(monitor.waitFor("\"Blue Tune\"", mark)) << monitor.text.substr(mark);
  EXPECT_NE(monitor.text.find("PropertiesChanged", mark), std::string::npos);
  meta = get("Metadata");
  struct Entry {
    const char* key;
    const char* value;
  };
  for (Entry e : {Entry{"xesam:title", "string \"Blue Tune\""}, Entry{"xesam:artist", "string \"The Tests\""},
                  Entry{"mpris:length", "int64 180000000"}, Entry{"mpris:trackid", "object path \"/"},
                  Entry{"mpris:artUrl", "string \"file://"}}) {
    auto at = meta.find(std::string("\"") + e.key + "\"");
    ASSERT_NE(at, std::string::npos) << e.key << meta;
    std::string entry = meta.substr(at, meta.find("dict entry(", at) - at);
    EXPECT_NE(entry.find(e.value), std::string::npos) << e.key << meta;
  }
  // The artwork is a PNG file in the application's folder.
  auto art = meta.find("string \"file://", meta.find("mpris:artUrl"));
  std::string path = meta.substr(art + 15, meta.find('"', art + 15) - art - 15);
  EXPECT_EQ(fs::path(path).parent_path(), folder) << path;
  std::ifstream png(path, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << path;
  long long at = int64In(get("Position"));
  EXPECT_GE(at, 30000000);
  EXPECT_LE(at, 180000000);

  // Paused: the position stands.
  mark = monitor.text.size();
  centre.setPlaybackState(pm::NowPlayingPlaybackState::Paused);
  EXPECT_TRUE(monitor.waitFor("\"Paused\"", mark)) << monitor.text.substr(mark);
  EXPECT_NE(get("PlaybackStatus").find("\"Paused\""), std::string::npos);
  long long paused = int64In(get("Position"));
  EXPECT_GE(paused, at);
  EXPECT_EQ(int64In(get("Position")), paused);

  // A completed seek hands the same song over again: Seeked with the new place.
  mark = monitor.text.size();
  centre.setNowPlayingInfo(song(90, true));
  EXPECT_TRUE(monitor.waitFor("member=Seeked", mark)) << monitor.text.substr(mark);
  EXPECT_TRUE(monitor.waitFor("int64 90000000", mark)) << monitor.text.substr(mark);
  EXPECT_EQ(int64In(get("Position")), 90000000);
  EXPECT_EQ(monitor.text.find("PropertiesChanged", mark), std::string::npos) << "nothing else changed";

  // Stopped, and the information cleared: no track.
  mark = monitor.text.size();
  centre.setPlaybackState(pm::NowPlayingPlaybackState::Stopped);
  centre.setNowPlayingInfo({});
  EXPECT_TRUE(monitor.waitFor("TrackList/NoTrack", mark)) << monitor.text.substr(mark);
  EXPECT_TRUE(monitor.waitFor("\"Stopped\"", mark)) << monitor.text.substr(mark);
  EXPECT_NE(get("PlaybackStatus").find("\"Stopped\""), std::string::npos);
  EXPECT_EQ(get("Metadata").find("xesam:title"), std::string::npos);

  // A song without artwork has no artUrl. The centre is no longer shown once
  // the object is gone, and its artwork file went with it.
  centre.setNowPlayingInfo(song(0, false));
  EXPECT_EQ(get("Metadata").find("mpris:artUrl"), std::string::npos);
  shown.reset();
  EXPECT_FALSE(fs::exists(path));
  centre.setPlaybackState(pm::NowPlayingPlaybackState::Playing);
  EXPECT_NE(get("PlaybackStatus").find("\"Stopped\""), std::string::npos);
}

}  // namespace
