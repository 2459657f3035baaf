// An asynchronous TCP socket with listener callbacks on a queue.
//
// - Every call may come from any thread and returns at once; connect and accept
//   say at once whether they started.
// - Callbacks of one socket arrive on its queue, one after another, in order.
// - The listener is held weakly. Cutting it (setDelegate({})) stops every
//   callback that has not yet begun; nothing more arrives after that.
// - A peer that closes is seen even when nobody asked to read: the socket reads
//   ahead into a bounded buffer and reports the disconnect.
// - Dropping the last reference closes the socket without callbacks.
// - Connections run without Nagle's delay: requests are small and latency counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/net/NetCallbackQueue.h"

namespace castora::net {

class AsyncTcpSocket;

class AsyncTcpSocketDelegate {
 public:
  virtual ~AsyncTcpSocketDelegate() = default;
  virtual void socketDidConnectToHost(AsyncTcpSocket& sock, const std::string& host, uint16_t port) {
    (void)sock, (void)host, (void)port;
  }
  // error is empty for a disconnect the owner asked for.
  virtual void socketDidDisconnect(AsyncTcpSocket& sock, const std::error_code& error) { (void)sock, (void)error; }
  virtual void socketDidReadData(AsyncTcpSocket& sock, const std::vector<uint8_t>& data, long tag) {
    (void)sock, (void)data, (void)tag;
  }
  virtual void socketDidWriteData(AsyncTcpSocket& sock, long tag) { (void)sock, (void)tag; }
  // Keep newSocket to keep the connection; letting it go closes it.
  virtual void socketDidAcceptNewSocket(AsyncTcpSocket& sock, const std::shared_ptr<AsyncTcpSocket>& newSocket) {
    (void)sock, (void)newSocket;
  }
};

class AsyncTcpSocket : public std::enable_shared_from_this<AsyncTcpSocket> {
 public:
  static constexpr double kNoTimeout = -1.0;

  static std::shared_ptr<AsyncTcpSocket> create(std::weak_ptr<AsyncTcpSocketDelegate> delegate, CallbackQueue queue);
  ~AsyncTcpSocket();
  AsyncTcpSocket(const AsyncTcpSocket&) = delete;
  AsyncTcpSocket& operator=(const AsyncTcpSocket&) = delete;

  void setDelegate(std::weak_ptr<AsyncTcpSocketDelegate> delegate);
  std::shared_ptr<AsyncTcpSocketDelegate> delegate() const;

  // host is a numeric IPv4 or IPv6 address. A timeout below 0 means none.
  bool connectToHost(const std::string& host, uint16_t port, double timeout, std::error_code* error = nullptr);
  // Listens on every IPv4 interface.
  bool acceptOnPort(uint16_t port, std::error_code* error = nullptr);
  bool isConnected() const;
  bool isDisconnected() const;
  // Closes; the listener (if still set) hears socketDidDisconnect with no error.
  void disconnect();
  // Writes are queued and go out one at a time; dropped when not connecting or connected.
  void writeData(std::string data, double timeout, long tag);
  // Asks for the next chunk of incoming bytes (at most maxLength when above 0).
  void readData(double timeout, long tag, size_t maxLength = 0);

  std::string connectedHost() const;
  uint16_t connectedPort() const;
  std::string localHost() const;
  uint16_t localPort() const;

  struct Core;

 private:
  explicit AsyncTcpSocket(std::shared_ptr<Core> core);
  std::shared_ptr<Core> mCore;
  friend struct Core;
};

}  // namespace castora::net
