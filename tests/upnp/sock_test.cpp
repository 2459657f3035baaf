#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <atomic>
#include <thread>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/genlib/net/sock.h"
#include "upnp/genlib/net/sock_array.h"
#include "../support/thread_state.h"
#include "tcp_pair.h"

namespace {

using upnptest::TcpPair;
using Clock = std::chrono::steady_clock;

TEST(Sock, ReadsWhatArrivesAndLowersTheTimeout) {
  TcpPair p;
  // Earlier reads on this socket left 995 ms of a second used: the few
  // milliseconds this one waits complete that second.
  constexpr int kLeftOver = 995;
  constexpr auto kAnswerAfter = std::chrono::milliseconds(8);
  p.ours.spent_ms = kLeftOver;
  std::atomic<pid_t> reader{gettid()};
  std::thread writer([&] {
    testsupport::WaitAsleep(reader);  // inside the read
    // The peer answers a moment into the read: the time that passes inside
    // the read is what the read charges, so it has to pass.
    std::this_thread::sleep_until(Clock::now() + kAnswerAfter);
    send(p.theirs, "abc", 3, 0);
  });
  char buf[16];
  int timeout = 5;
  auto t0 = Clock::now();
  EXPECT_EQ(sock_read(&p.ours, buf, sizeof buf, &timeout), 3);
  long took = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - t0).count());
  writer.join();
  EXPECT_EQ(std::string(buf, 3), "abc");
  // The whole second is taken off the time-out (more only when this machine
  // held the peer up), and what the read charged is what it waited.
  EXPECT_LE(timeout, 4);
  ASSERT_GE(timeout, 1);
  EXPECT_GE(p.ours.spent_ms, 0);
  EXPECT_LT(p.ours.spent_ms, 1000);
  long charged = (5L - timeout) * 1000 + p.ours.spent_ms - kLeftOver;
  EXPECT_GE(charged, kAnswerAfter.count());
  EXPECT_LE(charged, took);

  // No limit: waits until the peer closes.
  std::thread closer([&] {
    testsupport::WaitAsleep(reader);  // inside the read
    shutdown(p.theirs, SHUT_WR);
  });
  int forever = 0;
  EXPECT_EQ(sock_read(&p.ours, buf, sizeof buf, &forever), 0);
  EXPECT_EQ(forever, 0);
  closer.join();
}

TEST(Sock, SilentPeerTimesOutAndStoppingEndsWaits) {
  TcpPair p;
  char buf[16];
  int negative = -1;
  EXPECT_EQ(sock_read(&p.ours, buf, sizeof buf, &negative), UPNP_E_TIMEDOUT);

  auto start = Clock::now();
  int one = 1;
  EXPECT_EQ(sock_read(&p.ours, buf, sizeof buf, &one), UPNP_E_TIMEDOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));  // 21 slices of 50 ms

  // While the engine is stopping, a 30 s wait gives up after its slice.
  UpnpSdkPreFinish = 1;
  start = Clock::now();
  int thirty = 30;
  EXPECT_EQ(sock_read(&p.ours, buf, sizeof buf, &thirty), UPNP_E_TIMEDOUT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  UpnpSdkPreFinish = 0;
}

TEST(Sock, WriteToAVanishedPeerFailsWithoutSignal) {
  TcpPair p;
  int timeout = 5;
  EXPECT_EQ(sock_write(&p.ours, "hello", 5, &timeout), 5);
  char buf[8];
  EXPECT_EQ(recv(p.theirs, buf, sizeof buf, 0), 5);
  close(p.theirs);
  p.theirs = -1;
  // With the default action a SIGPIPE would end the test program.
  struct sigaction old{}, dfl{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  std::string big(1 << 20, 'x');
  int rc = 0;
  for (int i = 0; i < 20 && rc >= 0; i++) rc = sock_write(&p.ours, big.data(), big.size(), &timeout);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(rc, -1);
}

TEST(Sock, RecordPortsBlockingAndDestroy) {
  TcpPair p;
  linger lg{};
  socklen_t len = sizeof lg;
  ASSERT_EQ(getsockopt(p.ours.socket, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 3);
  EXPECT_EQ(p.ours.listen_socket, 0);

  uint16_t port = 0;
  EXPECT_EQ(get_port(p.theirs, &port), 0);
  EXPECT_NE(port, 0);
  EXPECT_EQ(get_port(-1, &port), -1);

  EXPECT_EQ(sock_make_no_blocking(p.ours.socket), 0);
  char buf[4];
  EXPECT_EQ(recv(p.ours.socket, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(sock_make_blocking(p.ours.socket), 0);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(1234);
  SocketInfo other;
  int fd = dup(p.theirs);
  EXPECT_EQ(sock_init_with_ip(&other, fd, reinterpret_cast<sockaddr*>(&peer)), 0);
  EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&other.foreign_sockaddr)->sin_port, htons(1234));
  EXPECT_EQ(sock_destroy(&other, SHUT_RDWR), 0);
  EXPECT_EQ(other.socket, -1);
  EXPECT_EQ(sock_destroy(&other, SHUT_RDWR), 0);  // already gone
}

TEST(Sock, SocketSetStartsEmpty) {
  MiniServerSockArray a;
  std::memset(&a, 0x5a, sizeof a);
  InitMiniServerSockArray(&a);
  for (int i = 0; i < MINISERVER_SLOTS; i++) {
    EXPECT_EQ(a.miniServerSock4[i], -1);
    EXPECT_EQ(a.miniServerSock6[i], -1);
    EXPECT_EQ(a.miniServerPort4[i], 0);
    EXPECT_EQ(a.listenSlotUsed[i], 0);
  }
  for (int i = 0; i < SSDP_REQ_PAIRS; i++) {
    EXPECT_EQ(a.ssdpReqSock4[i], -1);
    EXPECT_EQ(a.ssdpReqBroadcastSock4[i], -1);
    EXPECT_EQ(a.ssdpReqSock6[i], -1);
    EXPECT_EQ(a.reqPairUsed[i], 0);
  }
  EXPECT_EQ(a.ssdpSock4, -1);
  EXPECT_EQ(a.miniServerStopSock, -1);
  EXPECT_EQ(a.stopPort, 0);
}

}  // namespace
