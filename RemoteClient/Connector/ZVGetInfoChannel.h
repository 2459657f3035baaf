// One blocking query on a fresh TCP connection: connect, write, read the first
// chunk of the reply. The caller waits at most about one second.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/AsyncTcpSocket.h"

class ZVGetInfoChannel : public castora::net::AsyncTcpSocketDelegate,
                         public std::enable_shared_from_this<ZVGetInfoChannel> {
 public:
  static std::shared_ptr<ZVGetInfoChannel> create();
  ~ZVGetInfoChannel() override;

  // Must not run on the default global queue's only free thread: the socket's
  // callbacks need it.
  std::optional<std::string> getResponse(const std::optional<std::string>& host, int port, const std::string& request);
  void stop();
  static std::optional<std::string> parseResponseBody(const std::string& bytes);

  void socketDidConnectToHost(castora::net::AsyncTcpSocket& sock, const std::string& host, uint16_t port) override;
  void socketDidDisconnect(castora::net::AsyncTcpSocket& sock, const std::error_code& error) override;
  void socketDidReadData(castora::net::AsyncTcpSocket& sock, const std::vector<uint8_t>& data, long tag) override;

 private:
  ZVGetInfoChannel() = default;
  std::shared_ptr<castora::net::AsyncTcpSocket> mClient;
  std::mutex mSyncMutex;
  std::condition_variable mSyncCondition;
  bool mSignalled = false;
  bool mDisconnected = false;
  std::optional<std::string> mResponseData;
};
