/*
 * Parses the box's system-info requests and keeps the latest IPTV, media-play and sensor flags and
 * the screen width and height under one mutex. handleRequest runs on the request server's thread,
 * while the getters may be called from any thread. Each stored change is also posted to the main
 * queue for the weakly held listener, so a listener that has gone away is skipped.
 */
#include "Castora/Mirror/UI/ZVReverseMirrorServerlet.h"

#include <algorithm>
#include <climits>

#include "Castora/Mirror/MirrorLog.h"
#include "platform/runtime/DispatchQueue.h"

std::shared_ptr<ZVReverseMirrorServerlet> ZVReverseMirrorServerlet::initWithDelegate(
    std::weak_ptr<ZVReverseMirrorListenerProtocol> delegate) {
  auto s = std::make_shared<ZVReverseMirrorServerlet>();
  s->uiDelegate = std::move(delegate);
  return s;
}

// Example: "Info:   +42abc" gives 42, "Info: x" gives 0, and eleven nines give 2147483647. A
// negative run saturates at -INT_MAX.
std::optional<int> ZVReverseMirrorServerlet::infoValue(const std::string& request) {
  auto at = request.find("Info: ");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 6;
  while (i < request.size() && request[i] == ' ') ++i;
  bool negative = false;
  // A leading sign is consumed here, so "Info: -" reads as 0.
  if (i < request.size() && (request[i] == '-' || request[i] == '+')) negative = request[i++] == '-';
  long long v = 0;
  // Saturates instead of overflowing on a long run of digits.
  while (i < request.size() && request[i] >= '0' && request[i] <= '9') {
    v = std::min<long long>(v * 10 + (request[i++] - '0'), INT_MAX);
  }
  return static_cast<int>(negative ? -v : v);
}

// Returns false only when there is no request or it is not a sysinfo request. A sysinfo request is
// claimed even when it has no value or no known type, and then nothing changes.
bool ZVReverseMirrorServerlet::handleRequest(const std::optional<std::string>& request) {
  if (!request) return false;
  ZVMirrorLog("ZVReverseMirrorServerlet handleRequest: %s", request->c_str());
  std::lock_guard lock(lock_);
  if (request->find("App: zorvan.nuvaro.sysinfo") == std::string::npos) return false;
  auto value = infoValue(*request);
  if (!value) return true;
  struct Kind {
    const char* text;
    int type;
    int* field;
    bool flag;
  } kinds[] = {
      {"Type: sensor", ZVSystemInfoSensor, &sensorOpen, true},
      {"Type: mediaplay", ZVSystemInfoMediaplay, &mediaplayOpen, true},
      {"Type: iptv", ZVSystemInfoIptv, &iptvOpen, true},
      {"Type: width", ZVSystemInfoWidth, &STBScreenWidth, false},
      {"Type: height", ZVSystemInfoHeight, &STBScreenHeight, false},
  };
  // The first matching type text wins, and only that one field is written and reported.
  for (auto& k : kinds) {
    if (request->find(k.text) == std::string::npos) continue;
    // The three flags never go below zero ("Info: -3" on "Type: sensor" stores 0 and reports
    // STBStateChanged(1, 0)). Width and height are stored as sent.
    int stored = k.flag ? std::max(*value, 0) : *value;
    *k.field = stored;
    // The listener and value are captured by copy, so the main-thread call needs neither this
    // object nor the lock.
    auto listener = uiDelegate;
    int type = k.type;
    platform::DispatchQueue::main().async([listener, type, stored] {
      if (auto l = listener.lock()) l->STBStateChanged(type, stored);
    });
    break;
  }
  return true;
}

bool ZVReverseMirrorServerlet::isIPTVOpen() const {
  std::lock_guard lock(lock_);
  return iptvOpen != 0;
}
bool ZVReverseMirrorServerlet::isMediaplayOpen() const {
  std::lock_guard lock(lock_);
  return mediaplayOpen != 0;
}
bool ZVReverseMirrorServerlet::isSensorOpen() const {
  std::lock_guard lock(lock_);
  return sensorOpen != 0;
}
int ZVReverseMirrorServerlet::getSTBScreenWidth() const {
  std::lock_guard lock(lock_);
  return STBScreenWidth;
}
int ZVReverseMirrorServerlet::getSTBScreenHeight() const {
  std::lock_guard lock(lock_);
  return STBScreenHeight;
}
