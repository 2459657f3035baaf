// The media server's GENA events as a subscriber sees them on the wire: the
// initial values of each service and one 500 ms event carrying every change
// made since the previous one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "stack_test_support.h"
#include "upnp/api/upnp_init.h"
#include "../upnp/engine_quiet.h"

namespace {

using stacktest::Has;

// The event job has run `n` more periods and what they sent has been answered.
bool PeriodsPassed(int n) {
  return enginetest::WaitTimerRuns(DlnaDmsSendEventNotification, n) &&
         enginetest::SendPoolIdle();
}

// Accepts NOTIFY requests on a loopback port and keeps their bodies.
class NotifySink {
 public:
  NotifySink() {
    fd_ = stacktest::ListenOnLoopback(8, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~NotifySink() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds limit = testsupport::kWaitLimit) {
    return testsupport::WaitUntil([&] { return Bodies().size() >= n; }, limit);
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      size_t want = std::string::npos;
      while (true) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20000) <= 0) break;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t head = req.find("\r\n\r\n");
        if (head != std::string::npos && want == std::string::npos) {
          size_t cl = req.find("CONTENT-LENGTH:");
          if (cl == std::string::npos) cl = req.find("Content-Length:");
          want = head + 4 + (cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 15)));
        }
        if (want != std::string::npos && req.size() >= want) break;
      }
      const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
      close(c);
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(req.substr(req.find("\r\n\r\n") + 4));
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

std::string Subscribe(int serverPort, const std::string& eventPath, int sinkPort) {
  std::string out;
  enginetest::Shell("curl -s -i --max-time 5 -X SUBSCRIBE -H 'CALLBACK: <http://127.0.0.1:" +
                        std::to_string(sinkPort) + "/>' -H 'NT: upnp:event' "
                        "-H 'TIMEOUT: Second-300' http://127.0.0.1:" +
                        std::to_string(serverPort) + eventPath,
                    &out);
  return out;
}

class MediaServerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    ASSERT_EQ(stack.Start(2), 0);
    port = UpnpGetServerPort(DlnaDmsDeviceHandle());
  }
  void TearDown() override { DlnaApiStackDestroy(); }
  stacktest::StackStart stack;
  int port = 0;
};

TEST_F(MediaServerEvents, InitialValuesOfEachService) {
  const struct {
    const char* path;
    std::vector<const char*> parts;
  } cases[] = {
      {"/upnp/service/ContentDirectory/cds_event", {"<SystemUpdateID>0</SystemUpdateID>"}},
      {"/upnp/service/ConnectionManager/Event",
       {"<SourceProtocolInfo>http-get:*:video/x-ms-asf:DLNA.ORG_PN=VC1_ASF_AP_L1_WMA,",
        "<CurrentConnectionIDs>0</CurrentConnectionIDs>", "SinkProtocolInfo"}},
      {"/upnp/service/ScheduledRecording/Event", {"<StateUpdateID>0</StateUpdateID>"}},
  };
  for (const auto& c : cases) {
    NotifySink sink;
    EXPECT_TRUE(Has(Subscribe(port, c.path, sink.port()), "SID: uuid:")) << c.path;
    ASSERT_TRUE(sink.WaitForCount(1)) << c.path;
    for (const char* part : c.parts) EXPECT_TRUE(Has(sink.Bodies()[0], part)) << sink.Bodies()[0];
  }
}

// A control point that reads its SUBSCRIBE answer late: the initial event may
// not overtake the answer, or the control point drops it (its SID is unknown
// to it until then).
TEST_F(MediaServerEvents, InitialEventWaitsForTheAnswerToBeRead) {
  NotifySink sink;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string request =
      "SUBSCRIBE /upnp/service/ContentDirectory/cds_event HTTP/1.1\r\nHOST: 127.0.0.1:" +
      std::to_string(port) + "\r\nCALLBACK: <http://127.0.0.1:" + std::to_string(sink.port()) +
      "/>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // The answer is on its way; the event must wait until it has been read.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  EXPECT_FALSE(sink.WaitForCount(1, std::chrono::milliseconds(500))) << "the initial event overtook the answer";
  std::string answer;
  char buf[1024];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_TRUE(Has(answer, "SID: uuid:")) << answer;
  ASSERT_TRUE(sink.WaitForCount(1));
  EXPECT_TRUE(Has(sink.Bodies()[0], "<SystemUpdateID>0</SystemUpdateID>")) << sink.Bodies()[0];
}

TEST_F(MediaServerEvents, ChangesWithinOnePeriodGoOutAsOneEvent) {
  NotifySink sink;
  Subscribe(port, "/upnp/service/ContentDirectory/cds_event", sink.port());
  ASSERT_TRUE(sink.WaitForCount(1));
  // Nothing changed: two periods pass without an event.
  ASSERT_TRUE(PeriodsPassed(2));
  EXPECT_EQ(sink.Bodies().size(), 1u);
  {
    // Held across every change, so no period can end between two of them.
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsAppendDelId(101, 5);
    DlnaDmsAppendDelId(102, 6);
    DlnaDmsUpdateSystemUpdateType("object.item.imageItem.photo");
    EXPECT_EQ(DlnaApiDmsEnableShare(0), 0);
    EXPECT_EQ(DlnaApiDmsEnableShare(1), 0);
  }
  ASSERT_TRUE(sink.WaitForCount(2));
  ASSERT_TRUE(PeriodsPassed(2));
  auto bodies = sink.Bodies();
  ASSERT_EQ(bodies.size(), 2u) << "one event for both toggles";
  const std::string& e = bodies[1];
  EXPECT_TRUE(Has(e, "<SystemUpdateID>2</SystemUpdateID>")) << e;
  EXPECT_TRUE(Has(e, "TransferIDs")) << e;
  // The element texts travel escaped inside the property set.
  EXPECT_TRUE(Has(e, "<LastDel>&lt;objDel objID=&quot;101&quot; updateID=&quot;5&quot;/&gt;"
                     "&lt;objDel objID=&quot;102&quot; updateID=&quot;6&quot;/&gt;</LastDel>")) << e;
  EXPECT_TRUE(Has(e, "<ChangedClass>&lt;objClass class=&quot;object.item.imageItem.photo&quot;/&gt;"
                     "</ChangedClass>")) << e;

  // The lists were emptied by that event: the next one carries them empty.
  EXPECT_EQ(DlnaApiDmsEnableShare(1), 0);
  ASSERT_TRUE(sink.WaitForCount(3));
  const std::string last = sink.Bodies()[2];
  EXPECT_TRUE(Has(last, "<SystemUpdateID>3</SystemUpdateID>")) << last;
  EXPECT_FALSE(Has(last, "objDel")) << last;
  EXPECT_FALSE(Has(last, "objClass")) << last;
  EXPECT_TRUE(Has(last, "LastDel") && Has(last, "ChangedClass")) << last;
}

}  // namespace
