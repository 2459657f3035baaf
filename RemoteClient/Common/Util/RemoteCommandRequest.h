// Header-form requests written on the command channel. Values that land in a
// header line are stripped of CR and LF so they cannot end the line early.
#pragma once

#include <optional>
#include <string>

class RemoteCommandRequest {
 public:
  static std::string reverseChannel(const std::string& ip, int port);
  static std::string keyEvent(const std::string& keyCode, int action);
  static std::string mouseEvent(int x, int y);
  static std::string absMouseEvent(int x, int y, int action);
  // mode is "insert" or "override"; Content-Length counts UTF-16 units of the body.
  static std::string textEvent(const std::string& mode, const std::string& text);
  static std::string virtualTextEvent(bool open);
  static std::string volume(int volume);
  static std::string appControl(const std::string& app, const std::string& type, const std::string& info);
  static std::string monitorSystemInfo();
  static std::string heartbeat(int liveTime);
};

class RemoteQueryRequest {
 public:
  static std::string text();
  static std::string volume();
  static std::string appInfo(const std::string& app, const std::string& type);
  // The piece after the marker when the reply splits into exactly two pieces.
  static std::optional<std::string> replyValue(const std::string& reply, const std::string& marker);
};
