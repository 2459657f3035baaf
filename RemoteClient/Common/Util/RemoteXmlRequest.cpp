/*
 * Builds the XML requests sent to old boxes and decides from a version string whether a box is
 * one. Each builder escapes its string values, writes its numbers with std::to_string and hands
 * the element list to frame. frame wraps the list in the declaration and root with the sequence
 * number, then prefixes a header carrying the document's UTF-16 length.
 */
#include "Common/Util/RemoteXmlRequest.h"

#include <atomic>

#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVText.h"
#include "platform/runtime/AppContext.h"

using zvtext::xmlEscape;

namespace {
// Request numbers run on across the process's links.
struct Sequence {
  std::atomic<int> last{0};
};
}  // namespace

int RemoteXmlRequest::nextSequence() {
  // lasting keeps one Sequence for the context, made by the lambda on first use. fetch_add returns
  // the value before the increment, so the first call yields 0 + 1 = 1, and concurrent callers
  // each get a distinct number.
  return platform::AppContext::lasting<Sequence>([] { return new Sequence; }).last.fetch_add(1) + 1;
}

std::string RemoteXmlRequest::frame(const std::string& cmd, const std::string& params, int seq) {
  // cmd goes in unescaped; each builder here passes a fixed name. The document is finished before
  // it is measured, because the header length must cover all of it, the closing part with the
  // sequence included.
  std::string doc = std::string(zvproto::kXmlDeclaration) + zvproto::kXmlOpen + cmd + zvproto::kXmlAfterCmd + params +
                    zvFormat(zvproto::kXmlCloseFmt, seq);
  return zvFormat(zvproto::kXmlHeaderFmt, zvtext::utf16Length(doc)) + doc;
}

std::string RemoteXmlRequest::connectLive(const std::string& ip, int port, int seq) {
  return frame("ConnectLive",
               "<detectIP>" + xmlEscape(ip) + "</detectIP>\n<detectPort>" + std::to_string(port) + "</detectPort>\n",
               seq);
}

std::string RemoteXmlRequest::keyEvent(const std::string& keyCode, int action, int seq) {
  return frame("KeyEvent",
               "<keycode>" + xmlEscape(keyCode) + "</keycode>\n<action>" + std::to_string(action) + "</action>\n", seq);
}

std::string RemoteXmlRequest::mouseEvent(int x, int y, int seq) {
  return frame("MouseEvent",
               "<xAxis>" + std::to_string(x) + "</xAxis>\n<yAxis>" + std::to_string(y) + "</yAxis>\n", seq);
}

std::string RemoteXmlRequest::absMouseEvent(int x, int y, int action, int seq) {
  return frame("AbsMouseEvent",
               "<abs_xAxis>" + std::to_string(x) + "</abs_xAxis>\n<abs_yAxis>" + std::to_string(y) +
                   "</abs_yAxis>\n<abs_action>" + std::to_string(action) + "</abs_action>\n",
               seq);
}

std::string RemoteXmlRequest::textEvent(const std::string& text, const std::string& mode, int seq) {
  return frame("TextEvent",
               "<text>" + xmlEscape(text) + "</text>\n<inputMode>" + xmlEscape(mode) + "</inputMode>\n", seq);
}

std::string RemoteXmlRequest::syncToScreen(const std::string& url, const std::string& targetApp, int currentTime,
                                           const std::string& sessionId, int seq) {
  // The URL sits in CDATA, so characters such as & need no entity form; cdataEscape keeps a "]]>"
  // inside it from closing the section.
  return frame("SyncToScreen",
               "<url><![CDATA[" + zvtext::cdataEscape(url) + "]]></url>\n<targetApp>" + xmlEscape(targetApp) +
                   "</targetApp>\n<currentTime>" + std::to_string(currentTime) + "</currentTime>\n<sessionId>" +
                   xmlEscape(sessionId) + "</sessionId>\n",
               seq);
}

std::string RemoteXmlRequest::playControlSeek(const std::string& targetApp, int currentTime,
                                              const std::string& sessionId, int seq) {
  return frame("PlayControl",
               "<targetApp>" + xmlEscape(targetApp) + "</targetApp>\n<currentTime>" + std::to_string(currentTime) +
                   "</currentTime>\n<sessionId>" + xmlEscape(sessionId) + "</sessionId>\n",
               seq);
}

std::string RemoteXmlRequest::playControlState(const std::string& status, const std::string& sessionId, int seq) {
  // The target app is fixed to the media player constant here, while the seek form takes the
  // caller's.
  return frame("PlayControl",
               std::string("<targetApp>") + zvproto::kTargetMediaPlayer + "</targetApp>\n<status>" +
                   xmlEscape(status) + "</status>\n<sessionId>" + xmlEscape(sessionId) + "</sessionId>\n",
               seq);
}

bool zvIsOldVersion(const std::string* version) {
  // A null version counts as new. Otherwise any listed prefix at the start marks the box old, so
  // "1.2.5" is old.
  if (!version) return false;
  for (const char* prefix : zvproto::kOldVersionPrefixes)
    if (zvtext::startsWith(*version, prefix)) return true;
  return false;
}
