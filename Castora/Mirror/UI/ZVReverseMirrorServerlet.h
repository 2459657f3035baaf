#pragma once

// Takes the box's system-info notices ("App: zorvan.nuvaro.sysinfo") from the
// phone's request server and hands each type and value to its listener on the
// main thread: IPTV playing, media playing, motion sensor wanted, and the
// box's screen width and height.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Servlet/ZVServlet.h"

enum ZVSystemInfoType {
  ZVSystemInfoIptv = 0,
  ZVSystemInfoSensor = 1,
  ZVSystemInfoMediaplay = 2,
  ZVSystemInfoWidth = 3,
  ZVSystemInfoHeight = 4,
};

class ZVReverseMirrorListenerProtocol {
 public:
  virtual ~ZVReverseMirrorListenerProtocol() = default;
  virtual void STBStateChanged(int type, int value) = 0;
};

class ZVReverseMirrorServerlet : public ZVServlet {
 public:
  static std::shared_ptr<ZVReverseMirrorServerlet> initWithDelegate(
      std::weak_ptr<ZVReverseMirrorListenerProtocol> delegate);

  bool handleRequest(const std::optional<std::string>& request) override;
  std::string getName() const override { return "ZVReverseMirrorServerlet"; }

  bool isIPTVOpen() const;
  bool isMediaplayOpen() const;
  bool isSensorOpen() const;
  int getSTBScreenWidth() const;
  int getSTBScreenHeight() const;

  // The integer at the start of the text after the first "Info: " (spaces
  // skipped, optional sign; 0 without digits); none without "Info: ".
  static std::optional<int> infoValue(const std::string& request);

 private:
  std::weak_ptr<ZVReverseMirrorListenerProtocol> uiDelegate;
  mutable std::mutex lock_;
  int iptvOpen = 0, sensorOpen = 0, mediaplayOpen = 0;
  int STBScreenWidth = 0, STBScreenHeight = 0;
};
