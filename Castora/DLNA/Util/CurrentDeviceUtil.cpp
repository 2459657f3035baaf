/*
 * Keeps a process-wide singleton that remembers the last renderer pushed to and its UDN, and
 * listens to the device manager so that renderer is restored when a device with the saved UDN
 * comes up and cleared when it goes down. One mutex guards the instance pointer; the other guards
 * the last device, the first-set flag and the saved UDN. Listener calls are made outside the
 * instance lock.
 */
#include "Castora/DLNA/Util/CurrentDeviceUtil.h"

#include <mutex>

namespace {
std::mutex gInstanceMutex;
std::shared_ptr<CurrentDeviceUtil> gInstance;
std::mutex gDmrLock;  // "dmrLock"
std::shared_ptr<DLNADeviceInfo> gLastDmr;
// Set by the first setLastPushDMR, even with null, and cleared only by resetForTesting.
bool gFirstSetDMR = false;
}  // namespace

std::shared_ptr<CurrentDeviceUtil> CurrentDeviceUtil::getInstance() {
  std::shared_ptr<CurrentDeviceUtil> made;
  {
    std::lock_guard<std::mutex> g(gInstanceMutex);
    if (gInstance) return gInstance;
    gInstance.reset(new CurrentDeviceUtil());
    made = gInstance;
  }
  // Registered after the lock is released, because addDeviceListener takes gInstanceMutex again;
  // only the call that created the instance registers it.
  addDeviceListener();
  return made;
}

void CurrentDeviceUtil::resetForTesting() {
  removeDeviceListener();
  // Listeners are removed first, while the instance can still be read under the lock.
  std::lock_guard<std::mutex> g(gInstanceMutex);
  gInstance.reset();
  std::lock_guard<std::mutex> d(gDmrLock);
  gLastDmr.reset();
  gFirstSetDMR = false;
}

void CurrentDeviceUtil::addDeviceListener() {
  std::shared_ptr<CurrentDeviceUtil> self;
  {
    std::lock_guard<std::mutex> g(gInstanceMutex);
    self = gInstance;
  }
  if (!self) return;
  DeviceManager::getInstance()->addDeviceUpListener(self);
  DeviceManager::getInstance()->addDeviceDownListener(self);
}

void CurrentDeviceUtil::removeDeviceListener() {
  std::shared_ptr<CurrentDeviceUtil> self;
  {
    std::lock_guard<std::mutex> g(gInstanceMutex);
    self = gInstance;
  }
  if (!self) return;
  DeviceManager::getInstance()->removeDeviceUpListener(self.get());
  DeviceManager::getInstance()->removeDeviceDownListener(self.get());
}

void CurrentDeviceUtil::setLastPushDMR(const std::shared_ptr<DLNADeviceInfo>& device) {
  std::shared_ptr<CurrentDeviceUtil> self;
  {
    std::lock_guard<std::mutex> g(gInstanceMutex);
    self = gInstance;
  }
  std::lock_guard<std::mutex> d(gDmrLock);
  gFirstSetDMR = true;
  gLastDmr = device;
  // A null device clears the stored renderer but keeps the saved UDN, so deviceAdded can restore
  // it later; with no instance, no UDN is recorded.
  if (device && self) self->saveDeviceUdn_ = device->udn();
}

std::shared_ptr<DLNADeviceInfo> CurrentDeviceUtil::getLastPushDMR() {
  std::lock_guard<std::mutex> d(gDmrLock);
  return gLastDmr;
}

bool CurrentDeviceUtil::isFirstSetLastDMR() {
  std::lock_guard<std::mutex> d(gDmrLock);
  // True until something has been set, the inverse of the flag.
  return !gFirstSetDMR;
}

std::string CurrentDeviceUtil::saveDeviceUdn() const {
  std::lock_guard<std::mutex> d(gDmrLock);
  return saveDeviceUdn_;
}

void CurrentDeviceUtil::deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) {
  // Devices without a UDN are ignored.
  if (!device || device->udn().empty()) return;
  if (device->udn() == saveDeviceUdn()) setLastPushDMR(device);
}

void CurrentDeviceUtil::deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device) return;
  auto last = getLastPushDMR();
  // Cleared only when the removed device has the stored device's UDN; the saved UDN is kept for a
  // later deviceAdded.
  if (last && last->udn() == device->udn()) setLastPushDMR(nullptr);
}
