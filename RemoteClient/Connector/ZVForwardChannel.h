// The command channel: one TCP connection from the phone to the box's command
// port, plus a UDP sender for motion samples. The phone only writes here.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/AsyncTcpSocket.h"
#include "platform/net/AsyncUdpSocket.h"

class ZVForwardChannel;

// Called on the socket's callback thread (the default global queue).
class ZVForwardChannelDelegate {
 public:
  virtual ~ZVForwardChannelDelegate() = default;
  virtual void onForwardChannelConnectFailed(ZVForwardChannel& channel) = 0;
  virtual void onForwardChannelConnectSuccess(ZVForwardChannel& channel) = 0;
  virtual void onForwardChannelDisConnect(ZVForwardChannel& channel) = 0;
};

class ZVForwardChannel : public castora::net::AsyncTcpSocketDelegate,
                         public std::enable_shared_from_this<ZVForwardChannel> {
 public:
  static std::shared_ptr<ZVForwardChannel> create();
  ~ZVForwardChannel() override;

  bool connect(const std::optional<std::string>& ip, int port);
  void disConnector();
  void sendDataByTcpWithData(const std::string& data);
  void sendDataByUdpWithData(const std::string& data, int port);
  bool isConnected() const { return mConnectSate == 2; }
  // The phone's address on this connection, once connected.
  std::string localAddress() const;

  std::shared_ptr<ZVForwardChannelDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZVForwardChannelDelegate> delegate);

  void socketDidConnectToHost(castora::net::AsyncTcpSocket& sock, const std::string& host, uint16_t port) override;
  void socketDidDisconnect(castora::net::AsyncTcpSocket& sock, const std::error_code& error) override;

 private:
  ZVForwardChannel() = default;
  void handleConnectedFailed();
  void handleConnected();
  void handledDisConnected();

  std::shared_ptr<castora::net::AsyncTcpSocket> mClient;
  std::shared_ptr<castora::net::AsyncUdpSocket> mUdpClient;
  mutable std::mutex mMutex;
  std::string mIpAddr;
  std::atomic<int> mConnectSate{0};
  std::weak_ptr<ZVForwardChannelDelegate> mDelegate;
};
