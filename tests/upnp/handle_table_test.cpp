/*
 * Tests the global handle table that maps small integer handles to HandleInfo records, along with
 * the error-name table and a few shared helpers. The fixture clears HandleTable and reinitialises
 * gstMiniServerSockArray before each test, so every test starts with no handles and no listen
 * slots or request pairs marked used. Add writes records straight into the table, bypassing
 * registration. Each test that touches the table holds GlobalHndLock throughout, since
 * GetFreeHandle, GetHandleInfo, FreeHandle and the lookup functions all read the shared array.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "upnp/api/upnp_common.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/sock.h"
#include "upnp/genlib/net/sock_array.h"

namespace {

// A table emptied before and after each test.
class HandleTableTest : public ::testing::Test {
 protected:
  // The sock array is reset too, so slot-use flags set by one test never reach the next.
  void SetUp() override {
    ClearHandleTable();
    InitMiniServerSockArray(&gstMiniServerSockArray);
  }
  void TearDown() override { ClearHandleTable(); }

  // calloc zeroes the record; -1 then marks every socket, slot and pair as unassigned, because 0
  // is a valid descriptor and slot index.
  static HandleInfo* Add(int handle, int type) {
    auto* info = static_cast<HandleInfo*>(std::calloc(1, sizeof(HandleInfo)));
    info->HType = type;
    info->DeviceSock = -1;
    info->SsdpReqSock = -1;
    info->SsdpSock = -1;
    info->ListenSlot = -1;
    info->ReqPair = -1;
    HandleTable[handle] = info;
    return info;
  }
};

TEST_F(HandleTableTest, LowestFreeHandleAndBounds) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  // Handle 0 is never handed out, so an empty table yields 1.
  EXPECT_EQ(GetFreeHandle(), 1);
  Add(1, HND_DEVICE);
  Add(3, HND_CLIENT);
  // With 1 and 3 taken, the lowest gap, 2, is returned rather than the next after the highest.
  EXPECT_EQ(GetFreeHandle(), 2);
  // Filling every handle from 1 to NUM_HANDLE-1 leaves nothing free.
  for (int i = 1; i < NUM_HANDLE; i++)
    if (HandleTable[i] == nullptr) Add(i, HND_CLIENT);
  EXPECT_EQ(GetFreeHandle(), UPNP_E_OUTOF_HANDLE);

  // A sentinel value shows whether a failed lookup writes the out-pointer.
  HandleInfo* info = reinterpret_cast<HandleInfo*>(0x1);
  EXPECT_EQ(GetHandleInfo(0, &info), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(GetHandleInfo(200, &info), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(info, reinterpret_cast<HandleInfo*>(0x1));  // not written
  // On success the handle's type is returned and the pointer set to the stored record.
  EXPECT_EQ(GetHandleInfo(1, &info), HND_DEVICE);
  EXPECT_EQ(info, HandleTable[1]);
  EXPECT_EQ(GetHandleInfo(3, &info), HND_CLIENT);
}

TEST_F(HandleTableTest, FreeHandleGivesItsSlotsBack) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* dev = Add(1, HND_DEVICE);
  // Freeing a device returns its listen slot but leaves reqPairUsed[1] set; a client returns both.
  dev->ListenSlot = 2;
  dev->ReqPair = 1;  // ignored for a device
  HandleInfo* cp = Add(2, HND_CLIENT);
  cp->ListenSlot = 0;
  cp->ReqPair = 0;
  gstMiniServerSockArray.listenSlotUsed[0] = gstMiniServerSockArray.listenSlotUsed[2] = 1;
  gstMiniServerSockArray.reqPairUsed[0] = gstMiniServerSockArray.reqPairUsed[1] = 1;

  EXPECT_EQ(FreeHandle(1), 0);
  EXPECT_EQ(gstMiniServerSockArray.listenSlotUsed[2], 0);
  EXPECT_EQ(gstMiniServerSockArray.reqPairUsed[1], 1);
  EXPECT_EQ(FreeHandle(2), 0);
  EXPECT_EQ(gstMiniServerSockArray.listenSlotUsed[0], 0);
  EXPECT_EQ(gstMiniServerSockArray.reqPairUsed[0], 0);
  EXPECT_EQ(HandleTable[1], nullptr);
  // A second free of the same handle fails, as do handles outside 1..NUM_HANDLE-1.
  EXPECT_EQ(FreeHandle(1), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(FreeHandle(0), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(FreeHandle(NUM_HANDLE), UPNP_E_INVALID_HANDLE);
  // Once handles 1 and 2 are freed, 1 is reused first.
  EXPECT_EQ(GetFreeHandle(), 1);  // reused, lowest first
}

TEST_F(HandleTableTest, RequestsAreRoutedByTheirListenSocket) {
  // Two devices on two real listen sockets; the connection names its acceptor.
  int socks[2];
  uint16_t ports[2];
  for (int i = 0; i < 2; i++) {
    // Binding to port 0 lets the kernel choose a port, which get_port reads back.
    socks[i] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(socks[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(get_port(socks[i], &ports[i]), 0);
    ASSERT_NE(ports[i], 0);
  }
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  // The client shares socks[0] and ports[0] with d1, so device lookup must skip it by type.
  HandleInfo* cp = Add(1, HND_CLIENT);
  cp->DeviceSock = socks[0];  // a control point on the first socket is no device
  cp->DevicePort = ports[0];
  HandleInfo* d1 = Add(4, HND_DEVICE);
  d1->DeviceSock = socks[0];
  d1->DevicePort = ports[0];
  HandleInfo* d2 = Add(6, HND_DEVICE);
  d2->DeviceSock = socks[1];
  d2->DevicePort = ports[1];

  SocketInfo conn{};
  int handle = 0;
  HandleInfo* found = nullptr;
  conn.listen_socket = socks[1];
  // A match returns 1 and writes the handle and record; d2 is found by its socket alone.
  EXPECT_EQ(GetDeviceHandleInfoExt(&conn, &handle, &found), 1);
  EXPECT_EQ(handle, 6);
  EXPECT_EQ(found, d2);
  conn.listen_socket = socks[0];
  EXPECT_EQ(GetDeviceHandleInfoExt(&conn, &handle, &found), 1);
  EXPECT_EQ(handle, 4);
  // Socket equal but port off by one gives -1 with handle set to -1.
  d1->DevicePort = static_cast<uint16_t>(ports[0] + 1);  // the port must agree too
  EXPECT_EQ(GetDeviceHandleInfoExt(&conn, &handle, &found), -1);
  EXPECT_EQ(handle, -1);
  conn.listen_socket = -1;
  EXPECT_EQ(GetDeviceHandleInfoExt(&conn, &handle, &found), -1);

  // 77 and 78 are never opened; they only serve as values to compare against.
  cp->SsdpReqSock = 77;
  cp->SsdpSock = 78;
  for (int s : {socks[0], 77, 78}) {
    // A client matches on any of DeviceSock, SsdpReqSock or SsdpSock and returns 0.
    EXPECT_EQ(GetClientHandleInfoExt(s, &handle, &found), 0) << s;
    EXPECT_EQ(handle, 1);
  }
  EXPECT_EQ(GetClientHandleInfoExt(socks[1], &handle, &found), -1);
  EXPECT_EQ(handle, -1);
  close(socks[0]);
  close(socks[1]);
}

TEST(EngineCodes, NamesByCode) {
  EXPECT_STREQ(UpnpGetErrorMessage(0), "UPNP_E_SUCCESS");
  EXPECT_STREQ(UpnpGetErrorMessage(UPNP_E_INVALID_URL), "UPNP_E_INVALID_URL");
  EXPECT_STREQ(UpnpGetErrorMessage(-506), "UPNP_E_OUTOF_BOUNDS");
  EXPECT_STREQ(UpnpGetErrorMessage(-911), "UPNP_E_INTERNAL_ERROR");
  // Codes absent from the table, positive or negative, get a fixed fallback text.
  EXPECT_STREQ(UpnpGetErrorMessage(-112), "Unknown error code");
  EXPECT_STREQ(UpnpGetErrorMessage(1), "Unknown error code");
  // Names follow their codes: every entry's name is its macro's.
  for (const ErrorString& e : ErrorMessages) {
    EXPECT_EQ(std::string(e.rcError).rfind("UPNP_E_", 0), 0u);
    EXPECT_STREQ(UpnpGetErrorMessage(e.rc), e.rcError);
  }
  // Pinning the count makes any added or removed entry show up here.
  EXPECT_EQ(sizeof ErrorMessages / sizeof ErrorMessages[0], 45u);
}

TEST(CommonServices, RandomSleepAddressAndLogLevel) {
  for (int i = 0; i < 100; i++) EXPECT_GE(upnp_random(), 0);
  const char* saved = gUpnpRandomDevice;
  // An unreadable device makes upnp_random return 0 instead of failing.
  gUpnpRandomDevice = "/nonexistent/urandom";
  EXPECT_EQ(upnp_random(), 0);
  gUpnpRandomDevice = saved;

  EXPECT_EQ(upnp_sleep(0, 1000), 0);
  EXPECT_EQ(upnp_inet_aton("192.168.1.5"), inet_addr("192.168.1.5"));
  // A three-part dotted address is rejected with 0.
  EXPECT_EQ(upnp_inet_aton("192.168.1"), 0u);
  EXPECT_EQ(upnp_inet_aton("not an address"), 0u);

  // The level is global, so it is saved and restored around the test.
  int level = gulUpnpLogLevel;
  testing::internal::CaptureStdout();
  DlnaUpnpSetLogLevel(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DlnaUpnpSetLogLevel enLevel=1");
  EXPECT_EQ(gulUpnpLogLevel, 1);
  gulUpnpLogLevel = level;
}

}  // namespace
