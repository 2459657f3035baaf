/*
 * Talks to a box's app-push HTTP service. There is one client per application context, bound to a
 * device whose IP and push port form the base URL. Each sync call reads that URL under the lock,
 * posts a form body to a path under it, and waits up to a timeout for the reply. A missing device,
 * no reply, a non-200 status or an unusable JSON body each set an AppPushError with its own code.
 */
#include "Castora/TvAppMarket/AppPushManager.h"

#include "platform/runtime/AppContext.h"

std::shared_ptr<AppPushManager> AppPushManager::getInstance() {
  return platform::AppContext::current()->service<AppPushManager>(
      [] { return std::shared_ptr<AppPushManager>(new AppPushManager); });
}

std::shared_ptr<AppPushManager> AppPushManager::allocInstance() {
  bool made = false;
  // The flag is set only if the factory runs, so this returns the client only when this call
  // created it, and null when one already existed.
  auto client = platform::AppContext::current()->service<AppPushManager>([&made] {
    made = true;
    return std::shared_ptr<AppPushManager>(new AppPushManager);
  });
  return made ? client : nullptr;
}

void AppPushManager::setDevice(const ZVDevicePtr& device) {
  std::lock_guard lock(mLock);
  mConnectDevice = device;
  // The device and its URL change together under one lock, so readers never see a URL from a
  // different device. A null device or one without an IP clears the URL, and every sync call then
  // reports AppPushErrorNoDevice.
  if (device && device->getDeviceIpAddr()) {
    mHttpUrl = "http://" + *device->getDeviceIpAddr() + ":" + std::to_string(device->getDevicePushAppPort());
  } else {
    mHttpUrl.reset();
  }
}

ZVDevicePtr AppPushManager::device() const {
  std::lock_guard lock(mLock);
  return mConnectDevice;
}

std::optional<std::string> AppPushManager::httpUrl() const {
  std::lock_guard lock(mLock);
  return mHttpUrl;
}

AppPushError AppPushManager::makeError(long code, std::optional<nlohmann::json> info) {
  AppPushError e;
  e.error.domain = "NSCocoaErrorDomain";
  e.error.code = code;
  // For example, code 3 gives the description "AppPushErrorCode 3".
  e.error.description = "AppPushErrorCode " + std::to_string(code);
  e.userInfo = std::move(info);
  return e;
}

std::string AppPushManager::getPostDataByDic(const std::map<std::string, std::string>& fields) {
  std::string text;
  // std::map orders the keys, so {"packagename", "downloadurl"} comes out as
  // "downloadurl=…&packagename=…". Keys and values are joined as given.
  for (auto& [k, v] : fields) {
    if (!text.empty()) text += "&";
    text += k + "=" + v;
  }
  // Lossy ASCII: a character ASCII cannot hold becomes '?'.
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) out += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80) out += '?';
  }
  return out;
}

nlohmann::json AppPushManager::parseBoxJson(const std::string& body) {
  bool tooDeep = false;
  // A container that starts too deep is not built; the reply is then dropped whole.
  auto limit = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // Once set, tooDeep makes every later callback return false, so nothing more is built.
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth)
      tooDeep = true;
    return !tooDeep;
  };
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  auto j = nlohmann::json::parse(body, limit, false);
  if (tooDeep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return j;
}

std::string AppPushManager::logText(const nlohmann::json& value) {
  // Invalid UTF-8 is written as the replacement character rather than throwing. The byte cut below
  // may split a multi-byte character before "..." is added.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kLogTextBytes) {
    text.resize(kLogTextBytes);
    text += "...";
  }
  return text;
}

std::optional<nlohmann::json> AppPushManager::parseHttpResponseData(const std::string& body) {
  auto j = parseBoxJson(body);
  // Scalars, null, {} and [] all count as no usable reply.
  if (j.is_discarded() || !(j.is_object() || j.is_array()) || j.empty()) return std::nullopt;
  return j;
}

std::shared_ptr<HttpResponseTask> AppPushManager::getHettpResponseTask(
    const std::string& url, const std::map<std::string, std::string>& postParam, double timeout) {
  auto task = HttpResponseTask::initWithUrl(url, "POST");
  std::string body = getPostDataByDic(postParam);
  task->requestBody = body;
  task->headParams["Content-Length"] = std::to_string(body.size());
  task->headParams["Content-Type"] = "application/x-www-form-urlencoded";
  task->connectTimeout = timeout;
  task->startLoad();
  return task;
}

std::optional<nlohmann::json> AppPushManager::getHttpPostResponseValues(
    const std::string& url, const std::map<std::string, std::string>& postParam, double timeout,
    AppPushError& error) {
  // The connect timeout is always kQueryRequestTimeout; the caller's timeout only bounds the wait
  // for the status line.
  auto task = getHettpResponseTask(url, postParam, kQueryRequestTimeout);
  auto resp = task->getHttpResponseWithTimeOut(timeout);
  if (!resp) {
    error = makeError(AppPushErrorNoResponse);
    task->cancel();
    return std::nullopt;
  }
  if (resp->statusCode != 200) {
    error = makeError(AppPushErrorHttpStatus, nlohmann::json{{"code", std::to_string(resp->statusCode)}});
    task->cancel();
    return std::nullopt;
  }
  // The body is read only after a 200, and the task is cancelled whether or not it arrived.
  auto body = task->getHttpResponseDataWithTimeOut(kBodyWait);
  task->cancel();
  if (!body) {
    error = makeError(AppPushErrorNoResponse);
    return std::nullopt;
  }
  auto parsed = parseHttpResponseData(*body);
  if (!parsed) {
    error = makeError(AppPushErrorBadJson);
    return std::nullopt;
  }
  return parsed;
}

bool AppPushManager::postHttpRequest(const std::string& url, const std::map<std::string, std::string>& postParam,
                                     AppPushError& error) {
  auto task = getHettpResponseTask(url, postParam, kCommandTimeout);
  auto resp = task->getHttpResponseWithTimeOut(kCommandTimeout);
  if (!resp) {
    error = makeError(AppPushErrorNoResponse);
    task->cancel();
    return false;
  }
  // Success needs only the status; the body is never read.
  if (resp->statusCode == 200) {
    task->cancel();
    return true;
  }
  auto body = task->getHttpResponseDataWithTimeOut(kBodyWait);
  std::optional<nlohmann::json> info;
  // A body that is not JSON leaves info empty; only a missing body records the status as
  // "errorCode".
  if (body) {
    auto j = parseBoxJson(*body);
    if (!j.is_discarded()) info = std::move(j);
  } else {
    info = nlohmann::json{{"errorCode", std::to_string(resp->statusCode)}};
  }
  error = makeError(AppPushErrorHttpStatus, std::move(info));
  task->cancel();
  return false;
}

std::optional<HttpUrlResponse> AppPushManager::getHttpResponse(const std::string& url,
                                                               const std::map<std::string, std::string>& postParam) {
  auto task = getHettpResponseTask(url, postParam, kCommandTimeout);
  auto resp = task->getHttpResponseWithTimeOut(kCommandTimeout);
  // The returned response carries status and headers only, because the task is cancelled before
  // any body is read.
  task->cancel();
  return resp;
}

bool AppPushManager::syncIsAppInstalled(const std::string& packageName, AppPushError& error) {
  // The URL is copied once, so a concurrent setDevice cannot change it mid-request.
  auto base = httpUrl();
  if (!base) {
    error = makeError(AppPushErrorNoDevice);
    return false;
  }
  auto reply = getHttpPostResponseValues(*base + kIsInstalledPath, {{"packagename", packageName}},
                                         kQueryResponseWait, error);
  // An array reply, or an object without "appInstalled", returns false while error stays as the
  // request left it.
  if (!reply || !reply->is_object()) return false;
  auto it = reply->find("appInstalled");
  if (it == reply->end()) return false;
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_boolean()) return it->get<bool>();
  // String values go through atol: "1" is true, while "0" or "yes" is false.
  if (it->is_string()) return std::atol(it->get<std::string>().c_str()) != 0;
  return false;
}

bool AppPushManager::syncPushApp(const std::string& packageName, const std::string& url, AppPushError& error) {
  auto base = httpUrl();
  if (!base) {
    error = makeError(AppPushErrorNoDevice);
    return false;
  }
  return postHttpRequest(*base + kUploadUrlPath, {{"packagename", packageName}, {"downloadurl", url}}, error);
}

std::optional<nlohmann::json> AppPushManager::syncGetAppInstallState(const std::string& packageName,
                                                                     AppPushError& error) {
  auto base = httpUrl();
  if (!base) {
    error = makeError(AppPushErrorNoDevice);
    return std::nullopt;
  }
  return getHttpPostResponseValues(*base + kActionPath, {{"packagename", packageName}}, kQueryResponseWait, error);
}

bool AppPushManager::syncCancelAppDownload(const std::string& packageName, AppPushError& error) {
  auto base = httpUrl();
  if (!base) {
    error = makeError(AppPushErrorNoDevice);
    return false;
  }
  return postHttpRequest(*base + kCancelPath, {{"packagename", packageName}}, error);
}

bool AppPushManager::syncUninstallApp(const std::string& packageName, AppPushError& error) {
  auto base = httpUrl();
  if (!base) {
    error = makeError(AppPushErrorNoDevice);
    return false;
  }
  return postHttpRequest(*base + kUninstallPath, {{"packagename", packageName}}, error);
}
