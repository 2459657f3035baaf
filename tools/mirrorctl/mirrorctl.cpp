// mirrorctl HOST [PORT] [--frames N] [--md5] [--png DIR]
//
// Runs the mirror pipeline against a box's screen stream. Prints one line per
// decoded frame (a JSON object, or with --md5 a line in the layout of ffmpeg's
// framemd5: number, size and the MD5 of the Y, Cb and Cr planes), the
// listener's events as JSON objects, and with --png writes every drawn
// picture as DIR/frame-NNNNN.png. Commands on standard input, one a line:
// "stop", "start", "quit"; each is answered by one JSON line.

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/md5.h>
}

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "Castora/Mirror/ZVReverseMirror.h"
#include "platform/gl/GLPicture.h"
#include "platform/runtime/HeapBounds.h"
#include "platform/runtime/RunLoop.h"

namespace {

// Serializes every printLine call, since the frame observer, the PNG sink, the listener events and
// the stdin thread may each print; without it, lines could interleave.
std::mutex outputLock;

// The line, its newline and the flush all happen under the lock, so each JSON or framemd5 line
// reaches a pipe whole and at once.
void printLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputLock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Hashes Y, then Cb, then Cr as one stream, so the digest covers all three planes in that order;
// the result is 32 lowercase hex digits.
std::string planesMd5(const MirrorVideoFrameYUV& f) {
  AVMD5* ctx = av_md5_alloc();
  av_md5_init(ctx);
  av_md5_update(ctx, f.luma.data(), f.luma.size());
  av_md5_update(ctx, f.chromaB.data(), f.chromaB.size());
  av_md5_update(ctx, f.chromaR.data(), f.chromaR.size());
  unsigned char digest[16];
  av_md5_final(ctx, digest);
  av_free(ctx);
  char hex[33];
  // Each snprintf writes two digits and a terminator at 2*i; the last terminator lands in hex[32]
  // and ends the string.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

struct Options {
  std::string host;
  int port = ZVReverseMirror::kMirrorPort;
  // -1 means no frame limit; --frames itself only accepts 1 or more.
  long frames = -1;
  bool md5 = false;
  std::string pngDir;
};

int usage() {
  std::fprintf(stderr, "usage: mirrorctl HOST [PORT] [--frames N] [--md5] [--png DIR]\n");
  // Exit status 64 for every command-line error, bad numbers included.
  return 64;
}

// Accepts only a whole base-10 number in [min, max]: "80x" fails on the trailing text, "" on
// having no digits, an overflowing value on errno, and 0 for a port on the range.
bool parseNumber(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

class Listener : public ZVReverseMirrorProtocol {
 public:
  Listener(const Options& o, int* exitCode) : options_(o), exitCode_(exitCode) {}
  int onConnectFailed(ZVReverseMirror*) override {
    printLine(R"({"event":"connectFailed"})");
    finish(2);
    return 0;
  }
  int onConnected(ZVReverseMirror*, std::shared_ptr<ZVGLView> view) override {
    if (!view) {
      printLine(R"({"event":"connected","view":null})");
      return 0;
    }
    printLine(R"({"event":"connected","view":{"width":)" + std::to_string(view->backingWidth()) +
              R"(,"height":)" + std::to_string(view->backingHeight()) + "}}");
    if (!options_.pngDir.empty()) {
      std::string dir = options_.pngDir;
      // Each picture is named after drawing, the number of the last decoded frame that the
      // observer stored, so a picture shares its number with a frame line.
      view->layer().setFrameSink([dir, this](const platform::GLPicture& picture) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05ld.png", drawing.load());
        std::string error;
        if (!platform::writePng(picture, dir + name, &error))
          printLine(R"({"event":"pngFailed","error":")" + error + "\"}");
      });
    }
    return 0;
  }
  int onFrameStartOutput(ZVReverseMirror*, std::shared_ptr<ZVGLView>) override {
    printLine(R"({"event":"frameStartOutput"})");
    return 0;
  }
  // Like a failed connect, a disconnect ends the run with status 2.
  int onDisConnected(ZVReverseMirror*) override {
    printLine(R"({"event":"disconnected"})");
    finish(2);
    return 0;
  }
  // Stores the status and stops the main loop; main then stops the mirror and returns that status.
  void finish(int code) {
    *exitCode_ = code;
    platform::RunLoop::main().stop();
  }
  // Written by the frame observer and read by the PNG sink, hence atomic.
  std::atomic<long> drawing{0};

 private:
  const Options& options_;
  int* exitCode_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::boundHeap();  // before any thread starts
  Options o;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long v = 0;
    if (a == "--md5") {
      o.md5 = true;
    } else if (a == "--frames" && i + 1 < argc) {
      if (!parseNumber(argv[++i], 1, 1L << 40, &v)) return usage();
      o.frames = v;
    } else if (a == "--png" && i + 1 < argc) {
      o.pngDir = argv[++i];
    } else if (!a.empty() && a[0] != '-' && positional == 0) {
      o.host = a;
      ++positional;
    } else if (!a.empty() && a[0] != '-' && positional == 1) {
      if (!parseNumber(a.c_str(), 1, 65535, &v)) return usage();
      o.port = int(v);
      ++positional;
    } else {
      return usage();
    }
  }
  if (o.host.empty()) return usage();

  platform::RunLoop& loop = platform::RunLoop::main();
  int exitCode = 0;
  auto listener = std::make_shared<Listener>(o, &exitCode);
  auto mirror = std::make_shared<ZVReverseMirror>();
  std::atomic<long> count{0};
  // Counts frames as they are decoded; once the limit is reached, later frames are dropped without
  // output.
  mirror->setFrameObserver([&](const MirrorVideoFrameYUV& f) {
    long n = count.load();
    if (o.frames >= 0 && n >= o.frames) return;
    count = n + 1;
    listener->drawing = n;
    if (o.md5) {
      char line[160];
      // framemd5 columns: stream 0, n as both timestamps, duration 1, the total bytes of the three
      // planes, then the digest.
      std::snprintf(line, sizeof line, "0, %10ld, %10ld, %8d, %8zu, %s", n, n, 1,
                    f.luma.size() + f.chromaB.size() + f.chromaR.size(), planesMd5(f).c_str());
      printLine(line);
    } else {
      printLine(R"({"event":"frame","number":)" + std::to_string(n) + R"(,"width":)" +
                std::to_string(f.width) + R"(,"height":)" + std::to_string(f.height) + "}");
    }
    // With --frames 3, frames 0, 1 and 2 print; on frame 2, n + 1 == 3, and finish(0) is posted to
    // the main loop rather than called here.
    if (o.frames >= 0 && n + 1 == o.frames) loop.post([&] { listener->finish(0); });
  });

  // Commands from standard input; end of input just ends the reading.
  std::thread([&loop, mirror, listener, o] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "stop") {
        loop.post([mirror] {
          mirror->stopReverseMirror();
          printLine(R"({"command":"stop","ok":true})");
        });
      } else if (line == "start") {
        loop.post([mirror, listener, o] {
          int r = mirror->startReverseMirror(o.host, o.port, listener);
          printLine(std::string(R"({"command":"start","ok":)") + (r == 0 ? "true" : "false") + "}");
        });
      } else if (line == "quit") {
        loop.post([listener] {
          printLine(R"({"command":"quit","ok":true})");
          listener->finish(0);
        });
      } else if (!line.empty()) {
        // Unknown commands are answered at once from this thread; empty lines get no answer.
        printLine(R"({"command":"unknown","ok":false})");
      }
    }
  }).detach();

  // The loop runs only if the first start returns 0; either way, the mirror is stopped before
  // exit.
  if (mirror->startReverseMirror(o.host, o.port, listener) == 0) loop.run();
  mirror->stopReverseMirror();
  return exitCode;
}
