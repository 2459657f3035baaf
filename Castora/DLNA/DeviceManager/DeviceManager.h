#pragma once

// The registry of the DLNA devices the stack has found, keyed by the stack's
// device id written as decimal text ("5"): every device, the media servers
// (type 2) and the renderers (type 0). It takes the bridge's device-up and
// device-down indications, drops a departed media server's catalogue rows and
// tells its listeners, all on the application queue (ApplicationQueue), never
// on a stack thread or under a stack lock. Listeners are called with no
// registry lock held, so they may call back into the registry.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"
#include "platform/foundation/WeakList.h"

class DeviceUpDelegate {
 public:
  virtual ~DeviceUpDelegate() = default;
  virtual void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) = 0;
};

class DeviceDownDelegate {
 public:
  virtual ~DeviceDownDelegate() = default;
  virtual void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) = 0;
};

using DeviceDictionary = std::map<std::string, std::shared_ptr<DLNADeviceInfo>>;

class DeviceManager : public DLNADeviceUpDelegate,
                      public DLNADeviceDownDelegate,
                      public std::enable_shared_from_this<DeviceManager> {
 public:
  // The current context's registry (AppContext).
  static std::shared_ptr<DeviceManager> getInstance();

  void DLNADeviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) override;
  void DLNADeviceRemoved(int deviceId) override;

  // Held weakly: a listener lives as long as its owner keeps it, and one that
  // has gone is skipped and dropped. A listener added twice hears each event
  // twice; null is ignored.
  void addDeviceUpListener(const std::shared_ptr<DeviceUpDelegate>& listener);
  void removeDeviceUpListener(const DeviceUpDelegate* listener);
  void addDeviceDownListener(const std::shared_ptr<DeviceDownDelegate>& listener);
  void removeDeviceDownListener(const DeviceDownDelegate* listener);

  // Stores the record under the id (replacing one stored there, and one of the
  // same UDN under another id).
  void addDevice(int deviceId, const std::shared_ptr<DLNADeviceInfo>& device);
  void removeDevice(int deviceId);
  // Removes every device as if each had left: the tables are empty on
  // return; the rows are purged and the listeners told on the application
  // queue.
  void clearAllDevice();

  // The live listeners, held strongly for the caller's walk.
  std::vector<std::shared_ptr<DeviceUpDelegate>> arrayDeviceUpListener() const;
  std::vector<std::shared_ptr<DeviceDownDelegate>> arrayDeviceDownListener() const;
  // Copies, made under the registry's lock.
  DeviceDictionary dmsDictionary() const;
  DeviceDictionary dmrDictionary() const;
  DeviceDictionary devDictionary() const;
  std::shared_ptr<DLNADeviceInfo> deviceWithId(int deviceId) const;
  std::shared_ptr<DLNADeviceInfo> deviceWithUdn(const std::string& udn) const;

 private:
  DeviceManager() = default;
  // Takes the id's record out of every table; null when unknown.
  std::shared_ptr<DLNADeviceInfo> takeDevice(const std::string& key);
  void departed(int deviceId, const std::shared_ptr<DLNADeviceInfo>& device);

  mutable std::mutex tablesMutex_;
  DeviceDictionary devDictionary_, dmsDictionary_, dmrDictionary_;
  mutable std::mutex upMutex_, downMutex_;
  platform::WeakList<DeviceUpDelegate> upListeners_;
  platform::WeakList<DeviceDownDelegate> downListeners_;
};
