/*
 * Runs up to four polling workers for one renderer and turns what they report into notifications.
 * Workers are made lazily per type, each with this manager as delegate. They are started, paused
 * or stopped only when their status differs from the target. A value change is moved to the main
 * thread before posting, while a read failure is posted on the thread that reported it. Each
 * notification carries the manager as object and, when a value is present, the record, the user
 * value and the device id.
 */
#include "Castora/DLNA/PlayManager/RemoteSync/SyncManager.h"

#include "Castora/DLNA/Util/MainThreadPerform.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"

const char* const SyncTransportValueChangedNotification = "SyncTransportValueChangedNotification11111111";
const char* const SyncPositionValueChangedNotification = "SyncPositionValueChangedNotification";
const char* const SyncVolumeValueChangedNotification = "SyncVolumeValueChangedNotification";
const char* const SyncMuteChangedNotification = "SyncMuteChangedNotification";
const char* const SyncTransportValueFailedNotification = "SyncTransportValueFailedNotification";
const char* const SyncPositionValueFailedNotification = "SyncPositionValueFailedNotification";
const char* const SyncVolumeValueFailedNotification = "SyncVolumeValueFailedNotification";
const char* const kSyncValueKey = "value";
const char* const kSyncUserInfoKey = "userInfo";
const char* const kSyncDeviceKey = "device";

std::shared_ptr<SyncManager> SyncManager::initWithDevice(const std::shared_ptr<DLNADeviceInfo>& device,
                                                         const std::shared_ptr<RemotePlayControl>& control,
                                                         std::optional<std::string> userInfo) {
  return std::make_shared<SyncManager>(device, control, std::move(userInfo));
}

// With no device the id is 0, and that 0 then goes out in the device entry of this manager's
// notifications.
SyncManager::SyncManager(std::shared_ptr<DLNADeviceInfo> device, std::shared_ptr<RemotePlayControl> control,
                         std::optional<std::string> userInfo)
    : syncDev_(std::move(device)),
      deviceID_(syncDev_ ? static_cast<int>(syncDev_->dlnaDeviceID()) : 0),
      remoteControl_(std::move(control)),
      mUserInfo_(std::move(userInfo)) {}

// Out-of-range types give null, as does a type never created. The pointer is copied under m_, so
// the caller works with the worker without holding the lock.
std::shared_ptr<SyncWorkerBase> SyncManager::worker(int type) const {
  if (type < 0 || type > 3) return nullptr;
  std::lock_guard<std::mutex> g(m_);
  return workers_[type];
}

// A second call for a filled slot does nothing, so creation happens once per type. The delegate is
// set after m_ is released. shared_from_this requires this manager to be owned by a shared_ptr, as
// initWithDevice ensures.
template <typename W>
void SyncManager::create(std::shared_ptr<SyncWorkerBase>& slot) {
  std::shared_ptr<SyncWorkerBase> made;
  {
    std::lock_guard<std::mutex> g(m_);
    if (slot) return;
    slot = made = std::make_shared<W>(syncDev_, remoteControl_);
  }
  made->setDelegate(shared_from_this());
}

void SyncManager::createStateWorker() { create<SyncStateWorker>(workers_[SyncWorkerTypeTransport]); }
void SyncManager::createPositionWorker() { create<SyncPositionWorker>(workers_[SyncWorkerTypePosition]); }
void SyncManager::createVolumeWorker() { create<SyncVolumeWorker>(workers_[SyncWorkerTypeVolume]); }
void SyncManager::createMuteWorker() { create<SyncMuteWorker>(workers_[SyncWorkerTypeMute]); }

// A missing worker is skipped, so starting a type that was never created does nothing.
// setWorkerStart creates the worker first for that reason.
void SyncManager::startWorker(int type) {
  auto w = worker(type);
  if (w && w->status() != SyncWorkerRunning) w->start();
}
void SyncManager::pauseWorker(int type) {
  auto w = worker(type);
  if (w && w->status() != SyncWorkerPaused) w->pause();
}
void SyncManager::stopWorker(int type) {
  auto w = worker(type);
  if (w && w->status() != SyncWorkerStopped) w->stop();
}

void SyncManager::startStateWorker() { startWorker(SyncWorkerTypeTransport); }
void SyncManager::startPositionWorker() { startWorker(SyncWorkerTypePosition); }
void SyncManager::startVolumeWorker() { startWorker(SyncWorkerTypeVolume); }
void SyncManager::startMuteWorker() { startWorker(SyncWorkerTypeMute); }
void SyncManager::pauseStateWorker() { pauseWorker(SyncWorkerTypeTransport); }
void SyncManager::pausePositionWorker() { pauseWorker(SyncWorkerTypePosition); }
void SyncManager::pauseVolumeWorker() { pauseWorker(SyncWorkerTypeVolume); }
void SyncManager::pauseMuteWorker() { pauseWorker(SyncWorkerTypeMute); }
void SyncManager::stopStateWorker() { stopWorker(SyncWorkerTypeTransport); }
void SyncManager::stopPositionWorker() { stopWorker(SyncWorkerTypePosition); }
void SyncManager::stopVolumeWorker() { stopWorker(SyncWorkerTypeVolume); }
void SyncManager::stopMuteWorker() { stopWorker(SyncWorkerTypeMute); }

// Only transport, position and volume are made and started here. The mute worker starts only
// through setWorkerStart, and setALLworkStop leaves it running.
void SyncManager::setAllWorkStart() {
  createStateWorker();
  startStateWorker();
  createPositionWorker();
  startPositionWorker();
  createVolumeWorker();
  startVolumeWorker();
}

void SyncManager::setALLworkStop() {
  stopStateWorker();
  stopPositionWorker();
  stopVolumeWorker();
}

void SyncManager::setWorkerStart(int type) {
  switch (type) {
    case SyncWorkerTypeTransport: createStateWorker(); break;
    case SyncWorkerTypePosition: createPositionWorker(); break;
    case SyncWorkerTypeVolume: createVolumeWorker(); break;
    case SyncWorkerTypeMute: createMuteWorker(); break;
    // An unknown type returns before startWorker, so nothing is created or started.
    default: return;
  }
  startWorker(type);
}

void SyncManager::setWorkerPause(int type) {
  if (type >= 0 && type <= 3) pauseWorker(type);
}

void SyncManager::setWorkerStop(int type) {
  if (type >= 0 && type <= 3) stopWorker(type);
}

int SyncManager::getWorkerStatusByWorkerType(int type) const {
  auto w = worker(type);
  // -1 stands for no worker, whether the type is out of range or not yet created.
  return w ? w->status() : -1;
}

void SyncManager::post(const char* name, const std::shared_ptr<DLNAStackInfo>& value) {
  platform::UserInfo info;
  // Built in order and stopped at the first missing value.
  if (value) {
    info[kSyncValueKey] = value;
    // A missing user value leaves out only this key; the device entry below is still set.
    if (mUserInfo_) info[kSyncUserInfoKey] = *mUserInfo_;
    info[kSyncDeviceKey] = deviceID_;
  }
  platform::NotificationCenter::defaultCenter().post(name, shared_from_this(), std::move(info));
}

void SyncManager::valueChanged(const std::shared_ptr<DLNAStackInfo>& value, int workerType) {
  // On the main thread the notification is posted at once. Otherwise receiveChangedValue is queued
  // to the main thread with the value and type.
  if (platform::RunLoop::isMainThread()) {
    receiveChangedValue(value, workerType);
    return;
  }
  performSelectorOnMainThread(shared_from_this(), &SyncManager::receiveChangedValue, value, workerType, false);
}

void SyncManager::receiveChangedValue(std::shared_ptr<DLNAStackInfo> value, int workerType) {
  // The type picks the notification name; an unknown type posts nothing.
  switch (workerType) {
    case SyncWorkerTypeTransport: post(SyncTransportValueChangedNotification, value); break;
    case SyncWorkerTypePosition: post(SyncPositionValueChangedNotification, value); break;
    case SyncWorkerTypeVolume: post(SyncVolumeValueChangedNotification, value); break;
    case SyncWorkerTypeMute: post(SyncMuteChangedNotification, value); break;
    default: break;
  }
}

// Posted on the calling thread, without the main-thread hop. Only transport and position failures
// produce a notification; volume and mute failures are dropped.
void SyncManager::getValueFailed(const std::shared_ptr<DLNAStackInfo>& value, int workerType) {
  if (workerType == SyncWorkerTypeTransport) post(SyncTransportValueFailedNotification, value);
  if (workerType == SyncWorkerTypePosition) post(SyncPositionValueFailedNotification, value);
}
