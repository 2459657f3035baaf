// Discovery answers, the box record and the browser's list.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <functional>
#include <future>
#include <optional>

#include "Browser/ZVDeviceBroadcastBrowser.h"
#include "Common/Util/ZVLinkTimings.h"
#include "Common/Util/ZVUtils.h"
#include "TestSupport.h"
#include "platform/runtime/VirtualTime.h"

namespace {

struct AnswerCase {
  const char* text;
  bool accepted;
  const char* name = "";
  const char* feature = "";
  int port = 8080;
  int width = 0;
  int height = 0;
};

const char* kPrefix = "Zorvan Remote Answer";

}  // namespace

TEST(AnswerParser, TableOfAnswers) {
  const AnswerCase cases[] = {
      {"Zorvan Remote Answer{Name:Box1,IP:192.168.1.20,Port:8080,feature:06,ports:1}\n", true, "Box1", "06"},
      {"Zorvan Remote Answer{Name:Box1,IP:192.168.1.20,Port:8080,feature:06}\n", true, "Box1", "2346"},
      {"Zorvan Remote Answer{Name:a:b,IP:10.0.0.2,ports:1,Port:9000}\n", true, "a", "", 9000},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,sw:1280,sh:720,ports}xx", true, "B", "", 8080, 1280, 720},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,sw:0,sh:-5,ports}\n", true, "B", "", 8080, 0, 0},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,sw:99999999999,ports}\n", true, "B", "", 8080, INT32_MAX, 0},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2, Port:1,ports}\n", true, "B", "", 8080},  // " Port" is no key
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,junk,ports}\n", true, "B"},
      // Rejected
      {"Zorvan Remote Answer Name:B,IP:10.0.0.2\n", false},            // no brace
      {"Zorvan Remote Answer{Name:B}\n", false},                        // no IP
      {"Zorvan Remote Answer{IP:10.0.0.2,ports}\n", false},             // no Name
      {"Zorvan Remote Answer{ab}\n", false},                            // part not longer than its start
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.300,ports}\n", false},    // not dotted IPv4
      {"Zorvan Remote Answer{Name:B,IP:box.local,ports}\n", false},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,Port:0,ports}\n", false},      // port out of range
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,Port:70000,ports}\n", false},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,Port:-1,ports}\n", false},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,\"AIRPLAYPORT\":99999,ports}\n", false},
      {"Zorvan Remote Answer{Name:B,IP:10.0.0.2,\xff,ports}\n", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    auto d = ZVUtils::parseDeviceInfo(c.text);
    ASSERT_EQ(d != nullptr, c.accepted) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->getDeviceName(), std::string(c.name)) << c.text;
    if (*c.feature) {
      EXPECT_EQ(d->getDeviceFeature(), std::string(c.feature)) << c.text;
    }
    EXPECT_EQ(d->getDevicePort(), c.port) << c.text;
    EXPECT_EQ(d->getDeviceScreenWidth(), c.width) << c.text;
    EXPECT_EQ(d->getDeviceScreenHeight(), c.height) << c.text;
    EXPECT_EQ(d->getDeviceSensorPort(), 8084);
    EXPECT_EQ(d->getDevicePushAppPort(), 15648);
    EXPECT_EQ(d->getDeviceType(), std::string("STB"));
  }
  (void)kPrefix;
}

TEST(AnswerParser, PositionsCountUtf16Units) {
  // One astral character before the brace moves the start by two units; the
  // key-value part still ends two units before the end.
  auto d = ZVUtils::parseDeviceInfo("Zorvan Remote Answer😀{Name:電視,IP:10.0.0.9,ports:1}😀");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getDeviceName(), std::string("電視"));
  EXPECT_EQ(d->getDeviceIpAddr(), std::string("10.0.0.9"));
}

TEST(Device, CapabilitiesAndText) {
  struct {
    std::optional<std::string> feature;
    const char* yes;
    const char* no;
  } cases[] = {{std::nullopt, "234", "0156"}, {"", "234", "0156"}, {"1234", "234", "0156"}, {"06", "06", "12345"},
               {"2346", "2346", "015"}};
  for (auto& c : cases) {
    ZVDevice d;
    d.setDeviceFeature(c.feature);
    for (const char* p = c.yes; *p; ++p) EXPECT_TRUE(d.hasCapaCity(*p)) << c.feature.value_or("none") << *p;
    for (const char* p = c.no; *p; ++p) EXPECT_FALSE(d.hasCapaCity(*p)) << c.feature.value_or("none") << *p;
  }
  ZVDevice d;
  d.setDeviceName(std::string("Box"));
  d.setDeviceIpAddr(std::string("10.0.0.2"));
  EXPECT_EQ(d.getDeviceString(), "[name:Box,ipAddress:10.0.0.2,version:(null)]");
}

TEST(LocalAddress, NoSecondInterfaceGivesNone) {
  int up = 0;
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* a = list; a; a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP)) ++up;
  freeifaddrs(list);
  if (up >= 2) GTEST_SKIP() << "more than loopback is up here";
  EXPECT_EQ(ZVUtils::getLocalIpAddress(), std::nullopt);
}

// ---- the browser against a local responder -------------------------------

namespace {

class Recorder : public ZVDeviceBrowserDelegate {
 public:
  void onDeviceSearchStart() override { ++starts; }
  void onDeviceSearchStoped() override { ++stops; }
  void onDeviceListUpdate() override { ++updates; }
  void onDevicePrepareFailed(const ZVDevicePtr& d) override { failed.push_back(d); }
  void onDevicePrepareSuccess(const ZVDevicePtr& d) override { prepared.push_back(d); }
  int starts = 0, stops = 0, updates = 0;
  std::vector<ZVDevicePtr> failed, prepared;
};

// Answers each query with the current text.
class Responder {
 public:
  Responder() {
    mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    mThread = std::thread([this] {
      char buf[2048];
      while (true) {
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        ssize_t n = ::recvfrom(mFd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) return;
        ++queries;
        std::string text;
        {
          std::lock_guard lock(mMutex);
          text = mAnswer;
        }
        if (!text.empty()) ::sendto(mFd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~Responder() {
    ::shutdown(mFd, SHUT_RDWR);
    mThread.join();
    ::close(mFd);
  }
  void answer(std::string text) {
    std::lock_guard lock(mMutex);
    mAnswer = std::move(text);
  }
  int port() const { return mPort; }
  std::atomic<int> queries{0};

 private:
  int mFd;
  int mPort;
  std::thread mThread;
  std::mutex mMutex;
  std::string mAnswer;
};

zvproto::ZVLinkTimings fastTimings() {
  zvproto::ZVLinkTimings t;
  t.searchInterval = 0.5;
  t.queryGap = 0.01;
  t.listCheckDelay = 0.1;
  return t;
}

}  // namespace

TEST(Browser, PublishesRenamesAndDropsForeignAnswers) {
  zvproto::ZVLinkTimings::set(fastTimings());
  Responder box;
  auto browser = ZVDeviceBroadcastBrowser::create();
  auto rec = std::make_shared<Recorder>();
  browser->setDelegate(rec);
  browser->setQueryTarget("127.0.0.1", box.port());

  // An answer that names another address than its sender is not taken.
  box.answer("Zorvan Remote Answer{Name:Box1,IP:10.9.9.9,ports:1}\n");
  ASSERT_TRUE(browser->startSearch());
  EXPECT_FALSE(browser->startSearch());
  EXPECT_TRUE(testsupport::runMainUntil([&] { return box.queries >= 4; }));
  testsupport::runMainFor(0.3);
  EXPECT_EQ(rec->starts, 1);
  EXPECT_EQ(rec->updates, 0);
  EXPECT_TRUE(browser->getDeviceArray().empty());

  box.answer("Zorvan Remote Answer{Name:Box1,IP:127.0.0.1,sw:1920,sh:1080,ports:1}\n");
  ASSERT_TRUE(testsupport::runMainUntil([&] { return rec->updates >= 1; }));
  auto list = browser->getDeviceArray();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->getDeviceName(), std::string("Box1[127.0.0.1]"));
  auto first = list[0];
  // Same name again: no update, the first record stays.
  int updates = rec->updates;
  int queries = box.queries;
  ASSERT_TRUE(testsupport::runMainUntil([&] { return box.queries >= queries + 8; }));
  testsupport::runMainFor(0.2);
  EXPECT_EQ(rec->updates, updates);
  EXPECT_EQ(browser->getDeviceArray()[0], first);
  // A new name renames the published record in place.
  box.answer("Zorvan Remote Answer{Name:Box2,IP:127.0.0.1,ports:1}\n");
  ASSERT_TRUE(testsupport::runMainUntil([&] { return rec->updates > updates; }));
  EXPECT_EQ(first->getDeviceName(), std::string("Box2[127.0.0.1]"));
  // Silent: gone at the next list check.
  box.answer("");
  ASSERT_TRUE(testsupport::runMainUntil([&] { return browser->getDeviceArray().empty(); }));

  browser->stopSearch();
  ASSERT_TRUE(testsupport::runMainUntil([&] { return rec->stops == 1; }));
  browser->stopSearch();  // idle: no call
  int sent = box.queries;
  testsupport::runMainFor(0.7);
  EXPECT_EQ(rec->stops, 1);
  EXPECT_EQ(box.queries, sent);
}

TEST(Browser, PrepareFillsOrFails) {
  zvproto::ZVLinkTimings::set(fastTimings());
  Responder box;
  box.answer("Zorvan Remote Answer{Name:Box1,IP:127.0.0.1,version:2012.1,ports:1}\n");
  auto browser = ZVDeviceBroadcastBrowser::create();
  auto rec = std::make_shared<Recorder>();
  browser->setQueryTarget("127.0.0.1", box.port());

  // No delegate: no answer at all.
  auto lonely = std::make_shared<ZVDevice>();
  lonely->setDeviceIpAddr(std::string("10.1.1.1"));
  browser->prepareDevice(lonely);
  testsupport::runMainFor(0.2);
  browser->setDelegate(rec);
  ASSERT_TRUE(browser->startSearch());
  ASSERT_TRUE(testsupport::runMainUntil([&] { return rec->updates >= 1; }));

  auto byIp = std::make_shared<ZVDevice>();
  byIp->setDeviceIpAddr(std::string("127.0.0.1"));
  byIp->setDevicePort(0);
  auto unknownIp = std::make_shared<ZVDevice>();
  unknownIp->setDeviceIpAddr(std::string("10.1.1.1"));
  auto byName = std::make_shared<ZVDevice>();
  byName->setDeviceName(std::string("Box1[127.0.0.1]"));
  auto unknownName = std::make_shared<ZVDevice>();
  unknownName->setDeviceName(std::string("Nobody"));
  auto empty = std::make_shared<ZVDevice>();
  for (auto& d : {byIp, unknownIp, byName, unknownName, empty}) browser->prepareDevice(d);
  ASSERT_TRUE(testsupport::runMainUntil([&] { return rec->prepared.size() + rec->failed.size() == 5; }));
  EXPECT_EQ(rec->prepared, (std::vector<ZVDevicePtr>{byIp, unknownIp, byName}));
  EXPECT_EQ(rec->failed, (std::vector<ZVDevicePtr>{unknownName, empty}));
  EXPECT_EQ(byIp->getDeviceName(), std::string("Box1[127.0.0.1]"));
  EXPECT_EQ(byIp->getDeviceVersion(), std::string("2012.1"));
  EXPECT_EQ(byIp->getDevicePort(), 8080);
  EXPECT_EQ(unknownIp->getDeviceName(), std::string("10.1.1.1"));
  EXPECT_EQ(byName->getDeviceIpAddr(), std::string("127.0.0.1"));
  browser->reset();
}

// The gaps of a burst run on the main loop's clock; meanwhile the list, the
// search state and a stop answer at once instead of queueing behind the burst.
// On a virtual clock nobody advances, a read that waited for the burst would
// never return: the hang guard below is what fails then.
TEST(Browser, ListAnswersWhileABurstWaitsForItsGap) {
  platform::VirtualTime vt;
  zvproto::ZVLinkTimings t;
  t.searchInterval = 100;
  t.queryGap = 0.2;
  t.listCheckDelay = 3;
  zvproto::ZVLinkTimings::set(t);
  Responder box;
  box.answer("Zorvan Remote Answer{Name:Box1,IP:127.0.0.1,ports:1}\n");
  auto browser = ZVDeviceBroadcastBrowser::create();
  auto rec = std::make_shared<Recorder>();
  browser->setDelegate(rec);
  browser->setQueryTarget("127.0.0.1", box.port());

  // Runs the main loop (without moving the clock) until `done`.
  auto spin = [&](const std::function<bool()>& done) {
    return testsupport::waitFor([&] {
      vt.runUntilIdle();
      return done();
    });
  };
  // Reads from another thread, so that a read stuck behind the burst shows as
  // a time-out rather than as a hung test.
  auto readsAtOnce = [&] {
    auto reads = std::async(std::launch::async, [&] {
      return std::make_pair(browser->getDeviceArray().size(), browser->isSearching());
    });
    bool answered = testsupport::waitFor(
        [&] { return reads.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Moves a burst that holds the queue to its end, so the thread can end.
    while (!answered && reads.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      vt.advanceSeconds(0.2);
    return answered ? std::optional(reads.get()) : std::nullopt;
  };

  ASSERT_TRUE(browser->startSearch());
  ASSERT_TRUE(spin([&] { return box.queries >= 1; }));
  auto mid = readsAtOnce();
  ASSERT_TRUE(mid.has_value()) << "the list waited for the burst's gap";
  EXPECT_EQ(mid->first, 0u);
  EXPECT_TRUE(mid->second);

  // Each gap passes on the clock; the burst still ends with four queries and
  // the box it found.
  for (int sent = 2; sent <= 4; ++sent) {
    vt.advanceSeconds(0.2);
    ASSERT_TRUE(spin([&] { return box.queries >= sent; })) << sent;
    auto between = readsAtOnce();
    ASSERT_TRUE(between.has_value()) << sent;
  }
  ASSERT_TRUE(spin([&] { return browser->getDeviceArray().size() == 1; }));
  EXPECT_EQ(box.queries, 4);

  // A stop in the middle of the next burst ends it: no query after the stop.
  browser->performBroadcastSearch();
  ASSERT_TRUE(spin([&] { return box.queries >= 5; }));
  browser->stopSearch();
  ASSERT_TRUE(spin([&] { return rec->stops == 1; }));
  int sent = box.queries;
  vt.advanceSeconds(1);
  vt.runUntilIdle();
  EXPECT_EQ(box.queries, sent);
  browser->reset();
}
