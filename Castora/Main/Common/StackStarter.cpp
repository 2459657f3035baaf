#include "Castora/Main/Common/StackStarter.h"

#include <mutex>

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/ShareManager/DLNAApiShare.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/UserDefaults.h"

namespace {
std::mutex gLock;
std::string gName;
std::function<void(const std::string&, bool)> gListener;
}  // namespace

std::string StackStarter::deviceName() {
  std::lock_guard<std::mutex> g(gLock);
  return gName;
}

void StackStarter::setDeviceName(const std::string& name) {
  std::lock_guard<std::mutex> g(gLock);
  gName = name;
}

void StackStarter::setListener(std::function<void(const std::string&, bool)> listener) {
  std::lock_guard<std::mutex> g(gLock);
  gListener = std::move(listener);
}

void StackStarter::report(const std::string& event, bool value) {
  std::function<void(const std::string&, bool)> listener;
  {
    std::lock_guard<std::mutex> g(gLock);
    listener = gListener;
  }
  if (listener) listener(event, value);
}

bool StackStarter::start() {
  bool started = DLNAApiCommon::DlnaApiStackInit(9);
  if (started) DLNAApiCommon::DlnaApiSetDeviceName(deviceName());
  bool share = platform::UserDefaults::standard().boolForKey("ShareStatus");
  DLNAApiShare::DlnaApiDmsEnableShare(share ? 1 : 0);
  ZVLOG_INFO("StackStarter", "stack %s, sharing %s", started ? "started" : "not started", share ? "on" : "off");
  report("stack_started", started);
  report("sharing", share);
  return started;
}
