// The desktop's media keys: the player object on a private session bus of the
// test's own (never the user's), called with dbus-send as the desktop would.
#include "platform/device/MprisPlayer.h"

#include <gtest/gtest.h>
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
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"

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
    if (pid_ > 0 && fs::exists(dir_ / "bus")) address_ = "unix:path=" + (dir_ / "bus").string();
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

}  // namespace
