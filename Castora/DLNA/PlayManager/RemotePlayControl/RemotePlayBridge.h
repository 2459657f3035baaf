#pragma once

// The play-control calls a RemotePlayControl makes, one virtual per call. The
// default forwards to the stack bridge (DLNAApiPlayControl); tests put a
// scripted renderer into their AppContext in its place.

#include <memory>
#include <optional>
#include <string>

#include "Castora/DLNA/Model/ProtocolModel/DLNAStackInfo.h"

class RemotePlayBridge {
 public:
  virtual ~RemotePlayBridge() = default;

  virtual bool setPrivateTransportUri(int deviceId, const std::optional<std::string>& filePath);
  virtual bool setTransportUri(int deviceId, const std::optional<std::string>& uri,
                               const std::optional<std::string>& metadata);
  virtual bool setNextLocalFileTransferUri(int deviceId, const std::optional<std::string>& filePath);
  virtual bool setNextTransportUri(int deviceId, const std::optional<std::string>& uri,
                                   const std::optional<std::string>& metadata);
  virtual bool sendPlay(int deviceId, int speed);
  virtual bool sendPause(int deviceId);
  virtual bool sendStop(int deviceId);
  virtual bool setVolume(int deviceId, int volume);
  virtual bool setMute(int deviceId, int mute);
  virtual bool sendSeek(int deviceId, int seekMode, int dataType, int seconds);
  virtual std::shared_ptr<DLNATransportInfo> getTransportInfo(int deviceId);
  virtual std::shared_ptr<DLNAPositionInfo> getPositionInfo(int deviceId);
  virtual std::shared_ptr<DLNAProtocolInfo> getProtocolInfo(int deviceId);
  virtual std::shared_ptr<DLNAMuteInfo> getMute(int deviceId);
  virtual std::shared_ptr<DLNAVolumeInfo> getVolumeInfo(int deviceId);

  // The current context's bridge (the stack's unless one was put there).
  static std::shared_ptr<RemotePlayBridge> current();
};
