// Start and stop of the stack with a running engine. Every test takes a
// network namespace of its own (loopback with multicast), so the SSDP it sees
// is its own stack's.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "../upnp/engine_quiet.h"
#include "stack_test_support.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"

namespace {

using stacktest::Has;
using stacktest::SsdpListener;
using stacktest::StackStart;

const char kOurServer[] = UPNP_STACK_UDN_GROUP1 "-2222-" UPNP_STACK_UDN_GROUP2;

class StackLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(enginetest::OwnNetwork()); }
  void TearDown() override {
    DlnaApiStackDestroy();
    EXPECT_EQ(g_ulCurrentRunningModules, 0u);
    EXPECT_EQ(UpnpSdkInit, 0);
  }
  StackStart stack;
};

bool SearchFor(const std::string& d, const char* target) {
  return Has(d, "M-SEARCH * HTTP/1.1") && Has(d, std::string("ST: ") + target) &&
         Has(d, "MX: 5");
}

int Count(const std::vector<std::string>& seen, const char* target) {
  int n = 0;
  for (const auto& d : seen) n += SearchFor(d, target);
  return n;
}

TEST_F(StackLifecycle, ControllerOnlyStartsAHiddenServerAndSearches) {
  SsdpListener ssdp;
  uint32_t before = ulDlnaResetToken;
  ASSERT_EQ(stack.Start(9), 0);
  EXPECT_EQ(g_ulCurrentRunningModules, 5u);
  EXPECT_EQ(g_IsDmsVisibleToDmc, 0);
  EXPECT_TRUE(DlnaDmsIsRunning());
  EXPECT_TRUE(DlnaDmcIsRunning());
  EXPECT_NE(ulDlnaResetToken, before);
  // The hidden server is registered (its port serves) but announces nothing.
  int port = UpnpGetServerPort(DlnaDmsDeviceHandle());
  ASSERT_GT(port, 0);
  std::string desc = stacktest::HttpGet("http://127.0.0.1:" + std::to_string(port) + "/description.xml");
  EXPECT_TRUE(Has(desc, kOurServer)) << desc;

  const char* ms = "urn:schemas-upnp-org:device:MediaServer:1";
  const char* mr = "urn:schemas-upnp-org:device:MediaRenderer:1";
  EXPECT_TRUE(ssdp.WaitFor([&](const auto& s) { return Count(s, ms) >= 1 && Count(s, mr) >= 1; }));
  // The first search goes out twice (multicast pass) for each target: the
  // server's before the renderer's.
  auto seen = ssdp.Seen();
  size_t firstMs = seen.size(), firstMr = seen.size();
  for (size_t i = 0; i < seen.size(); ++i) {
    if (SearchFor(seen[i], ms) && firstMs == seen.size()) firstMs = i;
    if (SearchFor(seen[i], mr) && firstMr == seen.size()) firstMr = i;
  }
  EXPECT_LT(firstMs, firstMr);
  for (const auto& d : ssdp.Seen()) EXPECT_FALSE(Has(d, "NOTIFY") && Has(d, kOurServer)) << d;

  // A second start with the same option starts nothing new but draws a new token.
  uint32_t token = ulDlnaResetToken;
  EXPECT_EQ(stack.Start(9), 0);
  EXPECT_NE(ulDlnaResetToken, token);
  EXPECT_EQ(g_ulCurrentRunningModules, 5u);

  DlnaApiSetDeviceName("Phone");
  DlnaApiStackDestroy();
  EXPECT_EQ(g_ulCurrentRunningModules, 0u);
  EXPECT_EQ(UpnpSdkInit, 0);
  EXPECT_EQ(g_IsDmsVisibleToDmc, 1);
  EXPECT_EQ(g_pcUpnpDeviceName, nullptr);  // forgotten with the last module
  EXPECT_FALSE(DlnaDmsHandleExists());
  DlnaApiStackDestroy();  // nothing runs: nothing happens
  for (const auto& d : ssdp.Seen()) EXPECT_FALSE(Has(d, "ssdp:byebye") && Has(d, kOurServer));
}

TEST_F(StackLifecycle, VisibleServerSaysByebyeThenAliveAndServesItsDescription) {
  SsdpListener ssdp;
  DlnaApiSetProductType(1);
  ASSERT_EQ(stack.Start(2), 0);
  EXPECT_EQ(g_ulCurrentRunningModules, 5u);
  EXPECT_EQ(g_IsDmsVisibleToDmc, 1);
  auto notify = [](const std::string& d, const char* nts) {
    return Has(d, "NOTIFY * HTTP/1.1") && Has(d, std::string("NTS: ") + nts) && Has(d, kOurServer);
  };
  ASSERT_TRUE(ssdp.WaitFor([&](const auto& s) {
    for (const auto& d : s)
      if (notify(d, "ssdp:alive")) return true;
    return false;
  }));
  auto seen = ssdp.Seen();
  size_t bye = seen.size(), alive = seen.size();
  for (size_t i = 0; i < seen.size(); ++i) {
    if (notify(seen[i], "ssdp:byebye") && bye == seen.size()) bye = i;
    if (notify(seen[i], "ssdp:alive") && alive == seen.size()) alive = i;
  }
  EXPECT_LT(bye, alive) << "byebye comes first";
  EXPECT_TRUE(Has(seen[alive], "max-age=1800")) << seen[alive];

  std::string base = "http://127.0.0.1:" + std::to_string(UpnpGetServerPort(DlnaDmsDeviceHandle()));
  std::string desc = stacktest::HttpGet(base + "/description.xml");
  EXPECT_TRUE(Has(desc, "<productType>phone</productType>")) << desc;
  EXPECT_TRUE(Has(desc, "<friendlyName>NuvaroMediaServer</friendlyName>")) << desc;
  EXPECT_TRUE(Has(desc, std::string("<UDN>uuid:") + kOurServer + "-a0b1c2d3e4f5</UDN>")) << desc;
  EXPECT_FALSE(Has(desc, "URLBase"));
  EXPECT_TRUE(Has(stacktest::HttpGet(base + "/upnp/service/cms.xml"), "GetProtocolInfo"));

  // A new name re-registers and re-announces; the same name again does nothing.
  size_t before = ssdp.Seen().size();
  ASSERT_EQ(DlnaApiSetDeviceName("Living room"), 0);
  base = "http://127.0.0.1:" + std::to_string(UpnpGetServerPort(DlnaDmsDeviceHandle()));
  EXPECT_TRUE(Has(stacktest::HttpGet(base + "/description.xml"),
                  "<friendlyName>Living room</friendlyName>"));
  EXPECT_TRUE(ssdp.WaitFor([&](const auto& s) {
    for (size_t i = before; i < s.size(); ++i)
      if (notify(s[i], "ssdp:alive")) return true;
    return false;
  }));
  int handle = DlnaDmsDeviceHandle();
  EXPECT_EQ(DlnaApiSetDeviceName("Living room"), 0);
  EXPECT_EQ(DlnaDmsDeviceHandle(), handle) << "same name: not registered again";
  EXPECT_EQ(DlnaApiSetProductType(1), 0);
  EXPECT_NE(DlnaDmsDeviceHandle(), 0);

  // An unknown action of a known service is a SOAP fault 401.
  std::string out;
  enginetest::Shell(
      "curl -s --max-time 5 -H 'Content-Type: text/xml; charset=\"utf-8\"' "
      "-H 'SOAPACTION: \"urn:schemas-upnp-org:service:ConnectionManager:1#Frobnicate\"' "
      "--data '<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:Frobnicate xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"/>"
      "</s:Body></s:Envelope>' " + base + "/upnp/service/ConnectionManager/Control",
      &out);
  EXPECT_TRUE(Has(out, "<errorCode>401</errorCode>")) << out;
}

// Both repeats are scheduled once, 0 to 9 s after the start. The repeat is
// scheduled only after the first search for renderers, so the copies of the
// first search for servers are those seen before the first renderer search.
TEST_F(StackLifecycle, SearchAndAnnouncementRepeatOnceWithinTenSeconds) {
  SsdpListener ssdp;
  const char* ms = "urn:schemas-upnp-org:device:MediaServer:1";
  const char* mr = "urn:schemas-upnp-org:device:MediaRenderer:1";
  ASSERT_EQ(stack.Start(2), 0);
  auto firstSearchCopies = [&](const std::vector<std::string>& s) {
    int n = 0;
    for (const auto& d : s) {
      if (SearchFor(d, mr)) return n;
      n += SearchFor(d, ms);
    }
    return 0;
  };
  auto repeated = [&](const std::vector<std::string>& s) {
    bool alive300 = false;
    for (const auto& d : s)
      alive300 |= Has(d, "ssdp:alive") && Has(d, kOurServer) && Has(d, "max-age=300");
    int k = firstSearchCopies(s);
    return alive300 && k > 0 && Count(s, ms) >= 2 * k;
  };
  EXPECT_TRUE(ssdp.WaitFor(repeated, 60000));
  // The repeat runs as a timer job that sends every copy before it ends.
  ASSERT_TRUE(enginetest::SendPoolIdle());
  ASSERT_TRUE(ssdp.Drained());
  auto seen = ssdp.Seen();
  EXPECT_GT(firstSearchCopies(seen), 0);
  EXPECT_EQ(Count(seen, ms), 2 * firstSearchCopies(seen)) << "the first search and exactly one repeat";
}

// Only a visible server answers searches; the hidden one stays silent.
TEST_F(StackLifecycle, OnlyTheVisibleServerAnswersSearches) {
  const struct {
    int option;
    bool answers;
  } cases[] = {{9, false}, {2, true}};
  auto ours = [](const std::vector<std::string>& replies) {
    for (const auto& r : replies)
      if (Has(r, "HTTP/1.1 200 OK") && Has(r, kOurServer)) return true;
    return false;
  };
  for (const auto& c : cases) {
    ASSERT_EQ(stack.Start(c.option), 0);
    // The visible server's reply is awaited (a loaded machine may send it
    // late); the hidden one is given the search's whole MX and more to stay
    // silent, which a loaded machine can only make easier.
    auto replies = stacktest::Search("urn:schemas-upnp-org:device:MediaServer:1", c.answers ? 30000 : 3000, ours);
    EXPECT_EQ(ours(replies), c.answers) << "option " << c.option;
    DlnaApiStackDestroy();
  }
}

TEST_F(StackLifecycle, StartsThatCannotRunLeaveNothingRunning) {
  // Without parameters the hidden server has no folder.
  EXPECT_EQ(DlnaApiStackInit(9, nullptr, 0), 1);
  EXPECT_EQ(g_ulCurrentRunningModules, 0u);
  EXPECT_EQ(g_IsDmsVisibleToDmc, 1);
  EXPECT_EQ(UpnpSdkInit, 0);
  // A folder where no database can be made.
  DlnaStackInitConfig bad{1, const_cast<char*>("/proc/no/such/folder")};
  DlnaStackInitParams params{0, &bad};
  EXPECT_NE(DlnaApiStackInit(2, &params, 0), 0);
  EXPECT_EQ(g_ulCurrentRunningModules, 0u);
  EXPECT_FALSE(DlnaDmsHandleExists());
  EXPECT_EQ(UpnpSdkInit, 0);
  // Failed starts stopped no renderer: the host's file-access slots stay.
  void* open = reinterpret_cast<void*>(+[](const char*) -> void* { return nullptr; });
  ASSERT_EQ(DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_OPEN, open), 0);
  EXPECT_NE(DlnaApiStackInit(2, &params, 0), 0);
  EXPECT_EQ(DlnaDmrGetCallback(DLNA_DMR_FILE_OPEN), open);
  // After all that a proper start works.
  EXPECT_EQ(stack.Start(9), 0);
}

TEST_F(StackLifecycle, OptionTwelveTurnsAutoBrowseOffForGood) {
  ASSERT_EQ(stack.Start(12), 0);
  EXPECT_EQ(g_ulCurrentRunningModules, 5u);
  EXPECT_EQ(g_IsDmsVisibleToDmc, 1);
  EXPECT_EQ(gbDmcAutoBrowseDisable, 1);
  DlnaApiStackDestroy();
  ASSERT_EQ(stack.Start(9), 0);
  EXPECT_EQ(gbDmcAutoBrowseDisable, 1);
}

TEST_F(StackLifecycle, AskedForServerReplacesTheHiddenOneAndStopHidesIt) {
  ASSERT_EQ(stack.Start(9), 0);
  int hidden = DlnaDmsDeviceHandle();
  EXPECT_EQ(g_IsDmsVisibleToDmc, 0);
  ASSERT_EQ(stack.Start(3), 0);
  EXPECT_EQ(g_IsDmsVisibleToDmc, 1);
  EXPECT_EQ(g_ulCurrentRunningModules, 5u);
  EXPECT_TRUE(DlnaDmsIsRunning());
  (void)hidden;
  // Stopping the visible server while the controller runs only hides it.
  EXPECT_EQ(DlnaApiDestroyModule(DLNA_MODULE_DMS), 0);
  EXPECT_EQ(g_IsDmsVisibleToDmc, 0);
  EXPECT_TRUE(DlnaDmsIsRunning());
  EXPECT_EQ(g_ulCurrentRunningModules, 5u);
}

TEST_F(StackLifecycle, RepeatedCyclesLeaveNoDescriptorsOrThreads) {
  ASSERT_EQ(stack.Start(9), 0);
  DlnaApiStackDestroy();
  int fds = enginetest::OpenFds();
  int threads = enginetest::SettledThreads(enginetest::Threads());
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(stack.Start(9), 0) << i;
    DlnaApiStackDestroy();
  }
  EXPECT_EQ(enginetest::OpenFds(), fds);
  // The baseline may still hold a thread on its way out; none may be added.
  EXPECT_LE(enginetest::SettledThreads(threads), threads);
}

TEST_F(StackLifecycle, ShareToggleCountsAsAChange) {
  EXPECT_EQ(DlnaApiDmsEnableShare(1), DLNA_RET_MODULE_NOT_STARTED);
  ASSERT_EQ(stack.Start(2), 0);
  EXPECT_EQ(DlnaApiDmsEnableShare(2), DLNA_RET_UNSUPPORTED);
  EXPECT_EQ(DlnaApiDmsEnableShare(1), 0);
  EXPECT_EQ(DlnaApiDmsEnableShare(1), 0);
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  EXPECT_EQ(pgstDlnaDmsHdl->ulSystemUpdateId, 2u);
  EXPECT_EQ(pgstDlnaDmsHdl->bNeedNotify, 1u);
}

}  // namespace
