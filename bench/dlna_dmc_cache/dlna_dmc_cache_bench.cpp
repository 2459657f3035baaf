// The controller's media cache against minidlna on lo, in one run:
// - the fill of a 10,000-item tree (items/s from the first Search to the
//   cached state), beside a GUPnP control point paging the same Searches;
// - a title search over the filled cache, read from its file as a host reads
//   it, beside minidlna answering the same Search (dc:title contains) to GUPnP.
// DMC_CACHE_BENCH_ITEMS changes the tree size (default 10000),
// DMC_CACHE_BENCH_QUERIES the number of title searches (default 200).

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "dmc_test_support.h"

using namespace dmctest;

namespace {

// Tick count since the clock's epoch of the first Search the cache sends. Zero means none has been
// seen yet, which the compare-exchange below relies on.
std::atomic<int64_t> gFirstSearchNs{0};
// The Search observer. Only the first call stores its time, because compare_exchange_strong
// succeeds only while the value is still 0, so the fill is timed from the first Search even when
// several threads report at once.
void ObserveSearch(uint32_t, const char*, uint32_t) {
  int64_t now = Clock::now().time_since_epoch().count();
  int64_t zero = 0;
  gFirstSearchNs.compare_exchange_strong(zero, now);
}

std::atomic<int> gChanges{0};
// Media-change callback. It counts notifications and returns 0, and nothing in this run prints the
// count.
int Changed(uint32_t, int) {
  ++gChanges;
  return 0;
}

// Finds `"key": ` (quote, key, quote, colon, space, hence the +4 past the key) and parses what
// follows with atof, giving -1 when the key is absent. For example, key "items" in `{"items":
// 250}` starts parsing at "250".
double Number(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  // The original stdout is kept as the stream for the figures, and fd 1 is pointed at stderr, so
  // anything else written to fd 1 (including by the child shells, which inherit it) goes to
  // stderr. Line buffering flushes each figure as soon as it is printed.
  int figures = dup(1);
  dup2(2, 1);
  stdout = fdopen(figures, "w");
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The stack's SSDP and minidlna both run on lo, which this run expects to have to itself.
  if (!enginetest::OwnNetwork()) {
    std::fprintf(stderr, "needs a network namespace of its own (run under scripts/netns-run.sh)\n");
    return 1;
  }
  // Both figures come from atoi, so a value it cannot parse gives 0.
  int items = std::getenv("DMC_CACHE_BENCH_ITEMS") ? std::atoi(std::getenv("DMC_CACHE_BENCH_ITEMS")) : 10000;
  int queries = std::getenv("DMC_CACHE_BENCH_QUERIES") ? std::atoi(std::getenv("DMC_CACHE_BENCH_QUERIES")) : 200;
  std::string dir = TempDir("cachebench");
  std::string media = dir + "/media";
  enginetest::Shell("/usr/bin/python3 " + Peers("make_tree.py") + " " + media + " " + std::to_string(items) +
                    " && mkdir -p " + dir + "/db " + dir + "/cache");
  Peer minidlna;
  // Waits up to 300 s (300000 ms) for minidlna's log to show "finished" before anything is
  // measured.
  if (!StartMinidlna(&minidlna, dir, media, "Cache Bench Library", 48240) ||
      !WaitFileHas(dir + "/minidlna.log", "finished", 300000)) {
    std::fprintf(stderr, "minidlna did not scan the tree\n");
    return 1;
  }
  std::printf("media cache bench: minidlna over %d items\n", items + 6);

  std::string cacheDir = dir + "/cache";
  // The cache configuration holds 100 and a buffer that points at cacheDir's own characters with
  // their length. cacheDir stays in scope for the whole block.
  DlnaCacheConfig config{100, {reinterpret_cast<unsigned char*>(cacheDir.data()),
                               static_cast<unsigned int>(cacheDir.size())}};
  DlnaStackInitParams params{1, &config};
  int rc = 0;
  uint32_t id = 0;
  double fillMs = 0;
  long rows = 0;
  {
    // This block ends the Stack's lifetime before minidlna's own title Search is measured below.
    Stack stack;
    // The init params and both hooks are set before Start, so the very first Search reaches
    // ObserveSearch.
    DlnaApiSetStackInitParams(&params);
    g_MediaChangeCallback = Changed;
    g_pfnDlnaDmcCacheSearchObserver = ObserveSearch;
    rc = stack.Start();
    Event up;
    // Waits up to 20 s for the first server-up event in slot 0. Its id names the server in every
    // cache call below.
    if (rc != 0 || !Recorder::Get().WaitUp(0, &up, 20000)) {
      std::fprintf(stderr, "the server was not admitted\n");
      return 1;
    }
    id = up.id;
    // Polls every 5 ms for up to 10 minutes. The 5 ms step bounds how late `done` can be.
    auto deadline = Clock::now() + std::chrono::minutes(10);
    int status = -1;
    while (Clock::now() < deadline) {
      if (DlnaDmcCacheGetCacheStatus(id, &status) == 0 && status == DLNA_CACHE_STATUS_CACHED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto done = Clock::now();
    if (status != DLNA_CACHE_STATUS_CACHED) {
      std::fprintf(stderr, "the fill did not end\n");
      return 1;
    }
    // The stored tick count is rebuilt into a time_point. The fill therefore runs from the first
    // Search to the poll that saw CACHED, leaving stack start and discovery out.
    fillMs = Ms(done - Clock::time_point(Clock::duration(gFirstSearchNs.load())));
    uint32_t n = 0;
    // The rate uses the cache's own row total, not the tree size. n stays 0 if the call fails.
    DlnaDmcCacheGetTotalCount(id, &n);
    rows = n;
    std::printf("%-44s %ld items in %.0f ms: %.0f items/s\n", "cache fill (our controller)", rows, fillMs,
                rows * 1000.0 / fillMs);
    g_pfnDlnaDmcCacheSearchObserver = nullptr;

    // The same Searches paged by a GUPnP control point (pages of 100).
    std::string out;
    // The GUPnP script walks four class criteria in pages of 100. Its stdout lands in out, and its
    // stderr is discarded.
    enginetest::Shell("/usr/bin/python3 " + Peers("gupnp_search.py") +
                          " 'Cache Bench Library' --count 100 --walk "
                          "'upnp:class derivedfrom \"object.container\"' "
                          "'upnp:class derivedfrom \"object.item.audioItem\"' "
                          "'upnp:class derivedfrom \"object.item.videoItem\"' "
                          "'upnp:class derivedfrom \"object.item.imageItem\"' 2>/dev/null",
                      &out);
    double gupnpItems = 0, gupnpSeconds = 0;
    size_t p = 0;
    // Each result line starts with `{"criteria"`. Seconds are summed over all four walks, but
    // items come only from the audioItem line: 10000 audio items with 2 s and 1 s across the other
    // walks gives 10000/3 items/s.
    while ((p = out.find("{\"criteria\"", p)) != std::string::npos) {
      size_t e = out.find('\n', p);
      std::string line = out.substr(p, e - p);
      double n2 = Number(line, "items");
      if (line.find("audioItem") != std::string::npos) gupnpItems += n2;
      gupnpSeconds += Number(line, "seconds");
      p = e;
    }
    std::printf("%-44s %.0f items in %.0f ms: %.0f items/s\n", "same Searches paged (GUPnP, no storing)",
                gupnpItems, gupnpSeconds * 1000, gupnpSeconds > 0 ? gupnpItems / gupnpSeconds : 0);

    // Title search over the cache's file, as a host reads it.
    sqlite3* db = nullptr;
    std::string path = cacheDir + "/dmc_cache.db";
    // Opens its own read-only connection to the cache's file, apart from the stack.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // Prepared once and rebound for each query. It takes one device's rows with an empty
    // ReferenceId whose title matches the LIKE pattern, returning the first 100 by title.
    sqlite3_prepare_v2(db,
                       "select ObjectId, Title, Class from AudioTable where DevId = ?1 and "
                       "length(ReferenceId) < 1 and Title like ?2 escape '\\' order by Title, ObjectId limit 100",
                       -1, &st, nullptr);
    std::vector<double> ms;
    int found = 0;
    for (int q = 0; q < queries; ++q) {
      char pattern[32];
      // Steps through track numbers by 37 modulo items, with %04d padding to four digits. For
      // example, q=3 with 10000 items gives "%track0111%".
      std::snprintf(pattern, sizeof pattern, "%%track%04d%%", (q * 37) % items);
      auto t0 = Clock::now();
      // Each timing covers binding, stepping through every row, and the reset.
      sqlite3_bind_int64(st, 1, id);
      sqlite3_bind_text(st, 2, pattern, -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) ++found;
      // The reset lets the same statement run again with new bindings.
      sqlite3_reset(st);
      ms.push_back(Ms(Clock::now() - t0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // After sorting, p50 is the middle element and p99 is index min(size-1, size*99/100), which is
    // index 198 for 200 queries.
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s n=%d p50=%.3f ms p99=%.3f ms (%d rows)\n", "title search over the cache (SQLite file)",
                queries, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], found);
  }
  // minidlna answering the same title Search itself (GUPnP's round trip included).
  std::string out;
  // The same number of title Searches, answered by minidlna through GUPnP. Number takes the first
  // "seconds" and "total" in the output, and seconds is printed as milliseconds.
  enginetest::Shell("/usr/bin/python3 " + Peers("gupnp_search.py") + " 'Cache Bench Library' --count 100 --repeat " +
                        std::to_string(queries) + " 'dc:title contains \"track0042\"' 2>/dev/null",
                    &out);
  double per = Number(out, "seconds");
  std::printf("%-44s n=%d mean=%.3f ms (%ld matches)\n", "same title Search answered by minidlna (GUPnP)", queries,
              per * 1000, static_cast<long>(Number(out, "total")));
  minidlna.Stop();
  // Removes the whole temporary tree, the cache file included.
  enginetest::Shell("rm -rf '" + dir + "'");
  return 0;
}
