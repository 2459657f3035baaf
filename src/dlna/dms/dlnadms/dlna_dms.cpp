/*
 * Brings the media server up and down and routes its engine events. Start-up runs in a fixed
 * order: DlnaDmsPreInit creates the shared handle state and opens the database, DlnaDmsInit
 * registers the device and loads the counters, and DLNADMSInitialiseDefaultTreeStructure sets the
 * running flag that the other entry points check. SOAP actions reach
 * DlnaDmsDevCallbackEventHandler, which looks up the service and action name in three tables and
 * calls the matching handler. The handle, the counters and the device fields are read and written
 * only under gMetaDataMutex. DlnaDmsDeInit undoes the start-up and clears the registered host
 * callbacks.
 */
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_private.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds_upload.h"
#include "dlna/dms/dlnadms/dlna_dms_upload_entry.h"
#include "dlna/dms/dlnadmssrs/dlna_dms_srs.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"

// Indexed by DlnaDmsCallbackType; an empty slot stays nullptr until the host registers one.
void* g_stDlnaDmsIndHdl[DLNA_DMS_CALLBACK_COUNT] = {};
char* g_DLNADefaultDownloadContainerName = nullptr;

namespace {
// Each action table ends with a null entry that marks its end for the lookup; a name missing from
// a table is answered as "Invalid Action".
const DlnaActionFnTblEntry gDlnaDmsCdsActionFnTbl[] = {
    {"Browse", DlnaDmsCdsBrowse},
    {"Search", DlnaDmsCdsSearch},
    {"GetSearchCapabilities", DlnaDmsCdsGetSearchCapabilities},
    {"GetSortCapabilities", DlnaDmsCdsGetSortCapabilities},
    {"GetFeatureList", DlnaDmsCdsGetFeatureList},
    {"GetSystemUpdateID", DlnaDmsCdsGetSystemUpdateId},
    {"CreateObject", DlnaDmsCdsCreateObject},
    {"DestroyObject", DlnaDmsCdsDestroyObject},
    {"MoveObject", DlnaDmsCdsMoveObject},
    {"X_AddContainer", DlnaDmsCdsAddContainer},
    {"X_DeleteContainer", DlnaDmsCdsDeleteContainer},
    {"X_UpdateContainer", DlnaDmsCdsUpdateContainer},
    {"X_UpdateItem", DlnaDmsCdsUpdateItem},
    {"ImportResource", DlnaDmsCdsImportResource},
    {"ExportResource", DlnaDmsCdsExportResource},
    {"StopTransferResource", DlnaDmsCdsStopTransferResource},
    {"GetTransferProgress", DlnaDmsCdsGetTransferProgress},
    {"QueryChannelUsability", DlnaDmsQueryTunerUsability},
    {nullptr, nullptr}};
const DlnaActionFnTblEntry gDlnaDmsCmsActionFnTbl[] = {
    {"GetProtocolInfo", DlnaDmsCmsGetProtocolInfo},
    {"GetCurrentConnectionIDs", DlnaDmsCmsGetCurrentConnectionIds},
    {"GetCurrentConnectionInfo", DlnaDmsCmsGetCurrentConnectionInfo},
    {nullptr, nullptr}};
const DlnaActionFnTblEntry gDlnaDmsSrsActionFnTbl[] = {
    {"CreateRecordSchedule", DlnaDmsCreateRecordSchedule},
    {"DeleteRecordSchedule", DlnaDmsDeleteRecordSchedule},
    {"BrowseRecordSchedules", DlnaDmsBrowseRecordSchedule},
    {"GetRecordScheduleCapabilities", DlnaDmsGetRecordScheduleCapabilities},
    {"GetDiskSpace", DlnaDmsGetDiskSpace},
    {"DisableRecordSchedule", DlnaDmsDisableRecordSchedule},
    {"EnableRecordSchedule", DlnaDmsEnableRecordSchedule},
    {nullptr, nullptr}};

// Ties each service ID to its type and its action table; the trailing null row ends the list.
const DlnaServiceTblEntry gDlnaDmsServiceTbl[] = {
    {"urn:upnp-org:serviceId:ContentDirectory", "urn:schemas-upnp-org:service:ContentDirectory:1",
     gDlnaDmsCdsActionFnTbl},
    {"urn:upnp-org:serviceId:ConnectionManager", "urn:schemas-upnp-org:service:ConnectionManager:1",
     gDlnaDmsCmsActionFnTbl},
    {"urn:upnp-org:serviceId:ScheduledRecording",
     "urn:schemas-upnp-org:service:ScheduledRecording:2", gDlnaDmsSrsActionFnTbl},
    {nullptr, nullptr, nullptr}};

const char* ServerIpAddress() { return UpnpGetServerIpAddress(); }
int ServerPort(uint32_t deviceHdl) { return UpnpGetServerPort(static_cast<int>(deviceHdl)); }
}  // namespace

// Accepts any index from 0 to 25, including 13 to 16, which the enum does not name. Registering
// the same type again replaces the earlier pointer. Registering before the stack runs is allowed
// and only logged.
DlnaRetCode DlnaApiRegisterDmsCallback(int type, void* callback) {
  DlnaLogInfo("Register the Dms callback for %d", type);
  if (g_ulCurrentRunningModules == 0) DlnaLogInfo("Dms callback registered before the stack runs");
  if (callback == nullptr) {
    DlnaLogError("NULL Callback function pointer is passed as parameter ");
    return DLNA_RET_FAILURE;
  }
  if (type < 0 || type >= DLNA_DMS_CALLBACK_COUNT) {
    DlnaLogError("Cannot Register for Invalid Callback type");
    return DLNA_RET_FAILURE;
  }
  g_stDlnaDmsIndHdl[type] = callback;
  return DLNA_RET_SUCCESS;
}

// Clears the device fields so DlnaDmsInit starts from no handle and no UDN; does nothing when no
// state has been created.
void DlnaDmsInitDeviceHdl() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return;
  pgstDlnaDmsHdl->ulDeviceHdl = 0;
  pgstDlnaDmsHdl->pcUDN = nullptr;
  pgstDlnaDmsHdl->ulSystemUpdateId = 0;
}

// Every failure after the state is created destroys it again, along with the database if that was
// opened, so a failed pre-init leaves nothing behind.
DlnaRetCode DlnaDmsPreInit() {
  DlnaRetCode rc = DlnaDmsStateCreate();
  if (rc != DLNA_RET_SUCCESS) return rc;
  DlnaDmsInitDeviceHdl();
  if (g_stDlnaStackConfig.appPath.empty()) {
    DlnaLogError("Mandatory DB path is Not Set DMS Init ");
    DlnaDmsStateDestroy();
    return DLNA_RET_FAILURE;
  }
  std::string dbPath = g_stDlnaStackConfig.appPath + "/neb_dlna_rerezoduz.db";
  rc = DlnaCreateDB(dbPath.c_str(), 0);
  // A database that had to be recreated still counts as success; only other codes abort.
  if (rc == DLNA_RET_DB_RECREATED) {
    DlnaLogError("The old db is corrupt and creat new db. ");
  } else if (rc != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to create DataBase ");
    DlnaDmsStateDestroy();
    return rc;
  }
  // Frees the path from any earlier pre-init before storing the new one.
  std::free(g_DLNADefaultDownloadContainerName);
  g_DLNADefaultDownloadContainerName =
      strdup((g_stDlnaStackConfig.appPath + "/NuvaroDmsDefaultUploadDir").c_str());
  if (g_DLNADefaultDownloadContainerName == nullptr) {
    DlnaLogError("Failed to Allocate Memory ");
    {
      std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
      DlnaDestroyDB();
    }
    DlnaDmsStateDestroy();
    return DLNA_RET_FAILURE;
  }
  // These hooks are set only after every earlier step has succeeded.
  g_pfnDlnaDmsServerIpAddress = ServerIpAddress;
  g_pfnDlnaDmsServerPort = ServerPort;
  return DLNA_RET_SUCCESS;
}

// Patches the description template to get this server's UDN and the printed document, then
// registers the device with that text. The printed text is freed right after registration whether
// or not it succeeded.
DlnaRetCode DlnaDmsInit() {
  char* udn = nullptr;
  char* printed = nullptr;
  int rc = UpnpCommonChangeDeviceDescription(g_DlnaDmsDescriptionTemplate, &udn, &printed,
                                             DLNA_UDN_KIND_DMS, DLNA_DESC_DMS);
  if (rc != 0) {
    DlnaLogError("Failed to Update the UDN value, or friendlyname in the description document");
    std::free(udn);
    if (printed) ixmlFreeDOMString(printed);
    return DLNA_RET_FAILURE;
  }
  int handle = 0;
  rc = UpnpCommonInitDevice(DLNA_MODULE_DMS, printed, std::strlen(printed),
                            DlnaDmsDevCallbackEventHandler, nullptr, &handle);
  ixmlFreeDOMString(printed);
  if (rc != 0) {
    DlnaLogError("Failed to register UPnP device, with return value:%d", rc);
    std::free(udn);
    return DLNA_RET_FAILURE;
  }
  // With dbMode 0 both counters come from the database; otherwise object IDs start at 100 and the
  // update ID at 0.
  uint32_t objId = 100, updateId = 0;
  if (g_stDlnaStackConfig.dbMode == 0) {
    rc = DlnaDmsDBGetLatestObjIdCounter(&objId);
    if (rc == 0) rc = DlnaDmsDBGetLatestObjUpdateId(&updateId);
    // On a read failure the UDN and handle are still stored so the stop path can find them, but
    // the counters and the private list are left unset.
    if (rc != 0) {
      // The device is registered; the module stop unregisters it.
      std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
      if (pgstDlnaDmsHdl) {
        std::free(pgstDlnaDmsHdl->pcUDN);
        pgstDlnaDmsHdl->pcUDN = udn;
        pgstDlnaDmsHdl->ulDeviceHdl = static_cast<uint32_t>(handle);
      } else {
        std::free(udn);
      }
      return rc;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) {
    std::free(udn);
    return DLNA_RET_FAILURE;
  }
  // Frees any UDN left from an earlier start before keeping the new one.
  std::free(pgstDlnaDmsHdl->pcUDN);
  pgstDlnaDmsHdl->pcUDN = udn;
  pgstDlnaDmsHdl->ulDeviceHdl = static_cast<uint32_t>(handle);
  pgstDlnaDmsHdl->ulObjIdCounter = objId;
  pgstDlnaDmsHdl->ulSystemUpdateId = updateId;
  pgstDlnaDmsHdl->uiUpdateTypeCnt = 0;
  pgstDlnaDmsHdl->pstUpdateTypeList.clear();
  // The private list is created last, for the handle just stored; its result becomes the result of
  // the start.
  return DlnaDmsCreatePrivateList(static_cast<uint32_t>(handle));
}

DlnaRetCode DLNADMSInitialiseDefaultTreeStructure() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return DLNA_RET_FAILURE;
  // A state of 1 is what DlnaDmsIsRunning, the subscription handler and DlnaDmsApiDmsEnableShare
  // check before doing anything.
  pgstDlnaDmsHdl->ulDmsState = 1;
  pgstDlnaDmsHdl->ulShareState = 1;
  return DLNA_RET_SUCCESS;
}

void DlnaDmsFreeAllShareDir() {}

void DlnaDmsDeInit() {
  // Transfer jobs take the metadata lock: they end before it is held here.
  DlnaDmsStopTransfers();
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDestroyDB();
  std::free(g_DLNADefaultDownloadContainerName);
  g_DLNADefaultDownloadContainerName = nullptr;
  DlnaDmsFreeAllShareDir();
  DlnaDmsFreeAllPrivateList();
  // Stops each entry's auto-destroy thread while the list is still there; DlnaDmsFreeBrotherMemory
  // runs only afterwards.
  for (DlnaDmsEntry* e = pgstDlnaDmsHdl ? pgstDlnaDmsHdl->pstEntryList : nullptr; e; e = e->pstNext)
    DlnaDmsStopAutoDestroyThread(e);
  DlnaDmsFreeBrotherMemory();
  DlnaDmsFreeAllTransferIdList();
  if (pgstDlnaDmsHdl != nullptr) {
    std::free(pgstDlnaDmsHdl->pcUDN);
    pgstDlnaDmsHdl->pcUDN = nullptr;
  }
  DlnaDmsStateDestroy();
  // Clears every host callback, so the host has to register them again after a new start.
  for (void*& slot : g_stDlnaDmsIndHdl) slot = nullptr;
}

int DlnaDmsIsRunning() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  return pgstDlnaDmsHdl != nullptr && pgstDlnaDmsHdl->ulDmsState == 1;
}

int DlnaDmsHandleExists() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  return pgstDlnaDmsHdl != nullptr;
}

int DlnaDmsDeviceHandle() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  return pgstDlnaDmsHdl ? static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl) : 0;
}

// Always returns 0 to the engine. Query requests are logged and left unanswered.
int DlnaDmsDevCallbackEventHandler(int eventType, void* event, void* /*cookie*/) {
  switch (eventType) {
    case UPNP_EV_ACTION_REQUEST:
      DlnaDmsHandleActionRequest(static_cast<SoapActionRequest*>(event));
      break;
    case UPNP_EV_SUBSCRIPTION_REQUEST:
      DlnaDmsHandleSubscribeRequest(static_cast<GenaSubscriptionRequest*>(event));
      break;
    case UPNP_EV_QUERY_REQUEST:
      UpnpLogError("Event type %d is not implemented", eventType);
      break;
    default:
      if (eventType > 12) UpnpLogError("Invalid event type(%d)", eventType);
      break;
  }
  return 0;
}

namespace {
// Copies at most one byte less than the buffer holds and always ends the text with a null, so long
// messages are cut off.
void SetError(SoapActionRequest* request, int code, const char* text) {
  request->ErrCode = code;
  std::strncpy(request->ErrStr, text, sizeof(request->ErrStr) - 1);
  request->ErrStr[sizeof(request->ErrStr) - 1] = '\0';
}
}  // namespace

void DlnaDmsHandleActionRequest(SoapActionRequest* request) {
  if (request == nullptr) {
    UpnpLogError("request is null.");
    return;
  }
  const char* serviceType = nullptr;
  const DlnaActionFnTblEntry* action = nullptr;
  // When the lookup fails, serviceType tells the two cases apart: set means the service was found
  // but the action name was not.
  if (DlnaFindServiceAndAction(request, gDlnaDmsServiceTbl, &serviceType, &action) != 0) {
    if (request->ActionResult) ixmlDocument_free(request->ActionResult);
    request->ActionResult = nullptr;
    SetError(request, 401, serviceType ? "Invalid Action" : "Unknown Service ID");
    return;
  }
  DlnaActionEvent event = {request, serviceType, 0, nullptr};
  // Only a zero return keeps the handler's ActionResult; any other result throws away whatever the
  // handler built.
  if (action->pfnAction(&event) == 0) {
    request->ErrCode = 0;
    return;
  }
  if (request->ActionResult) ixmlDocument_free(request->ActionResult);
  request->ActionResult = nullptr;
  // The handler's own code wins. Its text is copied only when it gave one, so a code without text
  // leaves ErrStr unchanged. A handler that fails without setting a code is answered with 401.
  if (event.iErrCode != 0) {
    request->ErrCode = event.iErrCode;
    if (event.pcErrStr) SetError(request, event.iErrCode, event.pcErrStr);
  } else {
    SetError(request, 401, "Invalid Action");
  }
}

DlnaRetCode DlnaApiDmsEnableShare(int enable) {
  if (!(g_ulCurrentRunningModules & DLNA_MODULE_DMS)) {
    DlnaLogError("Stack is not initialzed, Cannot invoke this API !!! ");
    return DLNA_RET_MODULE_NOT_STARTED;
  }
  if (enable != 0 && enable != 1) {
    DlnaLogError("API envoked with unsupported value: %d, Supported values are 0 or 1 ", enable);
    return DLNA_RET_UNSUPPORTED;
  }
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1) {
    DlnaLogError("DMS is not init.");
    return DLNA_RET_FAILURE;
  }
  // Every accepted call raises the update ID and sets the notify flag, even when sharing is
  // already in the requested state. The next content-directory event job sends the change.
  pgstDlnaDmsHdl->ulShareState = static_cast<uint32_t>(enable);
  pgstDlnaDmsHdl->bNeedNotify = 1;
  pgstDlnaDmsHdl->ulSystemUpdateId++;
  return DLNA_RET_SUCCESS;
}
