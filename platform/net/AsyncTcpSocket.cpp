/*
 * A TCP socket whose state lives in a shared Core guarded by one mutex: public calls lock m,
 * change state and post the slow part to the shared io context, and asio handlers lock the same m.
 * Each connect, listen and close bumps epoch, and every handler captures the epoch it started
 * under and does nothing if it changed, so a closed connection's handlers never touch a new one.
 * On the io thread a read loop fills readAhead and serveReads hands it to queued reads oldest
 * first, while startWrite sends queued writes one at a time. Callbacks go through deliver onto the
 * socket's SerialDelivery, and closing hands the asio objects to a Closer that is closed after m
 * is let go.
 */
#include "platform/net/AsyncTcpSocket.h"

#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "platform/net/NetIoService.h"

namespace castora::net {

namespace {
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Read-ahead stops here until the owner reads.
constexpr size_t kReadAheadLimit = 1 << 20;
// Each read fills at most this much, and the limit is checked before a read starts, so readAhead
// can pass 1 MiB by up to one chunk: at 1,048,000 bytes a read still starts and may add 65,536.
constexpr size_t kReadBufferSize = 64 * 1024;

// Truncates to whole nanoseconds: 1.5 gives 1,500,000,000 ns. Callers only pass timeouts of 0 or
// more, since below 0 means none.
std::chrono::nanoseconds toDuration(double seconds) {
  return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}
}  // namespace

struct AsyncTcpSocket::Core : std::enable_shared_from_this<AsyncTcpSocket::Core> {
  // Idle covers both never started and closed; started tells closeLocked whether there is a
  // disconnect to report.
  enum class State { Idle, Connecting, Connected, Listening };

  // A readData request waiting for bytes; maxLength 0 takes everything buffered.
  struct PendingRead {
    long tag;
    size_t maxLength;
    double timeout;
  };
  // The bytes are held through a shared_ptr so the async_write buffer stays alive until its
  // completion runs.
  struct PendingWrite {
    std::shared_ptr<const std::string> data;
    double timeout;
    long tag;
  };

  Core(std::weak_ptr<AsyncTcpSocketDelegate> d, CallbackQueue q)
      : delegate(std::move(d)), delivery(std::make_shared<SerialDelivery>(std::move(q))) {}

  // Guards every field below, the io-thread state included, since asio handlers and public calls
  // both touch them.
  mutable std::mutex m;
  std::weak_ptr<AsyncTcpSocketDelegate> delegate;
  // Shared so that accepted sockets post onto the listener's delivery.
  std::shared_ptr<SerialDelivery> delivery;
  // Weak so the Core does not keep the public object alive; its destructor is what closes the
  // connection.
  std::weak_ptr<AsyncTcpSocket> owner;
  State state = State::Idle;
  uint64_t epoch = 0;
  bool started = false;  // a connect or accept began since the last close
  std::shared_ptr<tcp::socket> sock;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<asio::steady_timer> connectTimer, readTimer, writeTimer;
  // Generation numbers for the read and write timers: a timer completion already queued when it
  // was cancelled or rearmed finds a newer id and does nothing.
  uint64_t readTimerId = 0, writeTimerId = 0;
  std::string remoteHost, localHostText;
  uint16_t remotePort = 0, localPortValue = 0;

  // io-thread state
  std::vector<uint8_t> readAhead;
  std::deque<PendingRead> reads;
  std::deque<PendingWrite> writes;
  bool readLoopActive = false;
  bool writing = false;
  // Made on the first read of a connection and dropped on close.
  std::shared_ptr<std::vector<uint8_t>> readBuffer;  // one per connection

  // Hands one callback to the listener, checked at the moment it runs.
  template <typename F>
  void deliver(F&& fn) {
    // The captured self keeps the Core alive until the callback has run, even after the
    // AsyncTcpSocket is gone.
    auto self = shared_from_this();
    delivery->post([self, fn = std::forward<F>(fn)]() mutable {
      std::shared_ptr<AsyncTcpSocketDelegate> d;
      std::shared_ptr<AsyncTcpSocket> o;
      {
        std::lock_guard lock(self->m);
        d = self->delegate.lock();
        o = self->owner.lock();
      }
      // A delegate cut or an owner destroyed after posting drops the callback here, which is how
      // setDelegate({}) stops callbacks not yet begun.
      if (d && o) fn(*d, *o);
    });
  }

  // The asio objects of one connection, closed together.
  struct Closer {
    std::shared_ptr<tcp::socket> sock;
    std::shared_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<asio::steady_timer> t1, t2, t3;
    // Timers are cancelled before the socket closes; close errors are ignored because nothing is
    // left to report them to.
    void closeHere() const {
      std::error_code ignored;
      if (t1) t1->cancel();
      if (t2) t2->cancel();
      if (t3) t3->cancel();
      if (sock) sock->close(ignored);
      if (acceptor) acceptor->close(ignored);
    }
    // Off the io thread this waits until the objects are closed, so a port given
    // up is free again when the call returns. Never called with a core lock held.
    void closeNow() const {
      // closeLocked returns an empty Closer when there was nothing to close, and then no hop to
      // the net thread is needed.
      if (!sock && !acceptor && !t1 && !t2 && !t3) return;
      runOnNetThread([this] { closeHere(); });
    }
  };

  // The caller holds m; the objects are handed back to be closed.
  Closer releaseObjectsLocked() {
    // Moving out leaves the Core's pointers empty, so later calls see no socket even before the
    // objects are closed.
    Closer c{std::move(sock), std::move(acceptor), std::move(connectTimer), std::move(readTimer),
             std::move(writeTimer)};
    sock.reset();
    acceptor.reset();
    // Queued reads and writes are dropped without their callbacks; only the disconnect is
    // reported.
    readAhead.clear();
    reads.clear();
    writes.clear();
    readLoopActive = false;
    writing = false;
    readBuffer.reset();
    return c;
  }

  // m held. Returns what the caller must close once it has let go of m.
  [[nodiscard]] Closer closeLocked(const std::error_code& error) {
    // Already closed: a second disconnect, or the destructor after one, does nothing and reports
    // nothing.
    if (state == State::Idle && !started) return {};
    bool notify = started;
    state = State::Idle;
    started = false;
    // The new epoch turns every outstanding handler of this connection into a no-op.
    ++epoch;
    Closer c = releaseObjectsLocked();
    if (notify) {
      deliver([error](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.socketDidDisconnect(s, error); });
    }
    return c;
  }

  // io thread, m held: the objects are closed right here.
  void closeOnIoThread(const std::error_code& error) { closeLocked(error).closeHere(); }

  // io thread, m held.
  void startReadLoop() {
    // Read-ahead pauses once the buffer is full; readData's posted call restarts it after
    // serveReads has drained some.
    if (readLoopActive || state != State::Connected || !sock || readAhead.size() >= kReadAheadLimit) return;
    readLoopActive = true;
    auto self = shared_from_this();
    auto s = sock;
    uint64_t e = epoch;
    if (!readBuffer) readBuffer = std::make_shared<std::vector<uint8_t>>(kReadBufferSize);
    auto buffer = readBuffer;
    // The captured buffer outlives a close that resets readBuffer; the epoch check then discards
    // the result.
    s->async_read_some(asio::buffer(*buffer), [self, e, buffer](std::error_code ec, size_t n) {
      std::lock_guard lock(self->m);
      if (self->epoch != e) return;
      self->readLoopActive = false;
      // The peer closing arrives here as an error too, so it is reported as socketDidDisconnect
      // even with no read asked for.
      if (ec) {
        self->closeOnIoThread(ec);
        return;
      }
      self->readAhead.insert(self->readAhead.end(), buffer->begin(), buffer->begin() + static_cast<long>(n));
      self->serveReads();
      self->startReadLoop();
    });
  }

  // io thread, m held: hands buffered bytes to the oldest read.
  void serveReads() {
    while (!reads.empty() && !readAhead.empty()) {
      PendingRead read = reads.front();
      reads.pop_front();
      // With maxLength 100 and 250 bytes buffered, 100 go out and 150 wait for the next read;
      // maxLength 0 takes all 250.
      size_t take = read.maxLength > 0 ? std::min(read.maxLength, readAhead.size()) : readAhead.size();
      std::vector<uint8_t> chunk(readAhead.begin(), readAhead.begin() + take);
      readAhead.erase(readAhead.begin(), readAhead.begin() + take);
      // The served read's timer may already have fired and be queued; the new id makes it do
      // nothing.
      ++readTimerId;
      if (readTimer) readTimer->cancel();
      long tag = read.tag;
      deliver([chunk = std::move(chunk), tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
        d.socketDidReadData(s, chunk, tag);
      });
    }
    // Each call restarts the front read's timeout from now, including when readData posts without
    // new bytes arriving.
    armReadTimer();
  }

  void armReadTimer() {
    // A timeout below 0 means none; readTimer exists only after connect or accept.
    if (reads.empty() || reads.front().timeout < 0 || !readTimer) return;
    uint64_t id = ++readTimerId;
    readTimer->expires_after(toDuration(reads.front().timeout));
    auto self = shared_from_this();
    uint64_t e = epoch;
    readTimer->async_wait([self, e, id](std::error_code ec) {
      if (ec) return;
      std::lock_guard lock(self->m);
      if (self->epoch != e || self->readTimerId != id) return;
      self->closeOnIoThread(std::make_error_code(std::errc::timed_out));
    });
  }

  // io thread, m held.
  void startWrite() {
    // Only one write is in flight; writes queued while Connecting wait for the connect handler,
    // which calls startWrite.
    if (writing || writes.empty() || state != State::Connected || !sock) return;
    writing = true;
    auto self = shared_from_this();
    uint64_t e = epoch;
    PendingWrite& front = writes.front();
    // The timeout covers the whole of the front write, not each partial send.
    if (front.timeout >= 0 && writeTimer) {
      uint64_t id = ++writeTimerId;
      writeTimer->expires_after(toDuration(front.timeout));
      writeTimer->async_wait([self, e, id](std::error_code ec) {
        if (ec) return;
        std::lock_guard lock(self->m);
        if (self->epoch != e || self->writeTimerId != id || !self->writing) return;
        self->closeOnIoThread(std::make_error_code(std::errc::timed_out));
      });
    }
    auto data = front.data;
    // async_write completes only once every byte is sent or an error occurs.
    asio::async_write(*sock, asio::buffer(*data), [self, e, data](std::error_code ec, size_t) {
      std::lock_guard lock(self->m);
      if (self->epoch != e) return;
      self->writing = false;
      ++self->writeTimerId;
      if (self->writeTimer) self->writeTimer->cancel();
      if (ec) {
        self->closeOnIoThread(ec);
        return;
      }
      // The front entry is the one just written: only one is in flight, and a close in between
      // changes the epoch and returns above.
      long tag = self->writes.front().tag;
      self->writes.pop_front();
      self->deliver([tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.socketDidWriteData(s, tag); });
      self->startWrite();
    });
  }

  // Runs with m held after a connect or accept; a failed endpoint query leaves the previous
  // values, such as the host and port given to connect.
  void fillEndpointsLocked() {
    std::error_code ec;
    // Small requests (a key press) go out at once rather than waiting on Nagle.
    sock->set_option(tcp::no_delay(true), ec);
    auto remote = sock->remote_endpoint(ec);
    if (!ec) {
      remoteHost = remote.address().to_string();
      remotePort = remote.port();
    }
    auto local = sock->local_endpoint(ec);
    if (!ec) {
      localHostText = local.address().to_string();
      localPortValue = local.port();
    }
  }

  // One accept is outstanding at a time; each completion starts the next.
  void startAccept() {
    if (state != State::Listening || !acceptor) return;
    auto self = shared_from_this();
    auto a = acceptor;
    uint64_t e = epoch;
    a->async_accept([self, e](std::error_code ec, tcp::socket peer) {
      std::lock_guard lock(self->m);
      if (self->epoch != e) return;
      // An accept error closes the listener itself and reports its disconnect.
      if (ec) {
        self->closeOnIoThread(ec);
        return;
      }
      // The accepted socket takes the listener's delegate as it is now; the delivery made from the
      // empty queue is replaced on the next line.
      auto core = std::make_shared<Core>(self->delegate, CallbackQueue());
      core->delivery = self->delivery;  // same queue, same order as the listener's callbacks
      // The constructor is private, so make_shared cannot reach it.
      std::shared_ptr<AsyncTcpSocket> accepted(new AsyncTcpSocket(core));
      {
        // The new core is not yet visible to any other thread, so taking its lock inside the
        // listener's cannot meet the opposite order.
        std::lock_guard innerLock(core->m);
        core->owner = accepted;
        core->sock = std::make_shared<tcp::socket>(std::move(peer));
        core->state = State::Connected;
        core->started = true;
        core->readTimer = std::make_shared<asio::steady_timer>(netIoContext());
        core->writeTimer = std::make_shared<asio::steady_timer>(netIoContext());
        core->fillEndpointsLocked();
        // Read-ahead starts at once so the peer closing is seen even before the listener asks to
        // read.
        core->startReadLoop();
      }
      // If the listener does not keep accepted, its destructor closes the connection.
      self->deliver([accepted](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) {
        d.socketDidAcceptNewSocket(s, accepted);
      });
      self->startAccept();
    });
  }
};

// The owner is set only after construction because the weak_ptr needs the shared_ptr to exist.
std::shared_ptr<AsyncTcpSocket> AsyncTcpSocket::create(std::weak_ptr<AsyncTcpSocketDelegate> delegate,
                                                       CallbackQueue queue) {
  auto core = std::make_shared<Core>(std::move(delegate), std::move(queue));
  std::shared_ptr<AsyncTcpSocket> sock(new AsyncTcpSocket(core));
  std::lock_guard lock(core->m);
  core->owner = sock;
  return sock;
}

AsyncTcpSocket::AsyncTcpSocket(std::shared_ptr<Core> core) : mCore(std::move(core)) {}

// The delegate is reset first so the disconnect closeLocked posts is dropped; the objects are
// closed after m is let go.
AsyncTcpSocket::~AsyncTcpSocket() {
  Core::Closer closer;
  {
    std::lock_guard lock(mCore->m);
    mCore->delegate.reset();
    closer = mCore->closeLocked({});
  }
  closer.closeNow();
}

void AsyncTcpSocket::setDelegate(std::weak_ptr<AsyncTcpSocketDelegate> delegate) {
  std::lock_guard lock(mCore->m);
  mCore->delegate = std::move(delegate);
}

std::shared_ptr<AsyncTcpSocketDelegate> AsyncTcpSocket::delegate() const {
  std::lock_guard lock(mCore->m);
  return mCore->delegate.lock();
}

bool AsyncTcpSocket::connectToHost(const std::string& host, uint16_t port, double timeout, std::error_code* error) {
  std::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  // A non-numeric host or port 0 fails at once with invalid_argument and no callback.
  if (ec || port == 0) {
    if (error) *error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  std::lock_guard lock(mCore->m);
  // A listening or connected socket must be disconnected before it connects again.
  if (mCore->state != Core::State::Idle) {
    if (error) *error = std::make_error_code(std::errc::already_connected);
    return false;
  }
  auto& io = netIoContext();
  auto core = mCore;
  core->state = Core::State::Connecting;
  core->started = true;
  uint64_t e = ++core->epoch;
  core->sock = std::make_shared<tcp::socket>(io);
  core->connectTimer = std::make_shared<asio::steady_timer>(io);
  core->readTimer = std::make_shared<asio::steady_timer>(io);
  core->writeTimer = std::make_shared<asio::steady_timer>(io);
  // Set now so connectedHost answers while connecting; fillEndpointsLocked replaces it with the
  // peer's address text.
  core->remoteHost = host;
  core->remotePort = port;
  tcp::endpoint endpoint(address, port);
  // If disconnect runs before this posted work, the epoch differs and nothing starts.
  asio::post(io, [core, e, endpoint, timeout] {
    std::lock_guard lock(core->m);
    if (core->epoch != e) return;
    auto s = core->sock;
    if (timeout >= 0) {
      core->connectTimer->expires_after(toDuration(timeout));
      // The timer closes only while still Connecting; the connect handler cancels it, and the
      // state check covers a completion already queued.
      core->connectTimer->async_wait([core, e](std::error_code ec) {
        if (ec) return;
        std::lock_guard lock(core->m);
        if (core->epoch != e || core->state != Core::State::Connecting) return;
        core->closeOnIoThread(std::make_error_code(std::errc::timed_out));
      });
    }
    s->async_connect(endpoint, [core, e](std::error_code ec) {
      std::lock_guard lock(core->m);
      if (core->epoch != e) return;
      if (ec) {
        core->closeOnIoThread(ec);
        return;
      }
      core->connectTimer->cancel();
      core->state = Core::State::Connected;
      core->fillEndpointsLocked();
      // Copied under the lock so the callback does not read Core fields later.
      std::string h = core->remoteHost;
      uint16_t p = core->remotePort;
      core->deliver([h, p](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.socketDidConnectToHost(s, h, p); });
      // Read-ahead starts first, then reads and writes queued while Connecting are served.
      core->startReadLoop();
      core->serveReads();
      core->startWrite();
    });
  });
  // True means started, not connected; a later failure arrives as socketDidDisconnect.
  return true;
}

// Binding happens here on the caller's thread, so a port in use is reported at once; port 0 lets
// the system choose and localPort reports it.
bool AsyncTcpSocket::acceptOnPort(uint16_t port, std::error_code* error) {
  std::lock_guard lock(mCore->m);
  if (mCore->state != Core::State::Idle) {
    if (error) *error = std::make_error_code(std::errc::already_connected);
    return false;
  }
  auto acceptor = std::make_shared<tcp::acceptor>(netIoContext());
  std::error_code ec;
  tcp::endpoint endpoint(tcp::v4(), port);
  acceptor->open(endpoint.protocol(), ec);
  // Lets the port be bound again while connections from an earlier listener linger in TIME_WAIT.
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = ec;
    std::error_code ignored;
    acceptor->close(ignored);
    return false;
  }
  auto core = mCore;
  core->acceptor = acceptor;
  core->state = Core::State::Listening;
  core->started = true;
  // If the query fails, the default endpoint's port 0 is stored.
  core->localPortValue = acceptor->local_endpoint(ec).port();
  uint64_t e = ++core->epoch;
  asio::post(netIoContext(), [core, e] {
    std::lock_guard lock(core->m);
    if (core->epoch == e) core->startAccept();
  });
  return true;
}

bool AsyncTcpSocket::isConnected() const {
  std::lock_guard lock(mCore->m);
  return mCore->state == Core::State::Connected;
}

// Connecting and Listening count as neither connected nor disconnected.
bool AsyncTcpSocket::isDisconnected() const {
  std::lock_guard lock(mCore->m);
  return mCore->state == Core::State::Idle;
}

void AsyncTcpSocket::disconnect() {
  Core::Closer closer;
  {
    std::lock_guard lock(mCore->m);
    closer = mCore->closeLocked({});
  }
  closer.closeNow();
}

void AsyncTcpSocket::writeData(std::string data, double timeout, long tag) {
  std::lock_guard lock(mCore->m);
  // Writes while Idle or Listening are dropped without a callback.
  if (mCore->state != Core::State::Connecting && mCore->state != Core::State::Connected) return;
  auto core = mCore;
  // Nothing queued or on its way: the bytes go out from this thread at once, as
  // far as the socket takes them without waiting, rather than after a hop to
  // the io thread (a key press is latency-bound). The rest, or an error, takes
  // the queued path below.
  if (core->state == Core::State::Connected && core->sock && !core->writing &&
      core->writes.empty()) {
    // MSG_DONTWAIT returns instead of blocking, and MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE.
    ssize_t n = ::send(core->sock->native_handle(), data.data(), data.size(),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0 && static_cast<size_t>(n) == data.size()) {
      core->deliver([tag](AsyncTcpSocketDelegate& d, AsyncTcpSocket& s) { d.socketDidWriteData(s, tag); });
      return;
    }
    // With 10,000 bytes of which 6,000 were taken, 4,000 are queued; on -1 all are queued and any
    // error surfaces from async_write.
    if (n > 0) data.erase(0, static_cast<size_t>(n));
  }
  uint64_t e = core->epoch;
  // Queued even while Connecting; startWrite waits for Connected.
  core->writes.push_back({std::make_shared<const std::string>(std::move(data)), timeout, tag});
  asio::post(netIoContext(), [core, e] {
    std::lock_guard lock(core->m);
    if (core->epoch == e) core->startWrite();
  });
}

void AsyncTcpSocket::readData(double timeout, long tag, size_t maxLength) {
  std::lock_guard lock(mCore->m);
  if (mCore->state != Core::State::Connecting && mCore->state != Core::State::Connected) return;
  auto core = mCore;
  uint64_t e = core->epoch;
  core->reads.push_back({tag, maxLength, timeout});
  asio::post(netIoContext(), [core, e] {
    std::lock_guard lock(core->m);
    // While Connecting the read stays queued; the connect handler serves it.
    if (core->epoch != e || core->state != Core::State::Connected) return;
    core->serveReads();
    core->startReadLoop();
  });
}

// Not cleared by a close, so the last peer's host stays readable afterwards.
std::string AsyncTcpSocket::connectedHost() const {
  std::lock_guard lock(mCore->m);
  return mCore->remoteHost;
}

uint16_t AsyncTcpSocket::connectedPort() const {
  std::lock_guard lock(mCore->m);
  return mCore->remotePort;
}

std::string AsyncTcpSocket::localHost() const {
  std::lock_guard lock(mCore->m);
  return mCore->localHostText;
}

uint16_t AsyncTcpSocket::localPort() const {
  std::lock_guard lock(mCore->m);
  return mCore->localPortValue;
}

}  // namespace castora::net
