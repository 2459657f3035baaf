// The controller against independent peers on lo, in one run:
// - SetVolume and GetPositionInfo round trips (p50, p99) to rygel's renderer,
//   from this controller and from a GUPnP control point;
// - discovery-to-admission time (first SSDP message of the renderer to slot 0);
// - the full automatic browse of minidlna over 5,000 items in 50 folders
//   (time and Browse count) against the independent GUPnP walker.
// Set DMC_BENCH_PAUSE_MS to change the browse pause (default the controller's
// 3000 ms); DMC_BENCH_CALLS for the number of round trips (default 200).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dmc_test_support.h"
#include "upnp/api/upnpapi.h"

using namespace dmctest;

namespace {

// Guards gFirstSeen between the discovery observer and main.
std::mutex gMutex;
std::string gRendererUuid;
Clock::time_point gFirstSeen{};
// Counts events of type 1; main resets it before the controller's walk and prints it as the Browse
// count.
std::atomic<int> gBrowses{0};

void Observe(int type, const void* event) {
  if (type == 1) ++gBrowses;
  if (type != UPNP_EV_ALIVE && type != UPNP_EV_SEARCH_RESULT) return;
  const auto* d = static_cast<const SsdpDiscovery*>(event);
  std::lock_guard<std::mutex> lock(gMutex);
  // Only the first message whose device type contains MediaRenderer sets the time, because the
  // time is no longer zero after that.
  if (gFirstSeen == Clock::time_point{} && std::strstr(d->DeviceType, "MediaRenderer") != nullptr)
    gFirstSeen = Clock::now();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-40s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  // Uses the nearest-rank index q·n, clamped to the last sample: with 200 samples, p50 is ms[100]
  // and p99 is ms[198].
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::printf("%-40s n=%zu p50=%.3f ms p99=%.3f ms\n", what, ms.size(), at(0.5), at(0.99));
}

// Reads the number list after "key": [ in the Python script's output and stops at ] or at the
// first text that is not a number.
std::vector<double> Numbers(const std::string& json, const std::string& key) {
  std::vector<double> out;
  size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos) return out;
  // The extra 5 skips the two quotes, the colon, the space and the bracket around the key.
  const char* p = json.c_str() + at + key.size() + 5;
  while (*p && *p != ']') {
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p) break;
    out.push_back(v);
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return out;
}

}  // namespace

int main() {
  // Figures on standard output; the stack's log lines go to standard error.
  int figures = dup(1);
  // File descriptor 1 now goes to standard error, and stdout is rebound to the saved copy with
  // line buffering, so the figures appear line by line.
  dup2(2, 1);
  stdout = fdopen(figures, "w");
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!enginetest::OwnNetwork()) {
    std::fprintf(stderr, "needs a network namespace of its own (run under scripts/netns-run.sh)\n");
    return 1;
  }
  int calls = std::getenv("DMC_BENCH_CALLS") ? std::atoi(std::getenv("DMC_BENCH_CALLS")) : 200;
  if (std::getenv("DMC_BENCH_PAUSE_MS")) gDlnaDmcBrowsePauseMs = std::atoi(std::getenv("DMC_BENCH_PAUSE_MS"));
  std::string dir = TempDir("bench");
  Peer rygel, minidlna;
  if (!StartRygel(&rygel, dir, "bench")) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // Installed before the stack starts, so the renderer's first SSDP message can be timed.
  g_pfnDlnaDmcDiscoveryObserver = Observe;
  Stack stack;
  if (stack.Start() != 0) return 1;
  Event up;
  if (!Recorder::Get().WaitUp(1, &up, 20000)) {
    std::fprintf(stderr, "renderer not admitted\n");
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The figure is the time of the admission event minus the time of the renderer's first
    // message.
    std::printf("%-40s %.3f ms\n", "discovery to admission (renderer)", Ms(up.at - gFirstSeen));
  }

  std::vector<double> setVolume, position;
  for (int i = 0; i < calls; ++i) {
    auto t = Clock::now();
    // The volume cycles through 10 to 59, so consecutive calls set different values.
    DlnaApiDmcSetVolume(up.id, 0, 6, 10 + i % 50, nullptr);
    setVolume.push_back(Ms(Clock::now() - t));
    DlnaTrackPosition p{};
    t = Clock::now();
    // The position is freed only when the call succeeded, but the time is recorded either way.
    if (DlnaApiDmcGetPositionInfo(up.id, 0, &p, nullptr) == 0) DlnaDmcFreeTrackPosition(&p);
    position.push_back(Ms(Clock::now() - t));
  }
  Report("SetVolume, this controller", setVolume);
  Report("GetPositionInfo, this controller", position);
  std::string out;
  enginetest::Shell("/usr/bin/python3 " + std::string(CASTORA_BENCH_DIR) + "/gupnp_rtt.py " +
                    std::to_string(calls) + " 2>/dev/null", &out);
  Report("SetVolume, GUPnP control point", Numbers(out, "SetVolume"));
  Report("GetPositionInfo, GUPnP control point", Numbers(out, "GetPositionInfo"));

  // 5,000 items in 50 folders.
  std::string media = dir + "/media";
  enginetest::Shell("/usr/bin/python3 " + Peers("make_tree.py") + " " + media + " 0 50 100");
  enginetest::Shell("mkdir -p " + dir + "/db");
  if (!StartMinidlna(&minidlna, dir, media, "Castora Bench Library", 48250)) return 1;
  // Waits up to 120 s for minidlna's log to show that the scan has finished.
  if (!WaitFileHas(dir + "/minidlna.log", "finished", 120000)) {
    std::fprintf(stderr, "minidlna scan did not finish\n");
    return 1;
  }
  auto t = Clock::now();
  out.clear();
  enginetest::Shell("/usr/bin/python3 " + Peers("gupnp_walk.py") + " 'Castora Bench Library' 15 2>/dev/null", &out);
  double walker = Ms(Clock::now() - t);
  size_t b = out.find("\"browses\": ");
  std::printf("%-40s %.1f ms (including discovery), %s Browses\n", "GUPnP walker, full walk", walker,
              b == std::string::npos ? "?" : out.substr(b + 11, out.find(',', b) - b - 11).c_str());

  // The controller's walk: from admission to the last result.
  gBrowses = 0;
  Event server;
  if (!Recorder::Get().WaitUp(0, &server, 30000)) return 1;
  uint32_t id = server.id;
  Clock::time_point last{};
  size_t itemCount = 0;
  // Waits up to 900 s for the last slot-2 event of this server and keeps its time.
  Recorder::Get().WaitFor([&](const std::vector<Event>& all) {
    for (const auto& e : all)
      if (e.slot == 2 && e.id == id && e.last) {
        last = e.at;
        return true;
      }
    return false;
  }, 900000);
  for (const auto& e : Recorder::Get().All()) {
    if (e.slot != 2 || e.id != id) continue;
    // Every "<item" in this server's slot-2 texts adds one to the item total.
    for (size_t p = e.text.find("<item"); p != std::string::npos; p = e.text.find("<item", p + 1)) ++itemCount;
  }
  // The walk time runs from the server's admission to its last result.
  std::printf("%-40s %.1f ms, %d Browses, %zu items, pause %d ms\n", "this controller, automatic browse",
              Ms(last - server.at), gBrowses.load(), itemCount, gDlnaDmcBrowsePauseMs);
  g_pfnDlnaDmcDiscoveryObserver = nullptr;
  minidlna.Stop();
  rygel.Stop();
  enginetest::Shell("rm -rf '" + dir + "'");
  return 0;
}
