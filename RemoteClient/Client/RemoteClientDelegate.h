// Listener of the box-link client. Every call is optional and arrives on the
// main thread; the calls carry no box: ask getConnectedDevice or getDeviceList.
#pragma once

#include <optional>
#include <string>

class RemoteClientDelegate {
 public:
  virtual ~RemoteClientDelegate() = default;
  virtual void onDeviceSearchComplete() {}
  virtual void onDeviceListUpdate() {}
  virtual void onDeviceConnectFailed() {}
  virtual void onDeviceConnectSuccess() {}
  virtual void onDeviceDisConnected() {}
  // Empty for a "start_edittext" request, none for "show_soft_keyboard",
  // the Info value for an app-control text request.
  virtual void onDeviceNeedTextInput(const std::optional<std::string>& text) { (void)text; }
};
