#pragma once

// The command object of one push player: holds the renderer and turns each
// command or query into one play-control call with the renderer's stack device
// id. Without a renderer, commands answer false and queries null, and nothing
// is sent. Every call blocks its thread until the renderer answered.

#include <memory>
#include <mutex>

#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/Model/ProtocolModel/DLNAStackInfo.h"

extern const char* const kDLNADmrDeviceChangeNotification;  // "DLNA_DMR_DEVICE_CHANGE"

class RemotePlayControl {
 public:
  RemotePlayControl() = default;
  ~RemotePlayControl();
  RemotePlayControl(const RemotePlayControl&) = delete;
  RemotePlayControl& operator=(const RemotePlayControl&) = delete;

  std::shared_ptr<DLNADeviceInfo> connectedDmr() const;
  // Stores the renderer and posts "DLNA_DMR_DEVICE_CHANGE" (object: its base URL).
  void setConnectedDmr(const std::shared_ptr<DLNADeviceInfo>& device);

  // A phone item goes out as the push URL of its share URL through the pushed-
  // file call; a server item with its own URL and metadata.
  bool setTransportUri(const std::shared_ptr<DLNAMediaInfo>& media);
  bool setNextTransportUri(const std::shared_ptr<DLNAMediaInfo>& media);
  bool sendPlay();
  bool sendPause();
  bool sendStop();
  bool sendVolume(int volume);
  bool sendMute(int mute);
  // REL_TIME seek to whole seconds.
  bool sendPosition(int seconds);

  std::shared_ptr<DLNATransportInfo> getTransportInfo();
  std::shared_ptr<DLNAPositionInfo> getPositionInfo();
  std::shared_ptr<DLNAProtocolInfo> getProtocolInfo();
  std::shared_ptr<DLNAMuteInfo> getMuteInfo();
  std::shared_ptr<DLNAVolumeInfo> getVolumeInfo();

 private:
  // The renderer's stack id, or -1 without a renderer.
  int deviceId() const;

  // Set on the message thread, read by the polling threads.
  mutable std::mutex m_;
  std::shared_ptr<DLNADeviceInfo> connectedDmr_;
};
