// Content database on a generated folder of 100,000 items (set
// DLNA_DB_BENCH_ITEMS for another number): adds per second, paged children of
// Photo_All, metadata reads, search count and page, file size per 10,000
// items. For scale, minidlna indexes the same folder in the same run, on
// loopback inside a private network namespace.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

// Handed to posix_spawn so the minidlna wrapper inherits this process's environment.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kFilesPerFolder = 1000;

// One generated file: its folder, its name, and whether it is a photo rather than a track.
struct MediaFile {
  std::string dir, name;
  bool photo;
};

std::string g_root;
std::vector<MediaFile> g_files;
// Counted during generation; ChildrenPage uses it to place its page offsets.
uint32_t g_photoAllCount = 0;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// 60 % photos and 40 % tracks, 1,000 to a folder, hard links to two samples.
bool Generate(int items) {
  const std::string media = g_root + "/media";
  fs::create_directories(media);
  const std::string jpg = g_root + "/sample.jpg", mp3 = g_root + "/sample.mp3";
  // Both samples are made with ffmpeg; if either fails, generation stops and main reports it.
  if (!Run("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 " + jpg) ||
      !Run("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 1.2 -b:a 32k " + mp3))
    return false;
  for (int i = 0; i < items; ++i) {
    char dir[64], name[64];
    // The folder index is i / 1000, so item 1234 lands in d001.
    snprintf(dir, sizeof dir, "%s/d%03d", media.c_str(), i / kFilesPerFolder);
    // Residues 0, 1 and 2 of i % 5 are photos and 3 and 4 are tracks, which gives three photos in
    // every five items.
    const bool photo = i % 5 < 3;
    snprintf(name, sizeof name, photo ? "IMG_%06d.jpg" : "Track %06d.mp3", i);
    // Each folder is created at its first item; this works because items fill the folders in
    // order.
    if (i % kFilesPerFolder == 0) fs::create_directories(dir);
    // Hard links share the sample's data, so even a large tree costs little disk space.
    fs::create_hard_link(photo ? jpg : mp3, std::string(dir) + "/" + name);
    g_files.push_back({dir, name, photo});
    g_photoAllCount += photo;
  }
  return true;
}

// Wraps the string's bytes without copying them, so the string must outlive the returned value.
DlnaStringS Text(const std::string& s) {
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<uint32_t>(s.size())};
}

// One file as the media server adds it: its folder chain and the item in the
// common savepoint.
bool AddFile(const MediaFile& f) {
  // Only the final Commit commits the folder and item rows; each early return leaves without it.
  DlnaDBSavepoint sp;
  uint32_t parent = DLNA_FILE_SYSTEM_CONTAINER_ID;
  std::stringstream parts(f.dir);
  std::string part;
  // Each non-empty path part becomes a folder row under the previous one, starting at the
  // file-system container; the empty first part from the leading slash is skipped.
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    DlnaDBFolderInfo row{part.data(), 0, 0};
    void* rows[] = {&row};
    DlnaDBInput in{1, rows};
    DlnaRetCode rc = DlnaDBAddRecords(f.photo ? 103 : 104, parent, &in);
    // Only a folder that was newly added gets the update call on its parent; an add that found the
    // folder skips it.
    if (rc == 0 && DlnaDBUpdateRecords(120, parent, 0, 1) != 0) return false;
    // Only success or an existing folder goes on; in either case the next part is placed under
    // row.ulObjectId.
    if (rc != 0 && rc != DLNA_RET_DB_OBJECT_EXISTS) return false;
    parent = row.ulObjectId;
  }
  const std::string path = f.dir + "/" + f.name;
  // Tracks lose their four-character extension, so "Track 000003.mp3" gets the title "Track
  // 000003", while photos keep their full name.
  std::string title = f.photo ? f.name : f.name.substr(0, f.name.size() - 4);
  DlnaDBItemInfo item{title.data(), 0, 0, 0, nullptr};
  DlnaDBPhotoItemInfo photo{};
  DlnaDBMusicItemInfo music{};
  const std::string photoMime = "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01";
  const std::string musicMime = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01";
  if (f.photo) {
    photo.stMimeType = Text(photoMime);
    photo.stPhotoURI = Text(path);
    photo.llSize = 225;
    item.pstMediaInfo = &photo;
  } else {
    music.stMimeType = Text(musicMime);
    music.stMusicURI = Text(path);
    music.llSize = 5198;
    item.pstMediaInfo = &music;
  }
  void* rows[] = {&item};
  DlnaDBInput in{1, rows};
  if (DlnaDBAddRecords(f.photo ? 110 : 111, parent, &in) != 0) return false;
  return sp.Commit() == 0;
}

// Frees the result's contents and then the result itself; a null result is ignored.
void FreeResult(DlnaDBResult* r) {
  if (r) {
    DlnaDBFreeResult(r);
    free(r);
  }
}

void ChildrenPage(benchmark::State& state) {
  // Args 0, 1 and 2 place the page at the start, middle and end of Photo_All. With 60,000 photos
  // the start is 0, 29,950 or 59,900, so the last page of 100 ends exactly at the end of the list.
  const uint32_t start = static_cast<uint32_t>(state.range(0)) * (g_photoAllCount - 100) / 2;
  for (auto _ : state) {
    uint32_t total = 0;
    DlnaDBResult* page = nullptr;
    if (DlnaDBGetDirectChildIds(DLNA_PHOTO_ALL_CONTAINER_ID, start, 100, &total, &page) != 0)
      state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
    FreeResult(page);
  }
  state.SetLabel(state.range(0) == 0 ? "start" : state.range(0) == 1 ? "middle" : "end");
}

void Metadata100(benchmark::State& state) {
  // Reads cover ids from 101 up to the stack's object-id counter after all the adds.
  const uint32_t first = 101, last = pgstDlnaDmsHdl->ulObjIdCounter;
  uint32_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      DlnaDBResult* r = nullptr;
      // Stepping by 7919 modulo the id range scatters the reads instead of walking the ids in
      // order; when the range is large, next = 0, 1 and 2 give ids 101, 8020 and 15939.
      int32_t id = static_cast<int32_t>(first + (next++ * 7919u) % (last - first));
      DlnaDBGetMetadata(id, &r);
      FreeResult(r);
    }
  }
}

DlnaDBSearchCondition ByTitle() {
  DlnaDBSearchCondition c;
  c.CompareUpper(DlnaSearchColumn::Title, DlnaSearchOp::Like, "img_0001%", false);
  return c;
}

DlnaDBSearchCondition ByClass() {
  DlnaDBSearchCondition c;
  c.Open().Compare(DlnaSearchColumn::Class, DlnaSearchOp::Like, std::string("object.item.audioItem%")).And()
      .Compare(DlnaSearchColumn::ReferenceID, DlnaSearchOp::Eq, int64_t{-1}).Close();
  return c;
}

void SearchCount(benchmark::State& state, DlnaDBSearchCondition (*make)()) {
  const DlnaDBSearchCondition c = make();
  uint32_t total = 0;
  for (auto _ : state) {
    if (DlnaDmsDBSearchTotalMatch(&c, &total) != 0) state.SkipWithError("count failed");
  }
  // Only the last iteration's total is reported as the matches counter.
  state.counters["matches"] = total;
}

void SearchPage(benchmark::State& state, DlnaDBSearchCondition (*make)()) {
  const DlnaDBSearchCondition c = make();
  const DlnaDmsSortInfo sort{0, 1, 0, 1};
  for (auto _ : state) {
    int32_t* ids = nullptr;
    uint32_t n = 0;
    if (DlnaDmsDBSearchNSortData(&ids, &n, &sort, &c, 0, 100) != 0) state.SkipWithError("page failed");
    // The caller owns the returned id array and frees it on every iteration.
    free(ids);
  }
}

// minidlna on the same folder, in a namespace of its own; its scan time and files.db size.
bool RunMinidlna(double* seconds, uintmax_t* dbSize) {
  // Gives minidlna the same media folder, with its own database and log folders, on loopback
  // without inotify.
  const std::string base = g_root + "/minidlna";
  fs::create_directories(base + "/db");
  fs::create_directories(base + "/log");
  {
    std::ofstream conf(base + "/minidlna.conf");
    conf << "media_dir=" << g_root << "/media\n"
         << "db_dir=" << base << "/db\nlog_dir=" << base << "/log\n"
         << "network_interface=lo\nport=18210\ninotify=no\nfriendly_name=bench\n";
  }
  const std::string netns = std::string(CASTORA_SOURCE_DIR) + "/scripts/netns-run.sh";
  const std::string conf = base + "/minidlna.conf", pidFile = base + "/minidlna.pid";
  const char* argv[] = {netns.c_str(), "minidlnad", "-f", conf.c_str(), "-S", "-R", "-P", pidFile.c_str(), nullptr};
  pid_t pid = 0;
  const auto begin = Clock::now();
  if (posix_spawn(&pid, netns.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  const std::string log = base + "/log/minidlna.log";
  bool finished = false;
  // Polls the log every 20 ms for the scan-finished line, for at most an hour. The measured time
  // therefore includes start-up and up to 20 ms of polling delay.
  while (!finished && Seconds(begin, Clock::now()) < 3600) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
      if (line.find("Scanning ") != std::string::npos && line.find(" finished (") != std::string::npos) finished = true;
    int status;
    // A process that exits before the finished line shows up counts as a failed scan.
    if (!finished && waitpid(pid, &status, WNOHANG) == pid) return false;
  }
  *seconds = Seconds(begin, Clock::now());
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  *dbSize = fs::exists(base + "/db/files.db") ? fs::file_size(base + "/db/files.db") : 0;
  return finished;
}
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* env = getenv("DLNA_DB_BENCH_ITEMS");
  // Without the variable, 100,000 items are generated.
  const int items = env ? atoi(env) : 100000;
  char tmpl[] = "/tmp/castora_db_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  g_root = tmpl;
  gulLogLevel = -1;
  if (!Generate(items)) {
    fprintf(stderr, "cannot generate the media folder (ffmpeg missing?)\n");
    return 1;
  }

  fs::create_directories(g_root + "/stack");
  g_stDlnaStackConfig.appPath = g_root + "/stack";
  g_stDlnaStackConfig.dbMode = DLNA_DB_MODE_NEW;
  const std::string file = g_root + "/stack/" + DLNA_DB_FILE_NAME;
  DlnaDmsStateCreate();
  DlnaDmsStateSetCounters(100, 0);
  if (DlnaCreateDB(file.c_str(), DLNA_DB_TYPE_SQLITE) != 0) return 1;
  gbSharedDirInvk = 1;  // added as a shared-file update adds them

  std::vector<uintmax_t> sizeAt;
  const auto begin = Clock::now();
  for (size_t i = 0; i < g_files.size(); ++i) {
    if (!AddFile(g_files[i])) {
      fprintf(stderr, "add failed at %zu\n", i);
      return 1;
    }
    // The file size is sampled every 10,000 adds, which gives ten samples for 100,000 items.
    if ((i + 1) % 10000 == 0) sizeAt.push_back(fs::file_size(file));
  }
  // The add time covers every folder and item add with its commit, and it is taken before any
  // benchmark runs.
  const double addSeconds = Seconds(begin, Clock::now());
  const uintmax_t dbSize = fs::file_size(file);

  // Benchmarks are registered at run time, after the database is filled, because they read it.
  benchmark::RegisterBenchmark("PhotoAll_children_page100", ChildrenPage)->Arg(0)->Arg(1)->Arg(2);
  benchmark::RegisterBenchmark("Metadata_reads_x100", Metadata100);
  benchmark::RegisterBenchmark("Search_count_title_prefix", SearchCount, ByTitle);
  benchmark::RegisterBenchmark("Search_page_title_prefix", SearchPage, ByTitle);
  benchmark::RegisterBenchmark("Search_count_audio_class", SearchCount, ByClass);
  benchmark::RegisterBenchmark("Search_page_audio_class", SearchPage, ByClass);
  benchmark::RunSpecifiedBenchmarks();

  printf("\ncastora content database: %d items added in %.2f s = %.0f items/s\n", items, addSeconds,
         items / addSeconds);
  printf("castora database size: %ju bytes = %.0f bytes per 10,000 items\n", dbSize, dbSize * 10000.0 / items);
  for (size_t k = 0; k < sizeAt.size(); ++k) printf("  after %zu items: %ju bytes\n", (k + 1) * 10000, sizeAt[k]);
  // The database and the stack state are torn down before minidlna starts, so the two scans never
  // run at the same time.
  DlnaDestroyDB();
  DlnaDmsStateDestroy();

  double mdSeconds = 0;
  uintmax_t mdSize = 0;
  if (RunMinidlna(&mdSeconds, &mdSize)) {
    printf("minidlna (for scale): scanned %d items in %.2f s = %.0f items/s; files.db %ju bytes = %.0f bytes per "
           "10,000 items\n",
           items, mdSeconds, items / mdSeconds, mdSize, mdSize * 10000.0 / items);
    // The item counts are equal, so the adds-per-second ratio is minidlna's seconds over ours: 20
    // s against 10 s gives 2.00. A zero minidlna size is divided as 1.
    printf("ratio castora/minidlna: adds per second %.2f, database size %.2f\n", mdSeconds / addSeconds,
           static_cast<double>(dbSize) / static_cast<double>(mdSize ? mdSize : 1));
  } else {
    printf("minidlna (for scale): did not finish its scan\n");
  }
  fs::remove_all(g_root);
  benchmark::Shutdown();
  return 0;
}
