/*
 * Builds the text of each command and query written to the box by filling the formats held in
 * zvproto. String values bound for a header line go through headerValue, while numbers are
 * formatted directly. textEvent and virtualTextEvent attach a body and put its UTF-16 length in
 * their header. RemoteQueryRequest also pulls the value out of a reply by its marker.
 */
#include "Common/Util/RemoteCommandRequest.h"

#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVText.h"

using zvtext::headerValue;

std::string RemoteCommandRequest::reverseChannel(const std::string& ip, int port) {
  return zvFormat(zvproto::kReverseChannelFmt, headerValue(ip).c_str(), port);
}

std::string RemoteCommandRequest::keyEvent(const std::string& keyCode, int action) {
  return zvFormat(zvproto::kKeyEventFmt, headerValue(keyCode).c_str(), action);
}

std::string RemoteCommandRequest::mouseEvent(int x, int y) { return zvFormat(zvproto::kMouseEventFmt, x, y); }

std::string RemoteCommandRequest::absMouseEvent(int x, int y, int action) {
  return zvFormat(zvproto::kAbsMouseEventFmt, x, y, action);
}

std::string RemoteCommandRequest::textEvent(const std::string& mode, const std::string& text) {
  // The text goes only into the body and never through headerValue, so its line breaks survive.
  // The length is measured over the whole body, prefix and suffix included, which is why the
  // header is formatted after the body is built.
  std::string body = std::string(zvproto::kTextEventBodyPrefix) + text + zvproto::kTextEventBodySuffix;
  return zvFormat(zvproto::kTextEventHeaderFmt, headerValue(mode).c_str(), zvtext::utf16Length(body)) + body;
}

std::string RemoteCommandRequest::virtualTextEvent(bool open) {
  std::string body = open ? zvproto::kVirtualOpenBody : zvproto::kVirtualCloseBody;
  return zvFormat(zvproto::kVirtualTextEventFmt, zvtext::utf16Length(body)) + body;
}

std::string RemoteCommandRequest::volume(int volume) { return zvFormat(zvproto::kVolumeFmt, volume); }

std::string RemoteCommandRequest::appControl(const std::string& app, const std::string& type,
                                             const std::string& info) {
  return zvFormat(zvproto::kAppControlFmt, headerValue(app).c_str(), headerValue(type).c_str(),
                  headerValue(info).c_str());
}

std::string RemoteCommandRequest::monitorSystemInfo() { return zvproto::kMonitorSystemInfo; }

std::string RemoteCommandRequest::heartbeat(int liveTime) { return zvFormat(zvproto::kHeartbeatFmt, liveTime); }

std::string RemoteQueryRequest::text() { return zvproto::kQueryText; }

std::string RemoteQueryRequest::volume() { return zvproto::kQueryVolume; }

std::string RemoteQueryRequest::appInfo(const std::string& app, const std::string& type) {
  return zvFormat(zvproto::kQueryAppInfoFmt, headerValue(app).c_str(), headerValue(type).c_str());
}

// Example: reply "ab=7" with marker "=" finds the marker at 2 and no second one after 3, so "7" is
// returned. "a=b=c" has a second "=" and gives none.
std::optional<std::string> RemoteQueryRequest::replyValue(const std::string& reply, const std::string& marker) {
  size_t first = reply.find(marker);
  if (first == std::string::npos) return std::nullopt;
  if (reply.find(marker, first + marker.size()) != std::string::npos) return std::nullopt;
  return reply.substr(first + marker.size());
}
