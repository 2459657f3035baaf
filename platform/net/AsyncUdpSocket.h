// An asynchronous UDP socket with listener callbacks on a queue.
//
// - The socket is created on demand (enableBroadcast, or the first send) and
//   bound to an ephemeral port on every IPv4 interface, so answers to what it
//   sent come back to it.
// - Reception runs between beginReceiving and pauseReceiving; datagrams that
//   arrive while paused wait in the kernel and are delivered after resuming.
// - The listener is held weakly; cutting it stops every callback not yet begun.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net/NetCallbackQueue.h"

namespace castora::net {

class AsyncUdpSocket;

class AsyncUdpSocketDelegate {
 public:
  virtual ~AsyncUdpSocketDelegate() = default;
  virtual void udpSocketDidReceiveData(AsyncUdpSocket& sock, const std::vector<uint8_t>& data,
                                       const std::string& fromHost, uint16_t fromPort) {
    (void)sock, (void)data, (void)fromHost, (void)fromPort;
  }
  // error is empty for a close the owner asked for.
  virtual void udpSocketDidClose(AsyncUdpSocket& sock, const std::error_code& error) { (void)sock, (void)error; }
};

class AsyncUdpSocket {
 public:
  static std::shared_ptr<AsyncUdpSocket> create(std::weak_ptr<AsyncUdpSocketDelegate> delegate, CallbackQueue queue);
  ~AsyncUdpSocket();
  AsyncUdpSocket(const AsyncUdpSocket&) = delete;
  AsyncUdpSocket& operator=(const AsyncUdpSocket&) = delete;

  void setDelegate(std::weak_ptr<AsyncUdpSocketDelegate> delegate);
  bool enableBroadcast(bool enable, std::error_code* error = nullptr);
  // host is a numeric address; the timeout is accepted for the callers' sake,
  // a datagram goes out at once or not at all.
  void sendData(std::string data, const std::string& host, uint16_t port, double timeout, long tag);
  bool beginReceiving(std::error_code* error = nullptr);
  void pauseReceiving();
  void close();
  bool isClosed() const;
  uint16_t localPort() const;

  struct Core;

 private:
  explicit AsyncUdpSocket(std::shared_ptr<Core> core) : mCore(std::move(core)) {}
  std::shared_ptr<Core> mCore;
};

}  // namespace castora::net
