/*
 * Keeps the registered app id, the installed flag, the requests sent and a send listener in one
 * State from AppContext::lasting, each access under its mutex. sendReq records and forwards a
 * request only when the app is installed and the request has content; handleOpenURL accepts only
 * URLs on the app id's scheme.
 */
#include "platform/device/WXApi.h"

namespace wx {

WXApi::State& WXApi::state() {
  return platform::AppContext::lasting<State>([] { return new State; });
}

bool WXApi::registerApp(const std::string& appId) {
  if (appId.empty()) return false;
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.appId = appId;
  return true;
}

std::string WXApi::registeredAppId() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return s.appId;
}

bool WXApi::isWXAppInstalled() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return s.installed;
}

void WXApi::setWXAppInstalled(bool installed) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.installed = installed;
}

bool WXApi::handleOpenURL(const std::string& url, WXApiDelegate* delegate) {
  std::string appId = registeredAppId();
  // The chat application calls back on the scheme named after the app id.
  if (appId.empty() || url.rfind(appId + "://", 0) != 0) return false;
  // Any matching URL gets onResp(0) without the rest being read; a null delegate is skipped.
  if (delegate) delegate->onResp(0);
  return true;
}

bool WXApi::sendReq(const SendMessageToWXReq& req) {
  std::function<void(const SendMessageToWXReq&)> listener;
  {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    // A text request needs non-empty text, any other needs a message; refused requests are not
    // recorded. The listener is called outside the lock.
    if (!s.installed || (req.bText ? req.text.empty() : !req.message)) return false;
    s.sent.push_back(req);
    listener = s.listener;
  }
  if (listener) listener(req);
  return true;
}

std::vector<SendMessageToWXReq> WXApi::sentRequests() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return s.sent;
}

void WXApi::setSendListener(std::function<void(const SendMessageToWXReq&)> listener) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.listener = std::move(listener);
}

}  // namespace wx
