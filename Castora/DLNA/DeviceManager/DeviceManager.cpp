/*
 * Keeps the registry's three tables (every device, media servers, renderers) and tells listeners
 * about arrivals and departures. Stack indications hop onto the application queue before anything
 * is done. An arrival is stored under its decimal id, and any older entry with the same UDN is
 * evicted and reported as departed. A departure is taken out of all tables at once; a second
 * queued task then removes the device's stored rows and calls the down listeners. The tables share
 * one mutex and each listener list has its own; listeners are called from snapshots with no lock
 * held.
 */
#include "Castora/DLNA/DeviceManager/DeviceManager.h"

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

namespace {
// Decimal text of the id, for example 5 gives "5"; addDevice and clearAllDevice turn keys back
// into ids with std::stoi, which relies on every key being made here.
std::string Key(int deviceId) { return std::to_string(deviceId); }
}  // namespace

std::shared_ptr<DeviceManager> DeviceManager::getInstance() {
  return platform::AppContext::current()->service<DeviceManager>(
      [] { return std::shared_ptr<DeviceManager>(new DeviceManager()); });
}

void DeviceManager::DLNADeviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device) return;
  // The captured shared pointer keeps the registry alive until the queued task has run.
  ApplicationQueue::run([self = shared_from_this(), device] {
    ZVLog::systemLog("DLNADeviceAdded " + device->deviceName());
    self->addDevice(static_cast<int>(device->dlnaDeviceID()), device);
    // The device is already in the tables and the lock is released, so a listener can look it up
    // or call back in.
    for (const auto& l : self->arrayDeviceUpListener()) l->deviceAdded(device);
  });
}

void DeviceManager::DLNADeviceRemoved(int deviceId) {
  ApplicationQueue::run([self = shared_from_this(), deviceId] {
    // An id that is no longer stored (removed, evicted as stale or cleared) gives null, so no one
    // is told twice.
    std::shared_ptr<DLNADeviceInfo> device = self->takeDevice(Key(deviceId));
    if (device) self->departed(deviceId, device);
  });
}

void DeviceManager::departed(int deviceId, const std::shared_ptr<DLNADeviceInfo>& device) {
  ApplicationQueue::run([self = shared_from_this(), deviceId, device] {
    ZVLog::systemLog("removeDevice ID is " + Key(deviceId));
    // Rows go before the listeners are told, so a listener never sees the departed device's rows.
    DataPersistencer().removeDevice(deviceId);
    auto listeners = self->arrayDeviceDownListener();
    ZVLog::systemLog("DLNADeviceRemoved arrayDeviceDownListener=== " + std::to_string(listeners.size()));
    for (const auto& l : listeners) l->deviceRemoved(device);
  });
}

std::shared_ptr<DLNADeviceInfo> DeviceManager::takeDevice(const std::string& key) {
  // All three tables change under one lock, so readers never see a record in a type table that is
  // missing from devDictionary_.
  std::lock_guard<std::mutex> g(tablesMutex_);
  auto it = devDictionary_.find(key);
  if (it == devDictionary_.end()) return nullptr;
  auto device = it->second;
  devDictionary_.erase(it);
  dmsDictionary_.erase(key);
  dmrDictionary_.erase(key);
  return device;
}

void DeviceManager::addDevice(int deviceId, const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device) return;
  ZVLog::systemLog("addDevice " + device->deviceName());
  std::string key = Key(deviceId);
  // Evicted entries are collected under the lock and reported only after it is released.
  std::vector<std::pair<int, std::shared_ptr<DLNADeviceInfo>>> stale;
  {
    std::lock_guard<std::mutex> g(tablesMutex_);
    // The same device announced again under a new id: the old id is gone.
    if (!device->udn().empty()) {
      for (const auto& [k, d] : devDictionary_) {
        if (k != key && d->udn() == device->udn()) stale.emplace_back(std::stoi(k), d);
      }
      for (const auto& s : stale) {
        devDictionary_.erase(Key(s.first));
        dmsDictionary_.erase(Key(s.first));
        dmrDictionary_.erase(Key(s.first));
      }
    }
    // Both type tables are cleared first, so a record whose type changed under the same id leaves
    // its old table. Other types go into devDictionary_ only.
    dmsDictionary_.erase(key);
    dmrDictionary_.erase(key);
    if (device->dlnaDeviceType() == DLNADeviceTypeDMS) {
      dmsDictionary_[key] = device;
    } else if (device->dlnaDeviceType() == DLNADeviceTypeDMR) {
      dmrDictionary_[key] = device;
    }
    devDictionary_[key] = device;
  }
  for (const auto& [id, old] : stale) departed(id, old);
}

// Unlike a stack departure, nothing is purged and no listener is told.
void DeviceManager::removeDevice(int deviceId) { takeDevice(Key(deviceId)); }

void DeviceManager::clearAllDevice() {
  // The tables empty at once; the rows and the listeners follow on the
  // application queue, behind what it already holds. Nothing here waits for
  // that queue: a main thread on a virtual clock could not let it finish.
  std::vector<std::pair<int, std::shared_ptr<DLNADeviceInfo>>> gone;
  {
    std::lock_guard<std::mutex> g(tablesMutex_);
    for (const auto& [k, d] : devDictionary_) gone.emplace_back(std::stoi(k), d);
    devDictionary_.clear();
    dmsDictionary_.clear();
    dmrDictionary_.clear();
  }
  for (const auto& [id, device] : gone) departed(id, device);
}

void DeviceManager::addDeviceUpListener(const std::shared_ptr<DeviceUpDelegate>& listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> g(upMutex_);
  upListeners_.remove(nullptr);  // drops the entries of listeners gone meanwhile
  upListeners_.add(listener);
}

void DeviceManager::removeDeviceUpListener(const DeviceUpDelegate* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> g(upMutex_);
  upListeners_.remove(listener);
}

void DeviceManager::addDeviceDownListener(const std::shared_ptr<DeviceDownDelegate>& listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> g(downMutex_);
  downListeners_.remove(nullptr);  // drops the entries of listeners gone meanwhile
  downListeners_.add(listener);
}

void DeviceManager::removeDeviceDownListener(const DeviceDownDelegate* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> g(downMutex_);
  downListeners_.remove(listener);
}

std::vector<std::shared_ptr<DeviceUpDelegate>> DeviceManager::arrayDeviceUpListener() const {
  std::lock_guard<std::mutex> g(upMutex_);
  return upListeners_.snapshot();
}

std::vector<std::shared_ptr<DeviceDownDelegate>> DeviceManager::arrayDeviceDownListener() const {
  std::lock_guard<std::mutex> g(downMutex_);
  return downListeners_.snapshot();
}

namespace {
// Keyed by each record's own id, as the readers expect.
DeviceDictionary Rekeyed(const DeviceDictionary& table) {
  DeviceDictionary out;
  // The keys come from each record's own id, not from the stored key. A record added as
  // addDevice(7, d) with d's id 5 is listed under "5".
  for (const auto& [k, d] : table) out[std::to_string(static_cast<int>(d->dlnaDeviceID()))] = d;
  return out;
}
}  // namespace

DeviceDictionary DeviceManager::dmsDictionary() const {
  std::lock_guard<std::mutex> g(tablesMutex_);
  return Rekeyed(dmsDictionary_);
}

DeviceDictionary DeviceManager::dmrDictionary() const {
  std::lock_guard<std::mutex> g(tablesMutex_);
  return Rekeyed(dmrDictionary_);
}

DeviceDictionary DeviceManager::devDictionary() const {
  std::lock_guard<std::mutex> g(tablesMutex_);
  // Stored keys as they are, not rekeyed.
  return devDictionary_;
}

std::shared_ptr<DLNADeviceInfo> DeviceManager::deviceWithId(int deviceId) const {
  std::lock_guard<std::mutex> g(tablesMutex_);
  auto it = devDictionary_.find(Key(deviceId));
  return it == devDictionary_.end() ? nullptr : it->second;
}

std::shared_ptr<DLNADeviceInfo> DeviceManager::deviceWithUdn(const std::string& udn) const {
  std::lock_guard<std::mutex> g(tablesMutex_);
  // Linear scan in key order ("10" before "5"); an empty udn matches the first record that has no
  // UDN.
  for (const auto& [k, d] : devDictionary_) {
    if (d->udn() == udn) return d;
  }
  return nullptr;
}
