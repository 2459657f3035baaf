/*
 * Keeps the device checks, a few stored settings and the current device id. The tall-screen flag,
 * the device id and the screen-height provider live in one GlobalState per application context.
 * checkDeviceType reads the provider set by setMainScreenHeightProvider and stores its answer for
 * isIphone5Device, so that flag stays false until checkDeviceType has run. The shake switch and
 * first-use marks go straight to the standard user defaults.
 */
#include "Castora/DLNA/Util/GlobalVariable.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"

namespace {
// The device checks and the screen's height of one application context.
struct GlobalState {
  std::atomic<bool> isIphone5{false};
  std::atomic<std::uint32_t> currentDeviceId{0};
  // Guards only screenHeight; the two atomics are read and written without it.
  std::mutex mutex;
  std::function<std::optional<double>()> screenHeight;

  static std::shared_ptr<GlobalState> current() {
    return platform::AppContext::current()->service<GlobalState>([] { return std::make_shared<GlobalState>(); });
  }
};
}  // namespace

void GlobalVariable::checkDeviceType() {
  auto state = GlobalState::current();
  std::function<std::optional<double>()> h;
  {
    std::lock_guard<std::mutex> g(state->mutex);
    h = state->screenHeight;
  }
  // The provider is copied under the lock and called outside it, so a provider that sets a new
  // provider cannot deadlock. Example: a height of 568, or no height, gives true; exactly 480
  // gives false.
  std::optional<double> height = h ? h() : std::nullopt;
  state->isIphone5 = !height || *height != 480.0;
}

bool GlobalVariable::isIphone5Device() { return GlobalState::current()->isIphone5; }

// The platform under the application is always of the newer generation.
bool GlobalVariable::isIOS7() { return true; }

void GlobalVariable::setShakeSwitchON(bool on) {
  platform::UserDefaults::standard().setBool("shakeSwicthOn", on);
}

bool GlobalVariable::getShakeSwitch() { return platform::UserDefaults::standard().boolForKey("shakeSwicthOn"); }

bool GlobalVariable::isFirstused(const std::string& key) {
  if (key.empty()) return false;
  auto& d = platform::UserDefaults::standard();
  // Any stored string, whatever its value, marks the key as seen; the first call writes "no" so
  // every later call answers false.
  if (d.string(key)) return false;
  d.setString(key, "no");
  return true;
}

void GlobalVariable::setCurrentDeviceId(std::uint32_t id) { GlobalState::current()->currentDeviceId = id; }
std::uint32_t GlobalVariable::currentDeviceId() { return GlobalState::current()->currentDeviceId; }

void GlobalVariable::setMainScreenHeightProvider(std::function<std::optional<double>()> provider) {
  auto state = GlobalState::current();
  std::function<std::optional<double>()> old;
  std::lock_guard<std::mutex> g(state->mutex);
  // old is declared before the guard, so the replaced provider is destroyed after the lock is
  // released.
  old = std::exchange(state->screenHeight, std::move(provider));
}
