#pragma once

// Renderer control through the stack's controller: AVTransport, Rendering-
// Control (Master channel) and ConnectionManager. Class methods, blocking on
// the caller's thread for the SOAP exchange; instance id 0. Commands answer
// YES when the stack answered 0; queries answer a new result record whose
// returnValue says whether the rest of it holds anything.

#include <memory>
#include <optional>
#include <string>

#include "Castora/DLNA/Model/ProtocolModel/DLNAStackInfo.h"

class DLNAApiPlayControl {
 public:
  static bool DlnaApiDmcSendPlay(int deviceId, int playSpeed);
  static bool DlnaApiDmcSendPause(int deviceId);
  static bool DlnaApiDmcSendStop(int deviceId);
  // The target in seconds, sent as "%02d:%02d:%02d" (hours grow past two digits).
  static bool DlnaApiDmcSendSeek(int deviceId, int seekMode, int dataType, int target);
  static bool DlnaApiDmcSetVolume(int deviceId, int desiredVolume);
  static bool DlnaApiDmcSetMute(int deviceId, int desiredMute);
  static bool DlnaApiDmcSetTransportUri(int deviceId, const std::optional<std::string>& uri,
                                        const std::optional<std::string>& metadata);
  static bool DlnaApiDmcSetNextAVTransportUri(int deviceId, const std::optional<std::string>& nextUri,
                                              const std::optional<std::string>& nextMetaData);
  // servedUrl, when given, receives the URL the hidden media server serves the
  // file under (empty when no entry was made).
  static bool DlnaApiDmcSetPrivateAVTransportUri(int deviceId, const std::optional<std::string>& filePath,
                                                 std::string* servedUrl = nullptr);
  static bool DlnaApiDmcSetNextLocalFileTransferUri(int deviceId,
                                                    const std::optional<std::string>& filePath);

  static std::shared_ptr<DLNATransportInfo> DlnaApiDmcGetTransportInfo(int deviceId);
  static std::shared_ptr<DLNAPositionInfo> DlnaApiDmcGetPositionInfo(int deviceId);
  static std::shared_ptr<DLNAVolumeInfo> DlnaApiDmcGetVolumeInfo(int deviceId);
  static std::shared_ptr<DLNAMuteInfo> DlnaApiDmcGetMute(int deviceId);
  static std::shared_ptr<DLNAProtocolInfo> DlnaApiDmcGetProtocolInfo(int deviceId);

  // "%02d:%02d:%02d" of a count of seconds.
  static std::string seekTargetText(int seconds);
  // Whole seconds of a TrackDuration text ("1:02:03", "0:00:30.000").
  static int trackDurationSeconds(const std::string& text);
};
