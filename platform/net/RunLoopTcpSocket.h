#pragma once

// A TCP client socket whose delegate callbacks arrive on the run loop of the
// thread that created it. Connects with a time-out and reads "whatever has
// arrived" (up to kReadChunkSize bytes a delivery), one read per readData().
//
// - All calls and every callback belong to the creating thread's loop.
// - The network work runs on the process's network thread (NetIoService.h);
//   results are posted to the owner's loop, so nothing here blocks it.
// - A connect that cannot start (address not numeric, already connected,
//   will-connect answered no) fails at once with an error text. Every later
//   failure arrives as socketDidDisconnect: refused, timed out (on the process
//   clock), reset or closed by the peer.
// - disconnect() and destruction close at once and report nothing; results
//   that were under way are dropped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

namespace platform {

class RunLoopTcpSocket;

class RunLoopTcpSocketDelegate {
 public:
  virtual ~RunLoopTcpSocketDelegate() = default;
  virtual bool socketWillConnect(RunLoopTcpSocket& /*socket*/) { return true; }
  virtual void socketDidConnect(RunLoopTcpSocket& /*socket*/, const std::string& /*host*/,
                                std::uint16_t /*port*/) {}
  virtual void socketDidReadData(RunLoopTcpSocket& /*socket*/, std::vector<std::uint8_t> /*data*/,
                                 long /*tag*/) {}
  // The connection attempt failed or the connection was lost; `error` says why.
  virtual void socketDidDisconnect(RunLoopTcpSocket& /*socket*/, const std::string& /*error*/) {}
};

class RunLoopTcpSocket {
 public:
  static constexpr std::size_t kReadChunkSize = 16384;

  explicit RunLoopTcpSocket(RunLoopTcpSocketDelegate* delegate);
  ~RunLoopTcpSocket();
  RunLoopTcpSocket(const RunLoopTcpSocket&) = delete;
  RunLoopTcpSocket& operator=(const RunLoopTcpSocket&) = delete;

  void setDelegate(RunLoopTcpSocketDelegate* delegate);
  RunLoopTcpSocketDelegate* delegate() const;

  bool connectToHost(const std::string& host, std::uint16_t port, Duration timeout,
                     std::string* error = nullptr);
  // Asks for the next bytes; reads asked for while one is under way follow it.
  void readData(long tag);
  void disconnect();

  bool isConnecting() const;
  bool isConnected() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
