// GENA on the control-point side: subscribing, automatic renewal and event
// delivery, against the engine's own device, minidlna and a scripted publisher.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "fixtures/calc_device.h"
#include "fixtures/minidlna_peer.h"
#include "fixtures/peer_process.h"
#include "fixtures/raw_http.h"
#include "fixtures/stub_server.h"
#include "../support/thread_state.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_init.h"
#include "upnp/gena/gena.h"
#include "upnp/threadutil/ThreadPool.h"

namespace {

using calctest::CalcDevice;
using calctest::Exchange;
using calctest::Header;
using calctest::StatusOf;
using calctest::StubServer;

// One delivered event as the callback records it: the control point's own SID, the SEQ taken from
// EventKey, the value of Total as calctest::ValueOf gives it (the tests treat an empty string as
// an event without Total), and the printed set of changed variables.
struct Received {
  std::string sid;
  int seq;
  std::string total;
  std::string body;
};

// Each test gets a fresh client handle in cp_. Callback runs on the engine's threads, appends
// events and renewal failures under mutex_ and wakes cond_. The Wait helpers block on that same
// condition until a count is reached or their limit passes. Some tests shorten the renewal timing
// globals, and TearDown puts them back.
class GenaControlPoint : public calctest::Engine {
 protected:
  void SetUp() override {
    calctest::Engine::SetUp();
    // The fixture itself is the cookie, so the static Callback can reach events_, mutex_ and
    // slow_seq_.
    ASSERT_EQ(UpnpRegisterClient(Callback, this, &cp_), 0);
    OwnClient(cp_);
  }
  void TearDown() override {
    calctest::Engine::TearDown();
    // Sets the renewal lead back to 30000 ms and the minimum delay back to 1000 ms, so a test that
    // lowered them leaves nothing behind for the next.
    gGenaRenewLeadMs = 30000;
    gGenaMinRenewDelayMs = 1000;
  }
  // The delay happens before mutex_ is taken, so only the delivering thread waits; a waiter is
  // never blocked by it. Events are appended in the order the engine calls back, which is what the
  // order checks rely on.
  static int Callback(int type, void* event, void* cookie) {
    auto* self = static_cast<GenaControlPoint*>(cookie);
    // Holds one event back, as a busy control point would: the publisher has
    // its answer and sends the next meanwhile.
    if (type == UPNP_EV_EVENT_RECEIVED && static_cast<GenaEvent*>(event)->EventKey == self->slow_seq_)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (type == UPNP_EV_EVENT_RECEIVED) {
      auto* e = static_cast<GenaEvent*>(event);
      // UpnpPrintElement may return null, hence the fallback to an empty body; the printed text is
      // copied into the record before it is freed.
      DOMString text = UpnpPrintElement(reinterpret_cast<IXML_Node*>(e->ChangedVariables));
      self->events_.push_back(
          {e->Sid, e->EventKey, calctest::ValueOf(e->ChangedVariables, "Total"), text ? text : ""});
      ixmlFreeDOMString(text);
    } else if (type == UPNP_EV_AUTORENEWAL_FAILED) {
      self->renew_failures_.push_back(*static_cast<GenaSubscriptionResult*>(event));
    }
    // Wakes every waiter, whether it counts events or renewal failures, since both kinds share one
    // condition variable.
    self->cond_.notify_all();
    return 0;
  }
  bool WaitEvents(size_t n, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false after ms milliseconds (20 s by default). The predicate is checked under
    // mutex_, so a count cannot change while it is being read.
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
  }
  std::vector<Received> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers can index it without holding the lock while more events arrive.
    return events_;
  }
  bool WaitRenewFailures(size_t n, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return renew_failures_.size() >= n; });
  }
  // Waits until the first client subscription has been renewed n times (each
  // renewal schedules its next one under a new timer id).
  bool WaitRenewals(int n, int ms = 60000) {
    // Polls every 10 ms under the handle lock and counts changes of RenewEventId. With last -2 and
    // seen -1, the id scheduled at subscribe time brings seen to 0, and each later new id adds
    // one, so n = 2 means the first timer plus two more. An id of -1 (nothing scheduled) is never
    // counted.
    int last = -2, seen = -1;
    return testsupport::WaitUntil(
        [&] {
          std::lock_guard<HandleLock> lock(GlobalHndLock());
          UpnpClientSubscription* sub = HandleTable[cp_]->ClientSubList;
          int id = sub != nullptr ? sub->RenewEventId : -1;
          if (id != -1 && id != last) {
            last = id;
            ++seen;
          }
          return seen >= n;
        },
        std::chrono::milliseconds(ms), std::chrono::milliseconds(10));
  }
  // The control point's own listening port; NOTIFY requests from the tests are sent here.
  uint16_t Port() { return HandleTable[cp_]->DevicePort; }
  // Posts a NOTIFY carrying Total=1 to the control point and returns the raw answer for StatusOf.
  // An empty sid or seq leaves that header out entirely, extra goes in just before the blank line,
  // and CONTENT-LENGTH is taken from the body.
  std::string Notify(const std::string& sid, const std::string& seq, const std::string& extra = "",
                     const std::string& nt = "upnp:event",
                     const std::string& type = "text/xml; charset=\"utf-8\"") {
    std::string body =
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><Total>1</Total>"
        "</e:property></e:propertyset>";
    return Exchange(Port(), "NOTIFY / HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-TYPE: " + type +
                                "\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
                                "\r\nNT: " + nt + "\r\nNTS: upnp:propchange\r\n" +
                                (sid.empty() ? "" : "SID: " + sid + "\r\n") +
                                (seq.empty() ? "" : "SEQ: " + seq + "\r\n") + extra + "\r\n" + body);
  }

  int cp_ = -1;
  // Atomic because Callback reads it on an engine thread without mutex_; -1 delays no event.
  std::atomic<int> slow_seq_{-1};
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Received> events_;
  std::vector<GenaSubscriptionResult> renew_failures_;
};

TEST_F(GenaControlPoint, SubscribesToTheEnginesOwnDeviceAndReceivesEventsInOrder) {
  CalcDevice dev;
  ASSERT_EQ(calctest::Register(&dev, 0), 0);
  Own(&dev);
  char sid[SID_SIZE] = {};
  // Asks for 300 s; the assertion below expects the grant to come back unchanged.
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, dev.Url("/upnp/event/calc").c_str(), &timeout, sid), 0);
  EXPECT_EQ(timeout, 300);
  // 41 characters: "uuid:" plus a 36-character UUID.
  EXPECT_EQ(std::strlen(sid), 41u);
  ASSERT_TRUE(WaitEvents(1));
  // Holds the SEQ 1 event back for 300 ms; events 2 to 5 must still arrive after it.
  slow_seq_ = 1;
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(dev.Notify(10 + i), 0);
  ASSERT_TRUE(WaitEvents(6));
  auto events = Events();
  for (int i = 0; i <= 5; ++i) {
    EXPECT_EQ(events[static_cast<size_t>(i)].sid, sid);
    EXPECT_EQ(events[static_cast<size_t>(i)].seq, i);
    // The initial event (SEQ 0) carries Total "0"; SEQ 3, for example, carries 10 + 3 = 13.
    EXPECT_EQ(events[static_cast<size_t>(i)].total, i == 0 ? "0" : std::to_string(10 + i));
  }
  // The device's subscriber SID is not ours: ours is local.
  {
    std::lock_guard<std::mutex> lock(dev.mutex);
    ASSERT_EQ(dev.sids.size(), 1u);
    EXPECT_NE(dev.sids[0], sid);
  }
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), 0);
  // With its only subscriber gone, the device's Notify is expected to return -1.
  EXPECT_EQ(dev.Notify(1), -1);
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), UPNP_E_INVALID_SID);
  // A device handle cannot subscribe.
  EXPECT_EQ(UpnpSubscribe(dev.handle, dev.Url("/upnp/event/calc").c_str(), &timeout, sid),
            UPNP_E_INVALID_HANDLE);
}

TEST_F(GenaControlPoint, MinidlnaSubscriptionIsRenewedAndEnded) {
  // Renew one and a half seconds after subscribing instead of 30 s before the end.
  gGenaRenewLeadMs = 300 * 1000 - 1500;
  calctest::MiniDlna server;
  ASSERT_TRUE(server.Start(8202)) << testsupport::NeverWithin("minidlna never served its description");
  char sid[SID_SIZE] = {};
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, server.EventUrl().c_str(), &timeout, sid), 0);
  EXPECT_EQ(timeout, 300);
  std::string first_actual;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    // The publisher's SID is kept apart from the local one handed back in sid.
    first_actual = UpnpClientSubscription_get_ActualSID_cstr(HandleTable[cp_]->ClientSubList);
  }
  EXPECT_EQ(first_actual.rfind("uuid:", 0), 0u);
  // Two renewals go by; minidlna keeps the subscription, so nothing fails.
  ASSERT_TRUE(WaitRenewals(2));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(renew_failures_.empty());
  }
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    ASSERT_NE(HandleTable[cp_]->ClientSubList, nullptr);
    // Renewals keep the publisher's SID; a fresh subscription would bring a new one.
    EXPECT_EQ(UpnpClientSubscription_get_ActualSID_cstr(HandleTable[cp_]->ClientSubList),
              first_actual);
    EXPECT_NE(HandleTable[cp_]->ClientSubList->RenewEventId, -1);
  }
  // minidlna accepts the UNSUBSCRIBE only for a SID it still holds.
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), 0);
}

// minidlna accepts subscriptions but its event sender never writes its
// NOTIFYs on this system; events from an independent device come from GUPnP.
TEST_F(GenaControlPoint, IndependentDeviceEventsArriveInOrderAcrossRenewals) {
  // Lead of 299000 ms against the 300 s grant: a renewal one second after each grant.
  gGenaRenewLeadMs = 300 * 1000 - 1000;
  calctest::PeerProcess device;
  // It lives until the test stops it (or the test's own limit).
  ASSERT_TRUE(device.Start({"/usr/bin/python3", enginetest::TestData("peers/gupnp_device.py"), "300"}));
  std::string location =
      calctest::JsonText(device.ReadLine(static_cast<int>(testsupport::kPeerStartLimit.count())), "location");
  ASSERT_FALSE(location.empty()) << testsupport::NeverWithin("the GUPnP device never said where it listens");
  std::string base = location.substr(0, location.find('/', 7));
  char sid[SID_SIZE] = {};
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, (base + "/upnp/event/calc").c_str(), &timeout, sid), 0);
  ASSERT_TRUE(WaitEvents(1));
  // Calls Add on the peer and returns Sum, or "" if the call fails; the request and any reply are
  // freed here.
  auto add = [&](int a, int b) {
    IXML_Document* action = UpnpMakeAction("Add", calctest::kServiceType, 2, "A",
                                           std::to_string(a).c_str(), "B",
                                           std::to_string(b).c_str());
    IXML_Document* reply = nullptr;
    int rc = UpnpSendAction(cp_, (base + "/upnp/control/calc").c_str(), calctest::kServiceType,
                            nullptr, action, &reply);
    std::string sum = rc == 0 ? calctest::ValueOf(reply, "Sum") : "";
    if (reply) ixmlDocument_free(reply);
    ixmlDocument_free(action);
    return sum;
  };
  // GUPnP's own events carry only what changed (its first ones carry nothing
  // here); the changes must come in order, with SEQ counting from 0.
  auto totals = [&] {
    std::vector<std::string> seen;
    for (const Received& e : Events())
      if (!e.total.empty()) seen.push_back(e.total);
    return seen;
  };
  // Counts only events that carry a Total, under mutex_, for up to 10 s.
  auto wait_totals = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                               [](const Received& e) { return !e.total.empty(); })) >= n;
    });
  };
  EXPECT_EQ(add(1, 2), "3");
  ASSERT_TRUE(wait_totals(1));
  EXPECT_EQ(add(2, 2), "4");
  ASSERT_TRUE(wait_totals(2));
  // Past two renewals the same subscription still delivers.
  ASSERT_TRUE(WaitRenewals(2));
  EXPECT_EQ(add(5, 5), "10");
  ASSERT_TRUE(wait_totals(3));
  EXPECT_EQ(totals(), (std::vector<std::string>{"3", "4", "10"}));
  auto events = Events();
  // Every event, including those without Total, must carry contiguous SEQ values from 0 and the
  // local SID.
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].seq, static_cast<int>(i));
    EXPECT_EQ(events[i].sid, sid);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(renew_failures_.empty());
  }
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), 0);
}

// A 200 reply granting the subscription under the publisher SID sid for the given TIMEOUT text.
std::string Granted(const std::string& sid, const std::string& timeout) {
  return StubServer::Status(200, "SID: " + sid + "\r\nTIMEOUT: " + timeout + "\r\n");
}

TEST_F(GenaControlPoint, RenewalIsDueBeforeTheGrantedTimeEnds) {
  // Lead of 1799500 ms against the 1800 s grant makes the renewal due 500 ms after subscribing;
  // the check below leaves 50 ms of slack.
  gGenaRenewLeadMs = 1800 * 1000 - 500;
  // The first two requests are granted, the lowercase "second-1800" among them; every request
  // after that gets 412.
  StubServer publisher({Granted("uuid:pub-1", "second-1800"), Granted("uuid:pub-2", "Second-1800")},
                       StubServer::Status(412));
  char sid[SID_SIZE] = {};
  // 10 s is below the smallest the control point asks for, so the request carries Second-35.
  int timeout = 10;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), 0);
  EXPECT_EQ(timeout, 1800);
  ASSERT_TRUE(publisher.WaitFor(2));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(450));
  auto reqs = publisher.Requests();
  EXPECT_EQ(reqs[0].rfind("SUBSCRIBE /evt HTTP/1.1\r\n", 0), 0u) << reqs[0];
  EXPECT_EQ(Header(reqs[0], "TIMEOUT"), "Second-35");
  EXPECT_EQ(Header(reqs[0], "NT"), "upnp:event");
  EXPECT_EQ(Header(reqs[0], "CALLBACK"), "<http://127.0.0.1:" + std::to_string(Port()) + "/>");
  // The renewal names the publisher's SID and asks for the granted time again.
  bool found = true;
  EXPECT_EQ(Header(reqs[1], "SID"), "uuid:pub-1");
  EXPECT_EQ(Header(reqs[1], "TIMEOUT"), "Second-1800");
  Header(reqs[1], "CALLBACK", &found);
  EXPECT_FALSE(found);
  Header(reqs[1], "NT", &found);
  EXPECT_FALSE(found);
  // The next renewal is refused: the subscription is gone and the control point hears of it.
  ASSERT_TRUE(publisher.WaitFor(3));
  // The refused renewal is reported as UPNP_E_SUBSCRIBE_UNACCEPTED with the local SID and the
  // publisher URL, and the record is removed, as the INVALID_SID below shows.
  ASSERT_TRUE(WaitRenewFailures(1));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_EQ(renew_failures_.size(), 1u);
    EXPECT_EQ(renew_failures_[0].ErrCode, UPNP_E_SUBSCRIBE_UNACCEPTED);
    EXPECT_STREQ(renew_failures_[0].Sid, sid);
    EXPECT_EQ(std::string(renew_failures_[0].PublisherUrl), publisher.Url("/evt"));
  }
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), UPNP_E_INVALID_SID);
}

TEST_F(GenaControlPoint, SmallGrantedTimesRenewSoonNeverWeeksLater) {
  // The 20 s grant is shorter than the 30 s lead, so the renewal would be due at once; the 300 ms
  // minimum delay sets when it happens instead.
  gGenaMinRenewDelayMs = 300;
  StubServer publisher({Granted("uuid:pub-1", "Second-20")}, Granted("uuid:pub-1", "Second-20"));
  char sid[SID_SIZE] = {};
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), 0);
  EXPECT_EQ(timeout, 20);
  // Three requests: the subscribe and two renewals.
  ASSERT_TRUE(publisher.WaitFor(3));
  // A grant below the smallest request is renewed asking for the smallest.
  EXPECT_EQ(Header(publisher.Requests()[2], "TIMEOUT"), "Second-35");
  UpnpRemoveDeviceSID(cp_, sid);
}

TEST_F(GenaControlPoint, SubscribeRepliesAndTheirResults) {
  struct Case {
    const char* name;
    int timeout;
    std::string reply;
    int result;
    int granted;
    const char* asked;
  };
  // A timeout of -1 asks for Second-infinite and is granted as -1. When the reply fails, the
  // caller's timeout stays as it was asked (300).
  const Case cases[] = {
      {"infinite asked and granted", -1, Granted("uuid:p", "Second-infinite"), 0, -1, "Second-infinite"},
      {"refused", 300, StubServer::Status(412), UPNP_E_SUBSCRIBE_UNACCEPTED, 300, "Second-300"},
      {"no SID", 300, StubServer::Status(200, "TIMEOUT: Second-300\r\n"), UPNP_E_BAD_RESPONSE, 300,
       "Second-300"},
      {"unreadable time-out", 300, Granted("uuid:p", "Second-30x"), UPNP_E_BAD_RESPONSE, 300,
       "Second-300"},
  };
  for (const Case& c : cases) {
    StubServer publisher({c.reply});
    char sid[SID_SIZE] = {};
    int timeout = c.timeout;
    EXPECT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), c.result) << c.name;
    EXPECT_EQ(timeout, c.granted) << c.name;
    ASSERT_EQ(publisher.Requests().size(), 1u);
    EXPECT_EQ(Header(publisher.Requests()[0], "TIMEOUT"), c.asked) << c.name;
    // Only the infinite case succeeds, so this checks that no renewal timer was set for it.
    if (c.result == 0) {
      std::lock_guard<HandleLock> lock(GlobalHndLock());
      EXPECT_EQ(HandleTable[cp_]->ClientSubList->RenewEventId, -1) << "an infinite grant is never renewed";
    }
  }
  // UNSUBSCRIBE answered 404 fails, and the record is gone all the same.
  StubServer publisher({Granted("uuid:p2", "Second-300"), StubServer::Status(404)});
  char sid[SID_SIZE] = {};
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), 0);
  // The refusal is reported, yet the record is gone: a second call gives UPNP_E_INVALID_SID.
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), UPNP_E_UNSUBSCRIBE_UNACCEPTED);
  EXPECT_EQ(Header(publisher.Requests()[1], "SID"), "uuid:p2");
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), UPNP_E_INVALID_SID);
  EXPECT_EQ(UpnpRemoveDeviceSID(cp_, "uuid:none"), UPNP_E_INVALID_SID);
}

// A device description read while the engine stops may still subscribe: the
// stopping timer drops the renewal, which must then be neither kept nor leaked.
TEST_F(GenaControlPoint, SubscriptionMadeWhileTheEngineStopsKeepsNoRenewal) {
  StubServer publisher({Granted("uuid:late", "Second-300")}, StubServer::Status(200));
  char sid[SID_SIZE] = {};
  int timeout = 300;
  // Subscribes while the pool's stopping flag is up, so the renewal job is accepted and dropped;
  // the flag is lowered again before any assertion can end the test.
  TPSetPreFinish(1);
  int rc = UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid);
  TPSetPreFinish(0);
  ASSERT_EQ(rc, 0);
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    EXPECT_EQ(HandleTable[cp_]->ClientSubList->RenewEventId, -1);
  }
  // Without a renewal, the UNSUBSCRIBE still reaches the publisher, which answers 200 by default.
  EXPECT_EQ(UpnpUnSubscribe(cp_, sid), 0);
}

TEST_F(GenaControlPoint, NotifyMatchesOnlyTheExactPublisherSid) {
  StubServer publisher({Granted("uuid:publisher-sid-0001", "Second-300")}, StubServer::Status(200));
  char sid[SID_SIZE] = {};
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), 0);
  const std::string actual = "uuid:publisher-sid-0001";
  struct Case {
    const char* name;
    std::string answer;
    int status;
  };
  // Missing SID, wrong NT, or any SID other than the exact one gives 412; a missing or non-numeric
  // SEQ, or a content type other than XML, gives 400. A SID with a non-zero SEQ is refused at
  // once; only SEQ 0 is held back (see the next test).
  const Case cases[] = {
      {"no SID", Notify("", "1"), 412},
      {"no SEQ", Notify(actual, ""), 400},
      {"SEQ with a letter", Notify(actual, "5x"), 400},
      {"NT differs", Notify(actual, "1", "", "upnp:eventX"), 412},
      {"not xml", Notify(actual, "1", "", "upnp:event", "text/plain"), 400},
      {"SID prefix", Notify(actual.substr(0, 10), "1"), 412},
      {"SID longer", Notify(actual + "9", "1"), 412},
      {"unknown SID with SEQ 5", Notify("uuid:other", "5"), 412},
      {"exact SID", Notify(actual, "7"), 200},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOf(c.answer), c.status) << c.name << "\n" << c.answer;
  ASSERT_TRUE(WaitEvents(1));
  auto events = Events();
  // Only the exact-SID case is delivered, with its SEQ 7 and the local SID.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].seq, 7);
  EXPECT_EQ(events[0].sid, sid);
  UpnpRemoveDeviceSID(cp_, sid);
}

TEST_F(GenaControlPoint, InitialEventOvertakingTheSubscribeReplyIsDelivered) {
  StubServer publisher;
  std::string early, late;
  std::thread sender;
  // Runs when the SUBSCRIBE arrives. It starts a thread that sends SEQ 0 and then SEQ 5, and
  // answers only once some thread waits on GlobalClientSubscribeMutex, which is the NOTIFY for SEQ
  // 0 held back until the subscription exists.
  publisher.SetResponder([&](const std::string&) {
    // The publisher's first events leave before its SUBSCRIBE answer, which
    // goes only once the control point holds the initial event back, waiting
    // for the subscription that this answer completes.
    sender = std::thread([&] {
      early = Notify("uuid:racing", "0");
      late = Notify("uuid:racing", "5");
    });
    EXPECT_TRUE(testsupport::WaitSomeThreadWaitsOn(&GlobalClientSubscribeMutex));
    return Granted("uuid:racing", "Second-300");
  });
  char sid[SID_SIZE] = {};
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), 0);
  // early and late are written by the sender thread, so they are read only after the join.
  sender.join();
  EXPECT_EQ(StatusOf(early), 200) << early;
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(Events()[0].seq, 0);
  EXPECT_EQ(Events()[0].sid, sid);
  // SEQ 5 came after the record was linked, so it was delivered too.
  EXPECT_EQ(StatusOf(late), 200);
  UpnpRemoveDeviceSID(cp_, sid);
  // Without a subscription, only SEQ 0 waits; others are refused at once.
  EXPECT_EQ(StatusOf(Notify("uuid:racing", "5")), 412);
}

TEST_F(GenaControlPoint, UnregisteringUnsubscribesEverything) {
  StubServer publisher({Granted("uuid:a", "Second-300"), Granted("uuid:b", "Second-300")},
                       StubServer::Status(200));
  char sid[SID_SIZE];
  int timeout = 300;
  ASSERT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), 0);
  // The second subscription overwrites sid; only the publisher's two SIDs are checked below.
  ASSERT_EQ(UpnpSubscribe(cp_, publisher.Url("/evt").c_str(), &timeout, sid), 0);
  ASSERT_EQ(UpnpUnRegisterClient(cp_), 0);
  Forget(cp_);
  auto reqs = publisher.Requests();
  // Two SUBSCRIBEs and two UNSUBSCRIBEs; the newer subscription (uuid:b) is ended first.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].rfind("UNSUBSCRIBE /evt HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(Header(reqs[2], "SID"), "uuid:b");
  EXPECT_EQ(Header(reqs[3], "SID"), "uuid:a");
}

}  // namespace
