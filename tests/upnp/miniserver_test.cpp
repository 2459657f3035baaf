// The miniserver: listen slots, the SSDP sockets, the stop descriptor and the
// connection jobs, over real sockets on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../support/wait.h"
#include "engine_test_support.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/sock_array.h"

namespace {

// Holds TCP ports on all addresses, as another program would.
class PortHolder {
 public:
  // Binds a TCP socket without listening, on all addresses, so the engine cannot bind that port. A
  // failed bind closes the socket and returns false. Held sockets stay open until the holder is
  // destroyed.
  bool Take(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return false;
    }
    socks_.push_back(s);
    return true;
  }
  ~PortHolder() {
    for (int s : socks_) close(s);
  }

 private:
  std::vector<int> socks_;
};

// Connects to the loopback port and closes at once; returns connect's result, 0 when something is
// listening.
int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
  return rc;
}

class MiniServer : public testing::Test {
 protected:
  // Requires the test to run in its own network namespace, clears the stored address, and installs
  // enginetest::LoopbackAddress as the IP and MAC callback before any UpnpInit.
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork()) << "no private network namespace";
    enginetest::Address() = {};
    UpnpSetGetIPAndMACCallback(enginetest::LoopbackAddress);
  }
  // Runs after every test, also after tests that already called UpnpPreFinish themselves.
  void TearDown() override {
    UpnpPreFinish();
    UpnpFinish();
  }
};

TEST_F(MiniServer, ListenSlotsSkipTakenPorts) {
  PortHolder held;
  // With 49152 and 49153 held, the four slots take the next four free ports, 49154 to 49157. IPv6
  // slots stay 0 and -1, and each IPv4 slot accepts a connection.
  ASSERT_TRUE(held.Take(49152));
  ASSERT_TRUE(held.Take(49153));
  ASSERT_EQ(UpnpInit(), 0);
  EXPECT_EQ(LOCAL_PORT_V4[0], 49154);
  EXPECT_EQ(LOCAL_PORT_V4[1], 49155);
  EXPECT_EQ(LOCAL_PORT_V4[2], 49156);
  EXPECT_EQ(LOCAL_PORT_V4[3], 49157);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gstMiniServerSockArray.miniServerPort4[i], LOCAL_PORT_V4[i]);
    EXPECT_EQ(LOCAL_PORT_V6[i], 0);
    EXPECT_EQ(gstMiniServerSockArray.miniServerSock6[i], -1);
    EXPECT_EQ(Connect(LOCAL_PORT_V4[i]), 0) << "slot " << i;
  }
}

TEST_F(MiniServer, AllPortsTakenFailsWithBindError) {
  PortHolder held;
  // Holds all 101 ports from 49152 to 49252, so no slot can be bound.
  for (int p = 49152; p <= 49252; ++p) ASSERT_TRUE(held.Take(p)) << p;
  int threads = enginetest::Threads();
  // Thread and descriptor counts are taken first, to show the failed start leaks neither.
  int fds = enginetest::OpenFds();
  // The failure is logged to stdout; the expected text is matched exactly as the engine prints it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(UpnpInit(), UPNP_E_SOCKET_BIND);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("All port from 49152 to 49252 are alreadyoccupied"), std::string::npos);
  // The failed start left nothing behind.
  EXPECT_EQ(enginetest::SettledThreads(threads), threads);
  EXPECT_EQ(enginetest::OpenFds(), fds);
  EXPECT_EQ(GetMiniServerState(), MSERV_IDLE);
}

TEST_F(MiniServer, WithoutAddressThereIsNoSsdp) {
  ASSERT_EQ(UpnpInit(), 0);
  // After a normal start the SSDP sockets are open, and a second StartMiniServer while running is
  // refused with UPNP_E_INTERNAL_ERROR.
  EXPECT_NE(gstMiniServerSockArray.ssdpSock4, -1);
  EXPECT_NE(gstMiniServerSockArray.ssdpReqSock4[0], -1);
  EXPECT_NE(gstMiniServerSockArray.ssdpReqBroadcastSock4[1], -1);
  EXPECT_EQ(StartMiniServer(LOCAL_PORT_V4, LOCAL_PORT_V6), UPNP_E_INTERNAL_ERROR);

  // Restart the miniserver alone on the running pools with no local address.
  EXPECT_EQ(StopMiniServer(), 0);
  // The interface address is saved and cleared for the restart, then restored before TearDown.
  // Zero ports in p4 are filled in by the start, which is why p4[0] can be connected to.
  char saved[sizeof gIF_IPV4];
  std::memcpy(saved, gIF_IPV4, sizeof saved);
  gIF_IPV4[0] = '\0';
  uint16_t p4[4] = {}, p6[4] = {};
  ASSERT_EQ(StartMiniServer(p4, p6), 0);
  EXPECT_EQ(gstMiniServerSockArray.ssdpSock4, -1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(gstMiniServerSockArray.ssdpReqSock4[i], -1);
    EXPECT_EQ(gstMiniServerSockArray.ssdpReqBroadcastSock4[i], -1);
  }
  EXPECT_EQ(Connect(p4[0]), 0);  // HTTP still works
  std::memcpy(gIF_IPV4, saved, sizeof saved);
}

TEST_F(MiniServer, StopDescriptorIsNotASocket) {
  ASSERT_EQ(UpnpInit(), 0);
  int stop = gstMiniServerSockArray.miniServerStopSock;
  ASSERT_GE(stop, 0);
  // readlink does not terminate its output, hence the zeroed buffer and the size minus one.
  char link[256] = {};
  std::string path = "/proc/self/fd/" + std::to_string(stop);
  ASSERT_GT(readlink(path.c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "anon_inode:[eventfd]");
  // No datagram socket on loopback can stop the engine any more: nothing of
  // ours listens on UDP except SSDP.
  EXPECT_EQ(gstMiniServerSockArray.stopPort, 0);
  // After UpnpPreFinish the miniserver is idle and every listen port refuses connections.
  UpnpPreFinish();
  EXPECT_EQ(GetMiniServerState(), MSERV_IDLE);
  for (int i = 0; i < 4; ++i) EXPECT_NE(Connect(LOCAL_PORT_V4[i]), 0);
}

TEST_F(MiniServer, SsdpDatagramsReachTheReaderHook) {
  // Static so the hook, which captures nothing, can count into it; atomic because the hook and the
  // test's wait may run on different threads.
  static std::atomic<int> reads{0};
  // Engine start installs the SSDP reader; the test's hook replaces it afterwards.
  ASSERT_EQ(UpnpInit(), 0);
  SetSsdpReadCallback([](int sock) {
    char buf[1500];
    if (recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0) ++reads;
  });
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  // The SSDP multicast group and port, sent out through the loopback interface set just below.
  inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
  in_addr iface{};
  inet_pton(AF_INET, "127.0.0.1", &iface);
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  const char msg[] = "M-SEARCH * HTTP/1.1\r\n\r\n";
  // Sent again until one is read (a datagram sent before the loop listens is lost).
  testsupport::WaitUntil([&] { return reads != 0; }, std::chrono::seconds(5), std::chrono::milliseconds(20),
                         [&] { sendto(s, msg, sizeof msg - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to); });
  close(s);
  EXPECT_GT(reads.load(), 0);
  SetSsdpReadCallback(nullptr);
}

TEST_F(MiniServer, StopEndsOpenConnections) {
  // A 30 s keep-alive keeps the idle connection open, so only the stop can end it within the 5 s
  // limit checked below.
  gMiniServerKeepAliveSeconds = 30;
  ASSERT_EQ(UpnpInit(), 0);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(LOCAL_PORT_V4[0]);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The loop has taken the connection and now waits for its request.
  testsupport::WaitUntil([] { return GetMiniServerOpenConnections() != 0; }, std::chrono::seconds(5));
  ASSERT_EQ(GetMiniServerOpenConnections(), 1);
  auto t0 = std::chrono::steady_clock::now();
  UpnpPreFinish();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(5));
  char c;
  // recv gives 0 on an orderly close or -1 on a reset; either way no byte arrives.
  EXPECT_LE(recv(s, &c, 1, 0), 0);  // closed by the stop
  close(s);
}

}  // namespace
