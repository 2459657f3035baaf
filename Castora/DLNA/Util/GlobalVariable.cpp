#include "Castora/DLNA/Util/GlobalVariable.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/UserDefaults.h"

namespace {
std::atomic<bool> gIsIphone5{false};
std::atomic<std::uint32_t> gCurrentDeviceId{0};
std::mutex gMutex;
std::function<std::optional<double>()> gScreenHeight;
}  // namespace

void GlobalVariable::checkDeviceType() {
  std::function<std::optional<double>()> h;
  {
    std::lock_guard<std::mutex> g(gMutex);
    h = gScreenHeight;
  }
  std::optional<double> height = h ? h() : std::nullopt;
  gIsIphone5 = !height || *height != 480.0;
}

bool GlobalVariable::isIphone5Device() { return gIsIphone5; }

// The platform under the application is always of the newer generation.
bool GlobalVariable::isIOS7() { return true; }

void GlobalVariable::setShakeSwitchON(bool on) {
  platform::UserDefaults::standard().setBool("shakeSwicthOn", on);
}

bool GlobalVariable::getShakeSwitch() { return platform::UserDefaults::standard().boolForKey("shakeSwicthOn"); }

bool GlobalVariable::isFirstused(const std::string& key) {
  if (key.empty()) return false;
  auto& d = platform::UserDefaults::standard();
  if (d.string(key)) return false;
  d.setString(key, "no");
  return true;
}

void GlobalVariable::setCurrentDeviceId(std::uint32_t id) { gCurrentDeviceId = id; }
std::uint32_t GlobalVariable::currentDeviceId() { return gCurrentDeviceId; }

void GlobalVariable::setMainScreenHeightProvider(std::function<std::optional<double>()> provider) {
  std::lock_guard<std::mutex> g(gMutex);
  gScreenHeight = std::move(provider);
}

void GlobalVariable::resetForTesting() {
  gIsIphone5 = false;
  gCurrentDeviceId = 0;
  setMainScreenHeightProvider(nullptr);
}
