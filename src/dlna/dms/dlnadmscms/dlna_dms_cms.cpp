/*
 * Answers the media server's ConnectionManager actions. GetProtocolInfo returns the collected
 * protocolInfo list as Source and an empty Sink. GetCurrentConnectionIDs reports only connection
 * "0", and GetCurrentConnectionInfo answers only for ID 0, with fixed values. Each handler returns
 * 0 on success and 1 on failure, and argument errors also set the event's error code and text.
 */
#include <mutex>

#include "common/dlna_log.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/dms/dlnadms/dlna_dms.h"

namespace {
int InvalidArgs(DlnaActionEvent* event) {
  event->iErrCode = 402;
  event->pcErrStr = "Invalid Args";
  return 1;
}
}  // namespace

int DlnaDmsCmsGetProtocolInfo(DlnaActionEvent* event) {
  UpnpLogTrace("GetProtocolInfo");
  {
    // The MIME string mutex stays held until Source has been added to the response, so the text
    // returned by DlnaCmsCollectProtoInfo is only used under the lock.
    std::lock_guard<std::recursive_mutex> lock(gMimeStrMutex);
    const char* source = DlnaCmsCollectProtoInfo(0);
    // The action takes no input arguments; any argument at all is answered with 402 "Invalid
    // Args".
    if (DlnaActionArgumentCount(event->pstActionRequest) != 0) {
      UpnpLogError("getprotocolInfo query is with Argument");
      return InvalidArgs(event);
    }
    if (DlnaAddParamToActionResponse(event, "Source", source ? source : "") != 0) return 1;
  }
  return DlnaAddParamToActionResponse(event, "Sink", "") != 0 ? 1 : 0;
}

int DlnaDmsCmsGetCurrentConnectionIds(DlnaActionEvent* event) {
  UpnpLogTrace("GetCurrentConnectionIDs");
  if (DlnaActionArgumentCount(event->pstActionRequest) != 0) return InvalidArgs(event);
  return DlnaAddParamToActionResponse(event, "ConnectionIDs", "0") != 0 ? 1 : 0;
}

int DlnaDmsCmsGetCurrentConnectionInfo(DlnaActionEvent* event) {
  UpnpLogTrace("GetCurrentConnectionInfo");
  int32_t id = 0;
  // An unreadable ConnectionID and the value INT32_MAX are both rejected as 402 before the ID
  // itself is checked.
  if (DlnaGetIntValue(event->pstActionRequest, "ConnectionID", &id) != 0 || id == INT32_MAX)
    return InvalidArgs(event);
  // Only connection 0 exists, so any other readable number, for example 5, gets 706 "Invalid
  // connection reference".
  if (id != 0) {
    UpnpLogError("Received Invalid Connection ID in the GetCurrentConnectionInfo action request. Received Connection ID = %d ", id);
    event->iErrCode = 706;
    event->pcErrStr = "Invalid connection reference";
    return 1;
  }
  static const char* const kValues[][2] = {
      {"RcsID", "-1"},       {"AVTransportID", "-1"},         {"ProtocolInfo", ""},
      {"PeerConnectionManager", ""}, {"PeerConnectionID", "-1"}, {"Direction", "Output"},
      {"Status", "OK"}};
  // The output arguments are added in table order, and the first one that fails ends the action
  // with 1.
  for (const auto& kv : kValues)
    if (DlnaAddParamToActionResponse(event, kv[0], kv[1]) != 0) return 1;
  return 0;
}
