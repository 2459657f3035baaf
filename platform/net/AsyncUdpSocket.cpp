/*
 * An IPv4 UDP socket built on the same pattern as the TCP one: a mutex-guarded Core shared with
 * io-thread handlers, and callbacks posted through deliver, which checks the delegate and owner
 * when each runs. The socket opens on the first enableBroadcast or sendData, bound to a
 * system-chosen port, and beginReceiving needs it open. Reception waits for readability, drains
 * every queued datagram without blocking, delivers each, and waits again. Handlers compare the
 * socket they captured with sock instead of an epoch, so a closed socket's handlers do nothing.
 */
#include "platform/net/AsyncUdpSocket.h"

#include <array>

#include "platform/net/NetIoService.h"

namespace castora::net {

namespace {
using asio::ip::udp;
constexpr size_t kMaxDatagram = 65536;
}  // namespace

struct AsyncUdpSocket::Core : std::enable_shared_from_this<AsyncUdpSocket::Core> {
  Core(std::weak_ptr<AsyncUdpSocketDelegate> d, CallbackQueue q)
      : delegate(std::move(d)), delivery(std::make_shared<SerialDelivery>(std::move(q))) {}

  mutable std::mutex m;
  std::weak_ptr<AsyncUdpSocketDelegate> delegate;
  std::shared_ptr<SerialDelivery> delivery;
  std::weak_ptr<AsyncUdpSocket> owner;
  std::shared_ptr<udp::socket> sock;
  uint16_t boundPort = 0;
  // receiving is what the owner asked for; armed says a readability wait is outstanding, so at
  // most one is.
  bool receiving = false;
  bool armed = false;

  template <typename F>
  void deliver(F&& fn) {
    auto self = shared_from_this();
    delivery->post([self, fn = std::forward<F>(fn)]() mutable {
      std::shared_ptr<AsyncUdpSocketDelegate> d;
      std::shared_ptr<AsyncUdpSocket> o;
      {
        std::lock_guard lock(self->m);
        d = self->delegate.lock();
        o = self->owner.lock();
      }
      if (d && o) fn(*d, *o);
    });
  }

  // m held.
  bool openLocked(std::error_code& ec) {
    // Already open, so a second call changes nothing.
    if (sock) return true;
    auto s = std::make_shared<udp::socket>(netIoContext());
    s->open(udp::v4(), ec);
    // Port 0 lets the system choose; it is read back into boundPort below.
    if (!ec) s->bind(udp::endpoint(udp::v4(), 0), ec);
    // Non-blocking so the drain loop's receive_from returns would_block instead of stalling the io
    // thread.
    if (!ec) s->non_blocking(true, ec);
    if (ec) {
      std::error_code ignored;
      s->close(ignored);
      return false;
    }
    boundPort = s->local_endpoint(ec).port();
    sock = s;
    armed = false;
    return true;
  }

  // m held.
  void closeLocked(const std::error_code& error) {
    // Closing a socket that is not open reports nothing.
    if (!sock) return;
    auto s = std::move(sock);
    sock.reset();
    receiving = false;
    armed = false;
    // Closing is posted to the io thread, so this never waits; the pending wait then finds sock
    // changed and returns.
    asio::post(netIoContext(), [s] {
      std::error_code ignored;
      s->close(ignored);
    });
    deliver([error](AsyncUdpSocketDelegate& d, AsyncUdpSocket& u) { d.udpSocketDidClose(u, error); });
  }

  // io thread, m held.
  void arm() {
    if (!receiving || armed || !sock) return;
    armed = true;
    auto self = shared_from_this();
    auto s = sock;
    s->async_wait(udp::socket::wait_read, [self, s](std::error_code ec) {
      std::lock_guard lock(self->m);
      if (self->sock != s) return;
      self->armed = false;
      if (ec) {
        // operation_aborted comes from the socket's own close; any other wait error closes and
        // reports it.
        if (ec != asio::error::operation_aborted) self->closeLocked(ec);
        return;
      }
      // A pause takes effect at the next wakeup: the datagrams stay queued until beginReceiving
      // arms again.
      if (!self->receiving) return;  // left in the kernel until resumed
      std::array<uint8_t, kMaxDatagram> buffer;
      while (true) {
        udp::endpoint from;
        std::error_code rec;
        size_t n = s->receive_from(asio::buffer(buffer), from, 0, rec);
        // The queue is empty, so the loop ends and arm waits for the next datagram.
        if (rec == asio::error::would_block || rec == asio::error::try_again) break;
        if (rec) {
          // ICMP errors from earlier sends surface here; they do not end reception.
          if (rec == asio::error::connection_refused || rec == asio::error::connection_reset) continue;
          self->closeLocked(rec);
          return;
        }
        std::vector<uint8_t> data(buffer.begin(), buffer.begin() + static_cast<long>(n));
        std::string host = from.address().to_string();
        uint16_t port = from.port();
        self->deliver([data = std::move(data), host, port](AsyncUdpSocketDelegate& d, AsyncUdpSocket& u) {
          d.udpSocketDidReceiveData(u, data, host, port);
        });
      }
      self->arm();
    });
  }
};

std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create(std::weak_ptr<AsyncUdpSocketDelegate> delegate,
                                                       CallbackQueue queue) {
  auto core = std::make_shared<Core>(std::move(delegate), std::move(queue));
  std::shared_ptr<AsyncUdpSocket> sock(new AsyncUdpSocket(core));
  std::lock_guard lock(core->m);
  core->owner = sock;
  return sock;
}

// The delegate is reset first, so the close callback is dropped; the close itself is posted and
// does not wait.
AsyncUdpSocket::~AsyncUdpSocket() {
  std::lock_guard lock(mCore->m);
  mCore->delegate.reset();
  mCore->closeLocked({});
}

void AsyncUdpSocket::setDelegate(std::weak_ptr<AsyncUdpSocketDelegate> delegate) {
  std::lock_guard lock(mCore->m);
  mCore->delegate = std::move(delegate);
}

bool AsyncUdpSocket::enableBroadcast(bool enable, std::error_code* error) {
  std::lock_guard lock(mCore->m);
  std::error_code ec;
  if (mCore->openLocked(ec)) mCore->sock->set_option(asio::socket_base::broadcast(enable), ec);
  if (ec && error) *error = ec;
  return !ec;
}

// The timeout and tag are ignored: no completion callback is made and send errors are dropped, as
// are non-IPv4 hosts and port 0.
void AsyncUdpSocket::sendData(std::string data, const std::string& host, uint16_t port, double, long) {
  std::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || !address.is_v4() || port == 0) return;
  std::lock_guard lock(mCore->m);
  if (!mCore->openLocked(ec)) return;
  auto s = mCore->sock;
  auto payload = std::make_shared<std::string>(std::move(data));
  udp::endpoint to(address, port);
  asio::post(netIoContext(), [s, payload, to] {
    // The payload is captured in the completion too, so its buffer outlives the send.
    s->async_send_to(asio::buffer(*payload), to, [s, payload](std::error_code, size_t) {});
  });
}

// Fails with not_connected until sendData or enableBroadcast has opened the socket.
bool AsyncUdpSocket::beginReceiving(std::error_code* error) {
  std::lock_guard lock(mCore->m);
  if (!mCore->sock) {
    if (error) *error = std::make_error_code(std::errc::not_connected);
    return false;
  }
  mCore->receiving = true;
  auto core = mCore;
  asio::post(netIoContext(), [core] {
    std::lock_guard lock(core->m);
    core->arm();
  });
  return true;
}

void AsyncUdpSocket::pauseReceiving() {
  std::lock_guard lock(mCore->m);
  mCore->receiving = false;
}

void AsyncUdpSocket::close() {
  std::lock_guard lock(mCore->m);
  mCore->closeLocked({});
}

bool AsyncUdpSocket::isClosed() const {
  std::lock_guard lock(mCore->m);
  return !mCore->sock;
}

// Not cleared by close, so the last bound port stays readable afterwards.
uint16_t AsyncUdpSocket::localPort() const {
  std::lock_guard lock(mCore->m);
  return mCore->boundPort;
}

}  // namespace castora::net
