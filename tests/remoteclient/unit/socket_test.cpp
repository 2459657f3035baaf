// The socket facility under the box link: callbacks, cut listeners, read-ahead.
#include <gtest/gtest.h>

#include "Common/Util/ZVDispatch.h"
#include "TestSupport.h"
#include "platform/net/AsyncTcpSocket.h"
#include "platform/net/AsyncUdpSocket.h"

using castora::net::AsyncTcpSocket;
using castora::net::AsyncTcpSocketDelegate;
using castora::net::AsyncUdpSocket;
using castora::net::AsyncUdpSocketDelegate;

namespace {

class TcpLog : public AsyncTcpSocketDelegate {
 public:
  void socketDidConnectToHost(AsyncTcpSocket&, const std::string&, uint16_t) override { push("connect"); }
  void socketDidDisconnect(AsyncTcpSocket&, const std::error_code& e) override {
    push(e ? "disconnect:error" : "disconnect");
  }
  void socketDidReadData(AsyncTcpSocket& s, const std::vector<uint8_t>& d, long) override {
    {
      std::lock_guard lock(m);
      data.append(d.begin(), d.end());
    }
    push("read");
    if (keepReading) s.readData(-1, 0);
  }
  void socketDidWriteData(AsyncTcpSocket&, long tag) override {
    std::lock_guard lock(m);
    written.push_back(tag);
  }
  void socketDidAcceptNewSocket(AsyncTcpSocket&, const std::shared_ptr<AsyncTcpSocket>& s) override {
    {
      std::lock_guard lock(m);
      if (keepAccepted) accepted.push_back(s);
    }
    push("accept:" + s->connectedHost());
  }
  void push(const std::string& e) {
    std::lock_guard lock(m);
    events.push_back(e);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(m);
    return events;
  }
  bool has(const std::string& e) { return count(e) > 0; }
  size_t count(const std::string& e) {
    auto s = snapshot();
    return static_cast<size_t>(std::count(s.begin(), s.end(), e));
  }
  std::mutex m;
  std::vector<std::string> events;
  std::string data;
  std::vector<std::shared_ptr<AsyncTcpSocket>> accepted;
  std::vector<long> written;
  bool keepReading = true;
  bool keepAccepted = true;
};

}  // namespace

TEST(AsyncTcp, ConnectWriteReadAndPeerCloseWithoutARead) {
  testsupport::FakePeer peer;
  auto log = std::make_shared<TcpLog>();
  auto sock = AsyncTcpSocket::create(log, zvdispatch::globalExecutor());
  ASSERT_TRUE(sock->connectToHost("127.0.0.1", static_cast<uint16_t>(peer.port()), 20.0));
  EXPECT_FALSE(sock->connectToHost("127.0.0.1", static_cast<uint16_t>(peer.port()), 2.0));  // busy
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("connect"); }));
  EXPECT_TRUE(sock->isConnected());
  for (int i = 0; i < 100; ++i) sock->writeData(std::to_string(i) + ",", -1, i);
  std::string want;
  for (int i = 0; i < 100; ++i) want += std::to_string(i) + ",";
  ASSERT_TRUE(testsupport::waitFor([&] { return peer.bytes(0) == want; }));
  // Bytes that came before anyone asked wait for the next read: the first read
  // takes two bytes of a five-byte segment, the rest is read ahead already.
  log->keepReading = false;
  peer.send(0, "early");
  sock->readData(-1, 0, 2);
  ASSERT_TRUE(testsupport::waitFor([&] { return log->count("read") == 1; }));
  sock->readData(-1, 0);
  ASSERT_TRUE(testsupport::waitFor([&] { return log->count("read") == 2; }));
  EXPECT_EQ(log->data, "early");
  // The peer goes away while nobody reads: still seen.
  peer.closeConnection(0);
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("disconnect:error"); }));
  EXPECT_FALSE(sock->isConnected());
}

// Small writes go out from the caller's thread when nothing is queued; one
// larger than the socket takes at once must still keep every later write
// behind it, byte for byte, with one write report per write in order.
TEST(AsyncTcp, WritesBeyondWhatTheSocketTakesStayInOrder) {
  testsupport::FakePeer peer;
  auto log = std::make_shared<TcpLog>();
  auto sock = AsyncTcpSocket::create(log, zvdispatch::globalExecutor());
  ASSERT_TRUE(sock->connectToHost("127.0.0.1", static_cast<uint16_t>(peer.port()), 20.0));
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("connect"); }));
  std::string want = "first,";
  sock->writeData("first,", -1, 0);
  std::string big(8 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  want += big;
  sock->writeData(big, -1, 1);
  for (int i = 2; i < 50; ++i) {
    sock->writeData(std::to_string(i) + ",", -1, i);
    want += std::to_string(i) + ",";
  }
  ASSERT_TRUE(testsupport::waitFor([&] { return peer.bytes(0).size() >= want.size(); }, 20.0));
  EXPECT_TRUE(peer.bytes(0) == want);
  ASSERT_TRUE(testsupport::waitFor([&] {
    std::lock_guard lock(log->m);
    return log->written.size() == 50;
  }));
  std::vector<long> tags(50);
  for (int i = 0; i < 50; ++i) tags[static_cast<size_t>(i)] = i;
  std::lock_guard lock(log->m);
  EXPECT_EQ(log->written, tags);
}

TEST(AsyncTcp, RefusedConnectAndOwnDisconnect) {
  int port = testsupport::freePort();
  auto log = std::make_shared<TcpLog>();
  auto sock = AsyncTcpSocket::create(log, zvdispatch::globalExecutor());
  EXPECT_FALSE(sock->connectToHost("not-an-address", 80, 1.0));
  EXPECT_FALSE(sock->connectToHost("127.0.0.1", 0, 1.0));
  ASSERT_TRUE(sock->connectToHost("127.0.0.1", static_cast<uint16_t>(port), 20.0));
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("disconnect:error"); }));
  testsupport::FakePeer peer;
  ASSERT_TRUE(sock->connectToHost("127.0.0.1", static_cast<uint16_t>(peer.port()), 20.0));  // reusable
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("connect"); }));
  sock->disconnect();
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("disconnect"); }));
  ASSERT_TRUE(testsupport::waitFor([&] { return peer.closed(0); }));
}

TEST(AsyncTcp, CutListenerHearsNothingMore) {
  testsupport::FakePeer peer;
  auto log = std::make_shared<TcpLog>();
  auto queue = zvdispatch::SerialQueue::create("cut");
  auto sock = AsyncTcpSocket::create(log, queue->executor());
  ASSERT_TRUE(sock->connectToHost("127.0.0.1", static_cast<uint16_t>(peer.port()), 20.0));
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("connect"); }));
  sock->readData(-1, 0);
  std::atomic<bool> stop{false};
  // The peer keeps sending at a set pace while the listener is cut: the pace
  // is the case itself (reads still arriving), not a wait for anything.
  std::thread flood([&] {
    while (!stop) {
      peer.send(0, std::string(512, 'x'));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return log->count("read") >= 5; }));
  // Cut from a thread that is not the callback thread while reads go on:
  // nothing begins after it. A call already running may finish; once the
  // queue has run a task of ours, none is.
  sock->setDelegate({});
  queue->sync([] {});
  size_t seen = log->snapshot().size();
  stop = true;
  flood.join();
  // The peer's close is seen (and would be reported) all the same.
  peer.closeConnection(0);
  ASSERT_TRUE(testsupport::waitFor([&] { return sock->isDisconnected(); }));
  queue->sync([] {});
  EXPECT_EQ(log->snapshot().size(), seen);
}

TEST(AsyncTcp, AcceptKeepsOnlyWhatTheListenerHolds) {
  auto log = std::make_shared<TcpLog>();
  auto server = AsyncTcpSocket::create(log, zvdispatch::SerialQueue::create("test")->executor());
  int port = testsupport::freePort();
  ASSERT_TRUE(server->acceptOnPort(static_cast<uint16_t>(port)));
  std::error_code ec;
  EXPECT_FALSE(AsyncTcpSocket::create(log, zvdispatch::globalExecutor())->acceptOnPort(static_cast<uint16_t>(port), &ec));
  EXPECT_TRUE(ec);

  log->keepAccepted = false;
  int c1 = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(c1, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_TRUE(testsupport::waitFor([&] { return log->has("accept:127.0.0.1"); }));
  char byte;
  EXPECT_EQ(::recv(c1, &byte, 1, 0), 0);  // dropped, so closed
  ::close(c1);
  server->disconnect();
}

namespace {
class UdpLog : public AsyncUdpSocketDelegate {
 public:
  void udpSocketDidReceiveData(AsyncUdpSocket&, const std::vector<uint8_t>& d, const std::string& host,
                               uint16_t) override {
    std::lock_guard lock(m);
    got.emplace_back(d.begin(), d.end());
    from = host;
  }
  size_t count() {
    std::lock_guard lock(m);
    return got.size();
  }
  std::mutex m;
  std::vector<std::string> got;
  std::string from;
};
}  // namespace

TEST(AsyncUdp, PausedDatagramsWaitForResume) {
  auto log = std::make_shared<UdpLog>();
  auto queue = zvdispatch::SerialQueue::create("udp");
  auto sock = AsyncUdpSocket::create(log, queue->executor());
  ASSERT_TRUE(sock->enableBroadcast(true));
  ASSERT_TRUE(sock->beginReceiving());
  auto probeLog = std::make_shared<UdpLog>();
  auto probe = AsyncUdpSocket::create(probeLog, zvdispatch::globalExecutor());
  ASSERT_TRUE(probe->enableBroadcast(true));  // made and bound now
  ASSERT_TRUE(probe->beginReceiving());
  auto sender = AsyncUdpSocket::create({}, zvdispatch::globalExecutor());
  sender->sendData("one", "127.0.0.1", sock->localPort(), 1, 0);
  ASSERT_TRUE(testsupport::waitFor([&] { return log->count() == 1; }));
  sock->pauseReceiving();
  sender->sendData("two", "127.0.0.1", sock->localPort(), 1, 0);
  sender->sendData("three", "127.0.0.1", sock->localPort(), 1, 0);
  // Sent after them: once it is in, they are too, and anything the paused
  // socket had taken would be on its queue before our task.
  sender->sendData("mark", "127.0.0.1", probe->localPort(), 1, 0);
  ASSERT_TRUE(testsupport::waitFor([&] { return probeLog->count() == 1; }));
  queue->sync([] {});
  EXPECT_EQ(log->count(), 1u);
  sock->beginReceiving();
  ASSERT_TRUE(testsupport::waitFor([&] { return log->count() == 3; }));
  EXPECT_EQ(log->got, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(log->from, "127.0.0.1");
  sock->close();
  EXPECT_TRUE(sock->isClosed());
}
