// Pictures that change size or kind within one stream, and the command-line host.

#include <gtest/gtest.h>

#include <mutex>

#include "Castora/Mirror/ZVReverseMirror.h"
#include "MirrorTestSupport.h"
#include "platform/runtime/RunLoop.h"

using namespace mirrortest;

namespace {

// Splits text at newlines; std::getline drops each newline, and a last line without one is still
// kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Reference rows from ffmpeg's framemd5 output on one thread, with empty lines and '#' header
// lines left out, so they line up with what mirrorctl prints under --md5.
std::vector<std::string> framemd5Lines(const std::string& path) {
  std::vector<std::string> out;
  for (auto& l : lines(run("ffmpeg -hide_banner -loglevel error -threads 1 -i '" + path +
                           "' -f framemd5 - 2>/dev/null")))
    if (!l.empty() && l[0] != '#') out.push_back(l);
  return out;
}

}  // namespace

TEST(MirrorPictures, FramesFollowSizeAndKindOfTheStream) {
  TempDir dir;
  struct Segment {
    const char* size;
    int w, h;
    const char* pixFmt;
    int frames;
    bool drawn;
  } segments[] = {
      {"320x240", 320, 240, "yuv420p", 6, true},
      {"320x240", 320, 240, "yuv444p", 4, false},  // not 4:2:0: dropped
      {"640x360", 640, 360, "yuvj420p", 6, true},  // full range and a new size
  };
  std::vector<unsigned char> stream;
  std::vector<FrameSum> want;
  for (const Segment& p : segments) {
    // The file name carries the pixel format, so the two 320x240 segments get separate files.
    std::string path = dir.file(std::string("segment-") + p.pixFmt + ".h264");
    ASSERT_TRUE(makeFixture(path, p.w, p.h, p.frames,
                            std::string("-bf 0 -pix_fmt ") + p.pixFmt));
    auto bytes = readFile(path);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    // Only drawn segments add expected sums, so the four yuv444p pictures must be missing from
    // what arrives: 6 + 6 - 1 = 11 pictures.
    if (p.drawn)
      for (const FrameSum& s : frameMd5s(path)) want.push_back(s);
  }
  want.pop_back();  // the stream's last picture waits for a next start code
  std::string path = dir.file("stream.h264");
  writeFile(path, stream);

  LogCapture log;
  StreamServer server(path, 0);
  ASSERT_NE(server.port(), 0);
  // The frame observer and the runUntil predicate below both touch got and sizes, so each takes
  // this mutex.
  std::mutex m;
  std::vector<FrameSum> got;
  std::vector<std::pair<unsigned, unsigned>> sizes;
  auto listener = std::make_shared<RecordingListener>();
  auto mirror = std::make_shared<ZVReverseMirror>();
  mirror->setFrameObserver([&](const MirrorVideoFrameYUV& f) {
    std::lock_guard<std::mutex> lock(m);
    // Each record holds the total plane bytes and the md5, the same shape frameMd5s gives for the
    // expected side.
    got.push_back({f.luma.size() + f.chromaB.size() + f.chromaR.size(), md5Of(f)});
    sizes.push_back({f.width, f.height});
  });
  ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", server.port(), listener), 0);
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return got.size() >= want.size();
  }, std::chrono::seconds(20)));
  ASSERT_TRUE(server.waitSent());
  auto view = mirror->glView();
  ASSERT_TRUE(view);
  mirror->stopReverseMirror();

  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].md5, want[i].md5) << "frame " << i;
    // The first six delivered pictures come from the yuv420p segment; the five after them come
    // from the full-range segment.
    EXPECT_EQ(sizes[i], (i < 6 ? std::pair{320u, 240u} : std::pair{640u, 360u})) << i;
  }
  // Every delivered picture was drawn and presented.
  EXPECT_EQ(view->layer().presentCount(), got.size());
  // The dropped segment is logged once in total, not once for each of its four pictures.
  EXPECT_EQ(log.count("Unsupported pixel format yuv444p, picture dropped"), 1);
}

TEST(MirrorCtl, PrintsFramesAsFramemd5AndWritesPictures) {
  TempDir dir;
  std::string path = dir.file("stream.h264");
  ASSERT_TRUE(makeFixture(path, 960, 640, 12, "-bf 0"));
  std::vector<std::string> want = framemd5Lines(path);
  ASSERT_EQ(want.size(), 12u);
  // The 12th picture is never emitted for want of a following start code, which is why mirrorctl
  // is given --frames 11.
  want.pop_back();

  StreamServer server(path, 0);
  ASSERT_NE(server.port(), 0);
  std::string pngDir = dir.file("png");
  std::filesystem::create_directory(pngDir);
  bool ok = false;
  auto out = lines(run("timeout 120 " CASTORA_MIRRORCTL " 127.0.0.1 " +
                           std::to_string(server.port()) + " --frames 11 --md5 --png " + pngDir +
                           " 2>/dev/null </dev/null",
                       &ok));
  EXPECT_TRUE(ok);
  std::vector<std::string> frames, events;
  // Lines beginning "0," are framemd5 rows for stream index 0; every other line is taken as a JSON
  // event.
  for (auto& l : out) (l.rfind("0,", 0) == 0 ? frames : events).push_back(l);
  EXPECT_EQ(frames, want);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"event":"connected","view":{"width":568,"height":320}})");
  EXPECT_EQ(events[1], R"({"event":"frameStartOutput"})");

  // One PNG per drawn picture, of the view's size.
  for (int i = 0; i < 11; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05d.png", i);
    auto png = readFile(pngDir + name);
    ASSERT_GE(png.size(), 24u) << name;
    // Bytes 1 to 3 of the PNG signature spell "PNG"; the IHDR chunk holds the width at byte 16 and
    // the height at byte 20, both big-endian.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    auto be32 = [&](int at) {
      return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 568);
    EXPECT_EQ(be32(20), 320);
  }
}

TEST(MirrorCtl, ReportsAConnectFailureAsJson) {
  int port;
  {
    // The server is destroyed when this block ends, so mirrorctl is given the port of a server
    // that no longer runs.
    StreamServer gone(CASTORA_TEST_DATA "/stream_server.py", 0);
    port = gone.port();
  }
  bool ok = true;
  std::string out = run("timeout 120 " CASTORA_MIRRORCTL " 127.0.0.1 " + std::to_string(port) +
                            " 2>/dev/null </dev/null; echo \"exit $?\"",
                        &ok);
  EXPECT_EQ(out, "{\"event\":\"connectFailed\"}\nexit 2\n");
}
