// Opens (indexes) the library at ROOT once and prints what it took as one
// JSON line: wall time, counts and the process's peak RSS.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "platform/media/MediaLibrary.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: media_library_index ROOT\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto lib = platform::media::MediaLibrary::open({argv[1], {}, false});
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!lib) return 1;
  auto c = lib->counts();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("{\"ms\":%.1f,\"photos\":%d,\"videos\":%d,\"songs\":%d,\"groups\":%d,\"max_rss_kb\":%ld}\n",
              ms, c.photos, c.videos, c.songs, c.groups, ru.ru_maxrss);
  return 0;
}
