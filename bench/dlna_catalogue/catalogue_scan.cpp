// Scans the phone library at ROOT into the catalogue once, as the application
// does at start-up (the library's first index, then the three scan jobs, whose
// photo and video passes register their assets for pictures), and
// prints one JSON line: the time of each step, the catalogue rows and the
// process's peak RSS.

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"

namespace {
double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
std::int64_t Rows(const char* table) {
  return SqliteDao().intForQuery({std::string("SELECT count(*) FROM ") + table + " WHERE device_id=0", {}});
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: catalogue_scan ROOT\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto library = platform::media::MediaLibrary::open({argv[1], {}, false});
  if (!library) return 1;
  double indexMs = MsSince(start);
  auto loader = LocalMediaLoader::create(library);
  loader->setImageRegistry(std::make_shared<LocalImageProvider>(library));
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto scanStart = std::chrono::steady_clock::now();
  loader->loadData([&] {
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
  }
  double scanMs = MsSince(scanStart);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("{\"index_ms\":%.1f,\"scan_ms\":%.1f,\"images\":%lld,\"videos\":%lld,\"audio\":%lld,\"folders\":%lld,"
              "\"max_rss_kb\":%ld}\n",
              indexMs, scanMs, static_cast<long long>(Rows("Image")), static_cast<long long>(Rows("Video")),
              static_cast<long long>(Rows("Audio")), static_cast<long long>(Rows("Folder")), ru.ru_maxrss);
  return 0;
}
