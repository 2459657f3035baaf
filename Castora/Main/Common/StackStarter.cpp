/*
 * Starts the DLNA stack, then gives it the device name and the ShareStatus sharing switch, and
 * reports both outcomes to one optional listener. The name and the listener live in a
 * process-lasting Settings object guarded by its mutex. setDeviceName has to come before start()
 * for the stack to get the name.
 */
#include "Castora/Main/Common/StackStarter.h"

#include <mutex>

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/ShareManager/DLNAApiShare.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"

namespace {
// The name the stack goes by and who hears its start: lasting, as the stack
// is the process's.
struct Settings {
  std::mutex m;
  std::string name;
  std::function<void(const std::string&, bool)> listener;
};
Settings& settings() {
  return platform::AppContext::lasting<Settings>([] { return new Settings; });
}
}  // namespace

std::string StackStarter::deviceName() {
  auto& s = settings();
  std::lock_guard<std::mutex> g(s.m);
  return s.name;
}

void StackStarter::setDeviceName(const std::string& name) {
  auto& s = settings();
  std::lock_guard<std::mutex> g(s.m);
  s.name = name;
}

void StackStarter::setListener(std::function<void(const std::string&, bool)> listener) {
  auto& s = settings();
  std::lock_guard<std::mutex> g(s.m);
  s.listener = std::move(listener);
}

// The listener is copied under the lock and called after the lock is released, so a listener may
// itself call setListener or setDeviceName without deadlocking.
void StackStarter::report(const std::string& event, bool value) {
  std::function<void(const std::string&, bool)> listener;
  {
    auto& s = settings();
    std::lock_guard<std::mutex> g(s.m);
    listener = s.listener;
  }
  if (listener) listener(event, value);
}

bool StackStarter::start() {
  bool started = DLNAApiCommon::DlnaApiStackInit(9);
  // The name is set only when the stack started; an empty name is passed on as it is.
  if (started) DLNAApiCommon::DlnaApiSetDeviceName(deviceName());
  bool share = platform::UserDefaults::standard().boolForKey("ShareStatus");
  // Sharing is applied and reported even when the stack failed to start.
  DLNAApiShare::DlnaApiDmsEnableShare(share ? 1 : 0);
  ZVLOG_INFO("StackStarter", "stack %s, sharing %s", started ? "started" : "not started", share ? "on" : "off");
  report("stack_started", started);
  report("sharing", share);
  return started;
}
