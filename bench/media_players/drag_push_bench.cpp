// media_players_bench: the drag-up push against rygel's renderer beside
// mediactl's own push of the same phone items, in one run (inside a private
// network namespace: scripts/netns-run.sh, as scripts/bench.sh runs it).
//
// The application runs in this process as castora does, on the real clock,
// and the UI test driver works its screens as a finger would: in the media
// home's phone lists the photo, the song and the video are pressed, held and
// dragged up (the push overlay flies for 0.8 s, then the player screen pushes).
// mediactl runs beside it over a copy of the same library and is asked
// `push RID URL` for the same items. A control point of the bench's own (plain
// SOAP, no stack) polls rygel's GetTransportInfo every 10 ms and times each
// push from the finger's lift (ours) or the command line (mediactl's) to the
// renderer's first PLAYING; the renderer is stopped, and seen STOPPED, before
// every push. Rounds alternate which side goes first.
//
// Prints one JSON line per kind: castora's median and p90 (and the medians
// from the lift to its player screen on top, which the push overlay's 0.8 s
// flight precedes, and from there to PLAYING), mediactl's median and p90, the
// ratio of the medians, and the machine's load average before and after.
// PLAYERS_BENCH_ROUNDS (10) sets the pushes per kind and side.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/DLNA/UI/MediaView/FirstMediaItem.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Main/AppDelegate.h"
#include "Castora/Main/Common/StackStarter.h"
#include "Castora/Main/Program/AppScreens.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "dmc_test_support.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/MoviePlayer.h"
#include "platform/net/NetworkStatus.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void note(const std::string& text) { std::fprintf(stderr, "media_players_bench: %s\n", text.c_str()); }

bool ffmpeg(const std::vector<std::string>& args) {
  std::string line = "ffmpeg -nostdin -loglevel error -y";
  for (auto& a : args) line += " '" + a + "'";
  return std::system(line.c_str()) == 0;
}

// ---- the bench's own control point on rygel's AVTransport ----

struct HttpUrl {
  int port = 0;
  std::string path;
};

std::optional<HttpUrl> parseLocal(const std::string& url) {
  const std::string head = "http://127.0.0.1:";
  if (url.rfind(head, 0) != 0) return std::nullopt;
  std::size_t slash = url.find('/', head.size());
  if (slash == std::string::npos) return std::nullopt;
  return HttpUrl{std::atoi(url.substr(head.size(), slash - head.size()).c_str()), url.substr(slash)};
}

// One request on a connection of its own; the whole answer, empty on failure.
std::string http(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[8192];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

std::string between(const std::string& text, const std::string& open, const std::string& close, std::size_t from = 0) {
  std::size_t a = text.find(open, from);
  if (a == std::string::npos) return "";
  a += open.size();
  std::size_t b = text.find(close, a);
  return b == std::string::npos ? "" : text.substr(a, b - a);
}

class Transport {
 public:
  // From rygel's description at `location`: the AVTransport's control URL.
  bool open(const std::string& location) {
    auto url = parseLocal(location);
    if (!url) return false;
    port_ = url->port;
    std::string desc = http(port_, "GET " + url->path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n");
    std::size_t at = desc.find("urn:schemas-upnp-org:service:AVTransport:");
    if (at == std::string::npos) return false;
    type_ = "urn:schemas-upnp-org:service:AVTransport:" + desc.substr(at + 41, 1);
    control_ = between(desc, "<controlURL>", "</controlURL>", at);
    if (!control_.empty() && control_[0] != '/') control_ = "/" + control_;
    return !control_.empty();
  }

  std::string state() {
    return between(call("GetTransportInfo", ""), "<CurrentTransportState>", "</CurrentTransportState>");
  }
  void stop() { call("Stop", ""); }

 private:
  std::string call(const std::string& action, const std::string& args) {
    std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action + " xmlns:u=\"" + type_ +
        "\"><InstanceID>0</InstanceID>" + args + "</u:" + action + "></s:Body></s:Envelope>";
    return http(port_, "POST " + control_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nConnection: close\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + type_ + "#" + action +
                       "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  int port_ = 0;
  std::string type_, control_;
};

// Polls the renderer's state every 10 ms on a thread of its own; after arm()
// it keeps the time of the first answer PLAYING.
class Watch {
 public:
  explicit Watch(Transport& t) : t_(t), thread_([this] { run(); }) {}
  ~Watch() {
    done_ = true;
    thread_.join();
  }
  void arm() {
    std::lock_guard<std::mutex> g(m_);
    playing_.reset();
    armed_ = true;
  }
  std::optional<Clock::time_point> playing() {
    std::lock_guard<std::mutex> g(m_);
    return playing_;
  }
  std::string last() {
    std::lock_guard<std::mutex> g(m_);
    return last_;
  }

 private:
  void run() {
    while (!done_) {
      std::string s = t_.state();
      auto at = Clock::now();
      {
        std::lock_guard<std::mutex> g(m_);
        last_ = s;
        if (armed_ && s == "PLAYING") {
          playing_ = at;
          armed_ = false;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Transport& t_;
  std::mutex m_;
  bool armed_ = false;
  std::optional<Clock::time_point> playing_;
  std::string last_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// ---- mediactl beside us ----

class Mediactl {
 public:
  bool start(const std::vector<std::string>& argv, const std::string& log) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) dup2(err, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string text;
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = text.find('\n')) != std::string::npos) {
          auto line = json::parse(text.substr(0, nl), nullptr, false);
          text.erase(0, nl + 1);
          if (line.is_discarded()) continue;
          std::lock_guard<std::mutex> g(m_);
          lines_.push_back(line);
          cv_.notify_all();
        }
      }
      close(fd);
    });
    return pid_ > 0;
  }
  ~Mediactl() {
    if (in_ >= 0) {
      send("quit");
      close(in_);
    }
    if (pid_ > 0) {
      auto end = Clock::now() + std::chrono::seconds(20);
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > end) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (reader_.joinable()) reader_.join();
  }
  void send(const std::string& command) {
    std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) note("mediactl: short write");
  }
  // The first line from `from` on that passes `match`, or null after the deadline.
  json wait(std::size_t from, const std::function<bool(const json&)>& match, double limit) {
    std::unique_lock<std::mutex> g(m_);
    json found;
    cv_.wait_for(g, std::chrono::duration<double>(limit), [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t mark() {
    std::lock_guard<std::mutex> g(m_);
    return lines_.size();
  }
  json call(const std::string& command) {
    auto from = mark();
    send(command);
    std::string name = command.substr(0, command.find(' '));
    return wait(from, [&](const json& l) { return l.value("cmd", "") == name; }, 60);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json> lines_;
};

// ---- the application's screens, driven as a finger would ----

MainMediaViewController* mediaHome() {
  auto* root = dynamic_cast<CastoraRootViewController*>(CastoraMainViewController::mainViewInstance());
  return root ? dynamic_cast<MainMediaViewController*>(root->currentController.get()) : nullptr;
}

std::string topScreen() {
  auto top = GlobalVariable::topViewController();
  return top ? top->className() : "";
}

// Runs the main loop until `done` or the deadline.
bool until(ui::Driver& d, const std::function<bool()>& done, double limit) {
  auto end = Clock::now() + std::chrono::duration<double>(limit);
  while (!done()) {
    if (Clock::now() > end) return false;
    d.advance(0.002);
  }
  return true;
}

bool tapId(ui::Driver& d, const std::string& id, double settle) {
  ui::View* v = nullptr;
  until(d, [&] { return (v = d.find(id)) && ui::Driver::isOnScreen(v); }, 10);
  if (!v || !d.tap(v)) return false;
  d.advance(settle);
  return true;
}

struct Kind {
  const char* name;  // in the output
  const char* tab;   // the media home's tab
  const char* screen;
  int mask;  // mediactl's media-type mask
  std::shared_ptr<BaseUIViewController> (*page)(MainMediaViewController&);
};

const Kind kKinds[] = {
    {"photo", "Picture", "ImageMediaPlayViewController", 1,
     [](MainMediaViewController& h) { return h.imageShowController(); }},
    {"song", "Music", "AudioMediaPlayerViewController", 2,
     [](MainMediaViewController& h) { return h.musicShowController(); }},
    {"video", "Video", "VideoMediaPlayerViewController", 4,
     [](MainMediaViewController& h) { return h.videoShowController(); }},
};

struct Sample {
  std::optional<double> playing, screen, afterScreen;  // afterScreen: from the player screen on top to PLAYING
};

// Back to the media home: the player's return button (its bars come back on a tap).
void leavePlayer(ui::Driver& d) {
  if (topScreen() == "CastoraMainViewController") return;
  ui::View* ret = d.find("return");
  if (!ret || !ui::Driver::isOnScreen(ret)) {
    d.tap(ui::Point{160, 300});
    d.advance(0.4);
  }
  if (!tapId(d, "return", 0.8) || topScreen() != "CastoraMainViewController") {
    note("no return button on " + topScreen() + "; popping it");
    GlobalVariable::navigationController()->popToRootViewController(false);
    d.advance(0.5);
  }
}

// The renderer stopped and seen so.
bool stopRenderer(ui::Driver& d, Transport& t, Watch& w) {
  t.stop();
  return until(d, [&] { return w.last() == "STOPPED" || w.last() == "NO_MEDIA_PRESENT"; }, 20);
}

Sample dragUp(ui::Driver& d, MainMediaViewController& home, const Kind& k, Watch& w) {
  Sample s;
  if (!tapId(d, std::string("home.tab.") + k.tab, 0.8)) return s;
  auto at = firstMediaItemPoint(k.page(home));
  if (!at) {
    note(std::string("no phone item on the ") + k.tab + " page");
    return s;
  }
  d.touchDown(*at);
  d.advance(0.6);  // past the long press: the push overlay shows
  d.touchMove({at->x, at->y - 10});
  d.advance(0.1);
  d.touchMove({at->x, at->y - 30});
  w.arm();
  auto lifted = Clock::now();
  d.touchUp({at->x, at->y - 30});
  std::optional<Clock::time_point> screen;
  until(d, [&] {
    if (!screen && topScreen() == k.screen) screen = Clock::now();
    return w.playing().has_value();
  }, 30);
  if (auto p = w.playing()) s.playing = seconds(*p - lifted);
  if (screen) s.screen = seconds(*screen - lifted);
  if (s.playing && s.screen) s.afterScreen = *s.playing - *s.screen;
  leavePlayer(d);
  MediaPlayManager::getInstance()->remoteStop(false);
  return s;
}

Sample mediactlPush(ui::Driver& d, Mediactl& m, int renderer, const std::string& url, Watch& w) {
  Sample s;
  w.arm();
  auto sent = Clock::now();
  m.send("push " + std::to_string(renderer) + " " + url);
  until(d, [&] { return w.playing().has_value(); }, 30);
  if (auto p = w.playing()) s.playing = seconds(*p - sent);
  return s;
}

std::optional<double> percentile(std::vector<Sample>& v, double p, std::optional<double> Sample::*field) {
  std::vector<double> xs;
  for (auto& s : v)
    if (s.*field) xs.push_back(*(s.*field));
  if (xs.empty()) return std::nullopt;
  std::sort(xs.begin(), xs.end());
  return xs[std::min(xs.size() - 1, static_cast<std::size_t>(p * (xs.size() - 1) + 0.5))];
}

json num(std::optional<double> v) { return v ? json(std::round(*v * 1000) / 1000) : json(nullptr); }

int missing(const std::vector<Sample>& v) {
  return static_cast<int>(std::count_if(v.begin(), v.end(), [](const Sample& s) { return !s.playing; }));
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main() {
  int rounds = std::getenv("PLAYERS_BENCH_ROUNDS") ? std::atoi(std::getenv("PLAYERS_BENCH_ROUNDS")) : 10;
  signal(SIGPIPE, SIG_IGN);
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "players-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path dir = tmpl;
  // The services' threads outlive main, as in castora's exit: every way out
  // leaves through here without running their destructors.
  dmctest::Peer rygel;
  std::unique_ptr<Mediactl> m;
  auto leave = [&](int code) {
    m.reset();
    rygel.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::fflush(nullptr);
    std::_Exit(code);
  };

  // One photo, one song and one video, long enough to be caught playing.
  fs::path lib = dir / "library";
  fs::create_directories(lib / "Photos");
  fs::create_directories(lib / "Music");
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720", "-frames:v", "1", (lib / "Photos/Photo.jpg").string()}) ||
      !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30", "-c:v", "mpeg4",
               (lib / "Photos/Clip.mp4").string()}) ||
      !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:a", "aac", "-metadata", "title=Song",
               (lib / "Music/Song.m4a").string()})) {
    note("ffmpeg could not make the library");
    leave(1);
  }

  // rygel's renderer; its LOCATION from an announcement.
  int ssdp = dmctest::OpenSsdpListener();
  if (ssdp < 0 || !dmctest::StartRygel(&rygel, (dir / "rygel").string(), "Bench Renderer")) {
    note("rygel did not start");
    leave(1);
  }
  std::string location;
  for (auto end = Clock::now() + std::chrono::seconds(30); location.empty() && Clock::now() < end;) {
    pollfd p{ssdp, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(ssdp, buf, sizeof buf - 1, 0);
    if (n <= 0) continue;
    std::string text(buf, static_cast<std::size_t>(n));
    if (text.find("ssdp:alive") != std::string::npos && text.find("MediaRenderer") != std::string::npos)
      location = dmctest::SsdpHeader(text, "LOCATION");
  }
  close(ssdp);
  Transport transport;
  if (location.empty() || !transport.open(location)) {
    note("rygel's AVTransport not found (" + location + ")");
    leave(1);
  }
  Watch watch(transport);

  // The application, as castora starts it.
  platform::AppPaths::setHome(dir / "home");
  platform::media::MediaLibrary::setDefaultRoot(lib);
  platform::media::MoviePlayer::setOutputs("null", "null");
  platform::net::setInterfaceLister([] {
    platform::net::InterfaceInfo i;
    i.name = "castora0";
    i.index = 1;
    i.up = i.running = i.wireless = true;
    i.ipv4 = {"127.0.0.1"};
    i.mac = std::array<std::uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    return std::vector<platform::net::InterfaceInfo>{i};
  });
  platform::net::setPrimaryInterface("castora0");
  StackStarter::setDeviceName("Castora Bench");
  AppUpdateManager::setStoreBase("http://127.0.0.1:1");  // no update check leaves the namespace
  ui::Application::shared().loadLocalizedStrings();
  AppDelegate::checkSettingsFile();
  platform::UserDefaults::standard().setString("FirstSetup", "no");  // no help guide
  registerAppScreens();
  ui::Driver d;
  AppDelegate::shared().didFinishLaunchingWithOptions();

  if (!until(d, [] { return !DeviceManager::getInstance()->dmrDictionary().empty(); }, 40)) {
    note("the application found no renderer");
    leave(1);
  }
  until(d, [] {
    auto b = MediaBrowser::getInstance();
    return b->isLocalMediaBrowseFinish(1) && b->isLocalMediaBrowseFinish(2) && b->isLocalMediaBrowseFinish(4);
  }, 30);
  d.advance(0.5);
  if (!tapId(d, "menu_castoraMenu", 1.0) || !mediaHome()) {
    note("the media home did not open");
    leave(1);
  }
  MainMediaViewController& home = *mediaHome();
  if (ui::View* tip = home.helpView()) {
    d.tap(ui::Driver::centerOf(tip));
    d.advance(0.3);
  }
  until(d, [] { return MediaViewController::loadsInFlight() == 0; }, 20);
  d.advance(0.5);

  // mediactl over a copy of the library (same files, same ids).
  fs::copy(lib, dir / "library2", fs::copy_options::recursive);
  m = std::make_unique<Mediactl>();
  if (!m->start({MEDIACTL_PATH, "--home", (dir / "mhome").string(), "--library", (dir / "library2").string(), "--ip",
                "127.0.0.1", "--mac", "02:11:22:33:44:66"},
               (dir / "mediactl.log").string())) {
    note("mediactl did not start");
    leave(1);
  }
  json up = m->wait(0, [](const json& l) { return l.value("event", "") == "device_up" && l.value("type", -9) == 0; }, 40);
  if (up.is_null()) {
    note("mediactl found no renderer");
    leave(1);
  }
  int rid = up.value("id", -1);
  std::vector<std::string> urls;
  for (auto& k : kKinds) {
    json items = m->call("items " + std::to_string(k.mask));
    if (items.is_null() || !items.contains("items") || items["items"].size() != 1) {
      note(std::string("mediactl does not list one ") + k.name);
      leave(1);
    }
    urls.push_back(items["items"][0].value("url", ""));
  }

  std::string loadBefore = loadAverage();
  std::vector<Sample> ours[3], theirs[3];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      for (int side = 0; side < 2; ++side) {
        if (!stopRenderer(d, transport, watch)) note("the renderer did not stop");
        if ((side == 0) == (r % 2 == 0)) {
          ours[k].push_back(dragUp(d, home, kKinds[k], watch));
          if (!ours[k].back().playing) note(std::string("castora: no PLAYING for the ") + kKinds[k].name);
        } else {
          theirs[k].push_back(mediactlPush(d, *m, rid, urls[static_cast<std::size_t>(k)], watch));
          if (!theirs[k].back().playing) note(std::string("mediactl: no PLAYING for the ") + kKinds[k].name);
        }
      }
    }
  }
  stopRenderer(d, transport, watch);

  for (int k = 0; k < 3; ++k) {
    auto a = percentile(ours[k], 0.5, &Sample::playing), b = percentile(theirs[k], 0.5, &Sample::playing);
    json line = {{"bench", "drag_up_to_first_playing_s"},
                 {"kind", kKinds[k].name},
                 {"rounds", rounds},
                 {"castora", {{"p50", num(a)}, {"p90", num(percentile(ours[k], 0.9, &Sample::playing))},
                              {"to_player_screen_p50", num(percentile(ours[k], 0.5, &Sample::screen))},
                              {"player_screen_to_playing_p50", num(percentile(ours[k], 0.5, &Sample::afterScreen))},
                              {"missed", missing(ours[k])}}},
                 {"mediactl_push", {{"p50", num(b)}, {"p90", num(percentile(theirs[k], 0.9, &Sample::playing))},
                                    {"missed", missing(theirs[k])}}},
                 {"ratio_p50", a && b && *b > 0 ? num(*a / *b) : json(nullptr)},
                 {"loadavg_before", loadBefore},
                 {"loadavg_after", loadAverage()}};
    std::printf("%s\n", line.dump().c_str());
  }
  leave(0);
}
