#include "Castora/RemoteControl/ViewControllers/RemoteUtil.h"

#include <chrono>
#include <thread>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "platform/device/SystemSound.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/RunLoop.h"

namespace remote_ui {

void pauseMainThread(double seconds) {
  auto& c = platform::clock();
  if (auto* v = dynamic_cast<platform::VirtualClock*>(&c)) {
    v->advance(platform::seconds(seconds));
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {
// When the up of the click under way is due, for the current context (main
// thread); no state beyond it, so work a test's clock dropped leaves nothing
// stuck behind.
struct ClickPace {
  platform::TimePoint lastUpDue;
};
}  // namespace

void sendClick(std::function<void()> down, std::function<void()> up, double pause) {
  auto pace = platform::AppContext::current()->service<ClickPace>([] { return std::make_shared<ClickPace>(); });
  auto& lastUpDue = pace->lastUpDue;
  auto& loop = platform::RunLoop::main();
  auto now = platform::now();
  auto gap = platform::seconds(pause);
  // Behind a click still under way: this one starts when that one's up has
  // gone (delayed calls of equal time run in the order they were armed).
  bool behind = lastUpDue > now && lastUpDue - now <= gap;
  auto start = behind ? lastUpDue : now;
  lastUpDue = start + gap;
  if (behind) {
    loop.postDelayed(start - now, [down = std::move(down)] {
      if (down) down();
    });
  } else if (down) {
    down();
  }
  loop.postDelayed(lastUpDue - now, [up = std::move(up)] {
    if (up) up();
  });
}

void vibrate() {
  if (GlobalVariable::getShakeSwitch()) platform::SystemSound::play(platform::kSystemSoundVibrate);
}

void log(const char* tag, const char* function, int line, const std::string& message) {
  ZVLog::debug(tag, true, function, line, message);
}

}  // namespace remote_ui
