/*
 * Maps a SOAP action reply to a response code by searching for each table element in turn. The
 * search uses a namespace built from the service type's first n characters. The first row found
 * wins, so row order decides between entries. A null reply or null service type, or no match at
 * all, gives DLNA_DMC_RES_UNKNOWN.
 */
#include "dlna/dmc/dlnadmc/dlna_dmc_restype.h"

#include <cstring>

#include "common/dlna_log.h"
#include "upnp/genlib/xml/ixml_extra.h"

namespace {
struct ResRow {
  const char* element;
  size_t n;
  int code;
};

// Lengths of the service types without their version.
constexpr size_t kAvt = 40, kRuircu = 41, kRui = 43, kCds = 45, kRcs = 45, kCms = 46, kSrs = 47,
                 kXkxt = 48;

// Rows are tried top to bottom, and each hit ends the search.
constexpr ResRow kRows[] = {
    {"BrowseResponse", kCds, 0},
    {"CreateRecordScheduleResponse", kSrs, 38},
    {"DeleteRecordScheduleResponse", kSrs, 40},
    {"BrowseRecordSchedulesResponse", kSrs, 39},
    {"GetRecordScheduleCapabilitiesResponse", kSrs, 42},
    {"GetDiskSpaceResponse", kSrs, 43},
    {"DisableRecordScheduleResponse", kSrs, 44},
    {"EnableRecordScheduleResponse", kSrs, 45},
    {"SetAVTransportURIResponse", kAvt, 2},
    {"SetNextAVTransportURIResponse", kAvt, 14},
    {"PlayResponse", kAvt, 3},
    {"StopResponse", kAvt, 4},
    {"GetTransportInfoResponse", kCms, 5},
    {"PauseResponse", kAvt, 6},
    {"GetProtocolInfoResponse", kCms, 7},
    {"SetVolumeResponse", kRcs, 8},
    {"SetMuteResponse", kRcs, 9},
    {"GetVolumeResponse", kRcs, 10},
    {"GetMuteResponse", kRcs, 11},
    {"SeekResponse", kAvt, 12},
    {"GetPositionInfoResponse", kAvt, 13},
    {"SearchResponse", kCds, 15},
    {"GetFeatureListResponse", kCds, 37},
    {"CreateObjectResponse", kCds, 16},
    {"DestroyObjectResponse", kCds, 17},
    {"MoveObjectResponse", kCds, 18},
    {"ImportResourceResponse", kCds, 19},
    {"ExportResourceResponse", kCds, 20},
    {"StopTransferResourceResponse", kCds, 21},
    {"GetTransferProgressResponse", kCds, 22},
    {"X_AddContainerResponse", kCds, 24},
    {"X_DeleteContainerResponse", kCds, 29},
    {"X_UpdateContainerResponse", kCds, 30},
    {"X_UpdateItemResponse", kCds, 31},
    {"QueryChannelUsabilityResponse", kCds, 32},
    {"GetDeviceProfileResponse", 0, 25},  // length depends on the service type
    {"DisConnectResponse", kRui, 26},
    {"ConnectResponse", kRui, 27},
    {"SendKeyEventResponse", kRuircu, 34},
    {"SendTextEventResponse", kRuircu, 33},
    {"GetTextValueResponse", kRuircu, 35},
    {"GetCursorStatusResponse", kRuircu, 36},
    {"GetZorvanIdResponse", kAvt, 28},
    {"X_KXT_RemoteKeyResponse", kXkxt, 41},
};
}  // namespace

int DlnaDmcGetActionResType(IXML_Document* reply, const char* serviceType) {
  if (reply == nullptr) {
    DlnaLogError("Action result Doc is NULL");
    return DLNA_DMC_RES_UNKNOWN;
  }
  if (serviceType == nullptr) return DLNA_DMC_RES_UNKNOWN;
  for (const ResRow& row : kRows) {
    size_t n = row.n;
    // A length of 0 means the row is shared by two services. The RemoteUIClient:1 service type
    // takes kRui, and any other takes kRuircu.
    if (n == 0)
      n = std::strcmp(serviceType, "urn:schemas-upnp-org:service:RemoteUIClient:1") == 0 ? kRui
                                                                                          : kRuircu;
    IXML_NodeList* list =
        ixmlDocument_getElementsByTagNameNSStrStr(reply, serviceType, n, row.element);
    // Only the presence of a match matters; the node list is freed right away.
    if (list != nullptr) {
      ixmlNodeList_free(list);
      return row.code;
    }
  }
  return DLNA_DMC_RES_UNKNOWN;
}
