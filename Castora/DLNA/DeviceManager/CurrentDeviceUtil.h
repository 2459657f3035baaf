#pragma once

// Remembers the renderer media was last pushed to, by its UDN: forgotten when
// it leaves, taken back when a device of that UDN comes again (under any id).

#include <memory>
#include <string>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"

class CurrentDeviceUtil : public DeviceUpDelegate, public DeviceDownDelegate {
 public:
  // The current context's (AppContext), made on first use; making it
  // registers it with that context's device registry.
  static std::shared_ptr<CurrentDeviceUtil> getInstance();

  static void addDeviceListener();
  static void removeDeviceListener();

  // Under the context's "dmrLock": marks that a renderer has been set,
  // remembers the record and, for a record, its UDN (none keeps the UDN).
  static void setLastPushDMR(const std::shared_ptr<DLNADeviceInfo>& device);
  static std::shared_ptr<DLNADeviceInfo> getLastPushDMR();
  // YES until setLastPushDMR has been called once in this run.
  static bool isFirstSetLastDMR();

  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) override;
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) override;

  std::string saveDeviceUdn() const;

 private:
  CurrentDeviceUtil() = default;
  std::string saveDeviceUdn_;
};
