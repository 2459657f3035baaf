// The HTTP front under clients that misbehave on purpose: stalled and
// trickling connections, more connections than the server takes, oversized
// action bodies and control bytes in the request line. Also the answers of a
// connection that ends, as a pooled HTTP/1.1 client sees them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "fixtures/calc_device.h"
#include "fixtures/raw_http.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/webserver.h"
#include "upnp/threadutil/ThreadPool.h"

namespace {

using calctest::BodyOf;
using calctest::Exchange;
using calctest::Header;
using calctest::kServiceType;
using calctest::StatusOf;
using Clock = std::chrono::steady_clock;

int Open(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// What arrives on s until the peer closes or `wait` passes.
std::string ReadUntilClosed(int s, std::chrono::milliseconds wait) {
  std::string out;
  auto end = Clock::now() + wait;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string AddBody(int a, int b) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Add xmlns:u=\"" +
         std::string(kServiceType) + "\"><A>" + std::to_string(a) + "</A><B>" + std::to_string(b) +
         "</B></u:Add></s:Body></s:Envelope>";
}

std::string ActionHead(uint16_t port, const std::string& length_or_chunked,
                       const std::string& method = "POST") {
  return method + " /upnp/control/calc HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n" + length_or_chunked +
         "SOAPACTION: \"" + kServiceType + "#Add\"\r\nCONNECTION: close\r\n\r\n";
}

std::string AddRequest(uint16_t port, int a, int b) {
  std::string body = AddBody(a, b);
  return ActionHead(port, "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n") + body;
}

class HostileClients : public calctest::Engine {
 protected:
  void SetUp() override {
    calctest::Engine::SetUp();
    ASSERT_EQ(calctest::Register(&dev_, 0), 0);
    Own(&dev_);
    port_ = dev_.Port();
  }
  void TearDown() override {
    for (int s : socks_) close(s);
    calctest::Engine::TearDown();
    gMiniServerKeepAliveSeconds = 30;
    gMiniServerMaxConnections = 256;
    gMiniServerMaxControlBody = 4 * 1024 * 1024;
    gWebServerSendStallSeconds = 30;
  }
  int Keep(int s) {
    if (s >= 0) socks_.push_back(s);
    return s;
  }
  calctest::CalcDevice dev_;
  uint16_t port_ = 0;
  std::vector<int> socks_;
};

// Waiting for the bytes of a request holds no worker: while 50 connections
// sit on half a request and 15 send one byte every 0.9 s, actions of a
// well-behaved client are answered at once (a worker per slow connection
// would leave them waiting for the 20 s request limit).
TEST_F(HostileClients, StalledAndTricklingConnectionsLeaveActionsAnswered) {
  gMiniServerKeepAliveSeconds = 20;
  const std::string half = AddRequest(port_, 1, 1).substr(0, 40);
  for (int i = 0; i < 50; ++i) {
    int s = Keep(Open(port_));
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  }
  std::vector<int> tricklers;
  for (int i = 0; i < 15; ++i) tricklers.push_back(Keep(Open(port_)));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string text = "GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
    for (size_t i = 0; i < text.size() && !stop; ++i) {
      for (int s : tricklers) send(s, &text[i], 1, MSG_NOSIGNAL);
      for (int k = 0; k < 90 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_TRUE(testsupport::WaitUntil([] { return GetMiniServerOpenConnections() >= 65; }));
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    std::string answer = Exchange(port_, AddRequest(port_, i, 10));
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_NE(BodyOf(answer).find("<Sum>" + std::to_string(i + 10) + "</Sum>"), std::string::npos);
    // Not held back until the slow ones' 20 s keep-alive ends.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  }
  stop = true;
  trickle.join();
}

// One deadline per request on the monotonic clock: a client trickling a
// byte every 300 ms uses up a 1 s limit and is answered 400, although no
// single wait reaches a whole second.
TEST_F(HostileClients, TricklingRequestMeetsItsDeadline) {
  gMiniServerKeepAliveSeconds = 1;
  int s = Keep(Open(port_));
  ASSERT_GE(s, 0);
  const std::string text = "GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\nX-PAD: " +
                           std::string(40, 'x') + "\r\n\r\n";
  auto t0 = Clock::now();
  std::string answer;
  for (size_t i = 0; i < text.size() - 2 && answer.empty(); ++i) {
    if (send(s, &text[i], 1, MSG_NOSIGNAL) != 1) break;
    answer = ReadUntilClosed(s, std::chrono::milliseconds(300));
  }
  if (answer.empty()) answer = ReadUntilClosed(s, testsupport::kWaitLimit);
  EXPECT_EQ(StatusOf(answer), 400) << answer;
  // Far less than the 27 s the whole trickle would take.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
}

// Beyond the connection cap a client is told to come back: 503 with
// Retry-After, and the connection ends; once connections close, it is served.
TEST_F(HostileClients, ConnectionsBeyondTheCapAreAnswered503) {
  gMiniServerMaxConnections = 4;
  for (int i = 0; i < 4; ++i) ASSERT_GE(Keep(Open(port_)), 0);
  ASSERT_TRUE(testsupport::WaitUntil([] { return GetMiniServerOpenConnections() == 4; }));
  const std::string get =
      "GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONNECTION: close\r\n\r\n";
  std::string answer = Exchange(port_, get);
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
  EXPECT_EQ(Header(answer, "RETRY-AFTER"), "1");
  EXPECT_EQ(Header(answer, "CONNECTION"), "close");
  for (int s : socks_) close(s);
  socks_.clear();
  ASSERT_TRUE(testsupport::WaitUntil([] { return GetMiniServerOpenConnections() == 0; }));
  EXPECT_EQ(StatusOf(Exchange(port_, get)), 200);
}

// At the job cap a complete request is refused the same way, and the
// refusals are logged as counted summaries, not one line each.
TEST_F(HostileClients, RequestsBeyondTheJobCapAre503AndLoggedInSummary) {
  auto set_cap = [](int jobs) {
    pthread_mutex_lock(&gMiniServerThreadPool.mutex);
    gMiniServerThreadPool.attr.maxJobsTotal = jobs;
    pthread_mutex_unlock(&gMiniServerThreadPool.mutex);
  };
  const std::string get =
      "GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONNECTION: close\r\n\r\n";
  int saved_level = gulUpnpLogLevel;
  gulUpnpLogLevel = 0;  // errors only
  testing::internal::CaptureStdout();
  set_cap(0);
  for (int i = 0; i < 20; ++i) {
    std::string answer = Exchange(port_, get);
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    EXPECT_EQ(Header(answer, "RETRY-AFTER"), "1");
  }
  set_cap(100);
  EXPECT_EQ(StatusOf(Exchange(port_, get)), 200);
  UpnpPreFinish();  // the loop's end logs what is still uncounted
  std::string log = testing::internal::GetCapturedStdout();
  gulUpnpLogLevel = saved_level;
  int lines = 0;
  long total = 0;
  const std::string mark = "busy, ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    ++lines;
    total += std::atol(log.c_str() + at + mark.size());
  }
  EXPECT_EQ(total, 20) << log;
  EXPECT_LE(lines, 10) << log;
}

// Action and event bodies over the cap are refused with 413 as soon as their
// size shows, without waiting for (or holding) the body.
TEST_F(HostileClients, OversizedActionAndEventBodiesAre413) {
  gMiniServerMaxControlBody = 64 * 1024;
  const std::string over = "CONTENT-LENGTH: " + std::to_string(64 * 1024 + 1) + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    size_t chunked_bytes;  // body sent in 16 KB chunks after the head
  } cases[] = {
      {"declared length, no body sent", ActionHead(port_, over), 0},
      {"M-POST with declared length", ActionHead(port_, over, "M-POST"), 0},
      {"event NOTIFY with declared length",
       "NOTIFY /event HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-TYPE: text/xml\r\nNT: upnp:event\r\n"
       "NTS: upnp:propchange\r\nSID: uuid:x\r\nSEQ: 0\r\n" + over + "\r\n",
       0},
      {"chunked past the cap", ActionHead(port_, "TRANSFER-ENCODING: chunked\r\n"), 128 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int s = Open(port_);
    ASSERT_GE(s, 0);
    send(s, c.head.data(), c.head.size(), MSG_NOSIGNAL);
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
    for (size_t sent = 0; sent < c.chunked_bytes; sent += 0x4000)
      if (send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    std::string answer = ReadUntilClosed(s, testsupport::kWaitLimit);
    close(s);
    EXPECT_EQ(StatusOf(answer), 413) << answer;
  }
  // Within the cap an action is served as usual.
  EXPECT_EQ(StatusOf(Exchange(port_, AddRequest(port_, 2, 3))), 200);
}

// A raw NUL or other control byte anywhere in the request line is refused;
// cutting the line at it would serve a different path than was asked for.
TEST_F(HostileClients, ControlBytesInTheRequestLineAre400) {
  using namespace std::string_literals;
  const std::string rest = "\r\nHOST: 127.0.0.1\r\nCONNECTION: close\r\n\r\n";
  const std::string lines[] = {
      "GET /\0description.xml HTTP/1.1"s, "GET /description.xml\0x HTTP/1.1"s,
      "GET /description.xml HTTP/1.1\0"s, "GET /descr\x01iption.xml HTTP/1.1"s,
      "GET /description.xml\x7f HTTP/1.1"s, "GET /desc\rription.xml HTTP/1.1"s,
      "GET\0 /description.xml HTTP/1.1"s,
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(testing::PrintToString(line));
    EXPECT_EQ(StatusOf(Exchange(port_, line + rest)), 400);
  }
  EXPECT_EQ(StatusOf(Exchange(port_, "GET\t/description.xml HTTP/1.1" + rest)), 200);
  EXPECT_EQ(StatusOf(Exchange(port_, "GET /description.xml HTTP/1.1" + rest)), 200);
}

// ---- Clients that ask for a file and never read it ----

// The SCPD as the device serves it, and /upnp/service/movie.bin: gMovieBytes
// of a pattern. Each handle says which of the two it is.
size_t gMovieBytes = 0;
std::atomic<int> gMoviesOpen{0};
struct MovieHandle {
  bool movie;
  UpnpWebFileHandle scpd;
  size_t pos;
};
bool IsMovie(const char* name) { return std::strcmp(name, "/upnp/service/movie.bin") == 0; }
int MovieInfo(const char* name, VirtualFileInfo* info) {
  if (!IsMovie(name)) return calctest::GetInfo(name, info);
  info->file_length = static_cast<int64_t>(gMovieBytes);
  info->is_readable = 1;
  info->content_type = strdup("video/mpeg");
  return 0;
}
UpnpWebFileHandle MovieOpen(const char* name, int mode) {
  if (!IsMovie(name)) {
    UpnpWebFileHandle scpd = calctest::Open(name, mode);
    return scpd == nullptr ? nullptr : new MovieHandle{false, scpd, 0};
  }
  ++gMoviesOpen;
  return new MovieHandle{true, nullptr, 0};
}
int MovieRead(UpnpWebFileHandle h, char* buf, size_t len) {
  auto* f = static_cast<MovieHandle*>(h);
  if (!f->movie) return calctest::Read(f->scpd, buf, len);
  size_t n = std::min(len, gMovieBytes - f->pos);
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (f->pos + i) % 26);
  f->pos += n;
  return static_cast<int>(n);
}
int64_t MovieSeek(UpnpWebFileHandle h, int64_t off, int origin) {
  auto* f = static_cast<MovieHandle*>(h);
  if (!f->movie) return calctest::Seek(f->scpd, off, origin);
  f->pos = static_cast<size_t>(origin == 0 ? off : static_cast<int64_t>(f->pos) + off);
  return static_cast<int64_t>(f->pos);
}
int MovieClose(UpnpWebFileHandle h) {
  auto* f = static_cast<MovieHandle*>(h);
  if (f->movie) --gMoviesOpen;
  else calctest::Close(f->scpd);
  delete f;
  return 0;
}

class NeverReadingClients : public HostileClients {
 protected:
  void SetUp() override {
    HostileClients::SetUp();
    UpnpVirtualDir_set_GetInfoCallback(MovieInfo);
    UpnpVirtualDir_set_OpenCallback(MovieOpen);
    UpnpVirtualDir_set_ReadCallback(MovieRead);
    UpnpVirtualDir_set_SeekCallback(MovieSeek);
    UpnpVirtualDir_set_CloseCallback(MovieClose);
  }

  // `count` clients with small receive buffers ask for the movie on kept
  // connections and never read.
  std::vector<int> AskAndNeverRead(int count) {
    std::vector<int> out;
    const std::string get = "GET /upnp/service/movie.bin HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      int small = 4096;
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          send(s, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) {
        close(s);
        continue;
      }
      out.push_back(Keep(s));
    }
    return out;
  }

  // Every one of them has the start of its answer waiting unread.
  static bool AllAnswered(const std::vector<int>& socks) {
    for (int s : socks) {
      int queued = 0;
      if (ioctl(s, FIONREAD, &queued) != 0 || queued == 0) return false;
    }
    return true;
  }

  // Every one of them has been let go by the server (a reset or a close).
  static bool AllDropped(const std::vector<int>& socks) {
    for (int s : socks) {
      pollfd p{s, POLLRDHUP, 0};
      if (poll(&p, 1, 0) != 1 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
    }
    return true;
  }

  static int WorkersBusy() {
    pthread_mutex_lock(&gMiniServerThreadPool.mutex);
    int busy = gMiniServerThreadPool.busyThreads - gMiniServerThreadPool.persistentThreads;
    pthread_mutex_unlock(&gMiniServerThreadPool.mutex);
    return busy;
  }

  // An action, the description and a subscription are each answered.
  void ExpectControlAnswered() {
    std::string sum = Exchange(port_, AddRequest(port_, 20, 22));
    EXPECT_EQ(StatusOf(sum), 200) << sum;
    EXPECT_NE(BodyOf(sum).find("<Sum>42</Sum>"), std::string::npos) << sum;
    EXPECT_EQ(StatusOf(Exchange(port_, "GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\n"
                                       "CONNECTION: close\r\n\r\n")),
              200);
    std::string sub = Exchange(port_, "SUBSCRIBE /upnp/event/calc HTTP/1.1\r\nHOST: 127.0.0.1\r\n"
                                      "CALLBACK: <http://127.0.0.1:9/cb>\r\nNT: upnp:event\r\n"
                                      "TIMEOUT: Second-300\r\nCONNECTION: close\r\n\r\n");
    EXPECT_EQ(StatusOf(sub), 200) << sub;
    EXPECT_EQ(Header(sub, "SID").rfind("uuid:", 0), 0u) << sub;
  }
};

// A body waits for its client in the loop, not on a worker: 24 clients that
// never read a 64 MB file each get the start of it at once, no worker stays
// busy on them, and actions, the description and SUBSCRIBE are answered
// meanwhile. (A worker waiting on each would serve 11 of them and leave the
// rest, and every answer, queued for the 30 s no-progress limit.) Once they
// close, the files are closed too.
TEST_F(NeverReadingClients, HoldNoWorker) {
  gMovieBytes = 64u << 20;
  std::vector<int> deaf = AskAndNeverRead(24);
  ASSERT_EQ(deaf.size(), 24u);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return AllAnswered(deaf); }));
  EXPECT_TRUE(testsupport::WaitUntil([] { return WorkersBusy() == 0; })) << WorkersBusy();
  EXPECT_EQ(gMoviesOpen.load(), 24);
  ExpectControlAnswered();
  for (int s : socks_) close(s);
  socks_.clear();
  EXPECT_TRUE(testsupport::WaitUntil([] { return GetMiniServerOpenConnections() == 0; }))
      << GetMiniServerOpenConnections();
  EXPECT_TRUE(testsupport::WaitUntil([] { return gMoviesOpen.load() == 0; })) << gMoviesOpen.load();
}

// A connection that takes no byte for the limit is let go, whether its body
// is still being written (64 MB) or already lies whole in the system's
// buffers when its keep-alive time runs out (64 KB); answers keep coming.
// (Closes that wait for the unsent bytes would hold the loop 3 s each.)
TEST_F(NeverReadingClients, AreDroppedAfterTheLimit) {
  gWebServerSendStallSeconds = 1;
  gMiniServerKeepAliveSeconds = 1;
  for (size_t bytes : {size_t{64} << 20, size_t{64} << 10}) {
    SCOPED_TRACE(bytes);
    gMovieBytes = bytes;
    std::vector<int> deaf = AskAndNeverRead(24);
    ASSERT_EQ(deaf.size(), 24u);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return AllDropped(deaf); }));
    ExpectControlAnswered();
    EXPECT_TRUE(testsupport::WaitUntil([] { return GetMiniServerOpenConnections() == 0; }))
        << GetMiniServerOpenConnections();
    EXPECT_TRUE(testsupport::WaitUntil([] { return gMoviesOpen.load() == 0; })) << gMoviesOpen.load();
    for (int s : socks_) close(s);
    socks_.clear();
  }
}

// An answer after which the server closes says so; one on a kept connection
// does not, and the connection serves the next request.
TEST_F(HostileClients, ActionAnswersAnnounceTheClose) {
  std::string closing = Exchange(port_, AddRequest(port_, 1, 2));
  EXPECT_EQ(StatusOf(closing), 200);
  EXPECT_EQ(Header(closing, "CONNECTION"), "close");

  std::string kept = AddRequest(port_, 3, 4);
  kept.replace(kept.find("CONNECTION: close\r\n"), 19, "");
  int s = Keep(Open(port_));
  ASSERT_GE(s, 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(send(s, kept.data(), kept.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kept.size()));
    std::string answer;
    char buf[4096];
    while (answer.find("</s:Envelope>") == std::string::npos) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    bool found = true;
    Header(answer, "CONNECTION", &found);
    EXPECT_FALSE(found) << answer;
  }
}

// The answers in `text`, each cut at the end of its CONTENT-LENGTH body.
std::vector<std::string> Answers(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t head = text.find("\r\n\r\n", at);
    if (head == std::string::npos) break;
    std::string one = text.substr(at, head + 4 - at);
    bool found = false;
    size_t length = std::strtoul(Header(one, "CONTENT-LENGTH", &found).c_str(), nullptr, 10);
    if (!found || head + 4 + length > text.size()) break;
    out.push_back(text.substr(at, head + 4 + length - at));
    at = head + 4 + length;
  }
  return out;
}

// Requests written back to back on one connection (pipelined) are answered
// each in turn, and the connection ends right after the one that asks for
// it, or whose answer says it ends (every GET's): nothing after that runs.
// A request may be split across the client's writes anywhere.
TEST_F(HostileClients, PipelinedRequestsAreAnsweredInOrder) {
  auto kept = [&](int a, int b) {
    std::string r = AddRequest(port_, a, b);
    return r.replace(r.find("CONNECTION: close\r\n"), 19, "");
  };
  auto chunked = [&](int a, int b) {
    std::string body = AddBody(a, b);
    std::string head = ActionHead(port_, "TRANSFER-ENCODING: chunked\r\n");
    head.replace(head.find("CONNECTION: close\r\n"), 19, "");
    std::ostringstream size;
    size << std::hex << body.size() - 10 << "\r\n";
    return head + "a\r\n" + body.substr(0, 10) + "\r\n" + size.str() + body.substr(10) + "\r\n0\r\n\r\n";
  };
  const std::string get = "GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
  const std::string get_last = "GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONNECTION: close\r\n\r\n";
  const std::string description = "<friendlyName>";
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each after the answers to what came before
    std::vector<std::string> answers;   // text found in each answer, in order
  } cases[] = {
      {"two GETs", {get + get_last}, {description}},
      {"two actions", {kept(1, 2) + AddRequest(port_, 3, 4)}, {"<Sum>3</Sum>", "<Sum>7</Sum>"}},
      {"an action then a GET", {kept(5, 6) + get_last}, {"<Sum>11</Sum>", description}},
      {"a chunked action, a GET and an action",
       {chunked(7, 8) + get + AddRequest(port_, 9, 9)},
       {"<Sum>15</Sum>", description}},
      {"the second request split across writes",
       {kept(1, 1) + kept(2, 2).substr(0, 90), kept(2, 2).substr(90) + get.substr(0, 20), get.substr(20)},
       {"<Sum>2</Sum>", "<Sum>4</Sum>", description}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int s = Keep(Open(port_));
    ASSERT_GE(s, 0);
    std::string text;
    size_t expected = 0;
    for (size_t w = 0; w < c.writes.size(); ++w) {
      if (w > 0) {
        // The answers to the requests completed so far come first.
        char buf[4096];
        while (Answers(text).size() < expected) {
          pollfd p{s, POLLIN, 0};
          if (poll(&p, 1, static_cast<int>(testsupport::kWaitLimit.count())) <= 0) break;
          ssize_t n = recv(s, buf, sizeof buf, 0);
          if (n <= 0) break;
          text.append(buf, static_cast<size_t>(n));
        }
        ASSERT_EQ(Answers(text).size(), expected) << text;
      }
      ASSERT_EQ(send(s, c.writes[w].data(), c.writes[w].size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.writes[w].size()));
      ++expected;
    }
    // The last request asks for the close: everything arrives, then the end.
    text += ReadUntilClosed(s, testsupport::kWaitLimit);
    std::vector<std::string> answers = Answers(text);
    ASSERT_EQ(answers.size(), c.answers.size()) << text;
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(StatusOf(answers[i]), 200) << answers[i];
      EXPECT_NE(BodyOf(answers[i]).find(c.answers[i]), std::string::npos) << i << ": " << answers[i];
    }
    size_t answered = 0;
    for (const std::string& a : answers) answered += a.size();
    EXPECT_EQ(text.size(), answered) << "bytes after the last answer";
  }
}

// A pooled HTTP/1.1 client (Python's http.client on one connection object)
// sends ten actions in a row, with "Connection: close" on each and without.
TEST_F(HostileClients, PooledClientDoesTenActionsInARow) {
  for (const char* mode : {"close", "keep"}) {
    SCOPED_TRACE(mode);
    std::string out;
    int rc = enginetest::Shell("/usr/bin/python3 " + enginetest::TestData("peers/pooled_actions.py") +
                                   " " + std::to_string(port_) + " " + mode + " 10",
                               &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\"ok\": 10"), std::string::npos) << out;
    if (std::string(mode) == "keep") {
      EXPECT_NE(out.find("\"connections\": 1,"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(dev_.total.load(), 9 + 100);
}

}  // namespace
