/*
 * Runs an asio TCP socket on the network I/O context while all state changes and delegate
 * callbacks happen on the run loop of the thread that made the socket. The public class holds a
 * shared State, and every asio completion posts back through postToLoop. That call drops a result
 * whose generation no longer matches. connectToHost bumps the generation and arms a loop timer,
 * and disconnect and lost bump it again, so late results from an earlier connection are ignored.
 * Reads are queued as tags and served one at a time, and each delivery starts the next read.
 */
#include "platform/net/RunLoopTcpSocket.h"

#include <array>
#include <deque>

#include "platform/net/NetIoService.h"
#include "platform/runtime/RunLoop.h"

namespace platform {
namespace {

// Idle covers both "never connected" and "after a loss or disconnect"; connectToHost starts only
// from Idle.
enum class Phase { Idle, Connecting, Connected };

}  // namespace

// The asio handlers hold this by shared_ptr, so it can outlive the RunLoopTcpSocket while I/O
// finishes; the destructor clears owner and delegate so that late work reports nothing.
struct RunLoopTcpSocket::State : std::enable_shared_from_this<State> {
  explicit State(std::weak_ptr<RunLoop> l)
      : loop(std::move(l)), socket(castora::net::netIoContext()) {}

  // Owner's loop thread only.
  std::weak_ptr<RunLoop> loop;
  RunLoopTcpSocket* owner = nullptr;
  RunLoopTcpSocketDelegate* delegate = nullptr;
  Phase phase = Phase::Idle;
  std::uint64_t generation = 0;  // results of an older connection are dropped
  std::string host;
  std::uint16_t port = 0;
  // Tags are paired with deliveries in FIFO order, one tag for each completed read.
  std::deque<long> readTags;
  // Keeps at most one async_read_some outstanding, since all reads share one buffer.
  bool readUnderWay = false;

  // I/O thread only.
  asio::ip::tcp::socket socket;
  // Only the single read in flight writes this buffer, and its bytes are copied out before they
  // are posted to the loop.
  std::array<std::uint8_t, kReadChunkSize> buffer{};

  // Runs `fn` on the owner's loop if this connection is still the current one.
  template <typename Fn>
  void postToLoop(std::uint64_t gen, Fn fn) {
    auto l = loop.lock();
    if (!l) return;
    // The queued task holds State weakly, so a pending callback does not keep it alive; once on
    // the loop it runs only if State still exists and the generation is unchanged.
    l->post([weak = weak_from_this(), gen, fn = std::move(fn)]() mutable {
      auto self = weak.lock();
      if (!self || self->generation != gen) return;
      fn(*self);
    });
  }

  void closeOnIoThread() {
    // Shutdown and close are posted to the socket's executor because the socket is only touched on
    // the I/O thread.
    asio::post(socket.get_executor(), [self = shared_from_this()] {
      asio::error_code ignored;
      self->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      self->socket.close(ignored);
    });
  }

  void cancelTimeout() {
    // Uses the same owner pointer and key that connectToHost registered the timer under.
    if (auto l = loop.lock()) l->cancelPerforms(this, "connectTimeout");
  }

  // The connection is gone: tell the delegate once, on the loop.
  void lost(const std::string& error) {
    phase = Phase::Idle;
    // Bumping the generation makes postToLoop drop any result still queued for the connection
    // being torn down.
    ++generation;
    readTags.clear();
    readUnderWay = false;
    cancelTimeout();
    closeOnIoThread();
    // Keeps State alive across the delegate call, which may destroy the owning socket.
    auto keep = shared_from_this();
    if (delegate && owner) delegate->socketDidDisconnect(*owner, error);
  }

  void startRead() {
    // Does nothing until connected, while a read is running, or when no tag is waiting; readData
    // and each delivery call this again.
    if (phase != Phase::Connected || readUnderWay || readTags.empty()) return;
    readUnderWay = true;
    const std::uint64_t gen = generation;
    asio::post(socket.get_executor(), [self = shared_from_this(), gen] {
      self->socket.async_read_some(
          asio::buffer(self->buffer), [self, gen](const asio::error_code& ec, std::size_t n) {
            if (ec) {
              // End of stream is reported as "closed by peer"; any other error is reported by its
              // message text.
              std::string why = ec == asio::error::eof ? "closed by peer" : ec.message();
              self->postToLoop(gen, [why](State& s) { s.lost(why); });
              return;
            }
            std::vector<std::uint8_t> data(self->buffer.begin(), self->buffer.begin() + n);
            self->postToLoop(gen, [data = std::move(data)](State& s) mutable {
              s.readUnderWay = false;
              // readTags is not empty here: startRead required a tag, and every path that clears
              // the queue also bumps the generation, so this task would already have been dropped.
              long tag = s.readTags.front();
              s.readTags.pop_front();
              auto keep = s.shared_from_this();
              if (s.delegate && s.owner) s.delegate->socketDidReadData(*s.owner, std::move(data), tag);
              // The next queued tag is read only after the delegate has returned.
              s.startRead();
            });
          });
    });
  }
};

RunLoopTcpSocket::RunLoopTcpSocket(RunLoopTcpSocketDelegate* delegate)
    : state_(std::make_shared<State>(RunLoop::current().weak_from_this())) {
  state_->owner = this;
  state_->delegate = delegate;
}

RunLoopTcpSocket::~RunLoopTcpSocket() {
  // Closes without reporting; clearing owner afterwards stops any later lost() from calling the
  // delegate.
  disconnect();
  state_->owner = nullptr;
  state_->delegate = nullptr;
}

void RunLoopTcpSocket::setDelegate(RunLoopTcpSocketDelegate* delegate) {
  state_->delegate = delegate;
}

RunLoopTcpSocketDelegate* RunLoopTcpSocket::delegate() const { return state_->delegate; }

bool RunLoopTcpSocket::connectToHost(const std::string& host, std::uint16_t port,
                                     Duration timeout, std::string* error) {
  State& s = *state_;
  if (s.phase != Phase::Idle) {
    if (error) *error = "already connected or connecting";
    return false;
  }
  asio::error_code ec;
  // Only numeric addresses are accepted; no name lookup is done.
  asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    if (error) *error = "not a numeric address: " + host;
    return false;
  }
  if (s.delegate && !s.delegate->socketWillConnect(*this)) {
    if (error) *error = "connect declined";
    return false;
  }
  s.phase = Phase::Connecting;
  const std::uint64_t gen = ++s.generation;
  s.host = host;
  s.port = port;
  asio::ip::tcp::endpoint endpoint(address, port);
  asio::post(s.socket.get_executor(), [self = state_, endpoint, gen] {
    asio::error_code ignored;
    // Closing first resets a socket left over from an earlier connection before the new connect
    // starts.
    self->socket.close(ignored);
    self->socket.async_connect(endpoint, [self, gen](const asio::error_code& result) {
      if (result) {
        std::string why = result.message();
        self->postToLoop(gen, [why](State& st) { st.lost(why); });
        return;
      }
      asio::error_code ignoredOption;
      // A failure to set TCP_NODELAY is ignored; the connection goes on.
      self->socket.set_option(asio::ip::tcp::no_delay(true), ignoredOption);
      self->postToLoop(gen, [](State& st) {
        st.phase = Phase::Connected;
        st.cancelTimeout();
        auto keep = st.shared_from_this();
        if (st.delegate && st.owner) st.delegate->socketDidConnect(*st.owner, st.host, st.port);
        st.startRead();
      });
    });
  });
  if (auto l = s.loop.lock()) {
    // The timer fires on the loop and calls lost only if this attempt is still current and still
    // connecting.
    l->performAfter(timeout, &s, "connectTimeout",
                    [weak = std::weak_ptr<State>(state_), gen] {
                      auto self = weak.lock();
                      if (!self || self->generation != gen || self->phase != Phase::Connecting)
                        return;
                      self->lost("connect timed out");
                    });
  }
  return true;
}

// Calling this before the socket is connected just queues the tag; the read starts once the
// connection is up.
void RunLoopTcpSocket::readData(long tag) {
  state_->readTags.push_back(tag);
  state_->startRead();
}

void RunLoopTcpSocket::disconnect() {
  State& s = *state_;
  // Unlike lost, this does not call socketDidDisconnect.
  if (s.phase == Phase::Idle) return;
  s.phase = Phase::Idle;
  ++s.generation;
  s.readTags.clear();
  s.readUnderWay = false;
  s.cancelTimeout();
  s.closeOnIoThread();
}

bool RunLoopTcpSocket::isConnecting() const { return state_->phase == Phase::Connecting; }
bool RunLoopTcpSocket::isConnected() const { return state_->phase == Phase::Connected; }

}  // namespace platform
