// Memory a long session keeps. Each case runs in a child process of its own
// (the allocator's bounds must be set before any thread starts):
// - loop, allocator left alone, then loop with the program's bounds
//   (platform::boundHeap): rounds of 8 photo decodes at once on a pool whose
//   threads end after the round (as idle pool threads do), each a 960 x 720
//   picture shrunk to 800 x 600 and re-encoded, a small thumbnail of it kept
//   in a cache of the last 100; every fourth round a player load of a short
//   song (null outputs). Prints RSS every tenth of the rounds, its growth
//   after the first tenth (the warm-up) and the live heap, the CPU time and
//   page faults the rounds took, and those of a decode alone, on its own
//   thread (blocks mapped on their own, or given back by a trim, are faulted
//   in afresh each time: the bounds' price). Then a decode's CPU with the
//   bounds against the defaults, in percent.
// - disc: the audio player's turning disc icon (the icon font through pango)
//   drawn at a new angle every frame, with the live heap every tenth of the
//   run, to see whether it levels off.

#include <cairo.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/MoviePlayer.h"
#include "platform/media/Picture.h"
#include "platform/media/PictureScale.h"
#include "platform/runtime/HeapBounds.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/WorkerPool.h"
#include "platform/ui/Graphics.h"

namespace fs = std::filesystem;
using platform::media::Picture;

namespace {

long statusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  std::size_t n = std::char_traits<char>::length(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

// Bytes the program holds (small blocks in use and mapped large blocks).
double liveMb() {
  struct mallinfo2 mi = mallinfo2();
  return double(mi.uordblks + mi.hblkhd) / 1048576.0;
}

struct Cpu {
  double seconds = 0;
  long faults = 0;
};

Cpu cpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](timeval t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  return {s(u.ru_utime) + s(u.ru_stime), u.ru_minflt};
}

// The calling thread's, page faults included (they are its system time).
Cpu threadCpuNow() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  auto s = [](timeval t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  return {s(u.ru_utime) + s(u.ru_stime), u.ru_minflt};
}

long envLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  long n = v ? std::atol(v) : 0;
  return n > 0 ? n : fallback;
}

// A photo with texture enough that its JPEG is of a camera's size.
Picture photo(int w, int h) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      std::uint8_t* px = &p.rgb[(std::size_t(y) * w + x) * 3];
      px[0] = std::uint8_t((x * 255 / w + (seed >> 27)) & 0xff);
      px[1] = std::uint8_t((y * 255 / h + (seed >> 28)) & 0xff);
      px[2] = std::uint8_t(((x + y) / 4 + (seed >> 29)) & 0xff);
    }
  return p;
}

void writeWav(const fs::path& file, int seconds) {
  const int rate = 44100, channels = 2;
  std::uint32_t data = std::uint32_t(rate) * channels * 2 * seconds;
  std::ofstream f(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4), u32(36 + data), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(channels), u32(rate);
  u32(rate * channels * 2), u16(channels * 2), u16(16), f.write("data", 4), u32(data);
  for (int i = 0; i < rate * seconds; ++i) {
    auto s = std::int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate));
    for (int c = 0; c < channels; ++c) f.write(reinterpret_cast<const char*>(&s), 2);
  }
}

std::mutex gThumbsM;
std::deque<Picture> gThumbs;

// What the decodes took, each on its own thread.
std::atomic<long> gDecodes{0}, gDecodeUs{0}, gDecodeFaults{0};

void decodeOne(const std::vector<std::uint8_t>& jpeg) {
  Cpu c0 = threadCpuNow();
  {
    auto full = platform::media::decodePicture(jpeg, 960, platform::media::Fit::Inside);
    if (!full) return;
    auto shrunk = platform::media::scalePicture(*full, 800, 600);
    if (!shrunk) return;
    std::vector<std::uint8_t> copy = platform::media::encodeJpeg(*shrunk, 80);
    auto thumb = platform::media::scalePicture(*shrunk, 96, 72);
    std::lock_guard<std::mutex> g(gThumbsM);
    if (thumb) gThumbs.push_back(std::move(*thumb));
    if (gThumbs.size() > 100) gThumbs.pop_front();
  }
  // After the frees: a trim they set off is part of the decode's price.
  Cpu c1 = threadCpuNow();
  gDecodes += 1;
  gDecodeUs += std::lround((c1.seconds - c0.seconds) * 1e6);
  gDecodeFaults += c1.faults - c0.faults;
}

void loadSong(const fs::path& song) {
  auto player = platform::media::MoviePlayer::create();
  if (!player) return;
  player->setContentURL(song.string());
  player->prepareToPlay();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(player->loadState() & platform::media::kMovieLoadStatePlayable) && std::chrono::steady_clock::now() < deadline) {
    platform::RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  player->stop();
  player.reset();
  platform::RunLoop::main().runUntilIdle();
}

int runLoop(bool bound, const fs::path& dir, long rounds) {
  if (bound && !platform::boundHeap()) std::fprintf(stderr, "the allocator did not take the bounds\n");
  platform::RunLoop::main();
  platform::media::MoviePlayer::setOutputs("null", "null");
  std::ifstream in(dir / "photo.jpg", std::ios::binary);
  std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Start: after one round, the work's libraries loaded and warm, as after a short use.
  auto round = [&](long r) {
    auto* pool = new platform::WorkerPool("bench.decode", 0, 64);
    for (int i = 0; i < 8; ++i) pool->submit([&jpeg] { decodeOne(jpeg); });
    pool->endWorkers(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    delete pool;
    if (r % 4 == 0) loadSong(dir / "song.wav");
  };
  const char* mode = bound ? "bounded" : "default";
  long rssBoot = statusKb("VmRSS:");
  round(0);
  gDecodes = 0, gDecodeUs = 0, gDecodeFaults = 0;
  long rssStart = statusKb("VmRSS:");
  double liveStart = liveMb();
  auto t0 = std::chrono::steady_clock::now();
  Cpu c0 = cpuNow();
  // The warm-up: the first tenth of the rounds, after which RSS should only
  // creep.
  const long tenth = std::max(1L, rounds / 10);
  long rssWarm = rssStart;
  std::string samples;
  std::vector<std::pair<double, double>> afterWarm;  // seconds, RSS MB
  for (long r = 1; r <= rounds; ++r) {
    round(r);
    if (r % tenth == 0 || r == rounds) {
      long rss = statusKb("VmRSS:");
      if (r == tenth) rssWarm = rss;
      if (r >= tenth)
        afterWarm.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                               rss / 1024.0);
      char buf[32];
      std::snprintf(buf, sizeof buf, " %.0f", rss / 1024.0);
      samples += buf;
    }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Cpu c1 = cpuNow();
  long rssEnd = statusKb("VmRSS:");
  std::printf("%-8s %5ld rounds %5.1f s (CPU %5.1f s, %4.0fk page faults)   RSS %6.1f -> %6.1f MB (peak %6.1f)"
              "   live heap %4.1f -> %4.1f MB   (RSS %.1f MB before the first round)\n",
              mode, rounds, secs, c1.seconds - c0.seconds, (c1.faults - c0.faults) / 1e3, rssStart / 1024.0,
              rssEnd / 1024.0, statusKb("VmHWM:") / 1024.0, liveStart, liveMb(), rssBoot / 1024.0);
  // Growth after the warm-up, and what it comes to in an hour of this loop
  // (the samples' least-squares slope: RSS moves in steps as arenas grow and
  // shrink): far more photos than a person looks at in an hour, so an upper
  // bound. A short run's hour is a guess; a long run's is not.
  double growthMb = (rssEnd - rssWarm) / 1024.0;
  double perHour = 0;
  if (afterWarm.size() >= 3) {
    double mt = 0, mr = 0, cov = 0, var = 0;
    for (auto [t, r] : afterWarm) mt += t, mr += r;
    mt /= afterWarm.size(), mr /= afterWarm.size();
    for (auto [t, r] : afterWarm) cov += (t - mt) * (r - mr), var += (t - mt) * (t - mt);
    if (var > 0) perHour = cov / var * 3600;
  }
  std::printf("%-8s RSS MB every %ld rounds:%s   after the warm-up %+.1f MB in %ld rounds"
              " (%+.0f MB an hour at this pace)\n",
              mode, tenth, samples.c_str(), growthMb, rounds - tenth, perHour);
  long n = std::max(1L, gDecodes.load());
  double decodeMs = gDecodeUs.load() / 1e3 / n;
  double decodeFaults = double(gDecodeFaults.load()) / n;
  std::printf("%-8s a decode: %.1f ms CPU, %.0f page faults (%ld decodes)\n", mode, decodeMs, decodeFaults, n);
  std::fflush(stdout);
  // For the comparison the parent prints.
  std::ofstream(dir / (std::string(mode) + ".result")) << decodeMs << ' ' << decodeFaults << ' ' << growthMb << ' '
                                                        << perHour << '\n';
  return 0;
}

struct LoopResult {
  double decodeMs = 0, decodeFaults = 0, growthMb = 0, perHour = 0;
  bool ok = false;
};

LoopResult readResult(const fs::path& file) {
  LoopResult r;
  std::ifstream in(file);
  r.ok = static_cast<bool>(in >> r.decodeMs >> r.decodeFaults >> r.growthMb >> r.perHour);
  return r;
}

int runDisc(long frames) {
  platform::boundHeap();  // as the program runs
  const int side = 270;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  // One turn in 8 s at 60 frames a second; the angle comes from the clock, so
  // it rarely repeats exactly.
  auto frame = [&](long i) {
    double angle = std::fmod(i * (2 * M_PI / 480.0) + i * 1e-7, 2 * M_PI);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, side / 2.0, side / 2.0);
    cairo_rotate(cr, angle);
    cairo_translate(cr, -side / 2.0, -side / 2.0);
    ui::drawIcon(cr, "music_note", ui::Rect(60, 60, 150, 150), ui::Color::white(0.85));
    cairo_restore(cr);
  };
  frame(0);
  double start = liveMb();
  long rssStart = statusKb("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  std::printf("disc     %8s %10s %10s\n", "frames", "live MB", "RSS MB");
  for (long i = 1; i <= frames; ++i) {
    frame(i);
    if (i % (frames / 10) == 0)
      std::printf("disc     %8ld %10.2f %10.1f\n", i, liveMb(), statusKb("VmRSS:") / 1024.0), std::fflush(stdout);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("disc     %ld frames in %.1f s (%.0f us a frame): live heap %.2f -> %.2f MB, RSS %.1f -> %.1f MB\n", frames,
              secs, secs * 1e6 / frames, start, liveMb(), rssStart / 1024.0, statusKb("VmRSS:") / 1024.0);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}

int child(const char* self, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--loop")
    return runLoop(std::string(argv[2]) == "bounded", argv[3], std::atol(argv[4]));
  if (argc == 3 && std::string(argv[1]) == "--disc") return runDisc(std::max(10L, std::atol(argv[2])));

  long rounds = envLong("SESSION_MEMORY_BENCH_ROUNDS", 200);
  long frames = envLong("SESSION_MEMORY_BENCH_FRAMES", 120000);
  char tmpl[] = "/tmp/session-memory-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  {
    std::vector<std::uint8_t> jpeg = platform::media::encodeJpeg(photo(4000, 3000), 92);
    std::ofstream(dir / "photo.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  writeWav(dir / "song.wav", 2);
  std::printf("session memory: %ld rounds of 8 photo decodes on new pool threads, a player load every 4th\n", rounds);
  std::fflush(stdout);
  int rc = child(argv[0], {"--loop", "default", dir.string(), std::to_string(rounds)});
  rc |= child(argv[0], {"--loop", "bounded", dir.string(), std::to_string(rounds)});
  LoopResult d = readResult(dir / "default.result"), b = readResult(dir / "bounded.result");
  if (d.ok && b.ok && d.decodeMs > 0)
    std::printf("bounds   a decode's CPU %+.1f %% of the defaults' (%.1f vs %.1f ms, %.0f vs %.0f page faults);"
                " RSS after the warm-up %+.1f MB (%+.0f MB an hour) vs %+.1f MB (%+.0f MB an hour)\n",
                (b.decodeMs / d.decodeMs - 1) * 100, b.decodeMs, d.decodeMs, b.decodeFaults, d.decodeFaults,
                b.growthMb, b.perHour, d.growthMb, d.perHour);
  std::fflush(stdout);
  rc |= child(argv[0], {"--disc", std::to_string(frames)});
  fs::remove_all(dir);
  return rc;
}
