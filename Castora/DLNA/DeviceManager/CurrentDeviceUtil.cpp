/*
 * Remembers the renderer the application last pushed to, per application context, and keeps it in
 * step with devices that arrive and leave. The record lives in a context service separate from the
 * util, so it can be set and read before the util exists. Once made, the util registers itself as
 * a device up and down listener and keeps the UDN of the last renderer, so a returning device can
 * be restored.
 */
#include "Castora/DLNA/DeviceManager/CurrentDeviceUtil.h"

#include <mutex>

#include "platform/runtime/AppContext.h"

namespace {
// The last renderer of a context, whether or not its util has been made.
struct LastPush {
  std::mutex dmrLock;  // "dmrLock"
  std::shared_ptr<DLNADeviceInfo> lastDmr;
  bool firstSetDMR = false;
};
std::shared_ptr<LastPush> Last() {
  return platform::AppContext::current()->service<LastPush>([] { return std::make_shared<LastPush>(); });
}
}  // namespace

std::shared_ptr<CurrentDeviceUtil> CurrentDeviceUtil::getInstance() {
  return platform::AppContext::current()->service<CurrentDeviceUtil>([] {
    std::shared_ptr<CurrentDeviceUtil> made(new CurrentDeviceUtil());
    auto registry = DeviceManager::getInstance();
    registry->addDeviceUpListener(made);
    registry->addDeviceDownListener(made);
    return made;
  });
}

void CurrentDeviceUtil::addDeviceListener() {
  // Uses find rather than getInstance, so it does nothing before the util is made.
  auto self = platform::AppContext::current()->find<CurrentDeviceUtil>();
  if (!self) return;
  DeviceManager::getInstance()->addDeviceUpListener(self);
  DeviceManager::getInstance()->addDeviceDownListener(self);
}

void CurrentDeviceUtil::removeDeviceListener() {
  auto self = platform::AppContext::current()->find<CurrentDeviceUtil>();
  if (!self) return;
  DeviceManager::getInstance()->removeDeviceUpListener(self.get());
  DeviceManager::getInstance()->removeDeviceDownListener(self.get());
}

void CurrentDeviceUtil::setLastPushDMR(const std::shared_ptr<DLNADeviceInfo>& device) {
  auto self = platform::AppContext::current()->find<CurrentDeviceUtil>();
  auto last = Last();
  std::lock_guard<std::mutex> d(last->dmrLock);
  last->firstSetDMR = true;
  last->lastDmr = device;
  // A null device clears lastDmr but keeps the saved UDN, and no UDN is saved while the util does
  // not exist.
  if (device && self) self->saveDeviceUdn_ = device->udn();
}

std::shared_ptr<DLNADeviceInfo> CurrentDeviceUtil::getLastPushDMR() {
  auto last = Last();
  std::lock_guard<std::mutex> d(last->dmrLock);
  return last->lastDmr;
}

bool CurrentDeviceUtil::isFirstSetLastDMR() {
  auto last = Last();
  std::lock_guard<std::mutex> d(last->dmrLock);
  // True until the first set, even if that set passes null.
  return !last->firstSetDMR;
}

std::string CurrentDeviceUtil::saveDeviceUdn() const {
  auto last = Last();
  std::lock_guard<std::mutex> d(last->dmrLock);
  return saveDeviceUdn_;
}

void CurrentDeviceUtil::deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device || device->udn().empty()) return;
  // A device whose UDN matches the saved one becomes the last renderer again, for example after it
  // was removed and then comes back.
  if (device->udn() == saveDeviceUdn()) setLastPushDMR(device);
}

void CurrentDeviceUtil::deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device) return;
  auto last = getLastPushDMR();
  if (last && last->udn() == device->udn()) setLastPushDMR(nullptr);
}
