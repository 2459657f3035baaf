// The app-install client against the fake service: what goes on the wire,
// what is read back, and the error codes with their time limits on the
// virtual clock.

#include <gtest/gtest.h>

#include <future>

#include "Castora/TvAppMarket/AppPushManager.h"
#include "Castora/TvAppMarket/HttpResponseTask.h"
#include "../support/wait.h"
#include "ServiceProcess.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"

namespace {

ZVDevicePtr boxAt(int port, const std::string& ip = "127.0.0.1") {
  auto d = std::make_shared<ZVDevice>();
  d->setDeviceIpAddr(ip);
  d->setDevicePushAppPort(port);
  return d;
}

class InstallClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.port(), 0);
    client = AppPushManager::getInstance();
    client->setDevice(boxAt(service.port()));
  }
  // Runs a blocking call off the test thread; the test moves the clock.
  template <typename F>
  auto launch(F f) {
    return std::async(std::launch::async, f);
  }
  // Waits until the call waits on the clock for a deadline still to come, or
  // has ended (false then, as at a deadline only a hang reaches).
  template <typename T>
  bool waitsOnTheClock(std::future<T>& f) {
    auto waits = [&] { return time.clock().waitersForLater() > 0; };
    testsupport::WaitUntil(
        [&] { return waits() || f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        testsupport::kWaitLimit, std::chrono::milliseconds(1));
    return waits();
  }
  // Advances virtual time in small steps until the call is done (or `limit`)
  // and answers how far it moved. Each step waits until the call waits on the
  // clock for a deadline still to come: a step taken before the call set its
  // deadline would move the deadline too, and steps taken while a loaded
  // machine has yet to run the call past its deadline would be counted
  // against it.
  template <typename T>
  double finishWithin(std::future<T>& f, double limit) {
    double waited = 0;
    while (waited < limit && waitsOnTheClock(f)) {
      time.advanceSeconds(0.1);
      waited += 0.1;
    }
    return waited;
  }

  platform::AppContext::Scope context;  // a client of the test's own
  platform::VirtualTime time;
  ServiceProcess service;
  std::shared_ptr<AppPushManager> client;
};

TEST(InstallClientForm, BodyJoinsFieldsUnescapedAsLossyAscii) {
  struct Case {
    std::map<std::string, std::string> fields;
    std::string body;
  } cases[] = {
      {{}, ""},
      {{{"packagename", "com.shafa.market"}}, "packagename=com.shafa.market"},
      {{{"packagename", "a.b"}, {"downloadurl", "http://h/x.apk?a=1&b=2"}},
       "downloadurl=http://h/x.apk?a=1&b=2&packagename=a.b"},
      {{{"packagename", "应用.tv"}}, "packagename=??.tv"},
  };
  for (auto& c : cases) EXPECT_EQ(AppPushManager::getPostDataByDic(c.fields), c.body);
}

TEST(InstallClientSingleton, SecondConstructionYieldsNothing) {
  platform::AppContext::Scope context;
  auto first = AppPushManager::allocInstance();
  ASSERT_TRUE(first);
  EXPECT_FALSE(AppPushManager::allocInstance());
  EXPECT_EQ(AppPushManager::getInstance(), first);
}

TEST_F(InstallClientTest, WithoutBoxEveryOperationFailsWith1003AndSendsNothing) {
  for (bool cleared : {false, true}) {
    if (cleared) client->setDevice(nullptr);
    else context->put<AppPushManager>(nullptr), client = AppPushManager::getInstance();
    AppPushError e;
    EXPECT_FALSE(client->syncIsAppInstalled("p", e));
    EXPECT_EQ(e.code(), 1003);
    e = {};
    EXPECT_FALSE(client->syncPushApp("p", "http://x/y.apk", e));
    EXPECT_EQ(e.code(), 1003);
    e = {};
    EXPECT_FALSE(client->syncGetAppInstallState("p", e));
    EXPECT_EQ(e.code(), 1003);
    e = {};
    EXPECT_FALSE(client->syncCancelAppDownload("p", e));
    EXPECT_EQ(e.code(), 1003);
    e = {};
    EXPECT_FALSE(client->syncUninstallApp("p", e));
    EXPECT_EQ(e.code(), 1003);
    EXPECT_EQ(e.error.domain, "NSCocoaErrorDomain");
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(InstallClientTest, RequestsCarryTheFormsAndHeaders) {
  EXPECT_EQ(client->httpUrl(), "http://127.0.0.1:" + std::to_string(service.port()));
  AppPushError e;
  e.error.code = 77;  // success leaves it as it was
  const std::string url = "http://dl.example/s.apk?x=1&y=a=b";
  ASSERT_TRUE(client->syncPushApp("com.shafa.market", url, e));
  ASSERT_TRUE(client->syncCancelAppDownload("com.shafa.market", e));
  ASSERT_TRUE(client->syncUninstallApp("tv.tv9ikan.app", e));
  EXPECT_EQ(e.code(), 77);

  auto push = service.requests("/app/uploadurl");
  ASSERT_EQ(push.size(), 1u);
  // The URL reaches the box unchanged, "&" and "=" included.
  std::string body = push[0]["body"];
  EXPECT_TRUE(body == "packagename=com.shafa.market&downloadurl=" + url ||
              body == "downloadurl=" + url + "&packagename=com.shafa.market")
      << body;
  EXPECT_EQ(push[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(push[0]["headers"]["Content-Length"], std::to_string(body.size()));
  auto cancel = service.requests("/app/cancel");
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0]["body"], "packagename=com.shafa.market");
  ASSERT_EQ(service.requests("/app/uninstall").size(), 1u);
  EXPECT_EQ(service.requests("/app/uninstall")[0]["body"], "packagename=tv.tv9ikan.app");
}

TEST_F(InstallClientTest, QueriesAnswerTheParsedReply) {
  service.state("com.shafa.market", {{{"installStatus", "installing"}, {"actionStatus", "downloading"},
                                      {"actionResult", 42}}});
  AppPushError e;
  auto reply = client->syncGetAppInstallState("com.shafa.market", e);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["actionResult"], 42);
  EXPECT_EQ((*reply)["installStatus"], "installing");
  EXPECT_EQ(service.requests("/app/action")[0]["body"], "packagename=com.shafa.market");

  service.state("p", {{{"installStatus", "installed"}}});
  EXPECT_TRUE(client->syncIsAppInstalled("p", e));
  EXPECT_FALSE(client->syncIsAppInstalled("q", e));
}

TEST_F(InstallClientTest, RepliesMapToErrorCodes) {
  struct Case {
    const char* path;
    int status;
    std::string body;
    long code;           // 0: success
    nlohmann::json info;  // expected details (null: none)
  } cases[] = {
      {"/app/action", 200, "{}", 1004, nullptr},
      {"/app/action", 200, "[]", 1004, nullptr},
      {"/app/action", 200, "<html>not json", 1004, nullptr},
      {"/app/action", 200, "[1,2]", 0, nullptr},
      {"/app/action", 500, "{\"x\":1}", 1001, {{"code", "500"}}},
      {"/app/action", 200, std::string(HttpResponseTask::kMaxBodyBytes + 1, ' '), 1000, nullptr},
      {"/app/cancel", 500, "{\"reason\":\"busy\"}", 1001, {{"reason", "busy"}}},
      {"/app/cancel", 403, "not json", 1001, nullptr},
      {"/app/cancel", 200, "ignored", 0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " " + c.body.substr(0, 20));
    service.respond(c.path, c.status, c.body);
    AppPushError e;
    bool ok;
    if (std::string(c.path) == "/app/action") {
      auto r = client->syncGetAppInstallState("p", e);
      ok = r.has_value();
      if (ok) {
        EXPECT_EQ(*r, nlohmann::json::parse(c.body));
      }
    } else {
      ok = client->syncCancelAppDownload("p", e);
    }
    EXPECT_EQ(ok, c.code == 0);
    if (c.code) {
      EXPECT_EQ(e.code(), c.code);
      if (c.info.is_null()) {
        EXPECT_FALSE(e.userInfo);
      } else {
        EXPECT_EQ(e.userInfo, c.info);
      }
    }
  }
}

// Replies within the size cap that nest deep enough to exhaust a worker's
// stack when copied or printed are bad JSON (1004); error pages of that kind
// carry no details. What the row logs of a reply stays short.
TEST_F(InstallClientTest, DeeplyNestedRepliesAreBadJson) {
  auto nest = [](const std::string& open, const std::string& inner, const std::string& close, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  const int limit = AppPushManager::kMaxJsonDepth;
  struct Case {
    const char* what;
    const char* path;
    int status;
    std::string body;
    long code;  // 0: accepted
  } cases[] = {
      {"32000 arrays", "/app/action", 200, nest("[", "", "]", 32000), 1004},
      {"10000 objects", "/app/action", 200, nest("{\"a\":", "1", "}", 10000), 1004},
      {"deep actionResult", "/app/action", 200,
       "{\"installStatus\":\"installing\",\"actionResult\":" + nest("[", "1", "]", limit) + "}", 1004},
      {"at the limit", "/app/action", 200, nest("[", "1", "]", limit), 0},
      {"deep error page", "/app/cancel", 500, nest("[", "", "]", 32000), 1001},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.body.size(), HttpResponseTask::kMaxBodyBytes);
    service.respond(c.path, c.status, c.body);
    AppPushError e;
    bool ok;
    if (std::string(c.path) == "/app/action") {
      auto r = client->syncGetAppInstallState("p", e);
      ok = r.has_value();
      if (ok) {
        EXPECT_LE(AppPushManager::logText(*r).size(), AppPushManager::kLogTextBytes + 3);
      }
    } else {
      ok = client->syncCancelAppDownload("p", e);
      EXPECT_FALSE(e.userInfo);
    }
    EXPECT_EQ(ok, c.code == 0);
    if (c.code) {
      EXPECT_EQ(e.code(), c.code);
    }
  }
  // A long flat reply is logged cut.
  nlohmann::json wide = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i) wide.push_back(i);
  std::string text = AppPushManager::logText(wide);
  EXPECT_EQ(text.size(), AppPushManager::kLogTextBytes + 3);
  EXPECT_EQ(text.substr(0, 7), "[0,1,2,");
}

TEST_F(InstallClientTest, SilentBoxFailsWith1000AfterThreeSeconds) {
  for (const char* path : {"/app/action", "/app/uploadurl"}) {
    SCOPED_TRACE(path);
    service.respond(path, 200, "", "silent");
    std::size_t mark = service.count();
    auto f = launch([&] {
      AppPushError e;
      bool ok = std::string(path) == "/app/action" ? client->syncGetAppInstallState("p", e).has_value()
                                                   : client->syncPushApp("p", "http://h/a.apk", e);
      return std::make_pair(ok, e.code());
    });
    ASSERT_FALSE(service.waitRequest(path, mark).is_null());
    ASSERT_TRUE(waitsOnTheClock(f));
    time.advanceSeconds(2.9);
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Ends on the virtual clock's 3 s, not on the transfer's own time-out.
    double waited = finishWithin(f, 5);
    EXPECT_LT(waited, 0.25);
    auto [ok, code] = f.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, 1000);
  }
}

TEST_F(InstallClientTest, TheTransfersLimitRunsOnTheApplicationsClock) {
  // A command's transfer limit is 3 s; with the clock held, more real time
  // passes than that and the call still waits: on a loaded machine real time
  // must not end an exchange the clock has not ended.
  service.respond("/app/cancel", 200, "", "silent");
  auto f = launch([&] {
    AppPushError e;
    bool ok = client->syncCancelAppDownload("p", e);
    return std::make_pair(ok, e.code());
  });
  ASSERT_FALSE(service.waitRequest("/app/cancel").is_null());
  ASSERT_TRUE(waitsOnTheClock(f));
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(3500)), std::future_status::timeout);
  double waited = finishWithin(f, 10);
  EXPECT_GT(waited, 2.85);
  EXPECT_EQ(f.get(), std::make_pair(false, 1000L));
}

TEST_F(InstallClientTest, SlowBodyWaitsThreeSecondsMore) {
  // A query's body that does not complete in 3 s is lost: 1000.
  service.respond("/app/action", 200, "{\"installStatus\":\"installed\"}", "slowbody");
  auto q = launch([&] {
    AppPushError e;
    bool ok = client->syncGetAppInstallState("p", e).has_value();
    return std::make_pair(ok, e.code());
  });
  ASSERT_FALSE(service.waitRequest("/app/action").is_null());
  // The body gets 3 s more on the clock: it never gives up early; the upper
  // margin is for a loaded machine.
  double waited = finishWithin(q, 10);
  EXPECT_GT(waited, 2.85);
  EXPECT_LT(waited, 8.0);
  EXPECT_EQ(q.get(), std::make_pair(false, 1000L));

  // A command's error page that does not complete: the status stands in.
  // The status comes a second into the call, so that the wait for the rest
  // of the page (to 4 s) is told from the wait for the status (to 3 s): the
  // clock moves on only once the call waits for the page.
  service.respond("/app/uninstall", 404, "{\"a\":1}", "heldslowbody");
  AppPushError err;
  auto c = launch([&] { return client->syncUninstallApp("p", err); });
  ASSERT_FALSE(service.waitRequest("/app/uninstall").is_null());
  ASSERT_TRUE(waitsOnTheClock(c));
  const auto statusDeadline = time.now() + platform::seconds(3);
  time.advanceSeconds(1);
  service.command({{"cmd", "release"}});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return time.clock().waitersForLaterThan(statusDeadline) > 0; },
                                     testsupport::kWaitLimit, std::chrono::milliseconds(1)));
  waited = finishWithin(c, 10);
  EXPECT_GT(waited, 2.85);
  EXPECT_FALSE(c.get());
  EXPECT_EQ(err.code(), 1001);
  EXPECT_EQ(err.userInfo, (nlohmann::json{{"errorCode", "404"}}));
}

TEST_F(InstallClientTest, RefusedOrDroppedConnectionFailsWithoutWaiting) {
  // Nothing listens on port 1 of loopback; the service drops the other.
  service.respond("/app/cancel", 200, "", "close");
  for (int port : {1, service.port()}) {
    client->setDevice(boxAt(port));
    AppPushError e;
    auto f = launch([&] { return client->syncCancelAppDownload("p", e); });
    // No virtual time passes: the failure wakes the wait.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(f.get());
    EXPECT_EQ(e.code(), 1000);
  }
}

// The load can fail before the caller starts waiting (a refused connection, a
// body over the limit read at once after the headers): the wait must see that
// the load has ended, not sit out its time limit on a clock nobody moves.
TEST_F(InstallClientTest, AWaitBegunAfterTheLoadFailedReturnsAtOnce) {
  struct FailureSeen : platform::HttpConnectionDelegate {
    std::promise<void> failed;
    void connectionDidReceiveResponse(long, const std::vector<std::pair<std::string, std::string>>&) override {}
    void connectionDidReceiveData(const char*, std::size_t) override {}
    void connectionDidFinishLoading() override {}
    void connectionDidFail(const std::string&) override { failed.set_value(); }
  };
  service.respond("/app/action", 200, std::string(HttpResponseTask::kMaxBodyBytes + 1, ' '));
  struct Case {
    std::string url;
    bool bodyWait;  // false: the wait for the status line
  } cases[] = {
      {"http://127.0.0.1:1/app/action", false},
      {"http://127.0.0.1:" + std::to_string(service.port()) + "/app/action", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto seen = std::make_shared<FailureSeen>();
    auto failed = seen->failed.get_future();
    auto task = HttpResponseTask::initWithUrl(c.url, "POST");
    task->asyncDelegate = seen;
    ASSERT_TRUE(task->startLoad());
    ASSERT_EQ(failed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto f = launch([&] {
      return c.bodyWait ? task->getHttpResponseDataWithTimeOut(3).has_value()
                        : task->getHttpResponseWithTimeOut(3).has_value();
    });
    bool returned = f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "still waiting for a load that has failed";
    if (!returned) time.advanceSeconds(3);  // lets the wait end so the test can
    EXPECT_FALSE(f.get());
  }
}

}  // namespace
