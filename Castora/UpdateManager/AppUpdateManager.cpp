/*
 * Checks the store for a newer version. checkVersion arms one retry and starts a lookup on a
 * global queue; the fetched body is parsed into a map of version, description and release notes,
 * then compared with the bundle version on the main queue before the delegate hears of success or
 * a numbered failure. The store base is a process setting behind its own mutex, while the delegate
 * is held weakly behind the instance mutex, so a released listener simply gets no calls.
 */
#include "Castora/UpdateManager/AppUpdateManager.h"

#include <nlohmann/json.hpp>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Application.h"

namespace {
const char* kUpdateTag = "AppUpdateManager";

// The store's address, a lasting setting of the process.
struct StoreBase {
  std::mutex m;
  std::string base = AppUpdateManager::kDefaultStoreBase;
};
StoreBase& storeBaseSetting() {
  return platform::AppContext::lasting<StoreBase>([] { return new StoreBase; });
}

std::string firstLanguage() {
  auto langs = ui::Application::shared().preferredLanguages();
  // Empty when no language is set, which then matches neither "zh-Hans" nor "en".
  return langs.empty() ? std::string() : langs.front();
}
}  // namespace

std::shared_ptr<AppUpdateManager> AppUpdateManager::getInstance() {
  return platform::AppContext::current()->service<AppUpdateManager>([] { return new AppUpdateManager(); });
}

void AppUpdateManager::setStoreBase(const std::string& base) {
  auto& s = storeBaseSetting();
  std::lock_guard<std::mutex> g(s.m);
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  s.base = b;
}

std::string AppUpdateManager::storeBase() {
  auto& s = storeBaseSetting();
  std::lock_guard<std::mutex> g(s.m);
  return s.base;
}

void AppUpdateManager::setAppUpdateDelegate(const std::shared_ptr<AppUpdateManagerDelegate>& d) {
  std::lock_guard<std::mutex> g(m_);
  delegate_ = d;
}

std::shared_ptr<AppUpdateManagerDelegate> AppUpdateManager::appUpdateDelegate() const {
  std::lock_guard<std::mutex> g(m_);
  return delegate_.lock();
}

void AppUpdateManager::checkVersion() {
  // Armed before the lookup so that a first empty reply may retry once on the plain storefront.
  needCheckAgain_ = true;
  checkAppStoreData(getCurrentAppStoreURL());
}

std::string AppUpdateManager::getCurrentAppStoreURL() const {
  // Simplified-Chinese users are asked on the cn storefront first; everyone else goes straight to
  // the plain one.
  if (firstLanguage() == "zh-Hans") return storeBase() + "/cn/lookup?id=" + kStoreId;
  return plainAppStoreURL();
}

std::string AppUpdateManager::plainAppStoreURL() const { return storeBase() + "/lookup?id=" + kStoreId; }

std::string AppUpdateManager::storePageURL() const { return storeBase() + "/app/id" + kStoreId; }

std::optional<std::string> AppUpdateManager::getAppInfoFromAppStore(const std::string& url, platform::Error* error) {
  platform::HttpOptions options;
  options.timeoutMs = kTimeoutMs;
  options.connectTimeoutMs = kTimeoutMs;
  options.maxBodyBytes = kMaxReplyBytes;
  // The timeouts and the body limit cap how long the worker blocks and how much it reads.
  auto r = platform::HttpClient::fetch(url, options);
  if (!r.ok()) {
    // An error page is no store record: the request failed.
    if (error) {
      *error = {"AppUpdateManager", r.completed ? r.response.status : -1,
                r.completed ? "HTTP status " + std::to_string(r.response.status) : r.error};
    }
    return std::nullopt;
  }
  return r.body;
}

platform::Error AppUpdateManager::makeError(const std::string& text) { return {"AppUpdateManager", 0, text}; }

AppStoreInfo AppUpdateManager::parseAppStoreInfo(const std::string& body) {
  AppStoreInfo info;
  auto reply = nlohmann::json::parse(body, nullptr, false);
  // Parsed without exceptions: bad JSON or a non-object yields an empty map, which setResultToMain
  // reports as code 3.
  if (reply.is_discarded() || !reply.is_object()) return info;
  auto results = reply.find("results");
  if (results == reply.end() || !results->is_array() || results->empty() || !(*results)[0].is_object()) return info;
  const auto& first = (*results)[0];
  const std::pair<const char*, const char*> keys[] = {
      {"version", "new_version"}, {"description", "new_description"}, {"releaseNotes", "new_releaseNotes"}};
  // Each present string field is copied under its new_ key; other types are skipped, so
  // {"version": 2} gives no new_version.
  for (auto [from, to] : keys) {
    auto it = first.find(from);
    if (it != first.end() && it->is_string()) info[to] = it->get<std::string>();
  }
  return info;
}

void AppUpdateManager::fail(int code, const std::string& key) {
  auto self = shared_from_this();
  // Delivered on the main queue; self is captured so the manager lives until the call runs.
  platform::DispatchQueue::main().async([self, code, key] {
    if (auto d = self->appUpdateDelegate()) d->getAppStoreVersionFaild(code, makeError(platform::localized(key)));
  });
}

void AppUpdateManager::checkAppStoreData(const std::string& url) {
  auto self = shared_from_this();
  platform::DispatchQueue::global(platform::QueuePriority::Default).async([self, url] {
    platform::Error error;
    auto body = getAppInfoFromAppStore(url, &error);
    if (!body) {
      ZVLOG_INFO(kUpdateTag, "store lookup failed: %s", error.description.c_str());
      self->fail(1, "UPDATE_TIME_OUT");
      return;
    }
    // A non-empty body counts as an answer even when it parses to nothing; only an empty body can
    // lead to the retry.
    if (!body->empty()) {
      AppStoreInfo info = parseAppStoreInfo(*body);
      platform::DispatchQueue::main().async([self, info] { self->setResultToMain(info); });
      return;
    }
    // One retry on the plain storefront for users of other languages; an
    // empty reply that is not retried is reported, so no check goes unanswered.
    bool retry = self->needCheckAgain_.exchange(false) && firstLanguage() != "en";
    if (retry) {
      self->checkAppStoreData(self->plainAppStoreURL());
    } else {
      self->fail(2, "UPDATE_NO_DATA");
    }
  });
}

void AppUpdateManager::setResultToMain(const AppStoreInfo& info) {
  auto d = appUpdateDelegate();
  if (!d) return;
  auto it = info.find("new_version");
  if (it == info.end()) {
    d->getAppStoreVersionFaild(3, makeError(platform::localized("UPDATE_OTHER_ERR")));
  } else if (it->second == ui::Application::shared().bundleVersion()) {
    d->getAppStoreVersionFaild(0, makeError(platform::localized("UPDATE_SAME_VERSION")));
  } else {
    d->getAppStoreVersionSuccess(info);
  }
}

void AppUpdateManager::UpdateApp() { ui::Application::shared().openURL(storePageURL()); }
