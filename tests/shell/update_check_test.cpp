// The store update check against a store on loopback: result codes, the
// storefront by language, the one retry after an empty reply, and the caps.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/wait.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "FakeStore.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"

namespace {

// The two paths the store is asked for: the plain storefront and the Chinese one.
const std::string kPlain = "/lookup?id=913470285";
const std::string kChinese = "/cn/lookup?id=913470285";

// code stays -1 unless a failure arrives; calls counts answers of either kind.
struct Outcome : AppUpdateManagerDelegate {
  int calls = 0;
  int code = -1;
  std::string text;
  AppStoreInfo info;
  void getAppStoreVersionSuccess(const AppStoreInfo& i) override {
    ++calls;
    info = i;
  }
  void getAppStoreVersionFaild(int c, const platform::Error& e) override {
    ++calls;
    code = c;
    text = e.localizedDescription();
  }
};

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Version 1.2 is what each store record is compared with.
    ui::Application::shared().setBundleVersion("1.2");
    platform::LocalizedStrings::set("UPDATE_NO_DATA", "no data");
    platform::LocalizedStrings::set("UPDATE_SAME_VERSION", "same");
    AppUpdateManager::setStoreBase(store.base());
    outcome = std::make_shared<Outcome>();
    AppUpdateManager::getInstance()->setAppUpdateDelegate(outcome);
  }
  // Runs the main loop until the listener has heard `n` answers, or 10 s pass.
  bool waitAnswers(int n) {
    return testsupport::WaitUntil(platform::RunLoop::main(), [&] { return outcome->calls >= n; });
  }
  // Gives a late answer the time to arrive (there must be none).
  void drain() {
    // About 400 ms of draining, 40 rounds of 10 ms, leaves time for a late second answer to show
    // up.
    for (int i = 0; i < 40; ++i) {
      platform::RunLoop::main().runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ui::Application::Scope application;
  FakeStore store;
  std::shared_ptr<Outcome> outcome;
};

// Wraps the given fields as the single result of a store reply.
std::string record(const std::string& fields) { return R"({"resultCount":1,"results":[{)" + fields + "}]}"; }

TEST_F(UpdateCheck, RepliesMapToTheirResultCodes) {
  struct Case {
    const char* what;
    FakeStore::Reply reply;
    int code;  // -1: offered as an update
  };
  // Codes: 0 same version, 1 request failure (HTTP error or a reply over the cap), 3 unusable
  // data. "1.1" is older yet is still offered, so any different version counts.
  const Case cases[] = {
      {"same version", {200, record(R"("version":"1.2")")}, 0},
      {"newer version", {200, record(R"("version":"1.10","releaseNotes":"fixes")")}, -1},
      {"older version counts too", {200, record(R"("version":"1.1")")}, -1},
      {"not JSON", {200, "<html>busy</html>"}, 3},
      {"no results", {200, R"({"resultCount":0,"results":[]})"}, 3},
      {"version of the wrong type", {200, record(R"("version":12)")}, 3},
      {"an error page", {503, record(R"("version":"9.9")")}, 1},
      {"a reply over the cap", {200, record(R"("version":"2.0","description":")" + std::string(300 * 1024, 'x') + "\"")}, 1},
  };
  ui::Application::shared().setPreferredLanguages({"en"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *outcome = Outcome{};
    store.answer(kPlain, c.reply);
    AppUpdateManager::getInstance()->checkVersion();
    ASSERT_TRUE(waitAnswers(1));
    EXPECT_EQ(outcome->code, c.code);
    if (c.code == -1) {
      EXPECT_TRUE(outcome->info.count("new_version"));
    }
  }
  auto paths = store.paths();
  ASSERT_FALSE(paths.empty());
  // With English preferred, only the plain storefront is asked.
  EXPECT_EQ(paths.back(), kPlain);
}

TEST_F(UpdateCheck, OfferCarriesTheStoreRecord) {
  ui::Application::shared().setPreferredLanguages({"en"});
  store.answer(kPlain, {200, record(R"("version":"2.0","description":"d","releaseNotes":"n","price":0)")});
  AppUpdateManager::getInstance()->checkVersion();
  ASSERT_TRUE(waitAnswers(1));
  // Record fields come back under new_ names, and price is not carried over.
  EXPECT_EQ(outcome->info, (AppStoreInfo{{"new_version", "2.0"}, {"new_description", "d"}, {"new_releaseNotes", "n"}}));
}

TEST_F(UpdateCheck, ChineseUsersAskTheirStorefrontFirstAndRetryOnceOnThePlainOne) {
  ui::Application::shared().setPreferredLanguages({"zh-Hans", "en"});
  // An empty reply from the Chinese storefront is retried once on the plain one, which answers the
  // same version.
  store.answer(kChinese, {200, ""});
  store.answer(kPlain, {200, record(R"("version":"1.2")")});
  AppUpdateManager::getInstance()->checkVersion();
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(store.paths(), (std::vector<std::string>{kChinese, kPlain}));

  // An empty retry is reported as "no data" rather than left unanswered.
  *outcome = Outcome{};
  store.answer(kPlain, {200, ""});
  AppUpdateManager::getInstance()->checkVersion();
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(outcome->code, 2);
  EXPECT_EQ(outcome->text, "no data");
  // Four paths in all: the Chinese one, then the plain one, for each of the two checks.
  EXPECT_EQ(store.paths().size(), 4u);
  drain();
  // Exactly one answer, even though both replies were empty.
  EXPECT_EQ(outcome->calls, 1);
}

TEST_F(UpdateCheck, EnglishUsersHearNoDataAtTheFirstEmptyReply) {
  ui::Application::shared().setPreferredLanguages({"en"});
  store.answer(kPlain, {200, ""});
  AppUpdateManager::getInstance()->checkVersion();
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(outcome->code, 2);
  drain();
  // English users get code 2 after the first empty reply, with no retry.
  EXPECT_EQ(store.paths(), (std::vector<std::string>{kPlain}));
}

TEST_F(UpdateCheck, NoStoreIsARequestFailure) {
  ui::Application::shared().setPreferredLanguages({"en"});
  // Nothing listens on loopback port 1, so the check ends as a request failure, code 1.
  AppUpdateManager::setStoreBase("http://127.0.0.1:1");
  AppUpdateManager::getInstance()->checkVersion();
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(outcome->code, 1);
}

TEST_F(UpdateCheck, TheStorePageOpensUnderTheBase) {
  // Opening the store page uses the current store base and the app's id path.
  AppUpdateManager::getInstance()->UpdateApp();
  ASSERT_EQ(ui::Application::shared().openedURLs().size(), 1u);
  EXPECT_EQ(ui::Application::shared().openedURLs()[0], store.base() + "/app/id913470285");
}

}  // namespace
