// The private remote-key service: one action that hands a key code to the host.

#include <cstdlib>

#include "common/dlna_log.h"
#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_private.h"

int DlnaDmrXcrcsSetRemoteKey(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 718) != 0) return 1;
  char* key = DlnaGetStr(event->pstActionRequest, "KeyCode");
  if (key == nullptr) return dmr::InvalidArgs(event);
  int rc = 0;
  if (DlnaAddParamToActionResponse(event, nullptr, nullptr) != 0) {
    rc = 1;
  } else if (DlnaDmrRemoteKeyFn slot = gstDlnaDmrHdl.stCallbacks.pFnDmrSetRemoteKeyInd) {
    if (slot(0, key, nullptr) != 0) rc = dmr::HostRefused(event);
  }
  std::free(key);
  return rc;
}
