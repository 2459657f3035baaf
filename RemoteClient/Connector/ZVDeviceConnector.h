// Holds the connection to one box: the command channel, the phone-side request
// server and the liveness probe. Connect, close, set-up and tear-down run on the
// serial queue "DeviceConnectorQueue"; every delegate call runs on the main thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Common/Util/ZVDispatch.h"
#include "Connector/ZVForwardChannel.h"
#include "Connector/ZVHertbeat.h"
#include "Connector/ZVReverserChannel.h"
#include "Entity/ZVDevice.h"

class ZVDeviceConnectorDelegate {
 public:
  virtual ~ZVDeviceConnectorDelegate() = default;
  virtual void onDeviceConnectFailed(const ZVDevicePtr& device) = 0;
  virtual void onDeviceConnectSuccess(const ZVDevicePtr& device) = 0;
  virtual void onDeviceDisConnect(const ZVDevicePtr& device) = 0;
  virtual void onReceiveDeviceRequest(const ZVDevicePtr& device, const std::optional<std::string>& request) = 0;
};

class ZVDeviceConnector : public ZVForwardChannelDelegate,
                          public ZVReverserChannelDelegate,
                          public ZVHeatBeatDelegate,
                          public std::enable_shared_from_this<ZVDeviceConnector> {
 public:
  static std::shared_ptr<ZVDeviceConnector> create();
  ~ZVDeviceConnector() override;

  bool connectToDevice(const ZVDevicePtr& device);
  void closeDeviceConnector();
  void sendDataByTcp(const std::string& data);
  void sendDataByUdp(const std::string& data, int port);
  // Blocks up to about a second; none when not connected or without a reply.
  std::optional<std::string> getResponseByRequest(const std::string& data);
  ZVDevicePtr getConnectedDevice() const;
  bool isConnected() const { return mIsConnected; }
  // The phone's address on the command connection, once connected.
  std::optional<std::string> localAddress() const;

  std::shared_ptr<ZVDeviceConnectorDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZVDeviceConnectorDelegate> delegate);

  // The phone-side server's port: 8080; tests that share one host with the box
  // move it.
  static void setReverseServerPort(int port);

  // ZVForwardChannelDelegate (global queue)
  void onForwardChannelConnectFailed(ZVForwardChannel& channel) override;
  void onForwardChannelConnectSuccess(ZVForwardChannel& channel) override;
  void onForwardChannelDisConnect(ZVForwardChannel& channel) override;
  // ZVReverserChannelDelegate ("ReverserQueue")
  bool onAcceptNewSocket(const std::string& host) override;
  void onReceiveRequestData(const std::vector<uint8_t>& data) override;
  // ZVHeatBeatDelegate (probe queue)
  void onDeviceUnNormalDisconnect(const std::string& ip, int port, int tag) override;

 private:
  ZVDeviceConnector();
  // On the queue.
  void disconnectCurrentDevice();
  void handleDeviceConnectSuccess(ZVForwardChannel& channel);
  void handleDeviceDisconnect();
  void reportLost();

  std::shared_ptr<zvdispatch::SerialQueue> mWorkQeueu;
  mutable std::mutex mMutex;  // guards the members below for readers off the queue
  std::shared_ptr<ZVForwardChannel> mForwardChannel;
  std::shared_ptr<ZVReverserChannel> mReverseChannel;
  std::shared_ptr<ZVHertbeat> mHeartBeat;
  ZVDevicePtr mConnectedDevice;
  std::weak_ptr<ZVDeviceConnectorDelegate> mDelegate;
  std::atomic<bool> mIsConnected{false};
};
