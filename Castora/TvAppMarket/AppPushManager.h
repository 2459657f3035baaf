#pragma once

// Client of the box's app-install HTTP service: install state queries, push
// (download and install from a URL), cancel and uninstall. Every operation
// blocks its calling thread for a bounded time (never call it on the main
// thread) and answers a value, or failure with an error of a fixed code.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Castora/TvAppMarket/HttpResponseTask.h"
#include "Entity/ZVDevice.h"
#include "platform/foundation/Error.h"

enum AppPushErrorCode {
  AppPushErrorNoResponse = 1000,
  AppPushErrorHttpStatus = 1001,
  AppPushErrorNoDevice = 1003,
  AppPushErrorBadJson = 1004,
};

// The failure of an operation: the code, and the details the box sent.
struct AppPushError {
  platform::Error error;  // domain "NSCocoaErrorDomain"
  std::optional<nlohmann::json> userInfo;
  long code() const { return error.code; }
};

class AppPushManager {
 public:
  static constexpr const char* kIsInstalledPath = "/app/isinstalled";
  static constexpr const char* kUploadUrlPath = "/app/uploadurl";
  static constexpr const char* kActionPath = "/app/action";
  static constexpr const char* kCancelPath = "/app/cancel";
  static constexpr const char* kUninstallPath = "/app/uninstall";

  // Seconds of each kind of exchange; tests may not change them (they run on
  // the virtual clock instead).
  static constexpr double kQueryRequestTimeout = 5.0;
  static constexpr double kQueryResponseWait = 3.0;
  static constexpr double kCommandTimeout = 3.0;
  static constexpr double kBodyWait = 3.0;

  // The application context's client, made on first use.
  static std::shared_ptr<AppPushManager> getInstance();
  // None once the context's client exists: a second one can never be made.
  static std::shared_ptr<AppPushManager> allocInstance();

  // The box (none forgets it: every operation then fails with 1003).
  void setDevice(const ZVDevicePtr& device);
  ZVDevicePtr device() const;
  std::optional<std::string> httpUrl() const;

  bool syncIsAppInstalled(const std::string& packageName, AppPushError& error);
  bool syncPushApp(const std::string& packageName, const std::string& url, AppPushError& error);
  std::optional<nlohmann::json> syncGetAppInstallState(const std::string& packageName, AppPushError& error);
  bool syncCancelAppDownload(const std::string& packageName, AppPushError& error);
  bool syncUninstallApp(const std::string& packageName, AppPushError& error);

  // Steps, public for tests.
  // Fields joined as "k=v&k=v", values as they are; lossy ASCII.
  static std::string getPostDataByDic(const std::map<std::string, std::string>& fields);
  static std::optional<nlohmann::json> parseHttpResponseData(const std::string& body);
  // The box's JSON, discarded when it is not JSON or nests deeper than
  // kMaxJsonDepth: copying, comparing or printing a tree recurses per level,
  // and a reply within the size cap can nest tens of thousands deep.
  static constexpr int kMaxJsonDepth = 32;
  static nlohmann::json parseBoxJson(const std::string& body);
  // A reply for the log: at most kLogTextBytes of its text.
  static constexpr std::size_t kLogTextBytes = 512;
  static std::string logText(const nlohmann::json& value);
  std::shared_ptr<HttpResponseTask> getHettpResponseTask(const std::string& url,
                                                          const std::map<std::string, std::string>& postParam,
                                                          double timeout);
  std::optional<nlohmann::json> getHttpPostResponseValues(const std::string& url,
                                                          const std::map<std::string, std::string>& postParam,
                                                          double timeout, AppPushError& error);
  bool postHttpRequest(const std::string& url, const std::map<std::string, std::string>& postParam,
                       AppPushError& error);
  std::optional<HttpUrlResponse> getHttpResponse(const std::string& url,
                                                 const std::map<std::string, std::string>& postParam);

 private:
  AppPushManager() = default;
  static AppPushError makeError(long code, std::optional<nlohmann::json> info = std::nullopt);

  mutable std::mutex mLock;
  ZVDevicePtr mConnectDevice;
  std::optional<std::string> mHttpUrl;
};
