#pragma once

// The store update check: asks the application store's lookup for the
// program's record, compares its version with the bundle's and tells the
// listener on the main queue (another version is offered, or why not). The
// lookup runs on the default global queue and blocks its worker up to 5 s.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

using AppStoreInfo = std::map<std::string, std::string>;

class AppUpdateManagerDelegate {
 public:
  virtual ~AppUpdateManagerDelegate() = default;
  // "new_version", "new_description", "new_releaseNotes" (each when the store gave it).
  virtual void getAppStoreVersionSuccess(const AppStoreInfo& info) = 0;
  // 0 same version, 1 request failed, 2 no data, 3 no version in the reply.
  virtual void getAppStoreVersionFaild(int code, const platform::Error& error) = 0;
};

class AppUpdateManager : public std::enable_shared_from_this<AppUpdateManager> {
 public:
  static constexpr const char* kStoreId = "913470285";
  static constexpr const char* kDefaultStoreBase = "https://store.castora.example";
  static constexpr long kTimeoutMs = 5000;
  static constexpr std::size_t kMaxReplyBytes = 256 * 1024;

  // The current application context's.
  static std::shared_ptr<AppUpdateManager> getInstance();
  // Base URL of the store ("https://host[:port]"): the lookup and the store page live under it.
  static void setStoreBase(const std::string& base);
  static std::string storeBase();

  void setAppUpdateDelegate(const std::shared_ptr<AppUpdateManagerDelegate>& d);
  std::shared_ptr<AppUpdateManagerDelegate> appUpdateDelegate() const;

  void checkVersion();
  std::string getCurrentAppStoreURL() const;
  std::string plainAppStoreURL() const;
  std::string storePageURL() const;
  void checkAppStoreData(const std::string& url);
  // The body, or none with the error.
  static std::optional<std::string> getAppInfoFromAppStore(const std::string& url, platform::Error* error);
  static platform::Error makeError(const std::string& text);
  // The first result's version, description and release notes, each when it is a text.
  static AppStoreInfo parseAppStoreInfo(const std::string& body);
  void setResultToMain(const AppStoreInfo& info);
  void UpdateApp();

  bool needCheckAgain() const { return needCheckAgain_; }

 private:
  AppUpdateManager() = default;
  void fail(int code, const std::string& key);

  mutable std::mutex m_;
  std::weak_ptr<AppUpdateManagerDelegate> delegate_;
  std::atomic<bool> needCheckAgain_{false};
};
