// The media cache against hostile media servers on lo, each case run with
// the cache's bounds off and then with their defaults:
// - "epg": every page holds 100 EPG items and the total grows with each page;
// - "bigtitle": one item per page with a 3 MiB title, the total growing.
// Per run: Searches sent, bytes the server sent, the database's size, the
// process's RSS (now and peak), and whether the cache stopped on its own.
// DMC_HOSTILE_SECONDS bounds each run (default 20); a run also ends when the
// database passes 512 MB, so the unbounded runs cannot fill the disk.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "dmc_test_support.h"

using namespace dmctest;

namespace {

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

long long FileBytes(const std::string& path) {
  struct stat st {};
  long long n = stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  if (stat((path + "-wal").c_str(), &st) == 0) n += st.st_size;
  return n;
}

struct Figures {
  long searches = 0;
  long long sent = 0;
};

Figures ReadLog(const std::string& path) {
  Figures f;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t bar = line.rfind('|');
    if (bar == std::string::npos) continue;
    ++f.searches;
    f.sent += std::atoll(line.c_str() + bar + 1);
  }
  return f;
}

void Run(const std::string& mode, bool bounded, int port, int seconds) {
  std::string dir = TempDir("hostilecache");
  std::string log = dir + "/" + mode + ".log";
  uint32_t savedField = gDlnaDmcCacheMaxFieldBytes;
  uint64_t savedDb = gDlnaDmcCacheMaxDbBytes;
  if (!bounded) {
    gDlnaDmcCacheMaxFieldBytes = 0;
    gDlnaDmcCacheMaxDbBytes = 0;
  }
  Peer server;
  if (!server.Start({"/usr/bin/python3", Peers("fake_cds.py"), std::to_string(port), "Hostile " + mode, mode, log},
                    {}, dir + "/server.out") ||
      !WaitFileHas(dir + "/server.out", "ready", 10000)) {
    std::fprintf(stderr, "the %s server did not start\n", mode.c_str());
    return;
  }
  std::string cacheDir = dir + "/cache";
  enginetest::Shell("mkdir -p '" + cacheDir + "'");
  DlnaCacheConfig config{50, {reinterpret_cast<unsigned char*>(cacheDir.data()),
                              static_cast<unsigned int>(cacheDir.size())}};
  DlnaStackInitParams params{1, &config};
  // Peak RSS counts from here (5 resets the high-water mark).
  std::ofstream("/proc/self/clear_refs") << "5";
  long rssStart = StatusKb("VmRSS:");
  const char* verdict = "still fetching at the time limit";
  double ran = 0;
  long long dbBytes = 0;
  {
    Stack stack;
    DlnaApiSetStackInitParams(&params);
    if (stack.Start() != 0) {
      std::fprintf(stderr, "the stack did not start\n");
      return;
    }
    uint32_t id = 0;
    Recorder::Get().WaitFor([&](const std::vector<Event>& all) {
      for (const auto& e : all)
        if (e.slot == 0 && e.text == "Hostile " + mode) id = e.id;
      return id != 0;
    }, 30000);
    std::string db = cacheDir + "/dmc_cache.db";
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::seconds(seconds);
    bool fetched = false;
    while (Clock::now() < end) {
      int status = -1;
      DlnaDmcCacheGetCacheStatus(id, &status);
      fetched = fetched || status == DLNA_CACHE_STATUS_CACHING || ReadLog(log).searches > 1;
      if (fetched && status == DLNA_CACHE_STATUS_NEED_CACHE) {
        verdict = "stopped at the cache's bound, rows dropped";
        break;
      }
      if (FileBytes(db) > (512ll << 20)) {
        verdict = "database past 512 MB, run ended";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ran = std::chrono::duration<double>(Clock::now() - t0).count();
    dbBytes = FileBytes(db);
  }
  server.Stop();
  Figures f = ReadLog(log);
  std::printf("%-9s %-22s %6ld Searches %9.1f MB sent %8.1f MB database  RSS %6.1f MB (peak %6.1f MB, start %5.1f)"
              "  %4.1f s: %s\n",
              mode.c_str(), bounded ? "defaults" : "no field cap, no bound", f.searches, f.sent / 1048576.0,
              dbBytes / 1048576.0, StatusKb("VmRSS:") / 1024.0, StatusKb("VmHWM:") / 1024.0, rssStart / 1024.0, ran,
              verdict);
  gDlnaDmcCacheMaxFieldBytes = savedField;
  gDlnaDmcCacheMaxDbBytes = savedDb;
  enginetest::Shell("rm -rf '" + dir + "'");
}

}  // namespace

int main() {
  int figures = dup(1);
  dup2(2, 1);
  stdout = fdopen(figures, "w");
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!enginetest::OwnNetwork()) {
    std::fprintf(stderr, "needs a network namespace of its own (run under scripts/netns-run.sh)\n");
    return 1;
  }
  int seconds = std::getenv("DMC_HOSTILE_SECONDS") ? std::atoi(std::getenv("DMC_HOSTILE_SECONDS")) : 20;
  std::printf("media cache against hostile servers (room for 50,000 items, each run at most %d s)\n", seconds);
  std::printf("(EPG items are counted whatever the bounds: the unbounded epg run shows the fields alone)\n");
  int port = 48610;
  for (const std::string mode : {"epg", "bigtitle"})
    for (bool bounded : {false, true}) Run(mode, bounded, port++, seconds);
  return 0;
}
