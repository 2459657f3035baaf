/*
 * Shared helpers for the device tests. They make a throwaway folder that is removed with its
 * contents, run ffmpeg or ffprobe as child processes, and write test media: a flat-coloured JPEG
 * from the project's own encoder, a short MPEG-4 test-pattern movie, and a truncated copy of any
 * file. They also describe FFmpeg's lavfi test pattern as a camera source. All files go under
 * paths the caller gives, typically inside a TempTree.
 */
#pragma once

// Folders made per test, media made with ffmpeg and our own encoder, and the
// camera's test pattern.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device/CameraCapture.h"
#include "platform/media/Picture.h"

// posix_spawnp needs this so that children inherit the test's environment.
extern char** environ;

namespace devtest {

namespace fs = std::filesystem;

struct TempTree {
  fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "castora-device-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer that data() gives.
    return fs::path(mkdtemp(tmpl.data()));
  }();
  ~TempTree() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(dir, ec);
  }
};

// Returns true only when the child is found on PATH, starts and exits normally with status 0. A
// signal or any other status gives false. stdin and stdout go to /dev/null; stderr stays the
// test's.
inline bool Run(std::vector<std::string> argv) {
  std::vector<char*> args;
  // argv is taken by value, so these pointers stay valid until the spawn has copied them.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void WriteJpeg(const fs::path& file, int w = 64, int h = 48, std::uint8_t shade = 120) {
  fs::create_directories(file.parent_path());
  platform::media::Picture p;
  p.width = w;
  p.height = h;
  // Every byte holds the same shade, giving a flat grey picture. At 64x48 that is 9216 bytes.
  p.rgb.assign(static_cast<std::size_t>(w) * h * 3, shade);
  auto bytes = platform::media::encodeJpeg(p);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline bool MakeVideo(const fs::path& file, int seconds) {
  fs::create_directories(file.parent_path());
  return Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=160x120:rate=10:duration=" + std::to_string(seconds), "-c:v", "mpeg4", file.string()});
}

inline std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first `keep` share of a file's bytes.
inline void Cut(const fs::path& from, const fs::path& to, double keep) {
  std::string bytes = ReadAll(from);
  // Keeping 0.5 of a 1000-byte file writes its first 500 bytes.
  std::ofstream(to, std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(bytes.size() * keep));
}

// A test pattern of 10 pictures a second; `seconds` > 0 ends it (the camera
// going away after that many seconds of pictures).
inline platform::CameraSource Pattern(double seconds = 0) {
  // Pattern(0.3) gives "testsrc=size=320x240:rate=10:duration=0.300000", since std::to_string
  // prints six decimals.
  std::string graph = "testsrc=size=320x240:rate=10";
  if (seconds > 0) graph += ":duration=" + std::to_string(seconds);
  return {"lavfi", graph};
}

}  // namespace devtest
