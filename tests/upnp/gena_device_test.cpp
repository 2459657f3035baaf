// GENA on the device side: subscriptions arriving on a device's own port and
// the events sent to subscribers, against hand-made subscribers and against
// GUPnP as an independent control point.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "fixtures/calc_device.h"
#include "fixtures/raw_http.h"
#include "fixtures/stub_server.h"
#include "engine_quiet.h"
#include "upnp/api/upnp_common.h"
#include "upnp/gena/gena.h"
#include "upnp/genlib/net/uri/uri.h"

namespace {

using calctest::CalcDevice;
using calctest::Exchange;
using calctest::Header;
using calctest::StatusOf;
using calctest::StubServer;

std::string Subscribe(uint16_t port, const std::string& callback, const std::string& extra = "",
                      const std::string& path = "/upnp/event/calc") {
  return Exchange(port, "SUBSCRIBE " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" +
                            std::to_string(port) + "\r\nCALLBACK: " + callback +
                            "\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n" + extra + "\r\n");
}

std::string Renew(uint16_t port, const std::string& sid, const std::string& extra = "",
                  const char* method = "SUBSCRIBE") {
  return Exchange(port, std::string(method) + " /upnp/event/calc HTTP/1.1\r\nHOST: 127.0.0.1:" +
                            std::to_string(port) + "\r\nSID: " + sid + "\r\n" + extra + "\r\n");
}

class GenaDevice : public calctest::Engine {
 protected:
  void SetUp() override {
    calctest::Engine::SetUp();
    ASSERT_EQ(calctest::Register(&dev_, 0), 0);
    Own(&dev_);
  }
  std::string Sid(const std::string& answer) { return Header(answer, "SID"); }
  CalcDevice dev_;
};

TEST_F(GenaDevice, SubscriberGetsTheInitialEventThenEveryEventInOrder) {
  StubServer sink({}, StubServer::Status(200));
  std::string answer = Subscribe(dev_.Port(), "<" + sink.Url("/cb") + ">");
  ASSERT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  std::string sid = Sid(answer);
  EXPECT_EQ(sid.size(), 41u);
  EXPECT_EQ(sid.rfind("uuid:", 0), 0u);
  EXPECT_EQ(Header(answer, "TIMEOUT"), "Second-300");
  EXPECT_EQ(Header(answer, "CONTENT-LENGTH"), "0");
  EXPECT_EQ(Header(answer, "CONNECTION"), "close");

  ASSERT_TRUE(sink.WaitFor(1));
  constexpr int kEvents = 20;
  for (int i = 1; i <= kEvents; ++i) ASSERT_EQ(dev_.Notify(i), 0);
  ASSERT_TRUE(sink.WaitFor(kEvents + 1));
  auto notes = sink.Requests();
  ASSERT_EQ(notes.size(), static_cast<size_t>(kEvents + 1));
  for (int i = 0; i <= kEvents; ++i) {
    const std::string& n = notes[static_cast<size_t>(i)];
    EXPECT_EQ(n.rfind("NOTIFY /cb HTTP/1.1\r\n", 0), 0u) << n;
    EXPECT_EQ(Header(n, "SEQ"), std::to_string(i)) << n;
    EXPECT_EQ(Header(n, "SID"), sid);
    EXPECT_EQ(Header(n, "NT"), "upnp:event");
    EXPECT_EQ(Header(n, "NTS"), "upnp:propchange");
    std::string body = calctest::BodyOf(n);
    // The property set is counted; the line end after it is not.
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
    EXPECT_EQ(Header(n, "CONTENT-LENGTH"), std::to_string(body.size() - 2)) << n;
    std::string value = i == 0 ? "0" : std::to_string(i);
    EXPECT_NE(body.find("<Total>" + value + "</Total>"), std::string::npos) << body;
  }

  // Renewal keeps the SID and grants 300 s again; UNSUBSCRIBE ends it.
  answer = Renew(dev_.Port(), sid, "TIMEOUT: Second-50\r\n");
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(Sid(answer), sid);
  EXPECT_EQ(Header(answer, "TIMEOUT"), "Second-300");
  EXPECT_EQ(Header(answer, "CONNECTION"), "close");
  answer = Renew(dev_.Port(), sid, "", "UNSUBSCRIBE");
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_EQ(Header(answer, "CONNECTION"), "close");
  answer = Renew(dev_.Port(), sid);
  EXPECT_EQ(StatusOf(answer), 412);
  EXPECT_EQ(Header(answer, "CONNECTION"), "close");
  EXPECT_EQ(dev_.Notify(99), -1);
}

TEST_F(GenaDevice, SubscriberAnswering412IsRemovedOthersKeepTheirSequence) {
  StubServer refusing({StubServer::Status(200), StubServer::Status(412)}, StubServer::Status(200));
  StubServer failing({StubServer::Status(200), StubServer::Status(500)}, StubServer::Status(200));
  std::string gone = Sid(Subscribe(dev_.Port(), "<" + refusing.Url("/cb") + ">"));
  std::string kept = Sid(Subscribe(dev_.Port(), "<" + failing.Url("/cb") + ">"));
  ASSERT_TRUE(refusing.WaitFor(1));
  ASSERT_TRUE(failing.WaitFor(1));
  ASSERT_EQ(dev_.Notify(1), 0);
  ASSERT_TRUE(refusing.WaitFor(2));
  ASSERT_TRUE(failing.WaitFor(2));
  // The 412 is processed after the answer was read; wait for the removal.
  testsupport::WaitUntil([&] { return StatusOf(Renew(dev_.Port(), gone)) == 412; }, testsupport::kWaitLimit,
                         std::chrono::milliseconds(20));
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), gone)), 412);
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), kept)), 200);
  ASSERT_EQ(dev_.Notify(2), 0);
  ASSERT_TRUE(failing.WaitFor(3));
  EXPECT_EQ(Header(failing.Requests()[2], "SEQ"), "2");
  ASSERT_TRUE(enginetest::SendPoolIdle());
  EXPECT_EQ(refusing.Requests().size(), 2u);
}

TEST_F(GenaDevice, RepeatedCallbackReplacesTheOlderSubscription) {
  dev_.accept = false;
  const std::string cb = "<http://127.0.0.1:9/a>";
  std::string first = Sid(Subscribe(dev_.Port(), cb));
  std::string second = Sid(Subscribe(dev_.Port(), cb));
  ASSERT_EQ(second.size(), 41u);
  EXPECT_NE(first, second);
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), first)), 412);
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), first, "", "UNSUBSCRIBE")), 412);
  // Differences of letter case or spacing make another subscriber.
  std::string other = Sid(Subscribe(dev_.Port(), "<http://127.0.0.1:9/A>"));
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), second)), 200);
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), other)), 200);
}

TEST_F(GenaDevice, AtMost200SubscribersPerService) {
  dev_.accept = false;
  std::vector<std::string> sids;
  for (int i = 0; i < 200; ++i) {
    std::string answer = Subscribe(dev_.Port(), "<http://127.0.0.1:9/s" + std::to_string(i) + ">");
    ASSERT_EQ(StatusOf(answer), 200) << i;
    sids.push_back(Sid(answer));
  }
  EXPECT_EQ(std::set<std::string>(sids.begin(), sids.end()).size(), 200u);
  EXPECT_EQ(StatusOf(Subscribe(dev_.Port(), "<http://127.0.0.1:9/s200>")), 500);
  // The limit comes before the duplicate rule: the existing subscriber stays.
  EXPECT_EQ(StatusOf(Subscribe(dev_.Port(), "<http://127.0.0.1:9/s0>")), 500);
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), sids[0])), 200);
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), sids[199])), 200);
}

TEST_F(GenaDevice, RequestsThatAreRefused) {
  dev_.accept = false;
  const std::string cb = "<http://127.0.0.1:9/cb>";
  std::string sid = Sid(Subscribe(dev_.Port(), cb));
  ASSERT_EQ(sid.size(), 41u);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  auto sub = [&](const std::string& headers, const std::string& path = "/upnp/event/calc") {
    return "SUBSCRIBE " + path + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n" + headers + "\r\n";
  };
  const Case cases[] = {
      // Events go only back to the subscriber itself.
      {"callback to another host", sub("CALLBACK: <http://10.1.2.3:80/cb>\r\nNT: upnp:event\r\n"), 412},
      {"second callback to another host",
       sub("CALLBACK: <http://127.0.0.1:9/x><http://10.1.2.3:80/cb>\r\nNT: upnp:event\r\n"), 412},
      {"callback without host", sub("CALLBACK: </cb>\r\nNT: upnp:event\r\n"), 412},
      // Events are sent over plain HTTP only.
      {"callbacks of other schemes",
       sub("CALLBACK: <https://127.0.0.1:9/s><ftp://127.0.0.1:9/f>\r\nNT: upnp:event\r\n"), 412},
      {"no callback", sub("NT: upnp:event\r\n"), 412},
      {"wrong NT", sub("CALLBACK: <http://127.0.0.1:9/n>\r\nNT: upnp:events\r\n"), 412},
      {"NT with SID", sub("CALLBACK: <http://127.0.0.1:9/n>\r\nNT: upnp:event\r\nSID: " + sid + "\r\n"), 400},
      {"unknown event URL", sub("CALLBACK: <http://127.0.0.1:9/n>\r\nNT: upnp:event\r\n", "/nope"), 404},
      {"renewal with NT", sub("SID: " + sid + "\r\nNT: upnp:event\r\n"), 400},
      {"renewal with CALLBACK", sub("SID: " + sid + "\r\nCALLBACK: " + cb + "\r\n"), 400},
      {"renewal without SID", sub("TIMEOUT: Second-300\r\n"), 412},
      {"renewal with a 42-character SID", sub("SID: " + sid + "0\r\n"), 412},
      {"renewal with a SID prefix", sub("SID: " + sid.substr(0, 40) + "\r\n"), 412},
      {"unsubscribe with NT",
       "UNSUBSCRIBE /upnp/event/calc HTTP/1.1\r\nHOST: x\r\nSID: " + sid + "\r\nNT: upnp:event\r\n\r\n", 400},
      {"unsubscribe unknown",
       "UNSUBSCRIBE /upnp/event/calc HTTP/1.1\r\nHOST: x\r\nSID: uuid:nothing\r\n\r\n", 412},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StatusOf(Exchange(dev_.Port(), c.request)), c.status) << c.name;
  // A case-insensitive NT is fine.
  EXPECT_EQ(StatusOf(Exchange(dev_.Port(), sub("CALLBACK: <http://127.0.0.1:9/n>\r\nNT: UPNP:Event\r\n"))), 200);
  // The subscription is still there after all of that.
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), sid)), 200);
}

TEST_F(GenaDevice, AcceptanceAndNotificationResults) {
  dev_.accept = false;
  std::string sid = Sid(Subscribe(dev_.Port(), "<http://127.0.0.1:9/cb>"));
  std::string sid_copy;
  {
    std::lock_guard<std::mutex> lock(dev_.mutex);
    ASSERT_EQ(dev_.sids.size(), 1u);
    sid_copy = dev_.sids[0];
  }
  EXPECT_EQ(sid_copy, sid);
  const char* udn = dev_.udn.c_str();
  // Not accepted yet: nobody gets events.
  EXPECT_EQ(dev_.Notify(1), -1);
  EXPECT_EQ(UpnpAcceptSubscriptionExt(dev_.handle, udn, "urn:other", nullptr, sid.c_str(), 0),
            UPNP_E_INVALID_SERVICE);
  EXPECT_EQ(UpnpAcceptSubscriptionExt(dev_.handle, udn, calctest::kServiceId, nullptr,
                                      "uuid:none", 0),
            UPNP_E_INVALID_SID);
  // A missing property set only activates.
  EXPECT_EQ(UpnpAcceptSubscriptionExt(dev_.handle, udn, calctest::kServiceId, nullptr,
                                      sid.c_str(), 0),
            0);
  EXPECT_EQ(UpnpAcceptSubscriptionExt(dev_.handle, udn, calctest::kServiceId, nullptr,
                                      sid.c_str(), 0),
            UPNP_E_INVALID_SID);
  EXPECT_EQ(UpnpAcceptSubscriptionExt(dev_.handle, nullptr, calctest::kServiceId, nullptr,
                                      sid.c_str(), 0),
            UPNP_E_INVALID_PARAM);
  int cp = -1;
  ASSERT_EQ(UpnpRegisterClient(CalcDevice::Callback, nullptr, &cp), 0);
  OwnClient(cp);
  EXPECT_EQ(UpnpNotifyExt(cp, udn, calctest::kServiceId, nullptr, 1), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(UpnpNotifyExt(dev_.handle, nullptr, calctest::kServiceId, nullptr, 1),
            UPNP_E_INVALID_PARAM);
  // Text property sets are sent as given; nobody listens on port 9, which
  // does not end the subscription.
  const char* text =
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><Total>5</Total>"
      "</e:property></e:propertyset>";
  EXPECT_EQ(UpnpNotifyExt(dev_.handle, udn, calctest::kServiceId,
                          reinterpret_cast<IXML_Document*>(const_cast<char*>(text)), 1),
            0);
  ASSERT_TRUE(enginetest::SendPoolIdle());
  EXPECT_EQ(StatusOf(Renew(dev_.Port(), sid)), 200);
}

TEST_F(GenaDevice, SidsComeFromTheRandomDevice) {
  char path[] = "/tmp/castora_randomXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string bytes(64, '\x11');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  const char* saved = gUpnpRandomDevice;
  gUpnpRandomDevice = path;
  char sid[SID_SIZE];
  gena_make_sid(sid);
  gUpnpRandomDevice = saved;
  unlink(path);
  EXPECT_STREQ(sid, "uuid:11111111-1111-4111-9111-111111111111");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    gena_make_sid(sid);
    EXPECT_EQ(std::strlen(sid), 41u);
    seen.insert(sid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// A subscriber reading its SUBSCRIBE answer late: no event may overtake the
// answer (a control point drops an event whose SID it has not read yet). One
// that reads but keeps the connection open still gets its events after the
// deadline.
TEST_F(GenaDevice, InitialEventComesOnlyAfterTheAnswerIsRead) {
  struct Case {
    const char* name;
    bool closes;
  };
  const int saved = gGenaAnswerReadMs;
  for (const Case& c : {Case{"closes after reading", true}, Case{"keeps it open", false}}) {
    SCOPED_TRACE(c.name);
    gGenaAnswerReadMs = c.closes ? 10000 : 300;
    StubServer sink({}, StubServer::Status(200));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(dev_.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string request = "SUBSCRIBE /upnp/event/calc HTTP/1.1\r\nHOST: 127.0.0.1:" +
                          std::to_string(dev_.Port()) + "\r\nCALLBACK: <" + sink.Url("/cb") +
                          ">\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    if (c.closes) {
      // The slow reader: the subscription is accepted, its answer is unread.
      testsupport::WaitUntil([&] { return dev_.accepted != 0; }, testsupport::kWaitLimit,
                             std::chrono::milliseconds(10));
      ASSERT_GT(dev_.accepted, 0);
      EXPECT_FALSE(sink.WaitFor(1, 500)) << "the initial event overtook the answer";
    }
    std::string answer;
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    while (answer.find("\r\n\r\n") == std::string::npos && poll(&p, 1, 60000) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(StatusOf(answer), 200) << answer;
    if (c.closes) close(fd);
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(Header(sink.Requests()[0], "SID"), Sid(answer));
    EXPECT_EQ(Header(sink.Requests()[0], "SEQ"), "0");
    if (!c.closes) close(fd);
    ASSERT_TRUE(enginetest::SendPoolIdle());
    dev_.accepted = 0;
  }
  gGenaAnswerReadMs = saved;
}

TEST_F(GenaDevice, IndependentControlPointReceivesEvents) {
  std::string out;
  // The control point gives up after 120 s, more than the wait for it below.
  std::thread peer([&] {
    enginetest::Shell("/usr/bin/python3 " + enginetest::TestData("peers/gupnp_cp.py") +
                          " events " + calctest::kServiceType + " Total 3 120",
                      &out);
  });
  // Events sent before the subscription is accepted do not reach it.
  bool subscribed = testsupport::WaitUntil([&] { return dev_.accepted != 0; }, testsupport::kPeerStartLimit,
                                           std::chrono::milliseconds(50));
  EXPECT_TRUE(subscribed) << testsupport::NeverWithin("the GUPnP control point never subscribed");
  if (subscribed) {
    EXPECT_EQ(dev_.accepted, 1);
    EXPECT_EQ(dev_.subscriptions, 1);
    EXPECT_EQ(dev_.Notify(5), 0);
    EXPECT_EQ(dev_.Notify(6), 0);
  }
  peer.join();
  EXPECT_NE(out.find("\"events\": [\"0\", \"5\", \"6\"]"), std::string::npos) << out;
}

// A subscriber that accepts the connection (the kernel's backlog does) and
// never answers: each delivery to it waits the whole exchange time-out.
class SilentSubscriber {
 public:
  SilentSubscriber() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 128);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentSubscriber() { close(fd_); }
  std::string Callback() const { return "<http://127.0.0.1:" + std::to_string(port_) + "/cb>"; }

 private:
  int fd_;
  uint16_t port_;
};

// SEQ values 0..n-1 in order, and the last event's Total.
void ExpectContiguous(const std::vector<std::string>& notes, const std::string& last_total) {
  for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(Header(notes[i], "SEQ"), std::to_string(i)) << notes[i];
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(calctest::BodyOf(notes.back()).find("<Total>" + last_total + "</Total>"), std::string::npos)
      << notes.back();
}

TEST_F(GenaDevice, SilentSubscribersDoNotHoldUpOneThatAnswers) {
  constexpr int kEvents = 60;
  std::mutex m;
  std::condition_variable cv;
  bool last = false;
  StubServer good;
  good.SetResponder([&](const std::string& request) {
    if (calctest::BodyOf(request).find("<Total>" + std::to_string(kEvents) + "</Total>") != std::string::npos) {
      std::lock_guard<std::mutex> lock(m);
      last = true;
      cv.notify_all();
    }
    return StubServer::Status(200);
  });
  ASSERT_EQ(StatusOf(Subscribe(dev_.Port(), "<" + good.Url("/cb") + ">")), 200);
  ASSERT_TRUE(good.WaitFor(1));
  std::vector<std::unique_ptr<SilentSubscriber>> silent;
  for (int i = 0; i < 12; ++i) {
    silent.push_back(std::make_unique<SilentSubscriber>());
    ASSERT_EQ(StatusOf(Subscribe(dev_.Port(), silent.back()->Callback())), 200);
  }
  for (int i = 1; i <= kEvents; ++i) ASSERT_EQ(dev_.Notify(i), 0);
  // Each silent delivery waits 30 s; the subscriber that answers must not
  // wait behind them. Its events may merge, never go missing.
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, testsupport::kWaitLimit, [&] { return last; }))
        << good.Requests().size() << " events arrived";
  }
  ExpectContiguous(good.Requests(), std::to_string(kEvents));
}

// A subscriber that accepts every connection and never reads from it: with
// a small receive buffer, a large event fills the connection and the sender
// can neither finish sending nor get an answer.
class DeafSubscriber {
 public:
  DeafSubscriber() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 128);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) held_.push_back(c);
        accepted_++;
      }
    });
  }
  ~DeafSubscriber() {
    stop_ = true;
    thread_.join();
    for (int c : held_) close(c);
    close(fd_);
  }
  std::string Callback() const { return "<http://127.0.0.1:" + std::to_string(port_) + "/cb>"; }
  int Accepted() const { return accepted_; }

 private:
  int fd_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

TEST_F(GenaDevice, SubscribersThatAcceptAndNeverReadDoNotStarveALaterOne) {
  // The deaf deliveries' deadline lies beyond the test's waits: a later
  // subscriber that waited for them would never be served.
  const int saved = gGenaExchangeTimeoutSecs;
  gGenaExchangeTimeoutSecs = 3600;
  // Events of 64 KiB and of 1 MiB, as a LastChange with a long URI makes them.
  for (size_t pad : {size_t{64} * 1024, size_t{1024} * 1024}) {
    SCOPED_TRACE(pad);
    constexpr int kEvents = 20;
    dev_.total = 0;
    std::vector<std::unique_ptr<DeafSubscriber>> deaf;
    for (int i = 0; i < 8; ++i) {
      deaf.push_back(std::make_unique<DeafSubscriber>());
      ASSERT_EQ(StatusOf(Subscribe(dev_.Port(), deaf.back()->Callback())), 200);
    }
    // The deaf ones have their initial events on the way before the good one
    // subscribes.
    for (auto& d : deaf)
      testsupport::WaitUntil([&] { return d->Accepted() != 0; }, testsupport::kWaitLimit,
                             std::chrono::milliseconds(10));
    std::mutex m;
    std::condition_variable cv;
    bool last = false;
    StubServer good;
    good.SetResponder([&](const std::string& request) {
      if (calctest::BodyOf(request).find("<Total>" + std::to_string(kEvents) + "</Total>") != std::string::npos) {
        std::lock_guard<std::mutex> lock(m);
        last = true;
        cv.notify_all();
      }
      return StubServer::Status(200);
    });
    ASSERT_EQ(StatusOf(Subscribe(dev_.Port(), "<" + good.Url("/cb") + ">")), 200);
    const std::string padding(pad, 'p');
    for (int i = 1; i <= kEvents; ++i) {
      dev_.total = i;
      IXML_Document* props = nullptr;
      UpnpAddToPropertySet(&props, "Total", std::to_string(i).c_str());
      UpnpAddToPropertySet(&props, "Pad", padding.c_str());
      ASSERT_EQ(UpnpNotifyExt(dev_.handle, dev_.udn.c_str(), calctest::kServiceId, props, 0), 0);
      ixmlDocument_free(props);
    }
    // The good subscriber's initial event and every change must not wait for
    // the deaf deliveries. Its events may merge, never go missing. (Merging
    // events of 1 MiB is slow under the sanitizers on a loaded machine.)
    {
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(90), [&] { return last; }))
          << good.Requests().size() << " events arrived";
    }
    auto notes = good.Requests();
    ExpectContiguous(notes, std::to_string(kEvents));
    EXPECT_NE(calctest::BodyOf(notes.front()).find("<Total>"), std::string::npos) << "the initial event first";
  }
  gGenaExchangeTimeoutSecs = saved;
}

// Subscribers on many ports that accept every NOTIFY connection and never
// answer (one thread for all of them).
class MuteCrowd {
 public:
  explicit MuteCrowd(int n) {
    for (int i = 0; i < n; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      listen(fd, 128);
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      fds_.push_back(fd);
      ports_.push_back(ntohs(a.sin_port));
    }
    thread_ = std::thread([this] {
      std::vector<pollfd> p;
      for (int fd : fds_) p.push_back(pollfd{fd, POLLIN, 0});
      while (!stop_) {
        if (poll(p.data(), p.size(), 50) <= 0) continue;
        for (const pollfd& q : p) {
          if ((q.revents & POLLIN) == 0) continue;
          int c = accept(q.fd, nullptr, nullptr);
          if (c < 0) continue;
          std::lock_guard<std::mutex> lock(mutex_);
          held_.push_back(c);
          reached_.insert(q.fd);
        }
      }
    });
  }
  ~MuteCrowd() {
    stop_ = true;
    thread_.join();
    for (int c : held_) close(c);
    for (int fd : fds_) close(fd);
  }
  // A CALLBACK value naming member i's port `urls` times.
  std::string Callback(size_t i, int urls = 1) const {
    std::string v;
    for (int k = 0; k < urls; ++k) v += "<http://127.0.0.1:" + std::to_string(ports_[i]) + "/c>";
    return v;
  }
  size_t Size() const { return fds_.size(); }
  // Members that have had a connection.
  size_t Reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_.size();
  }

 private:
  std::vector<int> fds_;
  std::vector<uint16_t> ports_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> held_;
  std::set<int> reached_;
  std::thread thread_;
};

// Subscribers holding their NOTIFY connections without an answer, subscribed
// first: a later subscriber that answers still gets its initial event and its
// changes. The silent deliveries' deadline is set beyond the test's waits, so
// a sender that let them keep their places would never serve the later one.
TEST_F(GenaDevice, SubscribersHoldingTheirConnectionsSilentDoNotKeepALaterOneWaiting) {
  struct Case {
    const char* name;
    int silent;
    int urls;  // delivery URLs in each silent CALLBACK
  } cases[] = {{"60 silent", 60, 1}, {"60 silent with 2,000 URLs each", 60, 2000}};
  const int saved = gGenaExchangeTimeoutSecs;
  gGenaExchangeTimeoutSecs = 3600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuteCrowd crowd(c.silent);
    std::vector<std::string> sids;
    for (size_t i = 0; i < crowd.Size(); ++i) {
      std::string answer = Subscribe(dev_.Port(), crowd.Callback(i, c.urls));
      ASSERT_EQ(StatusOf(answer), 200) << i;
      sids.push_back(Sid(answer));
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return crowd.Reached() == crowd.Size(); }))
        << crowd.Reached() << " silent subscribers reached";
    StubServer good({}, StubServer::Status(200));
    ASSERT_EQ(StatusOf(Subscribe(dev_.Port(), "<" + good.Url("/cb") + ">")), 200);
    ASSERT_TRUE(good.WaitFor(1, testsupport::kWaitLimit.count())) << "no initial event";
    ASSERT_EQ(dev_.Notify(7), 0);
    ASSERT_TRUE(good.WaitFor(2, testsupport::kWaitLimit.count())) << "no change";
    auto notes = good.Requests();
    EXPECT_EQ(Header(notes[1], "SEQ"), "1");
    EXPECT_NE(calctest::BodyOf(notes[1]).find("<Total>7</Total>"), std::string::npos) << notes[1];
    // Gone again, so the next case starts with its own crowd alone.
    for (const std::string& sid : sids) Renew(dev_.Port(), sid, "", "UNSUBSCRIBE");
    Renew(dev_.Port(), Header(notes[0], "SID"), "", "UNSUBSCRIBE");
  }
  gGenaExchangeTimeoutSecs = saved;
}

// A CALLBACK value keeps its first few URLs, and its text ends after the
// last of them (the duplicate rule compares that text).
TEST(GenaCallback, KeepsTheFirstFewUrls) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "<http://127.0.0.1:" + std::to_string(1000 + i) + "/c>";
  struct Case {
    const char* name;
    std::string value;
    int count;
    std::string kept;
  } cases[] = {
      {"one", "<http://127.0.0.1:80/a>", 1, "<http://127.0.0.1:80/a>"},
      {"two, and a path that is no URL", "</x><http://127.0.0.1:80/a> <http://127.0.0.1:81/b>", 2,
       "</x><http://127.0.0.1:80/a> <http://127.0.0.1:81/b>"},
      {"five", "<http://10.0.0.1:1/a><http://10.0.0.1:2/b> <http://10.0.0.1:3/c><http://10.0.0.1:4/d><http://10.0.0.1:5/e>",
       4, "<http://10.0.0.1:1/a><http://10.0.0.1:2/b> <http://10.0.0.1:3/c><http://10.0.0.1:4/d>"},
      {"2,000", many, 4, many.substr(0, many.find("<http://127.0.0.1:1004/"))},
      {"none", "</x>", 0, ""},
      {"other schemes only", "<https://127.0.0.1:80/a><ftp://127.0.0.1:21/b>", 0, ""},
      {"other schemes pass over", "<ftp://127.0.0.1:21/b><HTTP://127.0.0.1:80/a>", 1,
       "<ftp://127.0.0.1:21/b><HTTP://127.0.0.1:80/a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UrlList list{};
    ASSERT_EQ(create_url_list(c.value.c_str(), c.value.size(), &list), c.count);
    ASSERT_EQ(list.size, static_cast<size_t>(c.count));
    if (c.count == 0) continue;
    EXPECT_EQ(std::string(list.URLs), c.kept);
    // The parsed URLs point into the kept text.
    for (size_t i = 0; i < list.size; ++i) {
      const char* at = list.parsedURLs[i].hostport.text.buf;
      EXPECT_TRUE(at >= list.URLs && at < list.URLs + c.kept.size()) << i;
    }
    free_URL_list(&list);
  }
}

// A subscriber that keeps its SUBSCRIBE connection open without reading: its
// events wait for its close (or the deadline), and nothing else waits with
// them. With the deadline set beyond the test's waits, a worker held per
// such subscriber would leave the pool none for the request after them.
TEST_F(GenaDevice, SubscribersKeepingTheirConnectionOpenHoldNoWorker) {
  const int saved = gGenaAnswerReadMs;
  gGenaAnswerReadMs = 3600 * 1000;
  dev_.accept = false;
  std::vector<int> open;
  for (int i = 0; i < 30; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(dev_.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    open.push_back(fd);
    std::string request = "SUBSCRIBE /upnp/event/calc HTTP/1.1\r\nHOST: 127.0.0.1\r\nCALLBACK: <http://127.0.0.1:9/k" +
                          std::to_string(i) + ">\r\nNT: upnp:event\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return dev_.subscriptions == 30; })) << dev_.subscriptions;
  // Served while all of them still hold their connections.
  std::string answer = Exchange(dev_.Port(), "GET /upnp/service/calc.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\n"
                                             "CONNECTION: close\r\n\r\n");
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  answer = Subscribe(dev_.Port(), "<http://127.0.0.1:9/after>");
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  for (int fd : open) close(fd);
  gGenaAnswerReadMs = saved;
}

TEST_F(GenaDevice, QueueOfAStalledSubscriberIsBoundedAndMerged) {
  // Small events wait up to the count bound; large ones (700 KiB each) up to
  // the byte bound (2 MiB: two of them). Beyond, events merge into the newest.
  struct Case {
    size_t pad;
    size_t waiting;
  } cases[] = {{0, static_cast<size_t>(gGenaMaxQueuedEvents)}, {700 * 1024, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pad);
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, release = false;
    int seen = 0;
    StubServer sink;
    sink.SetResponder([&](const std::string&) {
      std::unique_lock<std::mutex> lock(m);
      if (++seen == 2) {
        holding = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
      }
      return StubServer::Status(200);
    });
    const std::string padding(c.pad, 'p');
    auto notify = [&](int i) {
      dev_.total = i;
      IXML_Document* props = nullptr;
      UpnpAddToPropertySet(&props, "Total", std::to_string(i).c_str());
      if (c.pad > 0) UpnpAddToPropertySet(&props, "Pad", padding.c_str());
      int rc = UpnpNotifyExt(dev_.handle, dev_.udn.c_str(), calctest::kServiceId, props, 0);
      ixmlDocument_free(props);
      return rc;
    };
    dev_.total = 0;
    ASSERT_EQ(StatusOf(Subscribe(dev_.Port(), "<" + sink.Url("/cb") + ">")), 200);
    ASSERT_TRUE(sink.WaitFor(1));
    ASSERT_EQ(notify(1), 0);
    {
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(cv.wait_for(lock, testsupport::kWaitLimit, [&] { return holding; }));
    }
    // Event 1 is in flight; 2..40 wait, at most the bound of them.
    for (int i = 2; i <= 40; ++i) ASSERT_EQ(notify(i), 0);
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    cv.notify_all();
    const size_t expected = 2 + c.waiting;
    ASSERT_TRUE(sink.WaitFor(expected, testsupport::kWaitLimit.count()));
    ASSERT_TRUE(enginetest::SendPoolIdle());
    auto notes = sink.Requests();
    EXPECT_EQ(notes.size(), expected);
    ExpectContiguous(notes, "40");
    // The events before the merged one are the queued ones, unchanged.
    EXPECT_NE(calctest::BodyOf(notes[2]).find("<Total>2</Total>"), std::string::npos) << notes[2].substr(0, 400);
    // Unsubscribed, so the next case's sink is the only subscriber.
    Renew(dev_.Port(), Header(notes[0], "SID"), "", "UNSUBSCRIBE");
  }
}

// The LastChange text of a property set, unescaped.
std::string LastChangeOf(const std::string& propset) {
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(propset.c_str(), &doc) != IXML_SUCCESS) return "unreadable";
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, "LastChange");
  std::string text;
  IXML_Node* node = list ? ixmlNodeList_item(list, 0) : nullptr;
  if (node && ixmlNode_getFirstChild(node)) text = ixmlNode_getNodeValue(ixmlNode_getFirstChild(node));
  if (list) ixmlNodeList_free(list);
  ixmlDocument_free(doc);
  return text;
}

std::string PropSet(const std::string& vars) {
  return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">" + vars + "</e:propertyset>";
}

std::string Prop(const std::string& name, const std::string& escaped) {
  return "<e:property><" + name + ">" + escaped + "</" + name + "></e:property>";
}

std::string Change(const std::string& instances) {
  return "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/AVT/&quot;&gt;" + instances + "&lt;/Event&gt;";
}

TEST(GenaMerge, NewerValuesWinAndLastChangeMergesPerInstanceAndVariable) {
  std::string merged;
  // Plain variables: replaced in place, new ones last, texts escaped again.
  ASSERT_TRUE(GenaMergePropertySets(PropSet(Prop("Total", "1") + Prop("Name", "a &amp; b")),
                                    PropSet(Prop("Total", "2") + Prop("Extra", "x")), &merged));
  EXPECT_EQ(merged, PropSet(Prop("Total", "2") + Prop("Name", "a &amp; b") + Prop("Extra", "x")));

  // LastChange: per instance, per variable and channel; the newer value wins
  // and the variables only the older event carried stay.
  std::string older = Change(
      "&lt;InstanceID val=&quot;0&quot;&gt;&lt;TransportState val=&quot;PLAYING&quot;/&gt;"
      "&lt;AVTransportURI val=&quot;http://a/?x=1&amp;amp;y=2&quot;/&gt;"
      "&lt;Volume channel=&quot;Master&quot; val=&quot;5&quot;/&gt;&lt;/InstanceID&gt;");
  std::string newer = Change(
      "&lt;InstanceID val=&quot;0&quot;&gt;&lt;TransportState val=&quot;STOPPED&quot;/&gt;"
      "&lt;Volume channel=&quot;LF&quot; val=&quot;7&quot;/&gt;&lt;/InstanceID&gt;"
      "&lt;InstanceID val=&quot;1&quot;&gt;&lt;TransportState val=&quot;PLAYING&quot;/&gt;&lt;/InstanceID&gt;");
  ASSERT_TRUE(GenaMergePropertySets(PropSet(Prop("LastChange", older)), PropSet(Prop("LastChange", newer)), &merged));
  std::string text = LastChangeOf(merged);
  IXML_Document* inner = nullptr;
  ASSERT_EQ(ixmlParseBufferEx(text.c_str(), &inner), IXML_SUCCESS) << text;
  IXML_NodeList* instances = ixmlDocument_getElementsByTagName(inner, "InstanceID");
  ASSERT_EQ(ixmlNodeList_length(instances), 2u) << text;
  ixmlNodeList_free(instances);
  struct Want {
    const char* name;
    const char* channel;
    const char* val;
  };
  std::vector<Want> first = {{"TransportState", nullptr, "STOPPED"},
                             {"AVTransportURI", nullptr, "http://a/?x=1&y=2"},
                             {"Volume", "Master", "5"},
                             {"Volume", "LF", "7"}};
  IXML_NodeList* zero = ixmlDocument_getElementsByTagName(inner, "InstanceID");
  auto* inst0 = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(zero, 0));
  IXML_Node* var = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(inst0));
  for (const Want& w : first) {
    while (var && ixmlNode_getNodeType(var) != eELEMENT_NODE) var = ixmlNode_getNextSibling(var);
    ASSERT_NE(var, nullptr) << text;
    auto* e = reinterpret_cast<IXML_Element*>(var);
    EXPECT_STREQ(ixmlNode_getNodeName(var), w.name) << text;
    if (w.channel) {
      EXPECT_STREQ(ixmlElement_getAttribute(e, "channel"), w.channel) << text;
    }
    EXPECT_STREQ(ixmlElement_getAttribute(e, "val"), w.val) << text;
    var = ixmlNode_getNextSibling(var);
  }
  ixmlNodeList_free(zero);
  ixmlDocument_free(inner);

  // Either side unreadable: no merge.
  EXPECT_FALSE(GenaMergePropertySets("<e:propertyset", PropSet(Prop("Total", "2")), &merged));
  EXPECT_FALSE(GenaMergePropertySets(PropSet(Prop("Total", "2")), "<other/>", &merged));
}

}  // namespace
