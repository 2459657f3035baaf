#pragma once

// The state sync of one push: owns the workers and announces what they learn
// as "Sync..." notifications with the manager as object and the userInfo
// {"value": the record, "userInfo": the manager's user value (the push URL)}.
// Value changes are posted on the main thread, failures on the polling
// worker's own thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Castora/DLNA/PlayManager/RemoteSync/SyncWorker.h"

extern const char* const SyncTransportValueChangedNotification;  // "SyncTransportValueChangedNotification11111111"
extern const char* const SyncPositionValueChangedNotification;
extern const char* const SyncVolumeValueChangedNotification;
extern const char* const SyncMuteChangedNotification;  // "SyncMuteChangedNotification"
extern const char* const SyncTransportValueFailedNotification;
extern const char* const SyncPositionValueFailedNotification;
extern const char* const SyncVolumeValueFailedNotification;  // never posted

// userInfo keys.
extern const char* const kSyncValueKey;     // "value": std::shared_ptr<DLNAStackInfo>
extern const char* const kSyncUserInfoKey;  // "userInfo": std::string
// "device": int, the stack id of the renderer the readings come from. The push
// URL alone does not tell two pushes of one item to two renderers apart.
extern const char* const kSyncDeviceKey;

class SyncManager : public SyncWorkerDelegate, public std::enable_shared_from_this<SyncManager> {
 public:
  static std::shared_ptr<SyncManager> initWithDevice(const std::shared_ptr<DLNADeviceInfo>& device,
                                                     const std::shared_ptr<RemotePlayControl>& control,
                                                     std::optional<std::string> userInfo);
  SyncManager(std::shared_ptr<DLNADeviceInfo> device, std::shared_ptr<RemotePlayControl> control,
              std::optional<std::string> userInfo);

  int deviceID() const { return deviceID_; }
  void setDeviceID(int id) { deviceID_ = id; }
  const std::optional<std::string>& userInfo() const { return mUserInfo_; }

  void setAllWorkStart();
  void setALLworkStop();

  void createStateWorker();
  void createPositionWorker();
  void createVolumeWorker();
  void createMuteWorker();
  void startStateWorker();
  void startPositionWorker();
  void startVolumeWorker();
  void startMuteWorker();
  void pauseStateWorker();
  void pausePositionWorker();
  void pauseVolumeWorker();
  void pauseMuteWorker();
  void stopStateWorker();
  void stopPositionWorker();
  void stopVolumeWorker();
  void stopMuteWorker();

  void setWorkerStart(int type);
  void setWorkerPause(int type);
  void setWorkerStop(int type);
  int getWorkerStatusByWorkerType(int type) const;

  void valueChanged(const std::shared_ptr<DLNAStackInfo>& value, int workerType) override;
  void getValueFailed(const std::shared_ptr<DLNAStackInfo>& value, int workerType) override;
  // The main-thread half of a value change.
  void receiveChangedValue(std::shared_ptr<DLNAStackInfo> value, int workerType);

 private:
  std::shared_ptr<SyncWorkerBase> worker(int type) const;
  template <typename W>
  void create(std::shared_ptr<SyncWorkerBase>& slot);
  void startWorker(int type);
  void pauseWorker(int type);
  void stopWorker(int type);
  void post(const char* name, const std::shared_ptr<DLNAStackInfo>& value);

  std::shared_ptr<DLNADeviceInfo> syncDev_;
  int deviceID_ = 0;
  std::shared_ptr<RemotePlayControl> remoteControl_;
  std::optional<std::string> mUserInfo_;
  mutable std::mutex m_;
  std::shared_ptr<SyncWorkerBase> workers_[4];  // by SyncWorkerType
};
