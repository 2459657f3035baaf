// The phone-side request server: listens on the phone's port 8080 while a box is
// connected and hands each chunk the box sends to its delegate as one request.
// Only the connected box may stay connected; the peer is checked before the
// box's current connection is given up.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Util/ZVDispatch.h"
#include "platform/net/AsyncTcpSocket.h"

// Called on "ReverserQueue".
class ZVReverserChannelDelegate {
 public:
  virtual ~ZVReverserChannelDelegate() = default;
  virtual bool onAcceptNewSocket(const std::string& host) = 0;
  virtual void onReceiveRequestData(const std::vector<uint8_t>& data) = 0;
};

class ZVReverserChannel : public castora::net::AsyncTcpSocketDelegate,
                          public std::enable_shared_from_this<ZVReverserChannel> {
 public:
  static std::shared_ptr<ZVReverserChannel> create();
  ~ZVReverserChannel() override;

  bool createServerOnPort(int port);
  bool isCreated() const;
  void closeServer();
  int listeningPort() const;

  std::shared_ptr<ZVReverserChannelDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZVReverserChannelDelegate> delegate);

  void socketDidAcceptNewSocket(castora::net::AsyncTcpSocket& sock,
                                const std::shared_ptr<castora::net::AsyncTcpSocket>& newSocket) override;
  void socketDidConnectToHost(castora::net::AsyncTcpSocket& sock, const std::string& host, uint16_t port) override;
  void socketDidReadData(castora::net::AsyncTcpSocket& sock, const std::vector<uint8_t>& data, long tag) override;

 private:
  ZVReverserChannel();
  void readNext(castora::net::AsyncTcpSocket& sock);

  mutable std::mutex mMutex;
  bool mIsCreated = false;
  std::shared_ptr<zvdispatch::SerialQueue> mQueue;
  std::shared_ptr<castora::net::AsyncTcpSocket> mServer;
  std::shared_ptr<castora::net::AsyncTcpSocket> mClient;
  std::weak_ptr<ZVReverserChannelDelegate> mDelegate;
};
