// Requests the box pushes: the handlers and the centres that offer them.
#include <gtest/gtest.h>

#include "Servlet/ZVAppControlRequestServlet.h"
#include "Servlet/ZVInputRequestServlet.h"
#include "Servlet/ZVOldInputRequestServlet.h"
#include "Servlet/ZVRequestHandleCenter.h"
#include "TestSupport.h"

namespace {

// Records every text handed to onDeviceNeedInput and checks that each call arrives on the main
// thread, so a test sees a delivery only after it has run the main run loop.
class InputRecorder : public ZVInputRequestDelegate {
 public:
  void onDeviceNeedInput(const std::optional<std::string>& text) override {
    EXPECT_TRUE(platform::RunLoop::isMainThread());
    texts.push_back(text);
  }
  std::vector<std::optional<std::string>> texts;
};

// A handler whose name and take-or-decline answer are fixed when it is built. It counts its calls
// and runs the optional hook before it answers, which lets a test change the centre in the middle
// of an offer.
class Named : public ZVServlet {
 public:
  Named(std::string name, bool takes, std::function<void()> onCall = {})
      : mName(std::move(name)), mTakes(takes), mOnCall(std::move(onCall)) {}
  bool handleRequest(const std::optional<std::string>&) override {
    ++calls;
    if (mOnCall) mOnCall();
    return mTakes;
  }
  std::string getName() const override { return mName; }
  int calls = 0;

 private:
  std::string mName;
  bool mTakes;
  std::function<void()> mOnCall;
};

}  // namespace

// The three system handlers share one recorder. A request counts as taken when the centre returns
// true, and the delegate must then receive exactly the expected text on the main thread.
TEST(Servlets, SystemHandlersTakeTheirRequests) {
  auto input = std::make_shared<InputRecorder>();
  ZVRequestHandleCenter system;
  system.addServlet(std::make_shared<ZVAppControlRequestServlet>(input));
  system.addServlet(std::make_shared<ZVOldInputRequestServlet>(input));
  system.addServlet(std::make_shared<ZVInputRequestServlet>(input));

  // Each case pairs a request with whether it is taken and the text that reaches the delegate. The
  // Info value runs up to a following "\nContent-Length" or "\nType", so "a\nb\nType: open" yields
  // "a\nb". With neither after it, the trailing "\n\n" is kept. A missing Info is still taken,
  // with no text. CRLF lines, "App:" without a space and the sysinfo app are all declined.
  struct {
    std::optional<std::string> request;
    bool taken;
    std::optional<std::string> text;
  } cases[] = {
      {std::string("start_edittext"), false, {}},  // keyword at the very start
      {std::string("x start_edittext"), true, std::string()},
      {std::string("POST /zorvan-remote?cmd=show_soft_keyboard\n\n"), true, std::nullopt},
      {std::string("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\nInfo: hello\n"
                   "Content-Length: 0\n"),
       true, std::string("hello")},
      {std::string("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\nInfo: hello\n\n"), true,
       std::string("hello\n\n")},
      {std::string("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\nInfo: a\nb\nType: open"),
       true, std::string("a\nb")},
      {std::string("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\n"), true, std::nullopt},
      {std::string("POST /zorvan-remote?cmd=app_control\r\nApp: zorvan.nuvaro.text\r\nType: open\r\nInfo: x\r\n"),
       false, {}},
      {std::string("POST /zorvan-remote?cmd=app_control\nApp:zorvan.nuvaro.text\nType:open\n"), false, {}},
      {std::string("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.sysinfo\nType: open\nInfo: 1\n"), false,
       {}},
      {std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the size check sees only this case's delivery.
    input->texts.clear();
    EXPECT_EQ(system.handleRequest(c.request), c.taken) << c.request.value_or("(none)");
    // Waits up to 20 s when a delivery is expected. Otherwise it waits only 0.05 s, which still
    // gives a stray delivery a short window to show without slowing the loop.
    testsupport::runMainUntil([&] { return !input->texts.empty(); }, c.taken ? 20.0 : 0.05);
    if (c.taken) {
      // ASSERT ends the test on a wrong count, so texts[0] is only read when there is exactly one
      // entry.
      ASSERT_EQ(input->texts.size(), 1u) << *c.request;
      EXPECT_EQ(input->texts[0], c.text) << *c.request;
    } else {
      EXPECT_TRUE(input->texts.empty());
    }
  }
}

// The recorder is destroyed before the handlers are built, so each handler holds an expired weak
// pointer. Each one then declines a request it would otherwise take.
TEST(Servlets, WithoutListenerNothingIsTaken) {
  std::shared_ptr<ZVInputRequestDelegate> gone = std::make_shared<InputRecorder>();
  std::weak_ptr<ZVInputRequestDelegate> weak = gone;
  gone.reset();
  EXPECT_FALSE(ZVInputRequestServlet(weak).handleRequest(std::string("x start_edittext")));
  EXPECT_FALSE(ZVOldInputRequestServlet(weak).handleRequest(std::string("x show_soft_keyboard")));
  EXPECT_FALSE(ZVAppControlRequestServlet(weak).handleRequest(
      std::string("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\n")));
}

// The second "a" is not added, and neither is the empty-named handler, as the names list shows.
// The first "a" declines. Both b and c would take the request, yet only one of them is called.
TEST(RequestCenter, FirstOfANameStaysAndTheOfferStopsAtTheTaker) {
  ZVRequestHandleCenter center;
  auto a = std::make_shared<Named>("a", false);
  auto a2 = std::make_shared<Named>("a", true);
  auto b = std::make_shared<Named>("b", true);
  auto c = std::make_shared<Named>("c", true);
  center.addServlet(a);
  center.addServlet(a2);
  center.addServlet(b);
  center.addServlet(c);
  center.addServlet(std::make_shared<Named>("", true));
  EXPECT_EQ(center.getAllServletNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(center.handleRequest(std::string("r")));
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(a2->calls, 0);
  EXPECT_EQ(b->calls + c->calls, 1);  // one taker ends the offer
  center.removeServletByName("b");
  center.removeServletByName("c");
  // Only "a" is left, and it declines, so nothing takes the request.
  EXPECT_FALSE(center.handleRequest(std::string("r")));
  center.removeAllServlet();
  EXPECT_TRUE(center.getAllServletNames().empty());
}

// During the first offer, the hook adds "late" and removes "self". The offer walks a snapshot
// taken before the hook ran, so "late" is reached only by the second request.
TEST(RequestCenter, HandlerMayChangeTheCentreWhileOffered) {
  ZVRequestHandleCenter center;
  center.addServlet(std::make_shared<Named>("self", false, [&] {
    center.addServlet(std::make_shared<Named>("late", true));
    center.removeServletByName("self");
  }));
  EXPECT_FALSE(center.handleRequest(std::string("r")));  // the snapshot did not hold "late"
  EXPECT_TRUE(center.handleRequest(std::string("r")));
  EXPECT_EQ(center.getAllServletNames(), std::vector<std::string>{"late"});
}
