// The run-loop TCP socket the stream client reads from.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/net/RunLoopTcpSocket.h"
#include "platform/runtime/RunLoop.h"

namespace {

// Loopback listener on a port the kernel picks: the address is left at port 0 for bind, and
// getsockname then reads back the port actually assigned.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  std::uint16_t port() const { return port_; }
  int acceptOne() {
    pollfd p{fd_, POLLIN, 0};
    // Waits at most 60 s for a pending connection and gives -1 on timeout or poll error, so a
    // missing connect fails the test instead of hanging it.
    return poll(&p, 1, 60000) == 1 ? accept(fd_, nullptr, nullptr) : -1;  // a hang guard
  }

 private:
  int fd_;
  std::uint16_t port_;
};

// Records callbacks with the thread they came on.
class Recorder : public platform::RunLoopTcpSocketDelegate {
 public:
  // Each callback also records its thread id, so the test can check every callback came on one
  // thread.
  void socketDidConnect(platform::RunLoopTcpSocket&, const std::string& host,
                        std::uint16_t) override {
    events.push_back("connect " + host);
    threads.push_back(std::this_thread::get_id());
  }
  void socketDidReadData(platform::RunLoopTcpSocket&, std::vector<std::uint8_t> data,
                         long tag) override {
    // Appends rather than replaces, so `received` holds every byte delivered across all reads.
    received.append(data.begin(), data.end());
    lastTag = tag;
    threads.push_back(std::this_thread::get_id());
  }
  void socketDidDisconnect(platform::RunLoopTcpSocket&, const std::string& error) override {
    events.push_back("disconnect " + error);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  std::string received;
  // Stays -1 until the first read completes.
  long lastTag = -1;
};

}  // namespace

TEST(RunLoopTcpSocket, CallsBackOnTheCreatingThreadsLoop) {
  Listener box;
  // The socket is made and driven on a worker thread with that thread's own loop, so callbacks
  // showing up on the main thread would fail the thread check at the end.
  std::thread worker([&] {
    platform::RunLoop& loop = platform::RunLoop::current();
    Recorder r;
    platform::RunLoopTcpSocket socket(&r);
    // A true answer only means the attempt started; the connection is seen as up later, once the
    // loop runs and `isConnected` turns true.
    ASSERT_TRUE(socket.connectToHost("127.0.0.1", box.port(), platform::seconds(20)));
    int peer = box.acceptOne();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(loop.runUntil([&] { return socket.isConnected(); }));
    // Two reads asked for at once are served one after the other.
    socket.readData(7);
    // Two reads are queued before any data: the 5 bytes of "hello" complete tag 7, and the next 4
    // bytes complete tag 8.
    socket.readData(8);
    ASSERT_EQ(write(peer, "hello", 5), 5);
    ASSERT_TRUE(loop.runUntil([&] { return r.received == "hello"; }));
    EXPECT_EQ(r.lastTag, 7);
    ASSERT_EQ(write(peer, " box", 4), 4);
    ASSERT_TRUE(loop.runUntil([&] { return r.received == "hello box"; }));
    EXPECT_EQ(r.lastTag, 8);
    // The peer closes: one disconnect.
    socket.readData(9);
    close(peer);
    ASSERT_TRUE(loop.runUntil([&] { return r.events.size() == 2; }));
    EXPECT_EQ(r.events[0], "connect 127.0.0.1");
    EXPECT_EQ(r.events[1], "disconnect closed by peer");
    EXPECT_FALSE(socket.isConnected());
    // Every recorded callback, whether connect, read or disconnect, must have come on this worker
    // thread.
    for (auto id : r.threads) EXPECT_EQ(id, std::this_thread::get_id());
  });
  worker.join();
}

TEST(RunLoopTcpSocket, RefusalsAndOwnDisconnects) {
  platform::RunLoop& loop = platform::RunLoop::main();
  Recorder r;
  platform::RunLoopTcpSocket socket(&r);
  std::string error;
  // Refused at once: no numeric address.
  EXPECT_FALSE(socket.connectToHost("box.local", 9020, platform::seconds(3), &error));
  EXPECT_NE(error, "");
  std::uint16_t closed;
  {
    // The listener is destroyed at the end of this block, which closes its socket, so connects to
    // `closed` find nobody listening.
    Listener gone;
    closed = gone.port();
  }
  // Refused by the peer: reported as a disconnect.
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", closed, platform::seconds(3)));
  EXPECT_FALSE(socket.connectToHost("127.0.0.1", closed, platform::seconds(3), &error));
  // Exactly one event is expected: a disconnect, with no connect before it.
  ASSERT_TRUE(loop.runUntil([&] { return r.events.size() == 1; }));
  EXPECT_EQ(r.events[0].rfind("disconnect ", 0), 0u);
  // Our own disconnect says nothing, and nothing of that connection comes later.
  Listener box;
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", box.port(), platform::seconds(20)));
  int peer = box.acceptOne();
  ASSERT_TRUE(loop.runUntil([&] { return socket.isConnected(); }));
  socket.readData(0);
  // With a read still pending, our own disconnect must produce no callback. Data the peer then
  // writes, and its close, must not be delivered either.
  socket.disconnect();
  ASSERT_EQ(write(peer, "late", 4), 4);
  close(peer);
  // Runs the loop for about 100 ms of real time, so any late callback would have had a chance to
  // arrive.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  loop.runUntil([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(r.events.size(), 2u);  // the refusal and the connect
  EXPECT_EQ(r.received, "");
}
