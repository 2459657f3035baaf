#include "Castora/DLNA/DeviceManager/DeviceManager.h"

#include <algorithm>

#include "Castora/DLNA/AppContext/AppContext.h"
#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/Log/ZVLog.h"

namespace {
std::string Key(int deviceId) { return std::to_string(deviceId); }
}  // namespace

std::shared_ptr<DeviceManager> DeviceManager::getInstance() {
  return AppContext::current()->service<DeviceManager>([] { return std::shared_ptr<DeviceManager>(new DeviceManager()); });
}

void DeviceManager::DLNADeviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device) return;
  ZVLog::systemLog("DLNADeviceAdded " + device->deviceName());
  addDevice(static_cast<int>(device->dlnaDeviceID()), device);
  for (const auto& l : arrayDeviceUpListener()) l->deviceAdded(device);
}

void DeviceManager::DLNADeviceRemoved(int deviceId) {
  std::shared_ptr<DLNADeviceInfo> device = takeDevice(Key(deviceId));
  if (!device) return;
  departed(deviceId, device);
}

void DeviceManager::departed(int deviceId, const std::shared_ptr<DLNADeviceInfo>& device) {
  ZVLog::systemLog("removeDevice ID is " + Key(deviceId));
  DataPersistencer().removeDevice(deviceId);
  auto listeners = arrayDeviceDownListener();
  ZVLog::systemLog("DLNADeviceRemoved arrayDeviceDownListener=== " + std::to_string(listeners.size()));
  for (const auto& l : listeners) l->deviceRemoved(device);
}

std::shared_ptr<DLNADeviceInfo> DeviceManager::takeDevice(const std::string& key) {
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

void DeviceManager::removeDevice(int deviceId) { takeDevice(Key(deviceId)); }

void DeviceManager::clearAllDevice() {
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> g(tablesMutex_);
    for (const auto& [k, d] : devDictionary_) keys.push_back(k);
  }
  for (const auto& k : keys) DLNADeviceRemoved(std::stoi(k));
}

void DeviceManager::addDeviceUpListener(const std::shared_ptr<DeviceUpDelegate>& listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> g(upMutex_);
  upListeners_.push_back(listener);
}

void DeviceManager::removeDeviceUpListener(const DeviceUpDelegate* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> g(upMutex_);
  upListeners_.erase(std::remove_if(upListeners_.begin(), upListeners_.end(),
                                    [listener](const auto& l) { return l.get() == listener; }),
                     upListeners_.end());
}

void DeviceManager::addDeviceDownListener(const std::shared_ptr<DeviceDownDelegate>& listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> g(downMutex_);
  downListeners_.push_back(listener);
}

void DeviceManager::removeDeviceDownListener(const DeviceDownDelegate* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> g(downMutex_);
  downListeners_.erase(std::remove_if(downListeners_.begin(), downListeners_.end(),
                                      [listener](const auto& l) { return l.get() == listener; }),
                       downListeners_.end());
}

std::vector<std::shared_ptr<DeviceUpDelegate>> DeviceManager::arrayDeviceUpListener() const {
  std::lock_guard<std::mutex> g(upMutex_);
  return upListeners_;
}

std::vector<std::shared_ptr<DeviceDownDelegate>> DeviceManager::arrayDeviceDownListener() const {
  std::lock_guard<std::mutex> g(downMutex_);
  return downListeners_;
}

namespace {
// Keyed by each record's own id, as the readers expect.
DeviceDictionary Rekeyed(const DeviceDictionary& table) {
  DeviceDictionary out;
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
  return devDictionary_;
}

std::shared_ptr<DLNADeviceInfo> DeviceManager::deviceWithId(int deviceId) const {
  std::lock_guard<std::mutex> g(tablesMutex_);
  auto it = devDictionary_.find(Key(deviceId));
  return it == devDictionary_.end() ? nullptr : it->second;
}

std::shared_ptr<DLNADeviceInfo> DeviceManager::deviceWithUdn(const std::string& udn) const {
  std::lock_guard<std::mutex> g(tablesMutex_);
  for (const auto& [k, d] : devDictionary_) {
    if (d->udn() == udn) return d;
  }
  return nullptr;
}
