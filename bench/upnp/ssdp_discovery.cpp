// SSDP figures in one run, inside a private network namespace with a veth
// interface (10.77.0.1/24):
// - discovery latency, from the M-SEARCH to the first reply of minidlna, for
//   the engine's control point and for GSSDP (python3-gi), with the same MX;
// - replies per second of a registered root device (three services: six
//   replies per ssdp:all search) under an M-SEARCH flood from a Python sender,
//   with the jobs dropped at the pools' job cap counted.
// Run it inside a private network namespace (scripts/bench.sh does).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include <nlohmann/json.hpp>

#include "upnp/api/dlna_string.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/ssdp/ssdplib.h"

namespace {

// The address main's ip command gives ssdp0, also reported by HostAddress and the target of the
// flood.
const char* kIfAddr = "10.77.0.1";
// Must match the interface name in main's ip command; it also goes into minidlna's configuration
// and to the GSSDP script.
const char* kIface = "ssdp0";
// ClientCallback counts only replies whose DeviceType equals this text exactly.
const char* kTarget = "urn:schemas-upnp-org:device:MediaServer:1";
// Same MX for both clients; a round waits kMx+2 s for a reply and then sleeps kMx*1000+200 ms,
// 2200 ms here.
const int kMx = 2;
const int kRounds = 8;

// Reports the veth address and a fixed MAC, lengths without a NUL, and an empty broadcast string.
int HostAddress(int* category, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS* bc) {
  auto put = [](DlnaStringS* s, const char* t) {
    size_t n = std::strlen(t);
    std::memcpy(s->pucBuf, t, n);
    s->ulLen = static_cast<unsigned>(n);
  };
  put(ip, kIfAddr);
  put(mac, "a0:b1:c2:d3:e4:f5");
  bc->ulLen = 0;
  *category = 0;
  return 0;
}

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// gMutex guards gFound; gCv wakes main when it is set.
std::mutex gMutex;
std::condition_variable gCv;
bool gFound = false;

// Ignores other events and other device types; further replies in the same round only set the flag
// again, so the first matching reply ends the wait.
int ClientCallback(int type, void* event, void*) {
  if (type != UPNP_EV_SEARCH_RESULT) return 0;
  auto* d = static_cast<SsdpDiscovery*>(event);
  if (std::string(d->DeviceType) != kTarget) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  gFound = true;
  gCv.notify_all();
  return 0;
}

int NoEvents(int, void*, void*) { return 0; }

// Upper median of a copy, so 8 rounds use index 4; -1 when empty, which prints as -1.0 when
// nothing was found.
double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Writes minidlna's configuration for kIface and starts minidlnad in a forked child, returning its
// pid. If exec fails the child leaves through _exit(127), which runs none of the parent's exit
// handlers or static destructors.
pid_t StartMinidlna(const std::string& dir) {
  std::filesystem::create_directories(dir + "/media");
  std::filesystem::create_directories(dir + "/db");
  std::ofstream(dir + "/minidlna.conf") << "network_interface=" << kIface << "\nport=8200\n"
                                        << "media_dir=" << dir << "/media\ndb_dir=" << dir
                                        << "/db\nlog_dir=" << dir << "\nnotify_interval=900\n"
                                        << "friendly_name=bench\ninotify=no\n";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/minidlnad", "minidlnad", "-d", "-f", (dir + "/minidlna.conf").c_str(),
          "-P", (dir + "/minidlna.pid").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace

int main() {
  // Creates the veth pair ssdp0/ssdp1, addresses ssdp0, and brings both up with multicast enabled
  // on ssdp0; any failing step ends the program with status 1.
  if (std::system("ip link add ssdp0 type veth peer name ssdp1 && ip addr add 10.77.0.1/24 brd + "
                  "dev ssdp0 && ip link set ssdp1 up && ip link set ssdp0 multicast on up") != 0) {
    std::fprintf(stderr, "cannot make the veth interface (run inside a private namespace as root)\n");
    return 1;
  }
  gulUpnpLogLevel = 0;
  // The per-process name keeps directories from concurrent runs apart.
  const std::string dir = std::filesystem::temp_directory_path() / ("ssdp_bench_" + std::to_string(getpid()));
  const std::string here = std::filesystem::path(__FILE__).parent_path();
  pid_t minidlna = StartMinidlna(dir + "/minidlna");
  // A fixed two-second wait for minidlna to come up; nothing checks that it did.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  UpnpSetGetIPAndMACCallback(HostAddress);
  if (UpnpInit() != 0) return 1;
  int client = -1;
  UpnpRegisterClient(ClientCallback, nullptr, &client);

  // Engine control point against minidlna.
  std::vector<double> engine;
  // Each round resets the flag, times from just before UpnpSearchAsync to the wakeup, and records
  // nothing if no reply came within kMx+2 s, so engine.size() is the count of rounds that found
  // the server.
  for (int i = 0; i < kRounds; ++i) {
    {
      std::lock_guard<std::mutex> lock(gMutex);
      gFound = false;
    }
    auto start = std::chrono::steady_clock::now();
    UpnpSearchAsync(client, kMx, kTarget, nullptr);
    std::unique_lock<std::mutex> lock(gMutex);
    if (gCv.wait_for(lock, std::chrono::seconds(kMx + 2), [] { return gFound; }))
      engine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kMx * 1000 + 200));  // let the search expire
  }
  // GSSDP against the same minidlna.
  nlohmann::json gssdp = nlohmann::json::parse(
      Run("/usr/bin/python3 " + here + "/gssdp_latency.py " + std::to_string(kRounds) + " " + kIface +
          " " + kTarget + " " + std::to_string(kMx)),
      nullptr, false);
  // The parse was told not to throw, so bad script output yields a non-object and peer stays
  // empty.
  std::vector<double> peer;
  if (gssdp.is_object())
    for (auto& v : gssdp["latencies_ms"]) peer.push_back(v.get<double>());
  kill(minidlna, SIGTERM);
  waitpid(minidlna, nullptr, 0);

  std::printf("discovery latency to minidlna (MX %d, %d rounds, median ms): engine %.1f (%zu found), "
              "GSSDP %.1f (%zu found)\n",
              kMx, kRounds, Median(engine), engine.size(), Median(peer), peer.size());

  // M-SEARCH flood against a registered root device.
  std::string desc =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
      "<UDN>uuid:5ca7c0de-1111-c057-0a1d-a0b1c2d3e4f5</UDN><serviceList>"
      "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType></service>"
      "</serviceList></device></root>";
  int dev = -1;
  // Failure here exits with 1 and skips the teardown below.
  if (UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, desc.c_str(), desc.size(), 1, NoEvents, nullptr, &dev) != 0)
    return 1;
  // count is rate*2, so each flood lasts about two seconds at its target rate; 1000/s sends 2000
  // searches.
  for (int rate : {200, 1000, 5000}) {
    // SsdpDroppedJobs is a running total, so the difference across one flood is that flood's
    // drops.
    long dropped_before = SsdpDroppedJobs();
    int count = rate * 2;
    nlohmann::json flood = nlohmann::json::parse(
        Run("/usr/bin/python3 " + here + "/../../tests/upnp/ssdp/ssdp_peer.py flood " +
            std::to_string(count) + " " + std::to_string(rate) + " " + kIfAddr),
        nullptr, false);
    if (!flood.is_object()) continue;
    double seconds = flood["seconds"].get<double>();
    long replies = flood["replies"].get<long>();
    // count*6 is the full reply count at six replies per search, so 2000 searches expect 12000.
    std::printf("M-SEARCH flood %d/s: %d searches in %.2f s, %ld replies of %d (%.0f replies/s while sending), "
                "%ld jobs dropped at the job cap\n",
                rate, count, seconds, replies, count * 6, replies / seconds,
                SsdpDroppedJobs() - dropped_before);
  }
  // Teardown runs in this order: UpnpPreFinish, then the device and client are unregistered, then
  // UpnpFinish, and the temporary directory is removed last.
  UpnpPreFinish();
  UpnpUnRegisterRootDevice(dev);
  UpnpUnRegisterClient(client);
  UpnpFinish();
  std::filesystem::remove_all(dir);
  return 0;
}
