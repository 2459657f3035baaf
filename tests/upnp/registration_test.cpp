// Root devices and control points registered side by side, each on its own
// listen port, each port serving its own device's description.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixtures/calc_device.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/genlib/net/sock_array.h"

namespace {

using calctest::CalcDevice;
using enginetest::Shell;

class Registration : public calctest::Engine {};

// Returns whatever curl printed, at most 5 seconds after the request starts.
std::string Fetch(const std::string& url) {
  std::string out;
  Shell("curl -s --max-time 5 " + url, &out);
  return out;
}

TEST_F(Registration, ThreeDevicesAndAControlPointEachOnTheirOwnPort) {
  CalcDevice dev[4];
  std::set<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(calctest::Register(&dev[i], i), 0) << i;
    Own(&dev[i]);
    ports.insert(dev[i].Port());
    // Devices take listen slots in registration order, 0 to 2.
    EXPECT_EQ(HandleTable[dev[i].handle]->ListenSlot, i);
  }
  // A fourth root device is refused while three are registered.
  EXPECT_EQ(calctest::Register(&dev[3], 3), UPNP_E_ALREADY_REGISTERED);
  int cp = -1;
  ASSERT_EQ(UpnpRegisterClient(CalcDevice::Callback, &dev[0], &cp), 0);
  OwnClient(cp);
  // The control point also gets a port of its own, so four distinct nonzero ports are in use.
  ports.insert(HandleTable[cp]->DevicePort);
  EXPECT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports.count(0), 0u);

  for (int i = 0; i < 3; ++i) {
    // Each device's port serves only its own description, and its DescURL is exactly that URL.
    std::string desc = Fetch(dev[i].Url("/description.xml"));
    EXPECT_NE(desc.find(dev[i].udn), std::string::npos) << desc;
    for (int j = 0; j < 3; ++j) {
      if (j != i) {
        EXPECT_EQ(desc.find(dev[j].udn), std::string::npos);
      }
    }
    EXPECT_EQ(std::string(HandleTable[dev[i].handle]->DescURL), dev[i].Url("/description.xml"));
  }
  // The control point's port serves no description.
  std::string code;
  // -w prints only the status code and -o discards the body; any status but 200 passes.
  Shell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
            std::to_string(HandleTable[cp]->DevicePort) + "/description.xml",
        &code);
  EXPECT_NE(code, "200");

  // A fifth handle finds no listen port left.
  int cp2 = -1;
  // With four ports in use, a second control point fails with UPNP_E_OUTOF_SOCKET rather than
  // UPNP_E_ALREADY_REGISTERED.
  EXPECT_EQ(UpnpRegisterClient(CalcDevice::Callback, nullptr, &cp2), UPNP_E_OUTOF_SOCKET);

  // A place and a port given back can be taken again.
  ASSERT_EQ(UpnpUnRegisterRootDevice(dev[1].handle), 0);
  // The handle is invalid once unregistered, and the next device takes the freed slot 1.
  Forget(dev[1].handle);
  EXPECT_EQ(UpnpUnRegisterRootDevice(dev[1].handle), UPNP_E_INVALID_HANDLE);
  ASSERT_EQ(calctest::Register(&dev[3], 3), 0);
  Own(&dev[3]);
  EXPECT_EQ(HandleTable[dev[3].handle]->ListenSlot, 1);
  EXPECT_NE(Fetch(dev[3].Url("/description.xml")).find(dev[3].udn), std::string::npos);
}

TEST_F(Registration, TwoControlPointsAndTwoDevices) {
  CalcDevice dev[2];
  int cp[3] = {-1, -1, -1};
  ASSERT_EQ(calctest::Register(&dev[0], 0), 0);
  Own(&dev[0]);
  ASSERT_EQ(UpnpRegisterClient(CalcDevice::Callback, nullptr, &cp[0]), 0);
  OwnClient(cp[0]);
  ASSERT_EQ(UpnpRegisterClient(CalcDevice::Callback, nullptr, &cp[1]), 0);
  OwnClient(cp[1]);
  // A third control point is refused while two are registered.
  EXPECT_EQ(UpnpRegisterClient(CalcDevice::Callback, nullptr, &cp[2]), UPNP_E_ALREADY_REGISTERED);
  ASSERT_EQ(calctest::Register(&dev[1], 1), 0);
  Own(&dev[1]);
  // Handles are numbered from 1 in order; each control point has a request pair.
  EXPECT_EQ(dev[0].handle, 1);
  EXPECT_EQ(cp[0], 2);
  EXPECT_EQ(HandleTable[cp[0]]->ReqPair, 0);
  EXPECT_EQ(HandleTable[cp[1]]->ReqPair, 1);
  EXPECT_EQ(HandleTable[cp[0]]->HType, HND_CLIENT);
  // Operations of the wrong kind are refused and leave the handle registered.
  EXPECT_EQ(UpnpUnRegisterClient(dev[0].handle), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(UpnpUnRegisterRootDevice(cp[0]), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(HandleTable[cp[0]]->HType, HND_CLIENT);
  // Once one control point is unregistered, a new one can take its place.
  ASSERT_EQ(UpnpUnRegisterClient(cp[0]), 0);
  Forget(cp[0]);
  EXPECT_EQ(UpnpRegisterClient(CalcDevice::Callback, nullptr, &cp[2]), 0);
  OwnClient(cp[2]);
}

TEST_F(Registration, BadArgumentsAndDescriptions) {
  int h = -1;
  // A null device callback is refused as UPNP_E_INVALID_PARAM. An unclosed root, or a root holding
  // no device element, is refused as UPNP_E_INVALID_DESC.
  EXPECT_EQ(UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, "<root/>", 0, 1, nullptr, nullptr, &h),
            UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, "<root>", 0, 1, CalcDevice::Callback,
                                    nullptr, &h),
            UPNP_E_INVALID_DESC);
  EXPECT_EQ(UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, "<root><x/></root>", 0, 1,
                                    CalcDevice::Callback, nullptr, &h),
            UPNP_E_INVALID_DESC);
  EXPECT_EQ(UpnpRegisterClient(nullptr, nullptr, &h), UPNP_E_INVALID_PARAM);
  // Failed registrations gave their handle and port back.
  CalcDevice dev;
  ASSERT_EQ(calctest::Register(&dev, 0), 0);
  Own(&dev);
  // Handle 1 and slot 0 show that the failed attempts above gave back what they took.
  EXPECT_EQ(dev.handle, 1);
  EXPECT_EQ(HandleTable[dev.handle]->ListenSlot, 0);
  EXPECT_EQ(UpnpSdkDeviceRegisteredV4, 2);
}

TEST(RegistrationStopped, EveryOperationNeedsTheEngine) {
  // This test uses no engine fixture, so every call returns UPNP_E_FINISH, even with handle 1 and
  // a URL on port 1.
  int h = -1;
  char sid[SID_SIZE];
  int timeout = 300;
  EXPECT_EQ(UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, "<root/>", 0, 1, CalcDevice::Callback,
                                    nullptr, &h),
            UPNP_E_FINISH);
  EXPECT_EQ(UpnpRegisterClient(CalcDevice::Callback, nullptr, &h), UPNP_E_FINISH);
  EXPECT_EQ(UpnpUnRegisterRootDevice(1), UPNP_E_FINISH);
  EXPECT_EQ(UpnpUnRegisterClient(1), UPNP_E_FINISH);
  EXPECT_EQ(UpnpSubscribe(1, "http://127.0.0.1:1/", &timeout, sid), UPNP_E_FINISH);
  EXPECT_EQ(UpnpNotifyExt(1, "u", "s", nullptr, 0), UPNP_E_FINISH);
  EXPECT_EQ(UpnpAcceptSubscriptionExt(1, "u", "s", nullptr, "sid", 0), UPNP_E_FINISH);
  EXPECT_EQ(UpnpSendAction(1, "http://127.0.0.1:1/", "urn:x", nullptr, nullptr, nullptr),
            UPNP_E_FINISH);
}

}  // namespace
