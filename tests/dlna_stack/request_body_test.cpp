// A request's body, whatever the method, belongs to that request: on the
// media server's and the renderer's ports it is read (by length or chunked)
// before the next request on the connection is parsed, and never run as a
// request of its own. A body that cannot be framed, or that another reader
// could frame another way, ends the connection with 400; trailer fields never
// act as headers; and nothing sent after a request the server closes on runs.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "stack_test_support.h"
#include "upnp/api/upnp_init.h"
#include "upnp/genlib/miniserver/miniserver.h"

namespace request_bodies {
namespace {

using Clock = std::chrono::steady_clock;

// Records the paths events are sent to on a loopback port: each case hides
// subscriptions with a callback path of its own, so an event names the case
// that let one through.
class CallbackSink {
 public:
  CallbackSink() {
    fd_ = stacktest::ListenOnLoopback(8, &port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::string head;
        char buf[2048];
        auto end = Clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
          pollfd q{c, POLLIN, 0};
          if (poll(&q, 1, 100) <= 0) continue;
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        static const char kOk[] = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n";
        send(c, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
        close(c);
        size_t from = head.find(' ');
        size_t to = from == std::string::npos ? from : head.find(' ', from + 1);
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(to == std::string::npos ? head : head.substr(from + 1, to - from - 1));
      }
    });
  }
  ~CallbackSink() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

int Open(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// What the server sends until it closes, or with `first_only` until the end
// of its first answer's CONTENT-LENGTH body (the connection may stay open);
// the limit only guards a hang.
std::string Read(int s, bool first_only) {
  std::string out;
  auto end = Clock::now() + testsupport::kWaitLimit;
  char buf[4096];
  while (Clock::now() < end) {
    size_t head = out.find("\r\n\r\n");
    size_t cl = out.find("CONTENT-LENGTH: ");
    if (first_only && head != std::string::npos && cl < head &&
        out.size() >= head + 4 + std::strtoul(out.c_str() + cl + 16, nullptr, 10))
      break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ReadUntilClosed(int s) { return Read(s, false); }
std::string ReadFirstAnswer(int s) { return Read(s, true); }

struct Expected {
  int status;
  bool body = true;  // an answer to HEAD carries its length but no body
};

// The answers in `text`, each cut at the end of its body as its
// CONTENT-LENGTH says (none for the answers `expected` marks bodiless); the
// rest when it is no whole answer.
std::vector<std::string> Answers(const std::string& text, const std::vector<Expected>& expected) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t head = text.find("\r\n\r\n", at);
    if (head == std::string::npos || text.compare(at, 9, "HTTP/1.1 ") != 0) {
      out.push_back(text.substr(at));
      break;
    }
    size_t length = 0;
    size_t cl = text.find("CONTENT-LENGTH: ", at);
    if ((out.size() >= expected.size() || expected[out.size()].body) && cl < head)
      length = std::strtoul(text.c_str() + cl + 16, nullptr, 10);
    out.push_back(text.substr(at, head + 4 + length - at));
    at = std::min(text.size(), head + 4 + length);
  }
  return out;
}

class RequestBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    ASSERT_EQ(stack.Start(1), 0);  // media server and renderer
  }
  void TearDown() override { DlnaApiStackDestroy(); }
  stacktest::StackStart stack;
};

TEST_F(RequestBodies, AreReadWithTheirRequestAndNeverRunAsOne) {
  struct Device {
    const char* name;
    int port;
    const char* event_path;
  } devices[] = {
      {"media server", UpnpGetServerPort(DlnaDmsDeviceHandle()), "/upnp/service/ContentDirectory/cds_event"},
      {"renderer", UpnpGetServerPort(gstDlnaDmrHdl.iDevHdl), "/upnp/service/AVTransport/Event"},
  };
  CallbackSink sink;
  // A hidden subscription's callback path, "/<port>/<case>", stands in the
  // requests as this mark of the same length until the case is sent.
  static const std::string kMark = "/PPPPP/CC";
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    ASSERT_GT(d.port, 0);
    const std::string host = "HOST: 127.0.0.1:" + std::to_string(d.port) + "\r\n";
    auto head = [&](const char* method, const std::string& framing) {
      return std::string(method) + " /description.xml HTTP/1.1\r\n" + host + framing + "\r\n";
    };
    auto with_length = [&](const char* method, const std::string& body) {
      return head(method, "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n") + body;
    };
    auto chunk = [](const std::string& data) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return size + data + "\r\n";
    };
    const std::string get = head("GET", "");
    const std::string last = head("GET", "CONNECTION: close\r\n");
    const std::string callback = "CALLBACK: <" + sink.Url(kMark) + ">\r\nNT: upnp:event\r\n";
    const std::string subscribe = "SUBSCRIBE " + std::string(d.event_path) + " HTTP/1.1\r\n" + host +
                                  callback + "TIMEOUT: Second-300\r\n\r\n";
    const std::string chunked = "TRANSFER-ENCODING: chunked\r\n";
    // An action both devices answer, on their connection managers.
    const std::string envelope =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:GetProtocolInfo xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"/>"
        "</s:Body></s:Envelope>";
    const std::string soapaction =
        "SOAPACTION: \"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"\r\n";
    auto post = [&](const char* version, const std::string& fields, const std::string& body) {
      return "POST /upnp/service/ConnectionManager/Control " + std::string(version) + "\r\n" + host +
             "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n" + fields + "\r\n" + body;
    };
    auto action = [&](const char* version, const std::string& fields) {
      return post(version, soapaction + fields + "CONTENT-LENGTH: " + std::to_string(envelope.size()) + "\r\n",
                  envelope);
    };
    // The first chunked body ends at once; what follows it hides a request.
    const std::string ended = "0\r\n\r\n";
    const std::string both_lengths = "CONTENT-LENGTH: " + std::to_string(ended.size() + subscribe.size()) + "\r\n";
    struct Case {
      const char* name;
      std::vector<std::string> writes;  // sent one after the other
      std::vector<Expected> answers;    // then the connection ends
      bool closes_early = false;        // the server may end it before the last write
    } cases[] = {
        // A web answer ends its connection: the body, whatever it holds, is
        // read and nothing after it runs.
        {"a GET whose body is a GET", {with_length("GET", get) + last}, {{200}}},
        {"a GET whose body is a SUBSCRIBE with a CALLBACK", {with_length("GET", subscribe) + last}, {{200}}},
        {"a GET with the body hello, then a GET", {with_length("GET", "hello") + last}, {{200}}},
        {"a chunked GET body with a trailer",
         {head("GET", chunked) + "5;x=1\r\nhello\r\n3\r\nGET\r\n0\r\nX-TRAIL: a\r\n\r\n" + last}, {{200}}},
        {"a chunk extension after blanks", {head("GET", chunked) + "5 \t;x\r\nhello\r\n0\r\n\r\n" + last}, {{200}}},
        {"a HEAD whose body is a GET", {with_length("HEAD", get) + last}, {{200, false}}},
        {"an empty body by length", {with_length("GET", "") + last}, {{200}}},
        {"the body in a later write", {head("GET", "CONTENT-LENGTH: 5\r\n"), "hello" + last}, {{200}}},
        {"a chunked body in pieces", {head("GET", chunked) + "5\r\nhel", "lo\r\n0\r\n", "\r\n" + last}, {{200}}},
        // An action's connection is kept: what follows its body is the next request.
        {"an action by length, then a GET", {action("HTTP/1.1", "") + last}, {{200}, {200}}},
        {"a chunked action with a trailer, then a GET",
         {post("HTTP/1.1", soapaction + chunked,
               chunk(envelope.substr(0, 40)) + chunk(envelope.substr(40)) + "0\r\nX-TRAIL: a\r\n\r\n") +
          last},
         {{200}, {200}}},
        {"a chunked action in pieces, then a GET",
         {post("HTTP/1.1", soapaction + chunked, chunk(envelope).substr(0, 30)), chunk(envelope).substr(30),
          "0\r\n\r\n" + last},
         {{200}, {200}}},
        {"an action, then a GET whose body is a SUBSCRIBE",
         {action("HTTP/1.1", "") + with_length("GET", subscribe) + last}, {{200}, {200}}},
        // Bodies whose end cannot be told.
        {"a length that is no number", {head("GET", "CONTENT-LENGTH: 5x\r\n") + "hello" + last}, {{400}}},
        {"two different lengths", {head("GET", "CONTENT-LENGTH: 5\r\nCONTENT-LENGTH: 6\r\n") + "hello!" + last},
         {{400}}},
        {"a coding other than chunked", {head("GET", "TRANSFER-ENCODING: gzip\r\n") + "hello" + last}, {{400}}},
        {"chunked before another coding",
         {head("GET", "TRANSFER-ENCODING: chunked, gzip\r\n") + "5\r\nhello\r\n0\r\n\r\n" + last}, {{400}}},
        {"a chunk size that is no number", {head("GET", chunked) + "zz\r\nhello\r\n0\r\n\r\n" + last}, {{400}}},
        {"a declared body over the cap", {head("GET", "CONTENT-LENGTH: 5000000\r\n")}, {{413}}},
        // Framing that another reader could take another way.
        {"a length, then chunked, hiding a SUBSCRIBE",
         {head("GET", both_lengths + chunked) + ended + subscribe + last}, {{400}}},
        {"chunked, then a length, hiding a SUBSCRIBE",
         {head("GET", chunked + both_lengths) + ended + subscribe + last}, {{400}}},
        {"an action with a length and chunked, hiding a SUBSCRIBE",
         {post("HTTP/1.1", soapaction + both_lengths + chunked, ended + subscribe + last)}, {{400}}},
        {"a length of 4 and a chunk holding a SUBSCRIBE",
         {head("GET", "CONTENT-LENGTH: 4\r\n" + chunked) + chunk(subscribe) + ended + last}, {{400}}},
        {"a length and chunked, the SUBSCRIBE in a later write",
         {head("GET", both_lengths + chunked) + ended, subscribe + last}, {{400}}, true},
        {"blanks before a field's colon", {head("GET", "TRANSFER-ENCODING : chunked\r\n") + ended + last}, {{400}}},
        {"a chunk size with 0x", {head("GET", chunked) + "0x5\r\nhello\r\n0\r\n\r\n" + last}, {{400}}},
        {"a chunk size and a blank", {head("GET", chunked) + "5 \r\nhello\r\n0\r\n\r\n" + last}, {{400}}},
        {"a chunk size and a tab", {head("GET", chunked) + "5\t\r\nhello\r\n0\r\n\r\n" + last}, {{400}}},
        // Trailer fields are read and dropped: the SUBSCRIBE below has no
        // CALLBACK (412), and the GET of the description stays a GET.
        {"a SUBSCRIBE whose CALLBACK and NT are in the trailer",
         {"SUBSCRIBE " + std::string(d.event_path) + " HTTP/1.1\r\n" + host + chunked +
          "TIMEOUT: Second-300\r\n\r\n" + chunk("x") + "0\r\n" + callback + "\r\n" + last},
         {{412}}},
        {"a GET with SOAPACTION in the trailer",
         {head("GET", chunked) + chunk(envelope) + "0\r\n" + soapaction + "\r\n" + last}, {{200}}},
        // Nothing after a request that the connection ends with runs.
        {"a SUBSCRIBE after a GET, whose answer closes", {get + subscribe}, {{200}}},
        {"a SUBSCRIBE after an error, whose answer closes",
         {"GET /no/such/file HTTP/1.1\r\n" + host + "\r\n" + subscribe}, {{404}}},
        {"a SUBSCRIBE after an action that closes", {action("HTTP/1.1", "CONNECTION: close\r\n") + subscribe},
         {{200}}},
        {"a SUBSCRIBE after an action that says Close",
         {action("HTTP/1.1", "Connection: Keep-Alive, Close\r\n") + subscribe}, {{200}}},
        {"a SUBSCRIBE after an HTTP/1.0 action", {action("HTTP/1.0", "") + subscribe}, {{200}}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      char mark[16];
      std::snprintf(mark, sizeof mark, "/%05d/%02zu", d.port, i);
      ASSERT_EQ(std::strlen(mark), kMark.size());
      int s = Open(d.port);
      ASSERT_GE(s, 0);
      for (size_t w = 0; w < c.writes.size(); ++w) {
        // Apart, so the server most likely reads the pieces one by one (the
        // answers must be the same however they are read).
        if (w > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.closes_early ? 400 : 50));
        std::string bytes = c.writes[w];
        for (size_t at = bytes.find(kMark); at != std::string::npos; at = bytes.find(kMark, at))
          bytes.replace(at, kMark.size(), mark);
        ssize_t sent = send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (!c.closes_early || w + 1 < c.writes.size()) {
          EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size())) << "closed after write " << w;
        }
        if (sent < 0) break;
      }
      std::string text = ReadUntilClosed(s);
      close(s);
      std::vector<std::string> answers = Answers(text, c.answers);
      std::vector<int> statuses, want;
      for (const std::string& a : answers)
        statuses.push_back(a.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(a.c_str() + 9) : -1);
      for (const Expected& e : c.answers) want.push_back(e.status);
      EXPECT_EQ(statuses, want) << text;
      // Each 200 is what was asked: the device's description for a GET or
      // HEAD of it, the protocol info for the action.
      for (size_t k = 0; k < answers.size() && k < c.answers.size(); ++k) {
        if (statuses[k] != 200) continue;
        if (stacktest::Has(answers[k], "GetProtocolInfoResponse")) continue;
        EXPECT_TRUE(stacktest::Has(answers[k], c.answers[k].body ? "</root>" : "text/xml")) << answers[k];
      }
    }
  }
  // No hidden SUBSCRIBE made a subscription: none got an event (an initial
  // event follows a subscription at once), and the only subscriptions made
  // are the ones the cases above make openly (none).
  testsupport::WaitUntil([&] { return !sink.paths().empty(); }, std::chrono::milliseconds(2000));
  std::vector<std::string> evented = sink.paths();
  EXPECT_TRUE(evented.empty()) << "events went to " << testing::PrintToString(evented)
                               << " (/<port>/<case index>)";
}

// Bodies a request does not use are dropped as they arrive, and those it uses
// (actions, events) are held within one budget over all connections: a large
// body that would go over it is refused with 503 and a time to come back,
// small actions still find room, and the budget is given back when the
// clients go.
TEST_F(RequestBodies, AreHeldWithinOneBudgetOverAllConnections) {
  const size_t saved = gMiniServerMaxHeldBodies;
  gMiniServerMaxHeldBodies = 1024 * 1024;
  const int port = UpnpGetServerPort(gstDlnaDmrHdl.iDevHdl);
  ASSERT_GT(port, 0);
  const std::string host = "HOST: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string envelope =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:GetProtocolInfo xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"/>"
      "</s:Body></s:Envelope>";
  auto action_head = [&](size_t length) {
    return "POST /upnp/service/ConnectionManager/Control HTTP/1.1\r\n" + host +
           "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
           "SOAPACTION: \"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"\r\n"
           "CONTENT-LENGTH: " + std::to_string(length) + "\r\n\r\n";
  };
  auto open_with = [&](const std::string& bytes) {
    int s = Open(port);
    EXPECT_GE(s, 0);
    if (s >= 0) {
      EXPECT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    return s;
  };
  const size_t big = 300 * 1024;
  const std::string part(100 * 1024, 'x');
  std::vector<int> held;
  // Two large action bodies on their way fit (a quarter stays for small ones)...
  for (int i = 0; i < 2; ++i) held.push_back(open_with(action_head(big) + part));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return GetMiniServerHeldBodyBytes() == 2 * big; }))
      << GetMiniServerHeldBodyBytes();
  // ...and GET bodies, dropped as they arrive, take nothing.
  std::vector<int> dropped;
  for (int i = 0; i < 4; ++i)
    dropped.push_back(open_with("GET /description.xml HTTP/1.1\r\n" + host + "CONTENT-LENGTH: 4000000\r\n\r\n" +
                                std::string(512 * 1024, 'g')));
  // A third large one is refused, to come back later.
  int third = open_with(action_head(big) + part);
  std::string refusal = ReadUntilClosed(third);
  close(third);
  EXPECT_EQ(refusal.rfind("HTTP/1.1 503 ", 0), 0u) << refusal;
  EXPECT_TRUE(stacktest::Has(refusal, "RETRY-AFTER: 1")) << refusal;
  // A small action is answered meanwhile.
  int small = open_with(action_head(envelope.size()) + envelope);
  std::string answer = ReadFirstAnswer(small);
  close(small);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_TRUE(stacktest::Has(answer, "GetProtocolInfoResponse")) << answer;
  // Its body is given back once its answer is out.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return GetMiniServerHeldBodyBytes() == 2 * big; }))
      << GetMiniServerHeldBodyBytes();
  for (int s : held) close(s);
  for (int s : dropped) close(s);
  EXPECT_TRUE(testsupport::WaitUntil([] { return GetMiniServerHeldBodyBytes() == 0; }))
      << GetMiniServerHeldBodyBytes();
  gMiniServerMaxHeldBodies = saved;
}

}  // namespace
}  // namespace request_bodies
