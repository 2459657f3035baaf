// Engine start, two-step stop and the local address from the host's callback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <cstring>
#include <string>

#include "../support/sanitizers.h"
#if defined(CASTORA_TEST_ASAN)
// The sanitizer's count of bytes currently allocated. It is used instead of mallinfo2 when the
// sanitizer replaces malloc.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "engine_test_support.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_init.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/webserver.h"
#include "upnp/threadutil/ThreadPool.h"

namespace {

using enginetest::Address;

// Bytes the process holds on the heap right now.
size_t HeapInUse() {
#if defined(CASTORA_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  // uordblks is the total of bytes malloc has handed out and not yet had back.
  return mallinfo2().uordblks;
#endif
}

// True when a TCP connect to that loopback port fails, meaning nothing is listening there.
bool Refuses(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool refused = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  close(s);
  return refused;
}

class Lifecycle : public testing::Test {
 protected:
  void SetUp() override {
    // A private network namespace keeps the engine's ports and loopback traffic apart from the
    // host's.
    ASSERT_TRUE(enginetest::OwnNetwork()) << "no private network namespace";
    Address() = {};
    // Every test starts with a cleared address record and the loopback callback, which tests then
    // tune through Address().
    UpnpSetGetIPAndMACCallback(enginetest::LoopbackAddress);
  }
  void TearDown() override {
    // Both stop steps run even after a failed test. Called without a start, they only return
    // codes, as the first test shows.
    UpnpPreFinish();
    UpnpFinish();
  }
};

TEST_F(Lifecycle, StartIsIdempotentAndStopTakesTwoSteps) {
  EXPECT_EQ(UpnpPreFinish(), 0);  // before any start
  EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);
  EXPECT_EQ(gIF_IPV4[0], '\0');
  EXPECT_EQ(UpnpGetServerIpAddress(), nullptr);

  int threads = enginetest::Threads();
  ASSERT_EQ(UpnpInit(), 0);
  EXPECT_EQ(UpnpSdkInit, 1);
  EXPECT_STREQ(UpnpGetServerIpAddress(), "127.0.0.1");
  EXPECT_NE(gUpnpSdkNLSuuid[0], '\0');
  // The four local ports are saved, so the repeated start can be shown to reuse them.
  uint16_t ports[4];
  std::memcpy(ports, LOCAL_PORT_V4, sizeof ports);
  int running = enginetest::Threads();
  EXPECT_GT(running, threads);

  EXPECT_EQ(UpnpInit(), 0);  // a second start changes nothing
  EXPECT_EQ(std::memcmp(ports, LOCAL_PORT_V4, sizeof ports), 0);
  EXPECT_EQ(enginetest::Threads(), running);

  EXPECT_EQ(UpnpPreFinish(), 0);
  EXPECT_EQ(UpnpSdkPreFinish, 1);
  EXPECT_EQ(g_iTpPreFinish, 1);
  EXPECT_EQ(enginetest::SettledThreads(threads), threads);  // no engine thread remains
  for (uint16_t p : ports) EXPECT_TRUE(Refuses(p)) << p;
  // A second PreFinish reports 1, after the first returned 0.
  EXPECT_EQ(UpnpPreFinish(), 1);
  // After PreFinish, Init returns 0 but starts no thread until Finish has run.
  EXPECT_EQ(UpnpInit(), 0);  // threads stopped: starts nothing
  EXPECT_EQ(enginetest::Threads(), threads);

  // Finish clears the interface address and the MAC buffer, and a second Finish is refused.
  EXPECT_EQ(UpnpFinish(), 0);
  EXPECT_EQ(UpnpSdkInit, 0);
  EXPECT_EQ(gIF_IPV4[0], '\0');
  EXPECT_EQ(g_aucMacBuf[0], '\0');
  EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);

  // A full start again: new ports from 49152, threads back.
  ASSERT_EQ(UpnpInit(), 0);
  // A full start resets both pre-finish flags, and the first port is listening again.
  EXPECT_EQ(UpnpSdkPreFinish, 0);
  EXPECT_EQ(g_iTpPreFinish, 0);
  EXPECT_FALSE(Refuses(LOCAL_PORT_V4[0]));
}

TEST_F(Lifecycle, AddressFromTheHost) {
  struct Row {
    const char* ip;
    const char* mac;
    const char* broadcast;
    int category;
    int result;
    int expect;
    const char* want_ip;
    const char* want_mac;
    const char* want_bc;
  } table[] = {
      {"192.168.1.23", "a0:b1:c2:d3:e4:f5", "", 0, 0, 0, "192.168.1.23", "a0b1c2d3e4f5",
       "192.168.1.255"},
      {"10.0.0.5", "a0b1c2d3e4f5", "10.0.255.255", 0, 0, 0, "10.0.0.5", "a0b1c2d3e4f5",
       "10.0.255.255"},
      {"1234567890123456789012", "m", "1.1.1.1", 0, 0, 1, nullptr, nullptr, nullptr},  // 22
      {"1.2.3.4", "012345678901234567890123456789012345678", "", 0, 0, 0, "1.2.3.4",
       "012345678901234567890123456789012345678", "1.2.3.255"},  // MAC of 39
      {"1.2.3.4", "0123456789012345678901234567890123456789", "", 0, 0, 1, nullptr, nullptr,
       nullptr},  // MAC of 40
      {"1.2.3.4", "m", "", -1, 0, 1, nullptr, nullptr, nullptr},  // category left at -1
      {"1.2.3.4", "m", "", 0, 7, 1, nullptr, nullptr, nullptr},   // the host fails
      {"", "m", "", 0, 0, 1, nullptr, nullptr, nullptr},
      {"1.2.3.4", "", "", 0, 0, 1, nullptr, nullptr, nullptr},
      {"1.2.3.4", "m", "1234567890123456789012", 0, 0, 1, nullptr, nullptr, nullptr},
  };
  for (const Row& row : table) {
    Address() = {row.ip, row.mac, row.broadcast, row.category, row.result};
    // The globals are cleared per row, so a row that fails cannot pass on a previous row's values.
    std::memset(gIF_IPV4, 0, sizeof gIF_IPV4);
    std::memset(g_aucMacBuf, 0, sizeof g_aucMacBuf);
    std::memset(gIF_IP_BROADCAST_V4, 0, sizeof gIF_IP_BROADCAST_V4);
    EXPECT_EQ(UpnpUpdateIpAndMac(), row.expect) << row.ip << " " << row.mac;
    if (row.expect == 0) {
      EXPECT_STREQ(gIF_IPV4, row.want_ip);
      EXPECT_STREQ(g_aucMacBuf, row.want_mac);
      EXPECT_STREQ(gIF_IP_BROADCAST_V4, row.want_bc);
    } else {
      EXPECT_STREQ(gIF_IPV4, "");
    }
  }
  // A 21-character IP is within the limit, one fewer than the 22 refused above. But it has no '.',
  // so a broadcast can only come from the host.
  Address() = {"123456789012345678901", "m", "", 0, 0};
  EXPECT_EQ(UpnpUpdateIpAndMac(), 1);  // 21 characters but no '.' to derive from
  Address() = {"123456789012345678901", "m", "1.2.3.255", 0, 0};
  EXPECT_EQ(UpnpUpdateIpAndMac(), 0);  // accepted with a broadcast address

  // With no callback registered, the update fails and prints the quoted message to stdout.
  UpnpSetGetIPAndMACCallback(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(UpnpUpdateIpAndMac(), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("pFnDlnaGetIPAndMAC is not registered"),
            std::string::npos);
}

TEST_F(Lifecycle, FailedAddressFetchStartsNothing) {
  int threads = enginetest::Threads();
  int fds = enginetest::OpenFds();
  // A category of -1 makes Init fail before anything is left running.
  Address().category = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(UpnpInit(), 1);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("IP category return is: -1, But Current DLNA stack support only IPv4"),
            std::string::npos);
  EXPECT_EQ(UpnpSdkInit, 0);
  // The counts are compared with <=, so descriptors or threads that close late do not fail the
  // test.
  EXPECT_LE(enginetest::SettledThreads(threads), threads);
  EXPECT_LE(enginetest::OpenFds(), fds);
  // A later start works.
  Address().category = 0;
  EXPECT_EQ(UpnpInit(), 0);
}

TEST_F(Lifecycle, ServerPortOfHandles) {
  EXPECT_EQ(UpnpGetServerPort(1), 0);  // not started
  ASSERT_EQ(UpnpInit(), 0);
  {
    // The handle table is filled under its lock, with zeroed entries in slots 1 and 2.
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    auto* device = static_cast<HandleInfo*>(std::calloc(1, sizeof(HandleInfo)));
    device->HType = HND_DEVICE;
    device->DevicePort = LOCAL_PORT_V4[0];
    HandleTable[1] = device;
    auto* client = static_cast<HandleInfo*>(std::calloc(1, sizeof(HandleInfo)));
    client->HType = HND_CLIENT;
    client->DevicePort = LOCAL_PORT_V4[1];
    HandleTable[2] = client;
  }
  EXPECT_EQ(UpnpGetServerPort(1), LOCAL_PORT_V4[0]);
  // Only a device handle reports a port. The client handle in slot 2 gets 0 even though its
  // DevicePort is set.
  EXPECT_EQ(UpnpGetServerPort(2), 0);  // a control point
  EXPECT_EQ(UpnpGetServerPort(3), 0);  // empty
  EXPECT_EQ(UpnpGetServerPort(0), 0);
  EXPECT_EQ(UpnpGetServerPort(200), 0);
  // The lock is taken again, as when the entries were put in, around freeing them.
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  FreeHandle(1);
  FreeHandle(2);
}

TEST_F(Lifecycle, FiftyCyclesLeaveNothingBehind) {
  int threads = enginetest::Threads();
  // Warm up once so lazily opened process state is not counted as descriptors.
  ASSERT_EQ(UpnpInit(), 0);
  // The warm-up cycle runs before the descriptor and heap baselines are taken.
  UpnpPreFinish();
  UpnpFinish();
  ASSERT_EQ(enginetest::SettledThreads(threads), threads);
  int fds = enginetest::OpenFds();
  size_t heap = HeapInUse();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(UpnpInit(), 0) << "cycle " << i;
    ASSERT_EQ(UpnpEnableWebserver(1), 0);
    ASSERT_EQ(UpnpAddVirtualDir("/upnp/service"), 0);
    // Getting 49152 again each cycle shows that the previous cycle's port was released.
    EXPECT_EQ(LOCAL_PORT_V4[0], 49152) << "cycle " << i;
    UpnpPreFinish();
    ASSERT_EQ(UpnpFinish(), 0);
  }
  EXPECT_EQ(enginetest::SettledThreads(threads), threads);
  EXPECT_EQ(enginetest::OpenFds(), fds);
  EXPECT_EQ(bWebServerState, 0);
  // Fifty cycles may not grow the heap by more than a few stray buffers.
  EXPECT_LT(HeapInUse(), heap + 64 * 1024) << "heap grew from " << heap;
}

}  // namespace
