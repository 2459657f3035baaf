#pragma once

// Helpers of the mirror tests: fixtures made by the ffmpeg tool, its framemd5
// as the oracle, the Python stream server, a listener that records events.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/md5.h>
}

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Castora/Mirror/Decoder/MirrorFrame.h"
#include "Castora/Mirror/MirrorLog.h"
#include "Castora/Mirror/ZVReverseMirrorProtocol.h"

namespace mirrortest {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/castora-mirror-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command; its standard output, or "" with ok false on failure.
inline std::string run(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (ok) *ok = status == 0;
  return out;
}

// An H.264 Annex-B fixture of moving test pictures, `extra` being x264 options.
// `filter` is appended to the lavfi source (e.g. "noise=alls=80:allf=t").
inline bool makeFixture(const std::string& path, int width, int height, int frames,
                        const std::string& extra, const std::string& filter = "") {
  std::ostringstream cmd;
  cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'testsrc2=size=" << width << "x"
      << height << ":rate=25" << (filter.empty() ? "" : "," + filter) << "' -frames:v " << frames
      << " -c:v libx264 -preset veryfast -pix_fmt yuv420p " << extra << " -f h264 '" << path << "'";
  bool ok = false;
  run(cmd.str(), &ok);
  return ok;
}

struct FrameSum {
  std::size_t size = 0;
  std::string md5;
};

// Per-frame MD5s of ffmpeg's own single-threaded decode.
inline std::vector<FrameSum> frameMd5s(const std::string& path) {
  std::vector<FrameSum> sums;
  std::istringstream lines(run("ffmpeg -hide_banner -loglevel error -threads 1 -i '" + path +
                               "' -f framemd5 - 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::istringstream fields(line);
    std::string col;
    while (std::getline(fields, col, ',')) {
      col.erase(0, col.find_first_not_of(' '));
      cols.push_back(col);
    }
    if (cols.size() < 6) continue;
    sums.push_back({std::stoul(cols[4]), cols[5]});
  }
  return sums;
}

// How many pictures the decoder keeps back for reordering (0 without B-frames).
inline int reorderDelay(const std::string& path) {
  std::string out = run("ffprobe -v error -select_streams v -show_entries stream=has_b_frames "
                        "-of csv=p=0 '" + path + "'");
  return out.empty() ? 0 : std::stoi(out);
}

inline std::string md5Of(const MirrorVideoFrameYUV& f) {
  AVMD5* ctx = av_md5_alloc();
  av_md5_init(ctx);
  av_md5_update(ctx, f.luma.data(), f.luma.size());
  av_md5_update(ctx, f.chromaB.data(), f.chromaB.size());
  av_md5_update(ctx, f.chromaR.data(), f.chromaR.size());
  unsigned char digest[16];
  av_md5_final(ctx, digest);
  av_free(ctx);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

inline std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives every NAL unit a four-byte start code (x264 writes three-byte ones
// for the later slices of a picture).
inline std::vector<unsigned char> withFourByteStartCodes(const std::vector<unsigned char>& in) {
  std::vector<unsigned char> out;
  out.reserve(in.size() + in.size() / 64);
  for (std::size_t i = 0; i < in.size();) {
    bool three = i + 2 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 &&
                 (i == 0 || in[i - 1] != 0);
    if (three) {
      out.insert(out.end(), {0, 0, 0, 1});
      i += 3;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

// The Python stream server, run as a child process; killed when dropped.
class StreamServer {
 public:
  StreamServer(const std::string& file, int port, const std::vector<std::string>& extra = {}) {
    // Everything the child needs is made before the fork: threads of this
    // process may hold the allocator's lock at that moment.
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(CASTORA_TEST_DATA) + "/stream_server.py", file,
                                     "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[256];
    if (out_ && fgets(line, sizeof line, out_)) {
      int p = 0;
      if (std::sscanf(line, "listening %d", &p) == 1) port_ = p;
    }
  }
  ~StreamServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // 0 when the server did not come up.
  int port() const { return port_; }
  // Blocks until the server reports that everything was written.
  bool waitSent() {
    char line[256];
    while (out_ && fgets(line, sizeof line, out_))
      if (std::string(line).rfind("sent ", 0) == 0) return true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

// Takes the mirror log lines while it lives; declare it before the clients
// whose lines it should see.
class LogCapture {
 public:
  LogCapture() {
    ZVSetMirrorLogSink([this](const std::string& l) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(l);
    });
  }
  ~LogCapture() { ZVSetMirrorLogSink(nullptr); }
  int count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& l : lines_) n += l == line;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records the stream client's listener calls in order (main thread).
class RecordingListener : public ZVReverseMirrorProtocol {
 public:
  int onConnectFailed(ZVReverseMirror*) override {
    events.push_back("connectFailed");
    return 0;
  }
  int onConnected(ZVReverseMirror*, std::shared_ptr<ZVGLView> view) override {
    events.push_back("connected");
    lastView = view;
    return 0;
  }
  int onFrameStartOutput(ZVReverseMirror*, std::shared_ptr<ZVGLView>) override {
    events.push_back("frameStartOutput");
    return 0;
  }
  int onDisConnected(ZVReverseMirror*) override {
    events.push_back("disconnected");
    return 0;
  }
  int count(const std::string& e) const {
    int n = 0;
    for (auto& x : events) n += x == e;
    return n;
  }
  std::vector<std::string> events;
  std::shared_ptr<ZVGLView> lastView;
};

}  // namespace mirrortest
