#include "Castora/RemoteControl/ViewControllers/RemoteUtil.h"

#include <chrono>
#include <thread>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "platform/device/SystemSound.h"
#include "platform/runtime/Clock.h"

namespace remote_ui {

void pauseMainThread(double seconds) {
  auto& c = platform::clock();
  if (auto* v = dynamic_cast<platform::VirtualClock*>(&c)) {
    v->advance(platform::seconds(seconds));
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void vibrate() {
  if (GlobalVariable::getShakeSwitch()) platform::SystemSound::play(platform::kSystemSoundVibrate);
}

void log(const char* tag, const char* function, int line, const std::string& message) {
  ZVLog::debug(tag, true, function, line, message);
}

}  // namespace remote_ui
