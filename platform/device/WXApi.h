#pragma once

// The chat service's sharing SDK as the application uses it: registration
// under the application identifier, the installed test, the open-URL handler
// and sending a web-page message to a contact or the timeline. Nothing leaves
// the process: every call is recorded, and a listener (the run command's
// event printer, tests) hears each request sent.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/AppContext.h"

namespace wx {

enum Scene { WXSceneSession = 0, WXSceneTimeline = 1 };

struct WXWebpageObject {
  std::string webpageUrl;
};

struct WXMediaMessage {
  std::string title;
  std::string description;
  std::string thumbImageName;
  std::shared_ptr<WXWebpageObject> mediaObject;
};

struct SendMessageToWXReq {
  bool bText = false;
  std::string text;
  std::shared_ptr<WXMediaMessage> message;
  int scene = WXSceneSession;
};

class WXApiDelegate {
 public:
  virtual ~WXApiDelegate() = default;
  virtual void onResp(int errCode) = 0;
};

class WXApi {
 public:
  static bool registerApp(const std::string& appId);
  static std::string registeredAppId();
  // Set by the host (default: installed).
  static bool isWXAppInstalled();
  static void setWXAppInstalled(bool installed);
  // Answers whether the URL was the chat application's (scheme of the app id).
  static bool handleOpenURL(const std::string& url, WXApiDelegate* delegate);
  // Records the request; false when it carries no message or text, or the
  // chat application is not installed.
  static bool sendReq(const SendMessageToWXReq& req);

  static std::vector<SendMessageToWXReq> sentRequests();
  static void setSendListener(std::function<void(const SendMessageToWXReq&)> listener);

 private:
  struct State {
    std::mutex m;
    std::string appId;
    bool installed = true;
    std::vector<SendMessageToWXReq> sent;
    std::function<void(const SendMessageToWXReq&)> listener;
  };
  static State& state();

 public:
  // The registration, the installed flag, the requests sent and the listener
  // are the scope's for its lifetime (a test's: fresh, installed), else the
  // process's.
  using Scope = platform::AppContext::Hold<State>;
};

}  // namespace wx
