// The stack core's pieces that need no running engine: option table, text
// buffer, conversions, tables of callback slots, settings, description
// patching, the media server's action dispatch and ConnectionManager, the
// in-memory service descriptions and the event texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_action.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlna_strbuff.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/common/dlnastack/dlnawebserver/dlna_web.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_restype.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_mime_default.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/genlib/net/http/webserver.h"

namespace {

// Exercises the stack core's setters, tables and helpers without a running engine, checking each
// call's return code and then reading back the globals it writes: the reset token, the
// running-module mask, callback slots, buffer sizes, log levels, the mime and protocol-info tables
// and the media-server state handle. The tests share those globals, so a test that installs a
// table, list or string frees or resets it before it ends, and the media-server dispatch test
// installs its own protocol-info list first. Here each supported option maps to a fixed module
// mask, while an unsupported option returns DLNA_RET_UNSUPPORTED and leaves the output untouched.
TEST(StackOptions, EachOptionSelectsItsModules) {
  const struct {
    int option;
    uint32_t mask;
  } cases[] = {{0, 7}, {1, 3}, {2, 5}, {3, 1}, {4, 4}, {5, 2}, {6, 6},
               {7, 5}, {8, 6}, {9, 4}, {10, 7}, {12, 5}};
  for (const auto& c : cases) {
    // Preset to 99, a value no supported option produces, so a call that skips the write is
    // caught.
    uint32_t mask = 99;
    EXPECT_EQ(DlnaMapInitEnum(static_cast<uint32_t>(c.option), &mask), 0) << c.option;
    EXPECT_EQ(mask, c.mask) << c.option;
  }
  // 11 is a gap inside the table, since 10 and 12 both map; 13 lies just past it; -1 becomes
  // 4294967295 after the cast.
  for (int bad : {11, 13, -1, 1000}) {
    uint32_t mask = 99;
    EXPECT_EQ(DlnaMapInitEnum(static_cast<uint32_t>(bad), &mask), DLNA_RET_UNSUPPORTED) << bad;
    EXPECT_EQ(mask, 99u) << "mask untouched for " << bad;
  }
}

// Even a refused init draws a fresh reset token, yet starts no module and leaves UpnpSdkInit at
// zero.
TEST(StackOptions, BadOptionAnswers1003AndStillDrawsAToken) {
  for (int bad : {11, 13, -1}) {
    uint32_t before = ulDlnaResetToken;
    int changed = 0;
    // A fresh 32-bit draw equals the old one once in four billion; three tries settle it.
    for (int i = 0; i < 3 && ulDlnaResetToken == before; ++i) {
      EXPECT_EQ(DlnaApiStackInit(bad, nullptr, 0), DLNA_RET_UNSUPPORTED);
      // Recomputed on each pass, so it reflects the latest draw; the loop stops as soon as the
      // token differs.
      changed = ulDlnaResetToken != before;
    }
    EXPECT_TRUE(changed) << bad;
    EXPECT_EQ(g_ulCurrentRunningModules, 0u);
    EXPECT_EQ(UpnpSdkInit, 0);
  }
}

TEST(StrBuff, GrowsByDoublingOrToTheNeededLength) {
  const struct {
    size_t first, second;
    uint32_t capacity;
  } cases[] = {
      {32767, 0, 32768},       // fits with its terminator
      {32768, 0, 65536},       // one more byte doubles
      {40000, 0, 65536},
      {100000, 0, 100001},     // beyond twice: exactly what is needed
      {100000, 1, 200002},     // then doubling again
  };
  // Traced: 32767 characters plus the terminator fill 32768 exactly; 32768 characters need 32769,
  // so the capacity doubles to 65536; 100000 need 100001, more than twice 32768, so the capacity
  // becomes exactly 100001; one more byte needs 100002, and doubling gives 200002.
  for (const auto& c : cases) {
    DlnaStrBuff* b = DlnaAllocStrBuff();
    ASSERT_NE(b, nullptr);
    DlnaStrBuffAppendStr(b, std::string(c.first, 'a').c_str());
    if (c.second) DlnaStrBuffAppendStr(b, std::string(c.second, 'b').c_str());
    // The capacity counts the terminator, while the used length does not.
    EXPECT_EQ(b->ulCapacity, c.capacity) << c.first << "+" << c.second;
    EXPECT_EQ(b->ulUsedLen, c.first + c.second);
    // strlen confirms the terminator sits right at the used length after every growth step.
    EXPECT_EQ(std::strlen(DlnaStrBuffGetBuff(b)), c.first + c.second);
    DlnaFreeStrBuff(b);
  }
}

TEST(StrBuff, FormattedAppendsOfAnyLength) {
  DlnaStrBuff* b = DlnaAllocStrBuff();
  std::string big(40000, 'x');
  // The formatted result is 40009 characters, longer than a 32768-byte buffer, so the whole result
  // has to fit without truncation.
  DlnaStrBuffAppendFormatStr(b, "<%s id=\"%d\"/>", big.c_str(), 7);
  EXPECT_EQ(std::string(DlnaStrBuffGetBuff(b)), "<" + big + " id=\"7\"/>");
  DlnaStrBuffAppendStr(b, nullptr);  // ignored
  // An empty formatted result adds nothing to the used length.
  DlnaStrBuffAppendFormatStr(b, "%s", "");
  // The 10 is "<" plus the nine characters of ` id="7"/>`; the null and empty appends above added
  // none.
  EXPECT_EQ(b->ulUsedLen, big.size() + 10);
  DlnaFreeStrBuff(b);
}

TEST(Conversions, SignedAndUnsigned) {
  const struct {
    const char* text;
    int32_t value;
  } s[] = {{" 42", 42}, {"+7", 7}, {"-0", 0}, {"\t\r\n5", 5}, {"12 ", INT32_MAX},
           {"-", INT32_MAX}, {"", INT32_MAX}, {"2147483647", INT32_MAX},
           {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MAX},
           {"99999999999", INT32_MAX}, {"1a", INT32_MAX}};
  // Leading whitespace and one sign are accepted, but trailing characters, a bare sign, empty text
  // and anything outside the 32-bit range all give INT32_MAX. "-2147483648" still converts to
  // INT32_MIN, so the range check is exact at both ends.
  for (const auto& c : s) EXPECT_EQ(DlnaConvAscToSInt(c.text), c.value) << "'" << c.text << "'";
  const struct {
    const char* text;
    uint32_t value;
  } u[] = {{"4294967295", UINT32_MAX}, {"4294967296", UINT32_MAX}, {"-1", UINT32_MAX},
           {"+1", UINT32_MAX}, {" 17", 17}, {"0", 0}, {"42949672950", UINT32_MAX}};
  // The unsigned conversion rejects any sign, even "+1", and gives UINT32_MAX for that and for
  // overflow, so a real 4294967295 cannot be told apart from a failure.
  for (const auto& c : u) EXPECT_EQ(DlnaConvAscToUInt(c.text), c.value) << "'" << c.text << "'";
}

TEST(ProtocolInfo, ProfileContentTypeAndChannels) {
  DlnaMimeTypeEntry row{const_cast<char*>("jpg"), const_cast<char*>("object.item.imageItem.photo"),
                        const_cast<char*>("http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01")};
  // Both helpers split the protocol-info text at its colons: the profile is the fourth field and
  // the content type the third. Each result is heap-allocated and freed by the caller with free.
  char* profile = DlnaMimeGetProfileType(&row);
  char* type = DlnaMimeGetProtoContentType(&row);
  EXPECT_STREQ(profile, "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01");
  EXPECT_STREQ(type, "image/jpeg");
  std::free(profile);
  std::free(type);
  // Text without a colon yields no profile, and a null entry yields no content type.
  DlnaMimeTypeEntry bare{nullptr, nullptr, const_cast<char*>("nocolon")};
  EXPECT_EQ(DlnaMimeGetProfileType(&bare), nullptr);
  EXPECT_EQ(DlnaMimeGetProtoContentType(nullptr), nullptr);

  // The channel name is allocated too and freed by the caller; index 14 yields null.
  char* master = DlnaGetChannelString(6);
  EXPECT_STREQ(master, "Master");
  std::free(master);
  EXPECT_EQ(DlnaGetChannelString(14), nullptr);
}

TEST(ProtocolInfo, DefaultTablesAndLists) {
  // The installed table is walked until a row with a null extension, which gives 102 rows for the
  // default table.
  EXPECT_EQ(DlnaApiSetDmsMimeTypeList(gstDlnaDmsMimeTypeListDefault, DLNA_DMS_DEFAULT_MIME_ROWS), 0);
  int rows = 0;
  for (DlnaMimeTypeEntry* r = gstDlnaDmsMimeTypeList; r->pcExtension; ++r) ++rows;
  EXPECT_EQ(rows, 102);
  EXPECT_STREQ(gstDlnaDmsMimeTypeList[0].pcProtocolInfo,
               "http-get:*:video/x-ms-asf:DLNA.ORG_PN=VC1_ASF_AP_L1_WMA;DLNA.ORG_OP=01");
  EXPECT_STREQ(gstDlnaDmsMimeTypeList[101].pcExtension, "bup");
  // A null table or a zero row count is refused with 1.
  EXPECT_EQ(DlnaApiSetDmsMimeTypeList(nullptr, 3), 1);
  EXPECT_EQ(DlnaApiSetDmsMimeTypeList(gstDlnaDmsMimeTypeListDefault, 0), 1);
  // Freeing the table also clears the global pointer, so later lookups see no table.
  DlnaDmsFreeMimeTypeList();
  EXPECT_EQ(gstDlnaDmsMimeTypeList, nullptr);

  EXPECT_EQ(DlnaApiSetDmsProtocolInfo(g_DmsMimeStrDefault), 0);
  std::string list = DlnaCmsCollectProtoInfo(0);
  // The entry count is the number of commas plus one, and the joined list holds no spaces.
  EXPECT_EQ(std::count(list.begin(), list.end(), ',') + 1, 52);
  EXPECT_EQ(list.find(' '), std::string::npos);
  EXPECT_EQ(DlnaApiSetDmsProtocolInfo(nullptr), 1);
  // The null install was refused, so the earlier list is still installed when argument 7 is tried.
  EXPECT_STREQ(DlnaCmsCollectProtoInfo(7), "");
  DlnaDmsFreeProtocolInfo();
  // Once the list is freed, collection returns null.
  EXPECT_EQ(DlnaCmsCollectProtoInfo(0), nullptr);
}

// A parse failure is reported as a test failure, but the document (null on failure) is still
// returned; the caller frees it with ixmlDocument_free.
IXML_Document* Parse(const std::string& text) {
  IXML_Document* doc = nullptr;
  EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &doc), IXML_SUCCESS) << text;
  return doc;
}

TEST(ReplyClassifier, ByElementAndNamespace) {
  const std::string cds = "urn:schemas-upnp-org:service:ContentDirectory:1";
  const struct {
    const char* element;
    const char* ns;
    const char* serviceType;
    int code;
  } cases[] = {
      {"BrowseResponse", "urn:schemas-upnp-org:service:ContentDirectory:1", cds.c_str(), 0},
      {"BrowseResponse", "urn:schemas-upnp-org:service:Other:1", cds.c_str(), DLNA_DMC_RES_UNKNOWN},
      {"GetProtocolInfoResponse", "urn:schemas-upnp-org:service:ConnectionManager:1",
       "urn:schemas-upnp-org:service:ConnectionManager:1", 7},
      {"SetVolumeResponse", "urn:schemas-upnp-org:service:RenderingControl:1",
       "urn:schemas-upnp-org:service:RenderingControl:1", 8},
      {"PlayResponse", "urn:schemas-upnp-org:service:AVTransport:1",
       "urn:schemas-upnp-org:service:AVTransport:1", 3},
      // The AVTransport reply of row 13 is compared over 46 characters: only
      // the whole service type text matches.
      {"GetTransportInfoResponse", "urn:schemas-upnp-org:service:AVTransport:1",
       "urn:schemas-upnp-org:service:AVTransport:1", 5},
      {"GetTransportInfoResponse", "urn:schemas-upnp-org:service:AVTransport:2",
       "urn:schemas-upnp-org:service:AVTransport:1", DLNA_DMC_RES_UNKNOWN},
  };
  // Each reply is an empty element in its namespace; the element name chooses the code, but only
  // when the namespace equals the given service type.
  for (const auto& c : cases) {
    IXML_Document* doc = Parse(std::string("<u:") + c.element + " xmlns:u=\"" + c.ns + "\"/>");
    EXPECT_EQ(DlnaDmcGetActionResType(doc, c.serviceType), c.code) << c.element << " " << c.ns;
    ixmlDocument_free(doc);
  }
  // A null document classifies as unknown.
  EXPECT_EQ(DlnaDmcGetActionResType(nullptr, cds.c_str()), DLNA_DMC_RES_UNKNOWN);
}

// Only its address is used, as a non-null value to register; it is never called.
int Dummy() { return 0; }

TEST(CallbackTables, SlotsAndBounds) {
  void* fn = reinterpret_cast<void*>(Dummy);
  void* other = reinterpret_cast<void*>(Parse);
  // The host's table: 23 slots, the last seven are its file access.
  for (int slot = 0; slot < 23; ++slot) EXPECT_EQ(DlnaApiRegisterDmrCallback(slot, fn), 0);
  EXPECT_EQ(DlnaApiRegisterDmrCallback(23, fn), 1);
  EXPECT_EQ(DlnaApiRegisterDmrCallback(-1, fn), 1);
  // Besides the two out-of-range slots, a null function is refused even in a valid slot.
  EXPECT_EQ(DlnaApiRegisterDmrCallback(5, nullptr), 1);
  // Slot 16 lies in the file-access block and lands in the host's file-open pointer, while the
  // file-title pointer still holds fn from the loop above.
  EXPECT_EQ(DlnaApiRegisterDmrCallback(16, other), 0);
  EXPECT_EQ(DlnaDmrGetCallback(16), other);
  EXPECT_EQ(reinterpret_cast<void*>(gstDlnaHostFiles.pFnDlnaIosFileOpen), other);
  EXPECT_EQ(reinterpret_cast<void*>(gstDlnaHostFiles.pFnGetDlnaIosFileTitle), fn);
  // Clearing the handle empties all 23 slots, including the file-access ones.
  DlnaDmrClearHandle();
  for (int slot = 0; slot < 23; ++slot) EXPECT_EQ(DlnaDmrGetCallback(slot), nullptr);

  // The client's table accepts slot 8 and refuses 9; slot 8 is stored as the record-schedule
  // update callback.
  EXPECT_EQ(DlnaApiRegisterDmcCallback(8, fn), 0);
  EXPECT_EQ(DlnaApiRegisterDmcCallback(9, fn), 1);
  EXPECT_EQ(DlnaApiRegisterDmcCallback(0, nullptr), 1);
  EXPECT_EQ(reinterpret_cast<void*>(g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcUpdateRecordScheduleInd), fn);

  // The media server's table accepts up to slot 25 and the system table slots 0 and 1; every table
  // refuses a null function.
  EXPECT_EQ(DlnaApiRegisterDmsCallback(13, fn), 0);
  EXPECT_EQ(DlnaApiRegisterDmsCallback(25, fn), 0);
  EXPECT_EQ(DlnaApiRegisterDmsCallback(26, fn), 1);
  EXPECT_EQ(DlnaApiRegisterDmsCallback(3, nullptr), 1);

  EXPECT_EQ(DlnaApiRegisterSysCallback(1, fn), 0);
  EXPECT_EQ(DlnaApiRegisterSysCallback(2, fn), 1);
  EXPECT_EQ(DlnaApiRegisterSysCallback(0, nullptr), 1);
}

TEST(Settings, ConfigOptionsAndLogLevel) {
  const struct {
    int option, value, rc;
  } cases[] = {{0, 32768, 0}, {0, 1048576, 0}, {0, 32767, 1000}, {0, 1048577, 1000},
               {1, -5, 0}, {1, 524288, 0}, {7, 3, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(DlnaApiSetConfig(c.option, c.value), c.rc) << c.option << " " << c.value;
  EXPECT_EQ(giWebServiceBufSize, 1048576);  // the refused sizes changed nothing
  EXPECT_EQ(g_iCompressSize, 524288);
  // Applying -5 again shows that a negative compress size is stored as zero.
  DlnaApiSetConfig(1, -5);
  EXPECT_EQ(g_iCompressSize, 0);

  // One call sets both the stack and the UPnP log level; 4 and -1 are refused and leave both at 1.
  DlnaApiSetLogLevel(1);
  EXPECT_EQ(gulLogLevel, 1);
  EXPECT_EQ(gulUpnpLogLevel, 1);
  DlnaApiSetLogLevel(4);
  DlnaApiSetLogLevel(-1);
  EXPECT_EQ(gulLogLevel, 1);
  EXPECT_EQ(gulUpnpLogLevel, 1);
  EXPECT_STREQ(DlnaApiGetVersion(), "Vesk R4.2.8b159 20130927");
}

TEST(Settings, ProductTypeOutsideTheTableChangesNothing) {
  // Product type 2 is accepted; 5 and -1 lie outside the table and return 1, and the product type
  // text reads "stb" afterwards.
  EXPECT_EQ(DlnaApiSetProductType(2), 0);  // nothing runs: nothing to re-announce
  EXPECT_EQ(DlnaApiSetProductType(5), 1);
  EXPECT_EQ(DlnaApiSetProductType(-1), 1);
  EXPECT_STREQ(g_pcUpnpProductType, "stb");
  // A null device name is refused.
  EXPECT_EQ(DlnaApiSetDeviceName(nullptr), 1);
}

// A minimal description holding the three elements the patch rewrites: friendlyName, productType
// and UDN.
const char kTemplate[] =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
    "<friendlyName>Template</friendlyName><productType>stb</productType><UDN>uuid:</UDN>"
    "</device></root>";

TEST(Description, UdnNameAndProductType) {
  // The UDN takes its last group from this buffer; the result is "uuid:", the two fixed groups
  // around the kind text, then the 12 digits, 41 characters in all.
  std::strcpy(g_aucMacBuf, "a0b1c2d3e4f5");
  char* udn = DlnaGetUDN(DLNA_UDN_KIND_DMS);
  ASSERT_NE(udn, nullptr);
  EXPECT_EQ(std::strlen(udn), 41u);
  EXPECT_STREQ(udn, "uuid:" UPNP_STACK_UDN_GROUP1 "-2222-" UPNP_STACK_UDN_GROUP2 "-a0b1c2d3e4f5");
  // The kind can be read back from the UDN alone.
  EXPECT_EQ(UpnpDeviceKindFromUDN(udn), DEVICE_KIND_DMS);
  std::free(udn);

  // The patch reads the device name and product type from these globals.
  g_pcUpnpDeviceName = strdup("Living room");
  g_pcUpnpProductType = strdup("phone");
  char* printed = nullptr;
  // The patch hands back a new UDN, freed with free, and the printed document, freed with
  // ixmlFreeDOMString.
  ASSERT_EQ(UpnpCommonChangeDeviceDescription(kTemplate, &udn, &printed, DLNA_UDN_KIND_DMR,
                                              DLNA_DESC_DMR), 0);
  std::string text = printed;
  EXPECT_NE(text.find("<friendlyName>Living room</friendlyName>"), std::string::npos) << text;
  EXPECT_NE(text.find("<productType>phone</productType>"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("<UDN>") + udn + "</UDN>"), std::string::npos) << text;
  EXPECT_EQ(UpnpDeviceKindFromUDN(udn), DEVICE_KIND_DMR);
  std::free(udn);
  ixmlFreeDOMString(printed);

  // Without a productType element the patch still succeeds.
  std::string noType = kTemplate;
  noType.erase(noType.find("<productType>"), std::strlen("<productType>stb</productType>"));
  ASSERT_EQ(UpnpCommonChangeDeviceDescription(noType.c_str(), &udn, &printed, DLNA_UDN_KIND_DMS,
                                              DLNA_DESC_DMS), 0);
  std::free(udn);
  ixmlFreeDOMString(printed);
  // An unknown description kind and a broken template fail.
  EXPECT_EQ(UpnpCommonChangeDeviceDescription(kTemplate, &udn, &printed, "2222", 7), 1);
  std::free(udn);
  // A truncated template does not parse, so the patch fails.
  EXPECT_NE(UpnpCommonChangeDeviceDescription("<root><UDN>", &udn, &printed, "2222", 0), 0);
  std::free(g_pcUpnpDeviceName);
  g_pcUpnpDeviceName = nullptr;
}

// One SOAP request as the engine hands it over.
struct Request {
  // Zero-initialised, so the error code starts at 0 and no result document is attached.
  SoapActionRequest req{};
  // Arguments are wrapped in an element named after the action, always in the ConnectionManager
  // namespace, whatever service is named.
  Request(const char* service, const char* action, const std::string& args = "") {
    std::strcpy(req.ServiceID, service);
    std::strcpy(req.ActionName, action);
    req.ActionRequest = Parse(std::string("<u:") + action +
                              " xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">" +
                              args + "</u:" + action + ">");
  }
  // Frees the request and any result document the handler attached.
  ~Request() {
    ixmlDocument_free(req.ActionRequest);
    if (req.ActionResult) ixmlDocument_free(req.ActionResult);
  }
  // Prints the result document, or gives empty text if the handler attached none.
  std::string Result() {
    if (req.ActionResult == nullptr) return "";
    char* t = ixmlPrintNode(reinterpret_cast<IXML_Node*>(req.ActionResult));
    std::string s = t;
    ixmlFreeDOMString(t);
    return s;
  }
};

const char kCms[] = "urn:upnp-org:serviceId:ConnectionManager";

TEST(MediaServerActions, DispatchAndConnectionManager) {
  // Two entries are installed so GetProtocolInfo's Source can be compared exactly.
  DlnaApiSetDmsProtocolInfo("http-get:*:image/jpeg:*,http-get:*:audio/mpeg:*");
  const struct {
    const char* service;
    const char* action;
    const char* args;
    int code;
    const char* text;
  } faults[] = {
      {"urn:upnp-org:serviceId:Nothing", "GetProtocolInfo", "", 401, "Unknown Service ID"},
      {kCms, "Frobnicate", "", 401, "Invalid Action"},
      {"urn:upnp-org:serviceId:ContentDirectory", "Frobnicate", "", 401, "Invalid Action"},
      {kCms, "GetProtocolInfo", "<Extra>1</Extra>", 402, "Invalid Args"},
      {kCms, "GetCurrentConnectionIDs", "<Extra>1</Extra>", 402, "Invalid Args"},
      {kCms, "GetCurrentConnectionInfo", "", 402, "Invalid Args"},
      {kCms, "GetCurrentConnectionInfo", "<ConnectionID>x</ConnectionID>", 402, "Invalid Args"},
      {kCms, "GetCurrentConnectionInfo", "<ConnectionID>1</ConnectionID>", 706,
       "Invalid connection reference"},
  };
  // An unknown service id answers 401 "Unknown Service ID" and an unknown action 401 "Invalid
  // Action"; an extra, missing or non-numeric argument answers 402, and a connection id other than
  // 0 answers 706.
  for (const auto& f : faults) {
    Request r(f.service, f.action, f.args);
    DlnaDmsHandleActionRequest(&r.req);
    EXPECT_EQ(r.req.ErrCode, f.code) << f.action << " " << f.args;
    EXPECT_STREQ(r.req.ErrStr, f.text) << f.action;
    // No fault leaves a result document behind.
    EXPECT_EQ(r.req.ActionResult, nullptr);
  }
  {
    Request r(kCms, "GetProtocolInfo");
    DlnaDmsHandleActionRequest(&r.req);
    EXPECT_EQ(r.req.ErrCode, 0);
    EXPECT_NE(r.Result().find("<Source>http-get:*:image/jpeg:*,http-get:*:audio/mpeg:*</Source>"),
              std::string::npos) << r.Result();
    EXPECT_NE(r.Result().find("GetProtocolInfoResponse"), std::string::npos);
  }
  {
    Request r(kCms, "GetCurrentConnectionIDs");
    DlnaDmsHandleActionRequest(&r.req);
    // Connection 0 is the only one listed.
    EXPECT_NE(r.Result().find("<ConnectionIDs>0</ConnectionIDs>"), std::string::npos) << r.Result();
  }
  {
    Request r(kCms, "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>");
    DlnaDmsHandleActionRequest(&r.req);
    std::string out = r.Result();
    // The parts must appear in this order; when one is missing, last keeps the earlier position so
    // the remaining parts are still checked.
    size_t last = 0;
    for (const char* part : {"<RcsID>-1</RcsID>", "<AVTransportID>-1</AVTransportID>",
                             "<ProtocolInfo", "<PeerConnectionManager", "<PeerConnectionID>-1<",
                             "<Direction>Output</Direction>", "<Status>OK</Status>"}) {
      size_t at = out.find(part);
      EXPECT_NE(at, std::string::npos) << part << " in " << out;
      EXPECT_GE(at, last) << part << " in order";
      last = at == std::string::npos ? last : at;
    }
  }
  // Freed so that later tests start without a protocol-info list.
  DlnaDmsFreeProtocolInfo();
}

TEST(VirtualFiles, ServiceDescriptionsFromMemory) {
  VirtualFileInfo info{};
  // The content type is heap-allocated and freed by the caller; info is reset before it is reused.
  ASSERT_EQ(DlnaWebGetItemInfo("/upnp/service/cds.xml", &info), 0);
  EXPECT_STREQ(info.content_type, "text/xml; charset=\"utf-8\"");
  int64_t length = info.file_length;
  std::free(info.content_type);
  info = {};
  // srs.xml is not among the descriptions served from memory, a null path fails too, and an open
  // for writing is refused.
  EXPECT_EQ(DlnaWebGetItemInfo("/upnp/service/srs.xml", &info), -1);
  EXPECT_EQ(DlnaWebGetItemInfo(nullptr, &info), -1);
  EXPECT_EQ(DlnaWebOpen("/upnp/service/cds.xml", UPNP_WRITE), nullptr);

  UpnpWebFileHandle h = DlnaWebOpen("/upnp/service/cds.xml", UPNP_READ);
  ASSERT_NE(h, nullptr);
  std::string all;
  char buf[1000];
  int n;
  while ((n = DlnaWebRead(h, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(static_cast<int64_t>(all.size()), length);
  IXML_Document* doc = Parse(all);
  ixmlDocument_free(doc);
  // Seeks: to the very end reads nothing; one byte beyond fails and stays put.
  EXPECT_EQ(DlnaWebSeek(h, length, 0), length);
  // Origin 0 counts from the start, 1 from the current position and 2 from the end; origin 3 is
  // refused.
  EXPECT_EQ(DlnaWebRead(h, buf, sizeof buf), 0);
  EXPECT_EQ(DlnaWebSeek(h, 1, 1), -1);
  // The failed seek left the position at the end, so -10 from there lands at length - 10.
  EXPECT_EQ(DlnaWebSeek(h, -10, 1), length - 10);
  EXPECT_EQ(DlnaWebSeek(h, 0, 2), length);
  EXPECT_EQ(DlnaWebSeek(h, -1, 2), -1);
  EXPECT_EQ(DlnaWebSeek(h, 0, 3), -1);
  // A null buffer fails with -1, as does closing a null handle.
  EXPECT_EQ(DlnaWebRead(h, nullptr, 10), -1);
  EXPECT_EQ(DlnaWebClose(h), 0);
  EXPECT_EQ(DlnaWebClose(nullptr), -1);
}

TEST(Eventing, LastDelAndChangedClassTexts) {
  ASSERT_EQ(DlnaDmsStateCreate(), 0);
  {
    // The mutex is held while the shared state is changed and read.
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    // Two deletions are recorded; the three class updates name the photo class twice, and it is
    // listed once.
    DlnaDmsAppendDelId(101, 3);
    DlnaDmsAppendDelId(102, 4);
    DlnaDmsUpdateSystemUpdateType("object.item.imageItem.photo");
    DlnaDmsUpdateSystemUpdateType("object.container.storageFolder");
    DlnaDmsUpdateSystemUpdateType("object.item.imageItem.photo");
    DlnaStrBuff* del = DlnaAllocStrBuff();
    DlnaStrBuff* cls = DlnaAllocStrBuff();
    // Each fill writes one element per recorded entry in arrival order and then resets its count
    // to zero.
    EXPECT_EQ(DlnaDmsFillDelIdsInfo(del, pgstDlnaDmsHdl->uiDelIdCnt), 0);
    EXPECT_EQ(DlnaDmsFillUpdateTypeInfo(cls, pgstDlnaDmsHdl->uiUpdateTypeCnt), 0);
    EXPECT_STREQ(DlnaStrBuffGetBuff(del),
                 "<objDel objID=\"101\" updateID=\"3\"/><objDel objID=\"102\" updateID=\"4\"/>");
    EXPECT_STREQ(DlnaStrBuffGetBuff(cls),
                 "<objClass class=\"object.item.imageItem.photo\"/>"
                 "<objClass class=\"object.container.storageFolder\"/>");
    EXPECT_EQ(pgstDlnaDmsHdl->uiDelIdCnt, 0u);
    EXPECT_EQ(pgstDlnaDmsHdl->uiUpdateTypeCnt, 0u);
    DlnaFreeStrBuff(del);
    DlnaFreeStrBuff(cls);
  }
  DlnaDmsStateDestroy();
  // A job left without a server ends without rescheduling.
  EXPECT_EQ(DlnaDmsSendEventNotification(nullptr), nullptr);
}

}  // namespace

namespace {

// A media-server start that fails once its handle exists must not leave the
// handle behind, or no later start could make one.
TEST(MediaServerStart, StopReleasesAHandleThatNeverRan) {
  // mkdtemp replaces the X characters in templ in place, and the folder it creates becomes the
  // application path.
  char templ[] = "/tmp/dlna_stack_core_XXXXXX";
  g_stDlnaStackConfig.appPath = mkdtemp(templ);
  g_stDlnaStackConfig.dbMode = 1;
  // Pre-initialising creates the handle without starting the server, and a second pre-init while a
  // handle exists returns 1.
  ASSERT_EQ(DlnaDmsPreInit(), 0);
  EXPECT_TRUE(DlnaDmsHandleExists());
  EXPECT_FALSE(DlnaDmsIsRunning());
  EXPECT_EQ(DlnaDmsPreInit(), 1) << "a second handle is refused";
  // Destroying the module releases the handle that never ran and empties the application path.
  DlnaApiDestroyModule(DLNA_MODULE_DMS);
  EXPECT_FALSE(DlnaDmsHandleExists());
  EXPECT_TRUE(g_stDlnaStackConfig.appPath.empty());
  // Without a folder there is nothing to open, and nothing is left either.
  EXPECT_EQ(DlnaDmsPreInit(), 1);
  EXPECT_FALSE(DlnaDmsHandleExists());
  // Removes the temporary folder; templ already holds the name mkdtemp made.
  std::system((std::string("rm -rf ") + templ).c_str());
}

}  // namespace
