// SOAP round trips and GENA fan-out, in one run.
//
// SOAP: the engine's control point calls ContentDirectory Browse on minidlna
// (started here on loopback with its own configuration) one call after the
// other, and a GUPnP control point (gupnp_soap_client.py beside this file)
// calls the same action on the same server; p50, p99 and actions per second
// of both and their ratio.
// GENA: a registered device with 200 subscribers on loopback sends one event;
// the time from the notify call until the last subscriber has its NOTIFY.
// Run it inside a private network namespace (scripts/bench.sh does).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "upnp/api/dlna_string.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/api/upnptools.h"

// Passed to posix_spawn so minidlnad inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Written into the minidlna configuration and reused for the readiness probe and the control URL.
constexpr int kMiniDlnaPort = 18201;
// Timed Browse calls per client, also the count asked of the Python client and the number of
// latencies expected back from it.
constexpr int kCalls = 2000;
constexpr int kSubscribers = 200;
constexpr int kRounds = 20;
constexpr const char* kCd = "urn:schemas-upnp-org:service:ContentDirectory:1";

// IP/MAC callback installed before UpnpInit; it reports loopback and a fixed MAC, with lengths set
// to the text length without a NUL, and ignores the fourth string.
int Address(int* category, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS*) {
  std::memcpy(ip->pucBuf, "127.0.0.1", 9);
  ip->ulLen = 9;
  std::memcpy(mac->pucBuf, "02:00:00:00:00:01", 17);
  mac->ulLen = 17;
  *category = 0;
  return 0;
}

// Client callback that drops every event; the SOAP bench reads replies from UpnpSendAction's out
// parameter instead.
int Ignore(int, void*, void*) { return 0; }

struct Stats {
  double p50_us, p99_us, per_second;
};

// Sorts a copy and takes the nearest rank at index q*(n-1), rounded down; for 2000 samples p50 is
// index 999 and p99 index 1979. The rate is the sample count over total_s. Expects at least one
// sample.
Stats Summarise(std::vector<double> us, double total_s) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {at(0.50), at(0.99), static_cast<double>(us.size()) / total_s};
}

// Runs cmd through the shell and returns its whole stdout, or an empty string if popen fails; the
// exit status is not checked, and callers append 2>&1 when they want stderr too.
std::string RunCapture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// ---- minidlna ----
pid_t gMiniDlna = -1;
// Directory made by mkdtemp that holds the configuration, media and database; StopMiniDlna removes
// it.
std::string gDir;

// Writes a configuration that binds minidlna to lo on kMiniDlnaPort with an empty media directory,
// spawns minidlnad with stdout and stderr sent to /dev/null, then probes rootDesc.xml until it
// mentions ContentDirectory. There are up to 100 probes 100 ms apart, each allowed 1 s, so the
// wait is about 110 s at worst before it gives up.
bool StartMiniDlna() {
  char tmpl[] = "/tmp/castora_bench_minidlnaXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  gDir = tmpl;
  std::filesystem::create_directories(gDir + "/media");
  std::filesystem::create_directories(gDir + "/db");
  std::ofstream(gDir + "/minidlna.conf")
      << "port=" << kMiniDlnaPort << "\nnetwork_interface=lo\nmedia_dir=" << gDir
      << "/media\ndb_dir=" << gDir << "/db\nlog_dir=" << gDir
      << "/db\ninotify=no\nnotify_interval=5\nlog_level=off\n";
  std::string conf = gDir + "/minidlna.conf";
  const char* argv[] = {"/usr/sbin/minidlnad", "-d", "-f", conf.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&gMiniDlna, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  for (int i = 0; i < 100; ++i) {
    std::string desc = RunCapture("curl -s --max-time 1 http://127.0.0.1:" +
                                  std::to_string(kMiniDlnaPort) + "/rootDesc.xml");
    if (desc.find("ContentDirectory") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// SIGTERM, then waitpid so the child is reaped before its directory goes; the error_code overload
// keeps a failed removal from throwing. The pid check skips the kill when no spawn happened.
void StopMiniDlna() {
  if (gMiniDlna > 0) {
    kill(gMiniDlna, SIGTERM);
    int st;
    waitpid(gMiniDlna, &st, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(gDir, ec);
}

// Starts the server, registers a client, builds the Browse action once and reuses it for 50
// untimed warm-up calls and then kCalls timed calls. It then runs the GUPnP client on the same
// server and prints both results and their ratio.
void SoapBench() {
  if (!StartMiniDlna()) {
    std::printf("soap: minidlna did not start\n");
    return;
  }
  int cp = -1;
  UpnpRegisterClient(Ignore, nullptr, &cp);
  std::string url = "http://127.0.0.1:" + std::to_string(kMiniDlnaPort) + "/ctl/ContentDir";
  // The 6 is the count of name/value pairs that follow.
  IXML_Document* browse =
      UpnpMakeAction("Browse", kCd, 6, "ObjectID", "0", "BrowseFlag", "BrowseMetadata", "Filter",
                     "*", "StartingIndex", "0", "RequestedCount", "0", "SortCriteria", "");
  std::vector<double> lat;
  lat.reserve(kCalls);
  int failures = 0;
  for (int i = 0; i < 50; ++i) {  // warm-up
    IXML_Document* reply = nullptr;
    UpnpSendAction(cp, url.c_str(), kCd, nullptr, browse, &reply);
    if (reply) ixmlDocument_free(reply);
  }
  // Total time spans the whole loop, freeing replies and recording included, so per_second is
  // kCalls over wall time.
  auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    auto t0 = Clock::now();
    IXML_Document* reply = nullptr;
    // A failed call is counted, but its latency is still recorded.
    if (UpnpSendAction(cp, url.c_str(), kCd, nullptr, browse, &reply) != 0) ++failures;
    if (reply) ixmlDocument_free(reply);
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  double total = std::chrono::duration<double>(Clock::now() - start).count();
  ixmlDocument_free(browse);
  UpnpUnRegisterClient(cp);
  Stats engine = Summarise(lat, total);

  // The script is found beside the source path compiled into __FILE__, so the source tree must be
  // present where the binary runs.
  std::string here = std::filesystem::path(__FILE__).parent_path();
  std::string out = RunCapture("/usr/bin/python3 " + here + "/gupnp_soap_client.py " +
                               std::to_string(kCalls) + " 2>&1");
  std::vector<double> peer;
  // 17 is the length of the key text up to and including the bracket, so splitting on commas
  // starts at the first number; atof stops at the first non-numeric character, so "812]" gives
  // 812.
  size_t at = out.find("\"latencies_us\": [");
  if (at != std::string::npos) {
    std::stringstream ss(out.substr(at + 17));
    std::string item;
    while (std::getline(ss, item, ',')) peer.push_back(std::atof(item.c_str()));
  }
  std::printf("SOAP Browse(BrowseMetadata) on minidlna, %d calls one after the other\n", kCalls);
  std::printf("  engine control point: p50 %.0f us, p99 %.0f us, %.0f actions/s (%d failed)\n",
              engine.p50_us, engine.p99_us, engine.per_second, failures);
  // Compared only when exactly kCalls latencies came back; otherwise the script's raw output is
  // printed so the cause can be seen.
  if (peer.size() == static_cast<size_t>(kCalls)) {
    double sum = 0;
    for (double v : peer) sum += v;
    // The peer's total time is the sum of its own latencies in seconds, not wall time, so gaps
    // between its calls do not lower its rate the way they do the engine's.
    Stats g = Summarise(peer, sum / 1e6);
    std::printf("  GUPnP control point:  p50 %.0f us, p99 %.0f us, %.0f actions/s\n", g.p50_us,
                g.p99_us, g.per_second);
    std::printf("  engine/GUPnP actions per second: %.2f\n", engine.per_second / g.per_second);
  } else {
    std::printf("  GUPnP control point: no result (%s)\n", out.c_str());
  }
  StopMiniDlna();
}

// ---- GENA fan-out ----
const char* kDescription =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1"
    "</major><minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:Bench:1"
    "</deviceType><friendlyName>bench</friendlyName><UDN>uuid:bench-0001</UDN><serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:Bench:1</serviceType><serviceId>urn:upnp-org:"
    "serviceId:Bench</serviceId><SCPDURL>/scpd.xml</SCPDURL><controlURL>/ctl</controlURL>"
    "<eventSubURL>/evt</eventSubURL></service></serviceList></device></root>";

// Handle set by UpnpRegisterRootDevice2 and read by DeviceCallback to accept subscriptions.
int gDevice = -1;

// Accepts each subscription request with no initial property set (nullptr, 0); all other events
// are ignored.
int DeviceCallback(int type, void* event, void*) {
  if (type == UPNP_EV_SUBSCRIPTION_REQUEST) {
    auto* req = static_cast<GenaSubscriptionRequest*>(event);
    UpnpAcceptSubscriptionExt(gDevice, req->UDN, req->ServiceId, nullptr, req->Sid, 0);
  }
  return 0;
}

// Answers every NOTIFY with 200 and counts them.
struct Sink {
  // Listening socket shared by the accepting threads.
  int fd = -1;
  // Port picked by the kernel at bind time, read back in Start.
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  // m guards received and last; cv wakes GenaBench when a NOTIFY has been answered.
  std::mutex m;
  std::condition_variable cv;
  // NOTIFY requests answered since GenaBench last reset it.
  int received = 0;
  // Time the most recent NOTIFY was answered; it marks the end of a fan-out round.
  Clock::time_point last;
  std::vector<std::thread> threads;

  // Binds loopback with port 0 so the kernel chooses one, then reads it back with getsockname. The
  // 512 backlog exceeds the 200 subscribers that may connect at once, and 8 threads serve them.
  void Start() {
    // Non-blocking: the accepting threads race for each connection.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 512);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 8; ++i) threads.emplace_back([this] { Loop(); });
  }
  // The 50 ms poll timeout bounds how long Stop waits. accept4 can fail when another thread took
  // the connection, and the loop simply polls again. O_NONBLOCK is then cleared so recv blocks,
  // and the request is read until its headers plus Content-Length bytes have arrived; without that
  // header the headers alone suffice. For example, CRLFCRLF at offset 176 and a length of 300 give
  // need 480. A closed or failed read ends early, and the request is still answered and counted.
  void Loop() {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
      if (c < 0) continue;
      fcntl(c, F_SETFL, 0);
      std::string req;
      char buf[4096];
      size_t need = std::string::npos;
      while (req.size() < need) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t end = req.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          size_t cl = req.find("CONTENT-LENGTH: ");
          // 16 is the length of "CONTENT-LENGTH: ", so strtoul starts at the digits.
          need = end + 4 + (cl != std::string::npos ? std::strtoul(req.c_str() + cl + 16, nullptr, 10) : 0);
        }
      }
      static const char kOk[] = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n";
      send(c, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
      close(c);
      std::lock_guard<std::mutex> lock(m);
      ++received;
      last = Clock::now();
      cv.notify_all();
    }
  }
  // Threads are joined before the listener is closed, so none can poll a closed descriptor.
  void Stop() {
    stop = true;
    for (auto& t : threads) t.join();
    close(fd);
  }
};

// Sends a raw SUBSCRIBE over a new TCP connection to the device's HTTP port, with a distinct
// callback path /s<i> for each subscriber on the one sink port. It succeeds only when the first
// recv holds more than 12 bytes and they begin with the 200 status line.
bool Subscribe(uint16_t device_port, uint16_t sink_port, int i) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(device_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  std::string req = "SUBSCRIBE /evt HTTP/1.1\r\nHOST: 127.0.0.1\r\nCALLBACK: <http://127.0.0.1:" +
                    std::to_string(sink_port) + "/s" + std::to_string(i) +
                    ">\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\nCONNECTION: close\r\n\r\n";
  send(s, req.data(), req.size(), MSG_NOSIGNAL);
  char buf[1024];
  ssize_t n = recv(s, buf, sizeof buf, 0);
  close(s);
  return n > 12 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0;
}

void GenaBench() {
  if (UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, kDescription, 0, 1, DeviceCallback, nullptr,
                              &gDevice) != 0) {
    std::printf("gena: device registration failed\n");
    return;
  }
  Sink sink;
  sink.Start();
  // The engine's HTTP server port, where /evt subscriptions are sent.
  uint16_t port = UpnpGetServerPort(gDevice);
  for (int i = 0; i < kSubscribers; ++i)
    if (!Subscribe(port, sink.port, i)) std::printf("gena: subscription %d failed\n", i);
  std::vector<double> ms;
  IXML_Document* props = nullptr;
  // A one-variable property set built once, so every round sends the same event.
  UpnpAddToPropertySet(&props, "Value", "1");
  for (int r = 0; r < kRounds; ++r) {
    {
      std::lock_guard<std::mutex> lock(sink.m);
      // Reset under the lock before the clock starts, so each round counts only its own
      // deliveries.
      sink.received = 0;
    }
    auto t0 = Clock::now();
    int rc = UpnpNotifyExt(gDevice, "uuid:bench-0001", "urn:upnp-org:serviceId:Bench", props, 0);
    std::unique_lock<std::mutex> lock(sink.m);
    // Waits up to 30 s for all subscribers; the predicate also covers wakeups that come before the
    // count is reached.
    bool all = sink.cv.wait_for(lock, std::chrono::seconds(30),
                                [&] { return sink.received >= kSubscribers; });
    // Failed or timed-out rounds are reported and left out of the statistics.
    if (rc != 0 || !all) {
      std::printf("gena: round %d incomplete (rc %d, %d received)\n", r, rc, sink.received);
      continue;
    }
    // sink.last is read while the lock is still held, so no sink thread can change it meanwhile.
    ms.push_back(std::chrono::duration<double, std::milli>(sink.last - t0).count());
  }
  ixmlDocument_free(props);
  sink.Stop();
  UpnpUnRegisterRootDevice(gDevice);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("GENA fan-out, one event to %d subscribers, %zu rounds\n", kSubscribers, ms.size());
  std::printf("  notify to last NOTIFY: median %.1f ms, min %.1f ms, max %.1f ms\n",
              ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

// Arguments: "soap" or "gena" runs only that part.
int main(int argc, char** argv) {
  // With no argument both parts run, and so does any value other than "soap" or "gena".
  std::string only = argc > 1 ? argv[1] : "";
  // With SIGPIPE ignored, writing to a socket the peer closed returns an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  // Line buffering makes each result line appear at once when output is piped.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  gulUpnpLogLevel = -1;
  // Installed before UpnpInit is called.
  UpnpSetGetIPAndMACCallback(Address);
  if (UpnpInit() != 0) {
    std::printf("engine did not start\n");
    return 1;
  }
  if (only != "gena") SoapBench();
  if (only != "soap") GenaBench();
  UpnpFinish();
  return 0;
}
