// The application's one entry into the box link: discovery, connection, the
// commands and queries of the box protocol, the box's pushed requests and
// motion samples. Listener calls and then notifications arrive on the main thread.
//
// Notifications (default centre, on the main thread, after the listener calls):
// "DeviceSearchCompleteEvent", "DeviceListUpdateEvent" (no object);
// "DeviceConnectFailedEvent", "DeviceConnectSuccessEvent", "DeviceDisconnectEvent"
// (the ZVDevice); "DeviceNeedInputEvent" (a std::string, or null for none).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Browser/ZVDeviceBroadcastBrowser.h"
#include "Client/RemoteClientDelegate.h"
#include "Connector/ZVDeviceConnector.h"
#include "Entity/ZVDevice.h"
#include "Servlet/ZVRequestHandleCenter.h"

inline constexpr const char* kDeviceSearchCompleteEvent = "DeviceSearchCompleteEvent";
inline constexpr const char* kDeviceListUpdateEvent = "DeviceListUpdateEvent";
inline constexpr const char* kDeviceConnectFailedEvent = "DeviceConnectFailedEvent";
inline constexpr const char* kDeviceConnectSuccessEvent = "DeviceConnectSuccessEvent";
inline constexpr const char* kDeviceDisconnectEvent = "DeviceDisconnectEvent";
inline constexpr const char* kDeviceNeedInputEvent = "DeviceNeedInputEvent";

class ZVRemoteClient : public ZVDeviceBrowserDelegate,
                       public ZVDeviceConnectorDelegate,
                       public ZVInputRequestDelegate,
                       public std::enable_shared_from_this<ZVRemoteClient> {
 public:
  // The current context's one client, made on first use.
  static std::shared_ptr<ZVRemoteClient> getInstance();
  // None once the context's client exists: a second one is never made.
  static std::shared_ptr<ZVRemoteClient> allocInstance();
  static void enableLog(bool enable);

  // Listeners are held strongly, each at most once. Done on the main thread; a
  // caller elsewhere waits for it.
  void addRemoteClientDelegate(const std::shared_ptr<RemoteClientDelegate>& listener);
  void removeRemoteClientDelegate(const std::shared_ptr<RemoteClientDelegate>& listener);
  void destroy();

  // Search and boxes
  bool searchDevices(bool unused, int type);
  bool startDeviceSearch();
  void stopDeviceSearch();
  std::vector<ZVDevicePtr> getDeviceList();
  bool isSearchingDevice();

  // Connection
  bool connectToDevice(const ZVDevicePtr& device);
  bool connectToDeviceByName(const std::optional<std::string>& name);
  bool connectToDeviceByIP(const std::optional<std::string>& ip);
  void disconnectCurrentDevice();
  bool isConnected() const;
  bool checkIsConnected() const { return isConnected(); }
  ZVDevicePtr getConnectedDevice() const;
  std::optional<std::string> getConnectedDeviceName() const;
  // The phone's IPv4 address as last read (at creation and at each connect).
  std::optional<std::string> getLocalIPAddress();

  // Handlers the application adds
  void addRequestServlet(const std::shared_ptr<ZVServlet>& servlet);
  void removeRequestServlet(const std::shared_ptr<ZVServlet>& servlet);
  std::vector<std::string> getAllServeltNames();

  // Raw transport
  void sendData(const std::string& bytes);
  void sendStrByTcp(const std::string& text);
  void sendUdpData(const std::string& bytes);
  std::optional<std::string> getResponseByRequest(const std::string& bytes);

  // Commands and queries; nothing (or none, or -1) while not connected.
  void sendKeyEventWithKeyCode(int keyCode, int action);
  void sendKeyEventWithKeyString(const std::string& key, int action);
  void sendKeyEventWithKeyString(const std::string& key, int action, int tableId);
  void sendMouseEvent(int x, int y);
  void sendAbsMouseEvent(int x, int y, int action);
  void insertTextEvent(const std::string& text);
  void overrideTextEvent(const std::string& text);
  void setVolume(int volume);
  int getVolume();
  std::optional<std::string> getTextInfo();
  void sendInfoToApp(const std::optional<std::string>& app, const std::optional<std::string>& type,
                     const std::optional<std::string>& info);
  std::optional<std::string> getInfoFromApp(const std::optional<std::string>& app,
                                            const std::optional<std::string>& type);
  void sendInfoToIPTV(const std::optional<std::string>& type, const std::optional<std::string>& info);
  void sendInfoToOTT(const std::optional<std::string>& type, const std::optional<std::string>& info);
  void sendInfoToGame(const std::optional<std::string>& type, const std::optional<std::string>& info);
  std::optional<std::string> getIptvInfo(const std::optional<std::string>& type);
  std::optional<std::string> getOttInfo(const std::optional<std::string>& type);
  std::optional<std::string> getInfoFromGame(const std::optional<std::string>& type);
  void play(const std::optional<std::string>& url, int startTime, const std::optional<std::string>& sessionId);
  void seekTo(int time, const std::optional<std::string>& sessionId);
  void setPlayState(const std::optional<std::string>& status, const std::optional<std::string>& sessionId);
  void sendSensorEvent(float x, float y, float z, int sensorType);
  void sendConnectLive(const ZVDevicePtr& device);

  bool isOldVersion() const { return mIsOldVersion; }
  // The browser, for tests that aim its query elsewhere.
  std::shared_ptr<ZVDeviceBroadcastBrowser> browser() const { return mDeviceBrowser; }

  // Internal events
  void onDeviceSearchStart() override;
  void onDeviceSearchStoped() override;
  void onDeviceListUpdate() override;
  void onDevicePrepareFailed(const ZVDevicePtr& device) override;
  void onDevicePrepareSuccess(const ZVDevicePtr& device) override;
  void onDeviceConnectFailed(const ZVDevicePtr& device) override;
  void onDeviceConnectSuccess(const ZVDevicePtr& device) override;
  void onDeviceDisConnect(const ZVDevicePtr& device) override;
  void onReceiveDeviceRequest(const ZVDevicePtr& device, const std::optional<std::string>& request) override;
  void onDeviceNeedInput(const std::optional<std::string>& text) override;
  void noDelegateWarn();

 private:
  ZVRemoteClient();
  static std::shared_ptr<ZVRemoteClient> contextClient(bool* made);
  void initStack();
  std::vector<std::shared_ptr<RemoteClientDelegate>> listenersSnapshot();
  void reportConnectFailed(const ZVDevicePtr& device);
  void writeOrDrop(const std::string& bytes);

  std::shared_ptr<ZVDeviceBroadcastBrowser> mDeviceBrowser;
  std::shared_ptr<ZVDeviceConnector> mDeviceConnector;
  std::shared_ptr<ZVRequestHandleCenter> mUserRequestCenter;
  std::shared_ptr<ZVRequestHandleCenter> mSystemRequestCenter;
  std::vector<std::shared_ptr<RemoteClientDelegate>> mDelegateSet;  // main thread only
  std::mutex mAddressMutex;
  std::optional<std::string> mLocalIPAddress;
  int mDeviceSearchType = 1;
  std::mutex mTargetMutex;
  std::string mTargetApp;
  std::atomic<bool> mIsOldVersion{false};
};
