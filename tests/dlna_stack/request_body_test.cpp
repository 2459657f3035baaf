// A request's body, whatever the method, belongs to that request: on the
// media server's and the renderer's ports it is read (by length or chunked)
// before the next request on the connection is parsed, and never run as a
// request of its own. A body that cannot be framed ends the connection with
// 400.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "stack_test_support.h"
#include "upnp/api/upnp_init.h"

namespace request_bodies {
namespace {

using Clock = std::chrono::steady_clock;

// Counts the connections made to a loopback port (where events would go).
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
        ++connections_;
        close(c);
      }
    });
  }
  ~CallbackSink() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cb"; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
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

// Everything until the server closes; the limit only guards a hang.
std::string ReadUntilClosed(int s) {
  std::string out;
  auto end = Clock::now() + testsupport::kWaitLimit;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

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
    const std::string get = head("GET", "");
    const std::string last = head("GET", "CONNECTION: close\r\n");
    const std::string subscribe = "SUBSCRIBE " + std::string(d.event_path) + " HTTP/1.1\r\n" + host +
                                  "CALLBACK: <" + sink.Url() + ">\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
    const std::string chunked = "TRANSFER-ENCODING: chunked\r\n";
    struct Case {
      const char* name;
      std::vector<std::string> writes;  // sent one after the other
      std::vector<Expected> answers;    // then the connection ends
    } cases[] = {
        {"a GET whose body is a GET", {with_length("GET", get) + last}, {{200}, {200}}},
        {"a GET whose body is a SUBSCRIBE with a CALLBACK", {with_length("GET", subscribe) + last}, {{200}, {200}}},
        {"a GET with the body hello, then a GET", {with_length("GET", "hello") + last}, {{200}, {200}}},
        {"a chunked GET body with a trailer",
         {head("GET", chunked) + "5;x=1\r\nhello\r\n3\r\nGET\r\n0\r\nX-TRAIL: a\r\n\r\n" + last},
         {{200}, {200}}},
        {"a HEAD whose body is a GET", {with_length("HEAD", get) + last}, {{200, false}, {200}}},
        {"an empty body by length", {with_length("GET", "") + last}, {{200}, {200}}},
        {"the body in a later write", {head("GET", "CONTENT-LENGTH: 5\r\n"), "hello" + last}, {{200}, {200}}},
        {"a chunked body in pieces", {head("GET", chunked) + "5\r\nhel", "lo\r\n0\r\n", "\r\n" + last},
         {{200}, {200}}},
        {"a length that is no number", {head("GET", "CONTENT-LENGTH: 5x\r\n") + "hello" + last}, {{400}}},
        {"two different lengths", {head("GET", "CONTENT-LENGTH: 5\r\nCONTENT-LENGTH: 6\r\n") + "hello!" + last},
         {{400}}},
        {"a coding other than chunked", {head("GET", "TRANSFER-ENCODING: gzip\r\n") + "hello" + last}, {{400}}},
        {"chunked before another coding",
         {head("GET", "TRANSFER-ENCODING: chunked, gzip\r\n") + "5\r\nhello\r\n0\r\n\r\n" + last}, {{400}}},
        {"a chunk size that is no number", {head("GET", chunked) + "zz\r\nhello\r\n0\r\n\r\n" + last}, {{400}}},
        {"a declared body over the cap", {head("GET", "CONTENT-LENGTH: 5000000\r\n")}, {{413}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      int s = Open(d.port);
      ASSERT_GE(s, 0);
      for (size_t w = 0; w < c.writes.size(); ++w) {
        // Apart, so the server most likely reads the pieces one by one (the
        // answers must be the same however they are read).
        if (w > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ssize_t sent = send(s, c.writes[w].data(), c.writes[w].size(), MSG_NOSIGNAL);
        EXPECT_EQ(sent, static_cast<ssize_t>(c.writes[w].size())) << "closed after write " << w;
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
      // Each 200 is the device's description, the answer to a GET or HEAD of it.
      for (size_t i = 0; i < answers.size() && i < c.answers.size(); ++i) {
        if (statuses[i] == 200) {
          EXPECT_TRUE(stacktest::Has(answers[i], c.answers[i].body ? "</root>" : "text/xml")) << answers[i];
        }
      }
    }
  }
  // The SUBSCRIBE sent as a body made no subscription: no event goes to its
  // callback (an initial event follows a subscription at once).
  EXPECT_FALSE(testsupport::WaitUntil([&] { return sink.connections() > 0; }, std::chrono::milliseconds(1500)));
}

}  // namespace
}  // namespace request_bodies
