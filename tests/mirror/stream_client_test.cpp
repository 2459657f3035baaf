// The stream client end to end: the Python server plays the box on loopback,
// ffmpeg's own decode is the oracle; reconnects run on virtual time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../support/wait.h"
#include "Castora/Mirror/ZVReverseMirror.h"
#include "MirrorTestSupport.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"

using namespace mirrortest;
using testsupport::WaitUntil;
using platform::RunLoop;
using platform::seconds;

namespace {

// Frames the client delivers, as MD5s (decode thread in, main thread out).
class FrameLog {
 public:
  void attach(ZVReverseMirror& m) {
    m.setFrameObserver([this](const MirrorVideoFrameYUV& f) {
      std::string sum = md5Of(f);
      std::lock_guard<std::mutex> lock(mutex_);
      sums_.push_back({f.luma.size() + f.chromaB.size() + f.chromaR.size(), sum});
    });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sums_.size();
  }
  std::vector<FrameSum> sums() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sums_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sums_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<FrameSum> sums_;
};

void expectSameFrames(const std::vector<FrameSum>& got, const std::vector<FrameSum>& want,
                      std::size_t count) {
  ASSERT_EQ(got.size(), count);
  ASSERT_GE(want.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(got[i].size, want[i].size) << "frame " << i;
    EXPECT_EQ(got[i].md5, want[i].md5) << "frame " << i;
  }
}

// A loopback TCP listener the test drives by hand.
class TestListener {
 public:
  explicit TestListener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, backlog);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TestListener() {
    closeListener();
    for (int c : clients_) close(c);
  }
  int port() const { return port_; }
  // Accepts one connection, -1 when none came (the wait is a hang guard).
  int acceptOne() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return -1;
    return accept(fd_, nullptr, nullptr);
  }
  void closeListener() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Fills the accept queue of a listener made with backlog 0, so that later
  // connection attempts hang.
  void fillAcceptQueue() {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    clients_.push_back(c);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

// A port where nobody listens.
int closedPort() {
  TestListener l;
  return l.port();
}

// Runs the loop for a little real time, so results under way can arrive.
void settle() {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(80);
  RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

struct Fixture {
  const char* name;
  int width, height;
  const char* x264;
  bool fourByteStartCodes;
  bool reordered;  // has B-frames the decoder holds back
};

}  // namespace

TEST(MirrorStreamClient, StreamsDecodeLikeFfmpeg) {
  const Fixture fixtures[] = {
      {"960x640 without B-frames", 960, 640, "-bf 0", false, false},
      {"1280x720 with B-frames", 1280, 720, "-bf 3", false, true},
      {"960x640 with four slices a picture", 960, 640, "-bf 2 -x264-params slices=4", false, true},
      {"slices with four-byte start codes", 960, 640, "-bf 2 -x264-params slices=4", true, true},
      {"1280x720 without B-frames, several slices", 1280, 720, "-bf 0 -x264-params slices=3",
       true, false},
  };
  TempDir dir;
  // One client for all streams: every run starts afresh on the same object.
  FrameLog frames;  // outlives the client's decode thread
  auto mirror = std::make_shared<ZVReverseMirror>();
  frames.attach(*mirror);
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::string path = dir.file("stream.h264");
    ASSERT_TRUE(makeFixture(path, f.width, f.height, 24, f.x264));
    if (f.fourByteStartCodes) writeFile(path, withFourByteStartCodes(readFile(path)));
    std::vector<FrameSum> want = frameMd5s(path);
    ASSERT_EQ(want.size(), 24u);
    // The last unit waits for a next start code, and the decoder keeps back
    // the pictures it still needs for reordering.
    const int delay = reorderDelay(path);
    EXPECT_EQ(delay > 0, f.reordered);
    const std::size_t expected = want.size() - 1 - delay;

    StreamServer server(path, ZVReverseMirror::kMirrorPort, {"--max-write", "700"});
    ASSERT_EQ(server.port(), ZVReverseMirror::kMirrorPort);
    auto listener = std::make_shared<RecordingListener>();
    frames.clear();
    ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", ZVReverseMirror::kMirrorPort, listener), 0);
    ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return frames.count() >= expected; }));
    ASSERT_TRUE(server.waitSent());
    settle();
    expectSameFrames(frames.sums(), want, expected);
    EXPECT_EQ(listener->events,
              (std::vector<std::string>{"connected", "frameStartOutput"}));
    EXPECT_EQ(mirror->droppedUnits(), 0u);
    EXPECT_EQ(mirror->stopReverseMirror(), 0);
    EXPECT_FALSE(mirror->isReverseMirrorStarted());
  }
}

TEST(MirrorStreamClient, FullQueuePausesReadingWithoutBlockingTheLoop) {
  TempDir dir;
  std::string path = dir.file("noise.h264");
  // Noisy pictures make big units, so the 256 slots fill while the decoder is held.
  ASSERT_TRUE(makeFixture(path, 640, 360, 12, "-bf 0 -qp 4", "noise=alls=80:allf=t"));
  std::vector<FrameSum> want = frameMd5s(path);
  ASSERT_EQ(want.size(), 12u);

  StreamServer server(path, 0, {"--max-write", "4000"});
  ASSERT_NE(server.port(), 0);
  // Declared before the client, so they outlive its decode thread.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> got;  // guarded by m
  auto listener = std::make_shared<RecordingListener>();
  auto mirror = std::make_shared<ZVReverseMirror>();
  mirror->setFrameObserver([&](const MirrorVideoFrameYUV& f) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return released; });  // a decoder slower than the box
    got.push_back(md5Of(f));
  });
  auto gotCount = [&] {
    std::lock_guard<std::mutex> lock(m);
    return got.size();
  };
  ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", server.port(), listener), 0);
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return mirror->isReadPaused(); }));
  // The loop still runs other work while reading waits.
  bool ran = false;
  RunLoop::main().post([&] { ran = true; });
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return ran; }));
  EXPECT_EQ(listener->count("connected"), 1);
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return gotCount() >= want.size() - 1; }));
  ASSERT_TRUE(server.waitSent());
  settle();
  // No chunk was lost: every frame arrives intact and in order.
  mirror->stopReverseMirror();
  ASSERT_EQ(got.size(), want.size() - 1);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i].md5) << i;
}

TEST(MirrorStreamClient, DroppedStreamIsRetriedAtOneThreeFiveSecondsThenDisconnected) {
  platform::VirtualTime time;
  TestListener box;
  auto listener = std::make_shared<RecordingListener>();
  auto mirror = std::make_shared<ZVReverseMirror>();
  ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", box.port(), listener), 0);
  int stream = box.acceptOne();
  ASSERT_GE(stream, 0);
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return listener->count("connected") == 1; }));

  // The box goes away for good: its stream drops and nobody listens any more.
  box.closeListener();
  close(stream);
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return mirror->retryCount() == 1; }));
  EXPECT_EQ(mirror->retryDelay(), 1);

  int count = 1;
  for (int delay : {1, 3, 5}) {
    SCOPED_TRACE(delay);
    // Nothing is tried before the delay is up ...
    time.advance(seconds(delay) - std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(mirror->retryCount(), count);
    EXPECT_TRUE(mirror->isReverseMirrorStarted());
    // ... and the attempt at its end is refused.
    time.advance(std::chrono::milliseconds(1));
    ++count;
    if (count <= ZVReverseMirror::kMaxRetries) {
      ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return mirror->retryCount() == count; }));
    }
  }
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return !mirror->isReverseMirrorStarted(); }));
  time.advance(seconds(30));
  settle();
  EXPECT_EQ(listener->events, (std::vector<std::string>{"connected", "disconnected"}));
}

TEST(MirrorStreamClient, ReconnectResetsTheDelays) {
  platform::VirtualTime time;
  TestListener box;
  auto listener = std::make_shared<RecordingListener>();
  auto mirror = std::make_shared<ZVReverseMirror>();
  ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", box.port(), listener), 0);
  // A start during the run changes nothing.
  EXPECT_EQ(mirror->startReverseMirror("127.0.0.1", closedPort(), nullptr), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int stream = box.acceptOne();
    ASSERT_GE(stream, 0);
    ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return listener->count("connected") == round + 1; }));
    EXPECT_EQ(mirror->retryCount(), 0);
    close(stream);  // drops, but the box still listens
    ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return mirror->retryCount() == 1; }));
    EXPECT_EQ(mirror->retryDelay(), 1);
    time.advance(seconds(1));
  }
  int stream = box.acceptOne();
  ASSERT_GE(stream, 0);
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return listener->count("connected") == 3; }));
  EXPECT_EQ(listener->count("disconnected"), 0);
  mirror->stopReverseMirror();
  close(stream);
}

TEST(MirrorStreamClient, FailedFirstConnectIsReportedOnceWithoutRetry) {
  platform::VirtualTime time;
  struct Case {
    const char* name;
    std::string host;
    int port;
    int startAnswer;
  } cases[] = {
      {"refused by the box", "127.0.0.1", closedPort(), 0},
      {"refused at once by the socket", "box.invalid", ZVReverseMirror::kMirrorPort, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = std::make_shared<RecordingListener>();
    auto mirror = std::make_shared<ZVReverseMirror>();
    EXPECT_EQ(mirror->startReverseMirror(c.host, c.port, listener), c.startAnswer);
    ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return listener->count("connectFailed") == 1; }));
    EXPECT_FALSE(mirror->isReverseMirrorStarted());
    time.advance(seconds(30));
    settle();
    EXPECT_EQ(listener->events, std::vector<std::string>{"connectFailed"});
    EXPECT_EQ(mirror->retryCount(), 0);
    EXPECT_FALSE(mirror->succeedBefore());
  }
  // A later start works.
  TestListener box;
  auto listener = std::make_shared<RecordingListener>();
  auto mirror = std::make_shared<ZVReverseMirror>();
  ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", box.port(), listener), 0);
  int stream = box.acceptOne();
  EXPECT_TRUE(WaitUntil(RunLoop::main(), [&] { return listener->count("connected") == 1; }));
  mirror->stopReverseMirror();
  close(stream);
}

TEST(MirrorStreamClient, ConnectTimesOutAfterThreeSeconds) {
  platform::VirtualTime time;
  TestListener box(0);
  box.fillAcceptQueue();  // further connects hang
  auto listener = std::make_shared<RecordingListener>();
  auto mirror = std::make_shared<ZVReverseMirror>();
  ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", box.port(), listener), 0);
  time.advance(std::chrono::milliseconds(2999));
  settle();
  EXPECT_TRUE(listener->events.empty());
  EXPECT_EQ(mirror->connectState(), ZVReverseMirror::kConnecting);
  time.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return listener->count("connectFailed") == 1; }));
  EXPECT_FALSE(mirror->isReverseMirrorStarted());
}

TEST(MirrorStreamClient, StopReturnsAtOnceWithNoLaterCallbacks) {
  platform::VirtualTime time;
  LogCapture log;
  for (const char* phase : {"connecting", "decoder waiting for data", "retry scheduled"}) {
    SCOPED_TRACE(phase);
    const std::string p = phase;
    TestListener box(p == "connecting" ? 0 : 8);
    if (p == "connecting") box.fillAcceptQueue();
    auto listener = std::make_shared<RecordingListener>();
    auto mirror = std::make_shared<ZVReverseMirror>();
    ASSERT_EQ(mirror->startReverseMirror("127.0.0.1", box.port(), listener), 0);
    int stream = -1;
    if (p != "connecting") {
      stream = box.acceptOne();
      ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return listener->count("connected") == 1; }));
    }
    if (p == "decoder waiting for data") {
      // The decode loop is up and waits on the empty queue.
      ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return log.count("mediaDecodeThread") >= 1; }));
      settle();
    }
    if (p == "retry scheduled") {
      box.closeListener();
      close(stream);
      stream = -1;
      ASSERT_TRUE(WaitUntil(RunLoop::main(), [&] { return mirror->retryCount() == 1; }));
    }
    const std::size_t before = listener->events.size();
    EXPECT_EQ(mirror->stopReverseMirror(), 0);
    EXPECT_FALSE(mirror->isReverseMirrorStarted());
    time.advance(seconds(30));
    settle();
    EXPECT_EQ(listener->events.size(), before);
    EXPECT_EQ(mirror->retryCount(), p == "retry scheduled" ? 1 : 0);
    if (stream >= 0) close(stream);
  }
  // Every decode loop that began has ended (one stopped before it began never runs).
  EXPECT_GE(log.count("mediaDecodeThread"), 1);
  EXPECT_EQ(log.count("mediaDecodeThread"), log.count("mediaDecodeThread exit"));
}
