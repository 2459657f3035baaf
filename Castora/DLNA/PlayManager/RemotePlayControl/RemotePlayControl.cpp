/*
 * Turns each player command or query into one bridge call for the connected renderer. Every method
 * reads the renderer's stack id once through deviceId(), which holds m_ only briefly. It then
 * calls RemotePlayBridge::current() with no lock held, so a slow renderer blocks only the calling
 * thread and never setConnectedDmr. setConnectedDmr swaps the renderer under m_, then logs the
 * change and posts the change notification.
 */
#include "Castora/DLNA/PlayManager/RemotePlayControl/RemotePlayControl.h"

#include <cstdio>

#include "Castora/DLNA/PlayManager/RemotePlayControl/RemotePlayBridge.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/NotificationCenter.h"

const char* const kDLNADmrDeviceChangeNotification = "DLNA_DMR_DEVICE_CHANGE";

namespace {
constexpr int kSeekRelTime = 2;
constexpr int kTargetText = 0;
}  // namespace

// Logs the object's address on destruction, so its lifetime can be matched in the system log.
RemotePlayControl::~RemotePlayControl() {
  char line[64];
  std::snprintf(line, sizeof line, "RemotePlayControl(%p) dealloc", static_cast<void*>(this));
  ZVLog::systemLog(line);
}

std::shared_ptr<DLNADeviceInfo> RemotePlayControl::connectedDmr() const {
  std::lock_guard<std::mutex> g(m_);
  return connectedDmr_;
}

void RemotePlayControl::setConnectedDmr(const std::shared_ptr<DLNADeviceInfo>& device) {
  {
    std::lock_guard<std::mutex> g(m_);
    connectedDmr_ = device;
  }
  // The base URL is taken from the device itself. With no device the notification carries a null
  // object instead of an empty string.
  std::string base = device ? device->baseURL() : std::string();
  if (device) {
    ZVLog::systemLog(device->deviceName() + "-----" + device->baseURL() + "------" + device->udn() +
                     "------" + device->imageName());
  } else {
    ZVLog::systemLog("(null)-----(null)------(null)------(null)");
  }
  // Posted after m_ is released, so no observer runs while m_ is held, including one that calls
  // connectedDmr() or a command.
  platform::NotificationCenter::defaultCenter().post(
      kDLNADmrDeviceChangeNotification, device ? std::make_shared<std::string>(base) : nullptr);
}

int RemotePlayControl::deviceId() const {
  std::lock_guard<std::mutex> g(m_);
  // For example, a renderer whose dlnaDeviceID() is 5 makes sendPlay() call the bridge with id 5.
  // With no renderer, -1 makes each command return false and each query return null without a
  // bridge call.
  return connectedDmr_ ? static_cast<int>(connectedDmr_->dlnaDeviceID()) : -1;
}

bool RemotePlayControl::setTransportUri(const std::shared_ptr<DLNAMediaInfo>& media) {
  int id = deviceId();
  // A null item is refused the same way as a missing renderer, and nothing is sent.
  if (id < 0 || !media) return false;
  auto bridge = RemotePlayBridge::current();
  // A local item is sent as its share URL converted to a push URL, without metadata.
  if (media->isLocal()) return bridge->setPrivateTransportUri(id, Util::converShareURLToPushURL(media->shareUrl()));
  return bridge->setTransportUri(id, media->url(), media->getMetaData());
}

bool RemotePlayControl::setNextTransportUri(const std::shared_ptr<DLNAMediaInfo>& media) {
  int id = deviceId();
  if (id < 0 || !media) return false;
  auto bridge = RemotePlayBridge::current();
  if (media->isLocal()) {
    ZVLog::systemLog("next url: " + media->url());
    return bridge->setNextLocalFileTransferUri(id, Util::converShareURLToPushURL(media->url()));
  }
  return bridge->setNextTransportUri(id, media->url(), media->getMetaData());
}

bool RemotePlayControl::sendPlay() {
  int id = deviceId();
  // Passes speed 1 to the bridge.
  return id >= 0 && RemotePlayBridge::current()->sendPlay(id, 1);
}

bool RemotePlayControl::sendPause() {
  int id = deviceId();
  return id >= 0 && RemotePlayBridge::current()->sendPause(id);
}

bool RemotePlayControl::sendStop() {
  int id = deviceId();
  return id >= 0 && RemotePlayBridge::current()->sendStop(id);
}

bool RemotePlayControl::sendVolume(int volume) {
  int id = deviceId();
  return id >= 0 && RemotePlayBridge::current()->setVolume(id, volume);
}

bool RemotePlayControl::sendMute(int mute) {
  int id = deviceId();
  return id >= 0 && RemotePlayBridge::current()->setMute(id, mute);
}

bool RemotePlayControl::sendPosition(int seconds) {
  int id = deviceId();
  // Passes kSeekRelTime and kTargetText as mode and data type, with the seconds unchanged.
  return id >= 0 && RemotePlayBridge::current()->sendSeek(id, kSeekRelTime, kTargetText, seconds);
}

std::shared_ptr<DLNATransportInfo> RemotePlayControl::getTransportInfo() {
  int id = deviceId();
  return id < 0 ? nullptr : RemotePlayBridge::current()->getTransportInfo(id);
}

std::shared_ptr<DLNAPositionInfo> RemotePlayControl::getPositionInfo() {
  int id = deviceId();
  return id < 0 ? nullptr : RemotePlayBridge::current()->getPositionInfo(id);
}

std::shared_ptr<DLNAProtocolInfo> RemotePlayControl::getProtocolInfo() {
  int id = deviceId();
  return id < 0 ? nullptr : RemotePlayBridge::current()->getProtocolInfo(id);
}

std::shared_ptr<DLNAMuteInfo> RemotePlayControl::getMuteInfo() {
  int id = deviceId();
  return id < 0 ? nullptr : RemotePlayBridge::current()->getMute(id);
}

std::shared_ptr<DLNAVolumeInfo> RemotePlayControl::getVolumeInfo() {
  int id = deviceId();
  return id < 0 ? nullptr : RemotePlayBridge::current()->getVolumeInfo(id);
}
