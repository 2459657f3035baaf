/*
 * Default play-control bridge. Each virtual passes its device id and arguments unchanged to the
 * matching DLNAApiPlayControl static call, and returns that call's result as is. RemotePlayControl
 * reaches the bridge only through current(), so a subclass placed in the AppContext can replace
 * any single call without touching RemotePlayControl.
 */
#include "Castora/DLNA/PlayManager/RemotePlayControl/RemotePlayBridge.h"

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiPlayControl.h"
#include "platform/runtime/AppContext.h"

// Looks the bridge up in the current AppContext. The factory builds the default forwarding bridge
// only when the context holds none, so a scripted bridge placed there beforehand is what each
// RemotePlayControl call reaches.
std::shared_ptr<RemotePlayBridge> RemotePlayBridge::current() {
  return platform::AppContext::current()->service<RemotePlayBridge>(
      [] { return std::make_shared<RemotePlayBridge>(); });
}

// The file path arrives already converted to a push URL by RemotePlayControl. No metadata goes
// with it, unlike setTransportUri.
bool RemotePlayBridge::setPrivateTransportUri(int id, const std::optional<std::string>& path) {
  return DLNAApiPlayControl::DlnaApiDmcSetPrivateAVTransportUri(id, path);
}
bool RemotePlayBridge::setTransportUri(int id, const std::optional<std::string>& uri,
                                       const std::optional<std::string>& metadata) {
  return DLNAApiPlayControl::DlnaApiDmcSetTransportUri(id, uri, metadata);
}
bool RemotePlayBridge::setNextLocalFileTransferUri(int id, const std::optional<std::string>& path) {
  return DLNAApiPlayControl::DlnaApiDmcSetNextLocalFileTransferUri(id, path);
}
bool RemotePlayBridge::setNextTransportUri(int id, const std::optional<std::string>& uri,
                                           const std::optional<std::string>& metadata) {
  return DLNAApiPlayControl::DlnaApiDmcSetNextAVTransportUri(id, uri, metadata);
}
bool RemotePlayBridge::sendPlay(int id, int speed) { return DLNAApiPlayControl::DlnaApiDmcSendPlay(id, speed); }
bool RemotePlayBridge::sendPause(int id) { return DLNAApiPlayControl::DlnaApiDmcSendPause(id); }
bool RemotePlayBridge::sendStop(int id) { return DLNAApiPlayControl::DlnaApiDmcSendStop(id); }
bool RemotePlayBridge::setVolume(int id, int v) { return DLNAApiPlayControl::DlnaApiDmcSetVolume(id, v); }
bool RemotePlayBridge::setMute(int id, int m) { return DLNAApiPlayControl::DlnaApiDmcSetMute(id, m); }
// Mode, type and seconds go through as given. RemotePlayControl supplies its own mode and type
// constants with whole seconds.
bool RemotePlayBridge::sendSeek(int id, int mode, int type, int seconds) {
  return DLNAApiPlayControl::DlnaApiDmcSendSeek(id, mode, type, seconds);
}
std::shared_ptr<DLNATransportInfo> RemotePlayBridge::getTransportInfo(int id) {
  return DLNAApiPlayControl::DlnaApiDmcGetTransportInfo(id);
}
std::shared_ptr<DLNAPositionInfo> RemotePlayBridge::getPositionInfo(int id) {
  return DLNAApiPlayControl::DlnaApiDmcGetPositionInfo(id);
}
std::shared_ptr<DLNAProtocolInfo> RemotePlayBridge::getProtocolInfo(int id) {
  return DLNAApiPlayControl::DlnaApiDmcGetProtocolInfo(id);
}
std::shared_ptr<DLNAMuteInfo> RemotePlayBridge::getMute(int id) { return DLNAApiPlayControl::DlnaApiDmcGetMute(id); }
std::shared_ptr<DLNAVolumeInfo> RemotePlayBridge::getVolumeInfo(int id) {
  return DLNAApiPlayControl::DlnaApiDmcGetVolumeInfo(id);
}
