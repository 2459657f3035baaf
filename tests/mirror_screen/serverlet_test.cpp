// The system-info handler on its own: which requests it takes, the value it
// reads after "Info: " and what reaches the listener on the main thread.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Castora/Mirror/UI/ZVReverseMirrorServerlet.h"
#include "platform/runtime/VirtualTime.h"

namespace {

// Records every (type, value) pair in arrival order, so a case can check both that exactly one
// call came and what it carried.
struct Listener : ZVReverseMirrorListenerProtocol {
  std::vector<std::pair<int, int>> got;
  void STBStateChanged(int type, int value) override { got.push_back({type, value}); }
};

// Each case gives the handler one request and expects its return value and at most one posted
// pair. Out-of-range values saturate: twenty nines post 2147483647, and their negative posts
// -2147483647. Text that is not a number posts 0.
TEST(MirrorServerlet, TakesSysinfoNoticesAndPassesTypeAndValueOn) {
  platform::VirtualTime time;
  auto listener = std::make_shared<Listener>();
  auto serverlet = ZVReverseMirrorServerlet::initWithDelegate(listener);
  const std::string app = "POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.sysinfo\n";
  // text nullopt stands for no request at all. taken is what handleRequest must return. posted is
  // the single pair expected once the main loop has run, or nothing.
  struct Case {
    std::optional<std::string> text;
    bool taken;
    std::optional<std::pair<int, int>> posted;
  } cases[] = {
      {std::nullopt, false, std::nullopt},
      {"POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: sensor\nInfo: 1\n", false, std::nullopt},
      {app + "Type: sensor\nInfo: 1\n", true, {{ZVSystemInfoSensor, 1}}},
      {app + "Type: iptv\nInfo: -3\n", true, {{ZVSystemInfoIptv, 0}}},
      {app + "Type: mediaplay\nInfo:   +7x\n", true, {{ZVSystemInfoMediaplay, 7}}},
      {app + "Type: width\nInfo: 99999999999999999999\n", true, {{ZVSystemInfoWidth, 2147483647}}},
      {app + "Type: height\nInfo: -99999999999999999999\n", true, {{ZVSystemInfoHeight, -2147483647}}},
      {app + "Type: height\nInfo: abc\n", true, {{ZVSystemInfoHeight, 0}}},
      // Types are tried in a fixed order, whatever order the request has them in.
      {app + "Type: iptv\nType: sensor\nInfo: 0\n", true, {{ZVSystemInfoSensor, 0}}},
      // Consumed without a change: no value, or no type the screen knows.
      {app + "Type: sensor\n", true, std::nullopt},
      {app + "Type: volume\nInfo: 1\n", true, std::nullopt},
      {app + "Type: sensor\nInfo: " + std::string(100000, '9'), true, {{ZVSystemInfoSensor, 2147483647}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)").substr(0, 120));
    listener->got.clear();
    EXPECT_EQ(serverlet->handleRequest(c.text), c.taken);
    // Delivery is deferred to the main loop, which only runs inside runUntilIdle, so nothing may
    // arrive during handleRequest itself.
    EXPECT_TRUE(listener->got.empty()) << "listener called off the main loop";
    time.runUntilIdle();
    if (c.posted) {
      EXPECT_EQ(listener->got, (std::vector<std::pair<int, int>>{*c.posted}));
    } else {
      EXPECT_TRUE(listener->got.empty());
    }
  }
  // The getters keep each type's last value. Sensor ends at 2147483647 (open), iptv at 0,
  // mediaplay at 7, and height at 0 from "abc".
  EXPECT_TRUE(serverlet->isSensorOpen());
  EXPECT_FALSE(serverlet->isIPTVOpen());
  EXPECT_TRUE(serverlet->isMediaplayOpen());
  EXPECT_EQ(serverlet->getSTBScreenWidth(), 2147483647);
  EXPECT_EQ(serverlet->getSTBScreenHeight(), 0);
  EXPECT_EQ(serverlet->getName(), "ZVReverseMirrorServerlet");
}

TEST(MirrorServerlet, AListenerGoneBeforeTheMainLoopRunsIsNotCalled) {
  platform::VirtualTime time;
  auto listener = std::make_shared<Listener>();
  auto serverlet = ZVReverseMirrorServerlet::initWithDelegate(listener);
  // A request without the POST line is still taken; the App line is enough.
  EXPECT_TRUE(serverlet->handleRequest(std::string("App: zorvan.nuvaro.sysinfo\nType: sensor\nInfo: 1\n")));
  // Dropping the only strong reference before the loop runs means the deferred call must be
  // skipped, yet the stored state is already set.
  listener.reset();
  time.runUntilIdle();
  EXPECT_TRUE(serverlet->isSensorOpen());
}

}  // namespace
