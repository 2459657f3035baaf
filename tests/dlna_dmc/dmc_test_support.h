#pragma once

// Shared by the controller tests: the host side (slots that only queue what
// they are told and return), peers run as child processes, and waits with a
// bound.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "../upnp/engine_test_support.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_api.h"

extern char** environ;

namespace dmctest {

using Clock = std::chrono::steady_clock;
using testsupport::NeverWithin;

// A peer's start-up (testsupport::kPeerStartLimit) in the milliseconds the
// waits here take.
inline constexpr int kPeerStartMs = static_cast<int>(testsupport::kPeerStartLimit.count());
// rygel's start-up round (RygelLaunch::Settled) is given longer still.
inline constexpr std::chrono::milliseconds kRygelSettleLimit{120000};

// One indication as the host heard it.
struct Event {
  int slot = -1;
  uint32_t id = 0;
  int type = 0;        // slot 0: device type
  std::string text;    // slot 0: name; slot 2: DIDL-Lite; slot 0 also udn in `udn`
  std::string udn;
  int channel = -1;
  int value = -1;
  int newBrowse = 0;
  int last = 0;
  Clock::time_point at;
};

// The host's queue: slot callbacks only append here and return at once, as a
// host must (they run under the controller's state lock).
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
  void Push(Event e) {
    e.at = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
    }
    cond_.notify_all();
    if (onEvent) onEvent();
  }
  std::vector<Event> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {events_.begin(), events_.end()};
  }
  // Waits until pred holds for the events so far (bounded).
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      std::vector<Event> copy(events_.begin(), events_.end());
      if (pred(copy)) return true;
      if (cond_.wait_until(lock, end) == std::cv_status::timeout) {
        std::vector<Event> last(events_.begin(), events_.end());
        return pred(last);
      }
    }
  }
  // The first device-up of that type, waiting for it.
  bool WaitUp(int type, Event* out, int ms) {
    bool ok = WaitFor([&](const std::vector<Event>& all) {
      for (const auto& e : all)
        if (e.slot == 0 && e.type == type) {
          *out = e;
          return true;
        }
      return false;
    }, ms);
    return ok;
  }
  std::function<void()> onEvent;

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Event> events_;
};

inline int SlotUp(int type, uint32_t id, const char* name, uint32_t len, DlnaDmpDeviceUploadS* r) {
  Event e;
  e.slot = 0;
  e.type = type;
  e.id = id;
  e.text.assign(name, len);
  if (r && r->pstUDN) e.udn.assign(reinterpret_cast<const char*>(r->pstUDN->pucBuf), r->pstUDN->ulLen);
  Recorder::Get().Push(e);
  return 0;
}
inline int SlotDown(uint32_t id, void*) {
  Event e;
  e.slot = 1;
  e.id = id;
  Recorder::Get().Push(e);
  return 0;
}
inline int SlotBrowse(uint32_t id, const char* didl, uint32_t len, DlnaBrowseIndFlags* f) {
  Event e;
  e.slot = 2;
  e.id = id;
  e.text.assign(didl, len);
  e.newBrowse = f->bNewBrowse;
  e.last = f->bLastResult;
  Recorder::Get().Push(e);
  return 0;
}
inline int SlotMute(uint32_t id, uint32_t, int channel, int value, void*) {
  Event e;
  e.slot = 3;
  e.id = id;
  e.channel = channel;
  e.value = value;
  Recorder::Get().Push(e);
  return 0;
}
inline int SlotVolume(uint32_t id, uint32_t, int channel, int value, void*) {
  Event e;
  e.slot = 4;
  e.id = id;
  e.channel = channel;
  e.value = value;
  Recorder::Get().Push(e);
  return 0;
}

inline std::string TempDir(const char* tag) {
  std::string templ = std::string("/tmp/dlna_dmc_") + tag + "_XXXXXX";
  // No fallback to a shared folder: the fixtures remove theirs whole.
  char* dir = mkdtemp(templ.data());
  if (!dir) throw std::runtime_error("cannot make " + templ);
  return dir;
}

// The stack started as the application starts it (option 9), with the
// controller's slots 0 to 4 registered.
struct Stack {
  std::string dir = TempDir("stack");
  DlnaStackInitConfig config{1, nullptr};
  DlnaStackInitParams params{0, &config};
  int Start(int option = 9) {
    config.appPath = dir.data();
    const char* level = std::getenv("DMC_TEST_LOG");
    DlnaApiSetLogLevel(level ? std::atoi(level) : 1);
    DlnaApiRegisterSysCallback(0, reinterpret_cast<void*>(enginetest::LoopbackAddress));
    DlnaApiRegisterDmcCallback(0, reinterpret_cast<void*>(SlotUp));
    DlnaApiRegisterDmcCallback(1, reinterpret_cast<void*>(SlotDown));
    DlnaApiRegisterDmcCallback(2, reinterpret_cast<void*>(SlotBrowse));
    DlnaApiRegisterDmcCallback(3, reinterpret_cast<void*>(SlotMute));
    DlnaApiRegisterDmcCallback(4, reinterpret_cast<void*>(SlotVolume));
    return DlnaApiStackInit(option, &params, 0);
  }
  ~Stack() {
    DlnaApiStackDestroy();
    enginetest::Shell("rm -rf '" + dir + "'");
  }
};

// A peer process in a process group of its own; stopped when destroyed.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The given variables replace the inherited ones of the same name: a
    // program reads the first of two, which would be the inherited one.
    std::vector<std::string> envText;
    auto given = [&](const std::string& e) {
      for (const auto& g : env)
        if (g.compare(0, g.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!given(*e)) envText.emplace_back(*e);
    for (const auto& e : env) envText.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(-pid_, sig);
  }
  // SIGTERM, then SIGKILL after a bounded wait.
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGCONT);
    kill(-pid_, SIGTERM);
    bool ended = testsupport::WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                        std::chrono::seconds(3), std::chrono::milliseconds(50));
    // What is left of its group goes too.
    kill(-pid_, SIGKILL);
    if (!ended) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  ~Peer() { Stop(); }

 private:
  pid_t pid_ = -1;
};

inline std::string Peers(const std::string& file) {
  return std::string(CASTORA_TEST_DATA) + "/peers/" + file;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The last lines of each peer log in `dir`, on stderr: a test that failed on a
// loaded machine then shows what its peers saw before its folder is removed.
inline void PrintLogTails(const std::string& dir, const std::vector<std::string>& names,
                          size_t lines = 60) {
  for (const auto& name : names) {
    std::ifstream in(dir + "/" + name);
    if (!in) continue;
    std::deque<std::string> tail;
    for (std::string line; std::getline(in, line);) {
      tail.push_back(std::move(line));
      if (tail.size() > lines) tail.pop_front();
    }
    std::fprintf(stderr, "---- %s, last %zu lines ----\n", name.c_str(), tail.size());
    for (const auto& line : tail) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

inline bool WaitFileHas(const std::string& path, const std::string& part, int ms) {
  return testsupport::WaitUntil([&] { return ReadFile(path).find(part) != std::string::npos; },
                                std::chrono::milliseconds(ms), std::chrono::milliseconds(50));
}

// Opens a socket on the SSDP group on lo before a peer starts, so none of its
// announcements are missed. -1 on failure.
inline int OpenSsdpListener() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(1900);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq group{};
  group.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
  group.imr_interface.s_addr = inet_addr("127.0.0.1");
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The value of header `name` in an SSDP message, matched without case.
inline std::string SsdpHeader(const std::string& text, const std::string& name) {
  size_t at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (text.size() - at > name.size() && text[at + name.size()] == ':' &&
        strncasecmp(text.c_str() + at, name.c_str(), name.size()) == 0) {
      size_t from = text.find_first_not_of(' ', at + name.size() + 1);
      size_t end = text.find("\r\n", at);
      if (from == std::string::npos || end == std::string::npos || from > end) return "";
      return text.substr(from, end - from);
    }
  }
  return "";
}

// Waits until a GSSDP peer's start-up round is over: an alive whose text holds
// `needle` has come, and every resource it said byebye for has said alive
// since. A GSSDP peer sends byebye before its first alive; a controller started
// earlier could admit it from a search reply and then see that byebye remove it.
inline bool WaitForSsdpSettled(int fd, const std::string& needle, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::set<std::string> gone;
  bool seen = false;
  char buf[4096];
  while (!(seen && gone.empty()) && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) continue;
    std::string text(buf, static_cast<size_t>(n));
    std::string usn = SsdpHeader(text, "USN");
    if (text.find("ssdp:byebye") != std::string::npos) {
      gone.insert(usn);
    } else if (text.find("ssdp:alive") != std::string::npos) {
      gone.erase(usn);
      seen = seen || text.find(needle) != std::string::npos;
    }
  }
  return seen && gone.empty();
}

// rygel started, its start-up round still to come: a GSSDP peer says byebye
// before its first alive, and a controller started before that round is over
// could admit rygel and then drop it again. Settled() waits for the round, so
// a test can start other programs meanwhile.
class RygelLaunch {
 public:
  RygelLaunch() = default;
  RygelLaunch(const RygelLaunch&) = delete;
  ~RygelLaunch() {
    if (ssdp_ >= 0) close(ssdp_);
  }
  // rygel with only its playbin renderer on lo, sinks that play in real time.
  // rygel ignores -c: its configuration is the user file
  // $XDG_CONFIG_HOME/rygel.conf, read over the system's. `env` adds to its
  // environment (GST_DEBUG for a log of what it fetches).
  bool Start(Peer* peer, const std::string& dir, const std::string& title, const std::vector<std::string>& env = {}) {
    ssdp_ = OpenSsdpListener();
    std::filesystem::create_directories(dir + "/cfg");
    std::ofstream conf(dir + "/cfg/rygel.conf");
    conf << "[general]\ninterface=lo\nport=0\nupnp-enabled=true\nenable-transcoding=false\n"
            "log-level=*:3\n\n[Playbin]\nenabled=true\ntitle=" << title
         << "\naudio-sink=fakesink sync=true\nvideo-sink=fakesink sync=true\n\n[MediaExport]\nenabled=false\n\n"
            "[External]\nenabled=false\n\n[MPRIS]\nenabled=false\n\n[Tracker]\nenabled=false\n\n"
            "[Tracker3]\nenabled=false\n\n[LMS]\nenabled=false\n";
    conf.close();
    std::vector<std::string> vars = {"HOME=" + dir, "XDG_CACHE_HOME=" + dir + "/cache",
                                     "XDG_CONFIG_HOME=" + dir + "/cfg", "XDG_DATA_HOME=" + dir + "/data",
                                     "GST_REGISTRY=" + dir + "/gst-registry.bin"};
    vars.insert(vars.end(), env.begin(), env.end());
    started_ = peer->Start({"rygel"}, vars, dir + "/rygel.log");
    return started_ && ssdp_ >= 0;
  }
  // On a loaded machine rygel's start takes long; the deadline only guards a hang.
  bool Settled() {
    bool settled = started_ && ssdp_ >= 0 &&
                   WaitForSsdpSettled(ssdp_, "MediaRenderer", static_cast<int>(kRygelSettleLimit.count()));
    if (ssdp_ >= 0) close(ssdp_);
    ssdp_ = -1;
    return settled;
  }

 private:
  int ssdp_ = -1;
  bool started_ = false;
};

// A failure's text for a rygel renderer whose start-up round never came.
inline std::string RygelNeverCame(const std::string& title) {
  return NeverWithin("rygel renderer \"" + title + "\" never announced itself", kRygelSettleLimit);
}

// rygel started and its start-up round over (see RygelLaunch), so that a stack
// started next keeps it.
inline bool StartRygel(Peer* peer, const std::string& dir, const std::string& title,
                       const std::vector<std::string>& env = {}) {
  RygelLaunch launch;
  return launch.Start(peer, dir, title, env) && launch.Settled();
}

// Waits until the log of the rygel started in `dir` with GST_DEBUG=souphttpsrc:5
// shows that it opened a URL ending in `suffix` and read from it; the log's
// last lines go to `tail` for a failure's message.
inline bool WaitRygelRead(const std::string& dir, const std::string& suffix, std::string* tail) {
  std::string log;
  bool read = testsupport::WaitUntil(
      [&] {
        log = ReadFile(dir + "/rygel.log");
        auto at = log.find(suffix + "\")");
        return at != std::string::npos && log.find("bytes from http input", at) != std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  *tail = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  return read;
}

// minidlna on lo over `media`, with its own port, database and log.
inline bool StartMinidlna(Peer* peer, const std::string& dir, const std::string& media,
                          const std::string& name, int port) {
  std::ofstream conf(dir + "/minidlna.conf");
  conf << "port=" << port << "\nnetwork_interface=lo\nmedia_dir=" << media
       << "\ndb_dir=" << dir << "/db\nlog_dir=" << dir << "\nfriendly_name=" << name
       << "\ninotify=yes\nnotify_interval=2\nstrict_dlna=no\nenable_tivo=no\n"
          "root_container=.\nmodel_number=1\n";
  conf.close();
  return peer->Start({"/usr/sbin/minidlnad", "-S", "-f", dir + "/minidlna.conf", "-P", dir + "/minidlna.pid"},
                     {}, dir + "/minidlna.out");
}

// minidlna starts watching its folders only after its scan, polling once a
// second, so a file added before then is never seen: wait until process `pid`
// holds an inotify watch for every folder under `media`.
inline bool WaitForInotifyWatches(pid_t pid, const std::string& media, int timeoutMs) {
  namespace fs = std::filesystem;
  size_t folders = 1;
  for (auto it = fs::recursive_directory_iterator(media); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory()) ++folders;
  const std::string proc = "/proc/" + std::to_string(pid);
  return testsupport::WaitUntil(
      [&] {
        size_t watches = 0;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
          std::error_code linkEc;
          if (fs::read_symlink(fd.path(), linkEc).string() != "anon_inode:inotify") continue;
          std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
          for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify wd:", 0) == 0) ++watches;
        }
        return watches >= folders;
      },
      std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(100));
}

}  // namespace dmctest
