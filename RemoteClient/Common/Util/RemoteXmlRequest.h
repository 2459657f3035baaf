// XML requests for old boxes (versions beginning "2012" or "1.2"). User values
// are escaped for element content; the URL's CDATA never closes early.
#pragma once

#include <string>

class RemoteXmlRequest {
 public:
  // Process-wide sequence: 1 for the first XML request, never reset.
  static int nextSequence();

  static std::string connectLive(const std::string& ip, int port, int seq);
  static std::string keyEvent(const std::string& keyCode, int action, int seq);
  static std::string mouseEvent(int x, int y, int seq);
  static std::string absMouseEvent(int x, int y, int action, int seq);
  static std::string textEvent(const std::string& text, const std::string& mode, int seq);
  static std::string syncToScreen(const std::string& url, const std::string& targetApp, int currentTime,
                                  const std::string& sessionId, int seq);
  static std::string playControlSeek(const std::string& targetApp, int currentTime, const std::string& sessionId,
                                     int seq);
  static std::string playControlState(const std::string& status, const std::string& sessionId, int seq);

  // Frames one document: "POST /zorvan-remote" header with its UTF-16 length.
  static std::string frame(const std::string& cmd, const std::string& params, int seq);
};

bool zvIsOldVersion(const std::string* version);
