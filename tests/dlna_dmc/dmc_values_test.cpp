// Readers of what peers send: descriptions, LastChange documents, transport
// states and booleans, and the page accounting of the automatic browse.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include "upnp/ixml/ixml.h"

#include <cstring>
#include <string>
#include <vector>

#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_api.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_value.h"
#include "upnp/api/upnpapi.h"

namespace {

// Records a test failure that shows the text when the parser does not report success. The caller
// owns the returned document and frees it with ixmlDocument_free.
IXML_Document* Parse(const std::string& text) {
  IXML_Document* doc = nullptr;
  EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &doc), IXML_SUCCESS) << text;
  return doc;
}

TEST(LastChange, MuteAndVolumeEachWithTheirOwnChannel) {
  struct Case {
    const char* body;
    // rc is the expected return. mute and volume are the expected values, with -1 where the body
    // carries none. The channel fields expect 6 for "Master", which is the code
    // DlnaDmcChannelFromName gives below, and 2 for "LF".
    int rc, mute, volume, volumeChannel, muteChannel;
  } cases[] = {
      {"<Volume channel=\"Master\" val=\"20\"/>", 0, -1, 20, 6, -1},
      {"<Mute channel=\"LF\" val=\"1\"/><Volume channel=\"Master\" val=\"5\"/>", 0, 1, 5, 6, 2},
      {"<Mute channel=\"Master\" val=\"true\"/>", 0, 1, -1, -1, 6},
      {"<Mute channel=\"Master\" val=\"no\"/>", 0, 0, -1, -1, 6},
      {"<Mute val=\"1\"/><Volume channel=\"Master\" val=\"5\"/>", 1, -1, -1, -1, -1},
      {"<Volume channel=\"master\" val=\"5\"/>", 1, -1, 5, -1, -1},
      {"<TransportState val=\"PLAYING\"/>", 1, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    // Each body is wrapped in an Event with InstanceID val 0, so every successful read must report
    // instance 0.
    std::string text = std::string("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\">"
                                   "<InstanceID val=\"0\">") + c.body + "</InstanceID></Event>";
    IXML_Document* doc = Parse(text);
    // The outputs start uninitialised and are compared only when success is expected. A Mute
    // without a channel, a lowercase "master" and a body with neither element all return 1.
    int mute, instance, volume, vch, mch;
    EXPECT_EQ(DlnaDmcProcessLastChangeResult(doc, &mute, &instance, &volume, &vch, &mch), c.rc)
        << c.body;
    if (c.rc == 0) {
      EXPECT_EQ(instance, 0);
      EXPECT_EQ(mute, c.mute) << c.body;
      EXPECT_EQ(volume, c.volume) << c.body;
      EXPECT_EQ(vch, c.volumeChannel) << c.body;
      EXPECT_EQ(mch, c.muteChannel) << c.body;
    }
    ixmlDocument_free(doc);
  }
}

// Transport state names map to numbers: a misspelt PAUSED_RECODING reads like PAUSED_RECORDING, a
// name beginning STOPPED reads as 0, and an unknown name gives -1. Booleans accept 1/true/yes and
// 0/false/no in any case, and give -1 otherwise.
TEST(Values, TransportStatesBooleansAndSeekUnits) {
  EXPECT_EQ(DlnaGetTransportState("PAUSED_RECORDING"), 3);
  EXPECT_EQ(DlnaGetTransportState("PAUSED_RECODING"), 3);
  EXPECT_EQ(DlnaGetTransportState("TRANSITIONING"), 5);
  EXPECT_EQ(DlnaGetTransportState("STOPPEDXYZ"), 0);
  EXPECT_EQ(DlnaGetTransportState("RECORDING"), -1);
  EXPECT_EQ(DlnaGetTransportStatus("ERROR_OCCURRED"), 1);
  for (const char* yes : {"1", "true", "TRUE", "yes"}) EXPECT_EQ(DlnaDmcReadBool(yes), 1) << yes;
  for (const char* no : {"0", "false", "No"}) EXPECT_EQ(DlnaDmcReadBool(no), 0) << no;
  EXPECT_EQ(DlnaDmcReadBool("2"), -1);
  EXPECT_EQ(DlnaDmcReadBool(""), -1);
  // The unit string is heap-allocated and freed with std::free. Units 7 and 9 give no string at
  // all.
  char* unit = DlnaDmcGetSeekUnitString(2);
  EXPECT_STREQ(unit, "REL_TIME");
  std::free(unit);
  EXPECT_EQ(DlnaDmcGetSeekUnitString(7), nullptr);
  EXPECT_EQ(DlnaDmcGetSeekUnitString(9), nullptr);
  EXPECT_EQ(DlnaDmcChannelFromName("Master"), 6);
  // Channel names match with case, so "master" is not "Master".
  EXPECT_EQ(DlnaDmcChannelFromName("master"), -1);
}

// Descriptions: the admit function sees what the parser made of them.
std::vector<std::string> gAdmitted;
// Flattens what the parser handed over into one line. It lists each service's type, adding "e"
// when it has an event URL, so an empty eventSubURL shows no "e". It frees the device content
// itself before reporting acceptance.
int Admit(const char* udn, DlnaPeerDev* dev, DlnaPeerFilter*, DlnaDmpDeviceUploadS* up) {
  std::string services;
  for (DlnaServiceInfo* s = dev->pstServiceList; s; s = s->pstNext)
    services += std::to_string(s->enServiceType) + (s->pcEventURL ? "e" : "") + ",";
  gAdmitted.push_back(std::string(udn) + " " + std::to_string(dev->enDevType) + " " + services +
                      " owner " + std::to_string(up->iOwner) + " version " +
                      std::to_string(up->iVersion) + " product " +
                      std::to_string(dev->iProductCode));
  DlnaClientFreeDeviceContent(dev);
  return 0;
}

TEST(Description, ServicesOwnerAndVersionFromAnOwnStackDevice) {
  gAdmitted.clear();
  LinkedList seen;
  DlnaDevListInit(&gDlnaDevList, DlnaDevCmpFun, DlnaDevFreeFun);
  // The UDN is built from the stack's own UDN groups, which makes the parser treat the device as
  // one of this stack's.
  std::string udn = std::string("uuid:") + UPNP_STACK_UDN_GROUP1 + "-2222-" + UPNP_STACK_UDN_GROUP2 +
                    "-a0b1c2d3e4f5";
  auto service = [](const char* id, const char* type, const char* event) {
    return std::string("<service><serviceType>") + type + "</serviceType><serviceId>" + id +
           "</serviceId><SCPDURL>/x.xml</SCPDURL><controlURL>/ctl</controlURL>" + event +
           "</service>";
  };
  std::string desc =
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:MediaServer:3</deviceType>"
      "<friendlyName>S</friendlyName><manufacturer>Zorvan Ltd</manufacturer>"
      "<productType>stb</productType><productVersionNumber>250</productVersionNumber>"
      "<UDN>" + udn + "</UDN><serviceList>" +
      service("urn:upnp-org:serviceId:ContentDirectory",
              "urn:schemas-upnp-org:service:ContentDirectory:1", "<eventSubURL>/evt</eventSubURL>") +
      service("urn:upnp-org:serviceId:ConnectionManager",
              "urn:schemas-upnp-org:service:ConnectionManager:1", "<eventSubURL/>") +
      service("urn:upnp-org:serviceId:ConnectionManager2",
              "urn:schemas-upnp-org:service:ConnectionManager:1", "<eventSubURL/>") +
      service("urn:upnp-org:serviceId:Other", "urn:x:service:Other:1", "") +
      "</serviceList></device></root>";
  IXML_Document* doc = Parse(desc);
  SsdpDiscovery record{};
  std::strcpy(record.Location, "http://127.0.0.1:1/desc.xml");
  record.Expires = 1800;
  DlnaPeerFilter filter{3, 0xCF};
  EXPECT_EQ(DlnaClientParseDevDescription(doc, &record, &filter, Admit), 0);
  ixmlDocument_free(doc);
  // No SCPD is fetched for a device of this stack: both services are kept,
  // the second ConnectionManager is a duplicate.
  ASSERT_EQ(gAdmitted.size(), 1u);
  // Traced: ContentDirectory appears as 0 with its event URL, and the first ConnectionManager
  // appears as 1 without one. The other service type is absent, the version is -1 even though
  // productVersionNumber is 250, and owner and product come out as 2 and 1.
  EXPECT_EQ(gAdmitted[0], udn + " 0 0e,1, owner 2 version -1 product 1");
  DlnaDevListDestyoy(&gDlnaDevList);
  (void)seen;
}

TEST(Description, UnwantedTypesAreMarkedInvalid) {
  DlnaDevListInit(&gDlnaDevList, DlnaDevCmpFun, DlnaDevFreeFun);
  // The device is entered in the list beforehand, so the parse of its description has an entry
  // whose valid flag it can clear.
  DlnaDevAdd(&gDlnaDevList, "gw-1", 1, 1);
  IXML_Document* doc = Parse(
      "<root><device><deviceType>urn:schemas-upnp-org:device:Printer:1</deviceType>"
      "<friendlyName>P</friendlyName><manufacturer>m</manufacturer><UDN>uuid:gw-1</UDN>"
      "</device></root>");
  SsdpDiscovery record{};
  DlnaPeerFilter filter{3, 0xCF};
  gAdmitted.clear();
  // A Printer never reaches the admit function; the only trace of the parse is the cleared flag.
  EXPECT_EQ(DlnaClientParseDevDescription(doc, &record, &filter, Admit), 0);
  EXPECT_TRUE(gAdmitted.empty());
  EXPECT_EQ(DlnaDevFind(&gDlnaDevList, "gw-1")->valid, 0);
  ixmlDocument_free(doc);
  DlnaDevListDestyoy(&gDlnaDevList);
}

// Page accounting: a page either ends its container (the walk then ends with
// a last result) or the walk goes on (here it cannot send, so the device is
// dropped, which shows as slot 1).
std::vector<int> gLast;
std::vector<uint32_t> gDropped;
// Records only whether each indication was the walk's last result.
int Browse(uint32_t, const char*, uint32_t, DlnaBrowseIndFlags* f) {
  gLast.push_back(f->bLastResult);
  return 0;
}
// Records each device dropped through the down callback.
int Dropped(uint32_t id, void*) {
  gDropped.push_back(id);
  return 0;
}

TEST(BrowsePages, ShortEmptyAndInconsistentPagesEndTheContainer) {
  struct Case {
    int n, total;
    bool ends;
  } cases[] = {
      {50, 50, true},  {0, 100, true}, {30, 0, true},     {40, 10, true},
      {30, 100, false}, {100, 0, false}, {100, 250, false},
  };
  for (const auto& c : cases) {
    gLast.clear();
    gDropped.clear();
    // Each case starts from a zeroed handle with the init flag set and only the browse and down
    // callbacks filled in.
    g_stDlnaDmcHdl = {};
    g_stDlnaDmcHdl.iInitFlag = 1;
    g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcBrowseResultInd = Browse;
    g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmpDeviceDownInd = Dropped;
    DlnaDevListInit(&gDlnaDevList, DlnaDevCmpFun, DlnaDevFreeFun);
    DlnaPeerDev* dev = DlnaClientAllocServerNode("uuid:s", "s", DLNA_PEER_DMS, "m");
    ASSERT_EQ(DlnaClientAddPeerDevToList(&g_stDlnaDmcHdl.pstPeerList, dev), 0);
    // The root container "0" is queued so the response has a container to count the page against.
    auto* root = static_cast<DlnaContainerNode*>(std::calloc(1, sizeof(DlnaContainerNode)));
    root->pcContainerId = strdup("0");
    DlnaCtrlPointAppendToContainerList(dev, root);
    std::string reply =
        "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>"
        "&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"&gt;&lt;/DIDL-Lite&gt;"
        "</Result><NumberReturned>" + std::to_string(c.n) + "</NumberReturned><TotalMatches>" +
        std::to_string(c.total) + "</TotalMatches></u:BrowseResponse>";
    IXML_Document* doc = Parse(reply);
    DlnaDmcProcessBrowseResponse(doc, dev);
    ixmlDocument_free(doc);
    if (c.ends) {
      EXPECT_EQ(gLast, std::vector<int>{1}) << c.n << "/" << c.total;
      EXPECT_TRUE(gDropped.empty()) << c.n << "/" << c.total;
    } else {
      // In the going-on case the send fails, so only the single drop is checked.
      EXPECT_EQ(gDropped.size(), 1u) << c.n << "/" << c.total;
    }
    // Teardown runs in this order: the devices, then the list head, then the device list, and
    // finally the handle is reset, so no case sees the last one's state.
    DlnaClientFreeAllDevInList(g_stDlnaDmcHdl.pstPeerList);
    std::free(g_stDlnaDmcHdl.pstPeerList);
    DlnaDevListDestyoy(&gDlnaDevList);
    g_stDlnaDmcHdl = {};
  }
}

TEST(BrowsePages, ContainersAreQueuedOncePerWalkAndTheWalkIsCapped) {
  DlnaPeerDev* dev = DlnaClientAllocServerNode("uuid:s", "s", DLNA_PEER_DMS, "m");
  auto node = [](const char* id) {
    auto* n = static_cast<DlnaContainerNode*>(std::calloc(1, sizeof(DlnaContainerNode)));
    n->pcContainerId = strdup(id);
    return n;
  };
  DlnaCtrlPointAppendToContainerList(dev, node("0"));
  IXML_Document* didl = Parse(
      "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<container id=\"A\"><dc:title>a</dc:title></container>"
      "<container id=\"B\" childCount=\"3\"><dc:title>b</dc:title></container>"
      "<container id=\"A\"><dc:title>a</dc:title></container>"
      "<container id=\"E\" childCount=\"0\"><dc:title>e</dc:title></container>"
      "<container id=\"N\"/>"
      "<container id=\"0\"><dc:title>loop back to the root</dc:title></container>"
      "</DIDL-Lite>");
  // The reply claims 6 returned of 6 in total, matching the six containers in the DIDL.
  IXML_Document* reply = Parse("<r><NumberReturned>6</NumberReturned><TotalMatches>6</TotalMatches></r>");
  uint32_t n = 0, total = 0;
  int re = 0;
  EXPECT_EQ(DlnaCtrlPointProcessBrowseResult(dev, didl, reply, &n, &total, &re), 0);
  EXPECT_EQ(n, 6u);
  // Those six are counted against the container on top of the queue, which is the root.
  EXPECT_EQ(dev->pstContainerList->ulReceived, 6u);
  // The root is done; a later page naming it again does not requeue it.
  DlnaCtrlPointDelTopContainer(&dev->pstContainerList);
  // After a second pass over the same page, the queue holds only A and B. The repeated A, E with
  // childCount 0, the bare N and the finished root are not queued.
  EXPECT_EQ(DlnaCtrlPointProcessBrowseResult(dev, didl, reply, &n, &total, &re), 0);
  std::vector<std::string> queued;
  for (DlnaContainerNode* q = dev->pstContainerList; q; q = q->pstNext) queued.push_back(q->pcContainerId);
  EXPECT_EQ(queued, (std::vector<std::string>{"A", "B"}));
  // A walk meets at most gDlnaDmcMaxWalkContainers containers.
  uint32_t saved = gDlnaDmcMaxWalkContainers;
  // With the cap lowered to 3, appending C and D leaves the queue unchanged. The cap is restored
  // before the check, so a failure cannot leak the lowered value into other tests.
  gDlnaDmcMaxWalkContainers = 3;
  DlnaCtrlPointAppendToContainerList(dev, node("C"));
  DlnaCtrlPointAppendToContainerList(dev, node("D"));
  gDlnaDmcMaxWalkContainers = saved;
  queued.clear();
  for (DlnaContainerNode* q = dev->pstContainerList; q; q = q->pstNext) queued.push_back(q->pcContainerId);
  EXPECT_EQ(queued, (std::vector<std::string>{"A", "B"}));
  // A restart of the walk throws the reply in flight away.
  dev->bReBrowse = 1;
  // With bReBrowse set, processing returns 1, reports a restart through re and clears the flag, so
  // the next reply is processed normally.
  EXPECT_EQ(DlnaCtrlPointProcessBrowseResult(dev, didl, reply, &n, &total, &re), 1);
  EXPECT_EQ(re, 1);
  EXPECT_EQ(dev->bReBrowse, 0);
  ixmlDocument_free(didl);
  ixmlDocument_free(reply);
  // The same call frees the device that Admit uses it for, including its container queue.
  DlnaClientFreeDeviceContent(dev);
}

}  // namespace

namespace {

// The heartbeat's probe: reachable only when a connection really opened.
TEST(HeartBeatProbe, NoSocketIsAFailedProbe) {
  // The listener binds to loopback with port 0 from the zeroed address; getsockname then reads the
  // port it was given.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ctl";
  // With a listener present the connection opens and the probe returns 0.
  EXPECT_EQ(DlnaDmcProbeConnect(url.c_str()), 0);

  // With every descriptor in use no socket can be made.
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  std::vector<int> held;
  rlimit tight = saved;
  // The limit is lowered to 64 and dup fills every free descriptor, so the probe cannot open a
  // socket and must return -1.
  tight.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd; (fd = dup(listener)) >= 0;) held.push_back(fd);
  EXPECT_EQ(DlnaDmcProbeConnect(url.c_str()), -1);
  for (int fd : held) close(fd);
  // The saved limit and the held descriptors are restored before the next checks.
  setrlimit(RLIMIT_NOFILE, &saved);

  close(listener);
  // Once the listener is closed, nothing accepts on that port, so the probe fails with -1. An
  // unparsable URL gives some non-zero result.
  EXPECT_EQ(DlnaDmcProbeConnect(url.c_str()), -1);
  EXPECT_NE(DlnaDmcProbeConnect("not a url"), 0);
}

}  // namespace
