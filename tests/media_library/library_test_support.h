/*
 * Helpers shared by the media library tests: a per-test temporary folder that is removed on
 * destruction, child processes spawned with their standard input and output silenced, media files
 * made by the platform JPEG encoder or by ffmpeg, whole-file reads, and a counter for waiting on
 * notifications with a deadline. TempTree takes its folder from TempDir when it is built.
 * MakeVideo and MakeSong build ffmpeg argument lists and hand them to Run, whose result reports
 * whether the child exited normally with code zero.
 */
#pragma once

// Folders made per test, media files made with ffmpeg, bounded waits.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/Picture.h"

// Passed to posix_spawnp so the child runs with the test process's own environment.
extern char** environ;

namespace libtest {

namespace fs = std::filesystem;

inline fs::path TempDir() {
  // mkdtemp fills the X's of this local buffer in place; the result is copied into the returned
  // path before the buffer goes out of scope, so each call gives a new, uniquely named folder.
  char tmpl[] = "/tmp/castora-media-XXXXXX";
  return mkdtemp(tmpl);
}

struct TempTree {
  fs::path dir = TempDir();
  ~TempTree() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

inline bool Run(std::vector<std::string> argv) {
  // The pointers refer into argv's strings, which is why argv is taken by value and lives until
  // the spawn is done.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  // posix_spawnp needs the argument list to end with a null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdin and stdout go to /dev/null; stderr is left alone, so "-loglevel error"
  // output still reaches the test log.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // args[0] is looked up on PATH; a nonzero rc means no child was started at all (for example, no
  // ffmpeg), which is reported as false.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a normal exit with status 0 counts; a child ended by a signal fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A small JPEG of one colour, written by our own encoder (quick, no ffmpeg).
inline void WriteJpeg(const fs::path& file, int w = 64, int h = 48, std::uint8_t shade = 120) {
  fs::create_directories(file.parent_path());
  platform::media::Picture p;
  p.width = w;
  p.height = h;
  // Three bytes per pixel, all set to shade: the defaults give 64 * 48 * 3 = 9216 bytes.
  p.rgb.assign(static_cast<size_t>(w) * h * 3, shade);
  auto bytes = platform::media::encodeJpeg(p);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline bool MakeVideo(const fs::path& file, int seconds) {
  fs::create_directories(file.parent_path());
  // A test pattern of 160x120 at 10 frames per second, lasting `seconds`; -y overwrites a file
  // already there.
  return Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=160x120:rate=10:duration=" + std::to_string(seconds), "-c:v", "mpeg4",
              file.string()});
}

// An MP3 with tags and, when `cover` is given, that JPEG as artwork.
inline bool MakeSong(const fs::path& file, const std::string& title, const std::string& artist,
                     const std::string& album, const std::string& date, const fs::path& cover = {}) {
  fs::create_directories(file.parent_path());
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f",
                                   "lavfi", "-i", "sine=frequency=440:duration=2"};
  if (!cover.empty()) {
    // The JPEG becomes a second input; both "-map" options keep the audio and the picture, the
    // picture is copied unchanged, and attached_pic marks it as artwork rather than a video track.
    argv.insert(argv.end(), {"-i", cover.string(), "-map", "0", "-map", "1", "-c:v", "copy",
                             "-disposition:v", "attached_pic"});
  }
  // Empty tag values are still passed (as "title=" and so on).
  argv.insert(argv.end(), {"-c:a", "libmp3lame", "-metadata", "title=" + title, "-metadata",
                           "artist=" + artist, "-metadata", "album=" + album, "-metadata",
                           "date=" + date, file.string()});
  return Run(argv);
}

inline std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts posts of a notification and waits for them with a deadline.
class Counter {
 public:
  void Hit() {
    std::lock_guard<std::mutex> g(m_);
    ++n_;
    // Wakes every waiter so each one rechecks its own condition.
    cv_.notify_all();
  }
  bool WaitFor(int atLeast, int ms) {
    std::unique_lock<std::mutex> g(m_);
    // The predicate form also counts posts made before the call and ignores spurious wakeups;
    // false means `ms` passed with fewer than atLeast posts.
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return n_ >= atLeast; });
  }
  // Waits until `pred` holds, looking again at every post (bounded).
  template <typename Pred>
  bool WaitUntil(Pred pred, int ms) {
    std::unique_lock<std::mutex> g(m_);
    // pred is evaluated under m_ on entry, after each Hit, and once more at the timeout; a change
    // that arrives without a post is noticed only at one of those points.
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(); });
  }
  int Count() {
    std::lock_guard<std::mutex> g(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Only grows; nothing resets it.
  int n_ = 0;
};

}  // namespace libtest
