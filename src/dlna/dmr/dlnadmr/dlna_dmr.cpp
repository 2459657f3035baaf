/*
 * Runs the renderer's device side. DlnaDmrInit patches and registers the description and resets
 * the handle; after that, the engine callback routes SOAP actions through the service and action
 * tables, and GENA subscriptions through a delayed acceptance queue. A handler reports failure by
 * returning nonzero with a fault in its DlnaActionEvent, which is copied into the engine request
 * after any response document is dropped. Queued subscriptions are drained by one timer job,
 * checked again against the current UDN and answered with the service's initial event. Accepting a
 * RenderingControl or AVTransport subscription also starts that service's periodic eventing job.
 * DlnaDmrHandleDataFree releases the texts and jobs again.
 */
#include "dlna/dmr/dlnadmr/dlna_dmr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_engine_extra.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_private.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"

// Six names in DlnaDmrTransportState order, so a state value indexes its name directly: 5, for
// example, gives "NO_MEDIA_PRESENT".
const char* const pszDMRStatus[6] = {"STOPPED",         "PLAYING",          "PAUSED_PLAYBACK",
                                     "RECORDING",       "PAUSED_RECODING", "NO_MEDIA_PRESENT"};

int gDlnaDmrEventPeriodMs = 180;

namespace {
const char kAvtServiceId[] = "urn:upnp-org:serviceId:AVTransport";
const char kRcsServiceId[] = "urn:upnp-org:serviceId:RenderingControl";
const char kCmsServiceId[] = "urn:upnp-org:serviceId:ConnectionManager";
const char grcs_subVariable[] = "LastChange";
// Declared ahead because DlnaDmrInit calls it before its definition further down.
void ResetPendingSubscriptions();

// Rows pair an action name with its handler, and the row of nulls ends the table.
const DlnaActionFnTblEntry gDlnaDmrAvtActionFnTbl[] = {
    {"SetAVTransportURI", DlnaDmrAvtSetTransportURI},
    {"Play", DlnaDmrAvtPlay},
    {"Stop", DlnaDmrAvtStop},
    {"Pause", DlnaDmrAvtPause},
    {"SetPlayMode", DlnaDmrAvtSetPlayMode},
    {"SetNextAVTransportURI", DlnaDmrAvtSetNextTransportURI},
    {"Seek", DlnaDmrAvtSeek},
    {"GetPositionInfo", DlnaDmrAvtGetPositionInfo},
    {"GetTransportInfo", DlnaDmrAvtGetTransportInfo},
    {"GetTransportSettings", DlnaDmrAvtGetTransportSettings},
    {"GetMediaInfo", DlnaDmrAvtGetMediaInfo},
    {"GetDeviceCapabilities", DlnaDmrAvtGetDeviceCapabilities},
    {"Next", DlnaDmrAvtNext},
    {"Previous", DlnaDmrAvtPrevious},
    {"GetZorvanId", DlnaDmrAvtGetZorvanId},
    {nullptr, nullptr}};
const DlnaActionFnTblEntry gDlnaDmrCmsActionFnTbl[] = {
    {"GetProtocolInfo", DlnaDmrCmsGetProtocolInfo},
    {"GetCurrentConnectionIDs", DlnaDmrCmsGetCurrentConnectionIDs},
    {"GetCurrentConnectionInfo", DlnaDmrCmsGetCurrentConnectionInfo},
    {nullptr, nullptr}};
const DlnaActionFnTblEntry gDlnaDmrRcsActionFnTbl[] = {
    {"GetMute", DlnaDmrRcsGetMute},
    {"SetMute", DlnaDmrRcsSetMute},
    {"GetVolume", DlnaDmrRcsGetVolume},
    {"SetVolume", DlnaDmrRcsSetVolume},
    {"ListPresets", DlnaDmrRcsListPresets},
    {"SelectPreset", DlnaDmrRcsSelectPreset},
    {"SetTransforms", DlnaDmrRcsSetTransforms},
    {nullptr, nullptr}};
const DlnaActionFnTblEntry gDlnaDmrXcrcsActionFnTbl[] = {
    {"X_KXT_RemoteKey", DlnaDmrXcrcsSetRemoteKey}, {nullptr, nullptr}};
}  // namespace

// Each row pairs the serviceId an action or subscription names with its service type and action
// table; the null row ends the search.
const DlnaServiceTblEntry gDlnaDmrServiceTbl[] = {
    {kAvtServiceId, "urn:schemas-upnp-org:service:AVTransport:1", gDlnaDmrAvtActionFnTbl},
    {kRcsServiceId, "urn:schemas-upnp-org:service:RenderingControl:1", gDlnaDmrRcsActionFnTbl},
    {kCmsServiceId, "urn:schemas-upnp-org:service:ConnectionManager:1", gDlnaDmrCmsActionFnTbl},
    {"urn:upnp-org:serviceId:X-KXT_RemoteControl",
     "urn:schemas-upnp-org:service:X-KXT_RemoteControl:1", gDlnaDmrXcrcsActionFnTbl},
    {nullptr, nullptr, nullptr}};

// ---- shared by the services ----

namespace dmr {

// Chain tokens for the two eventing jobs; NewChain bumps one, and the new value is what the next
// scheduled job receives.
uintptr_t gAvtChain = 0;
uintptr_t gRcsChain = 0;

// Always returns 1, the nonzero result that makes DlnaDmrHandleActionRequest turn the stored code
// and text into the engine's fault.
int Fail(DlnaActionEvent* event, int code, const char* text) {
  event->iErrCode = code;
  event->pcErrStr = text;
  return 1;
}

int InvalidArgs(DlnaActionEvent* event) { return Fail(event, 402, "Invalid Args"); }
int HostRefused(DlnaActionEvent* event) { return Fail(event, 500, "Internal Server Error"); }

// Builds the value digit by digit and refuses it before it could pass (INT64_MAX - 9) / 10, so the
// multiply never overflows. ("42", false, 0, 100) gives 42; "-5" without allowMinus fails at '-',
// which is no digit; "" and a lone "-" fail as empty.
bool ReadNumber(const char* text, bool allowMinus, int64_t min, int64_t max, int64_t* out) {
  if (text == nullptr) return false;
  const char* p = text;
  bool negative = allowMinus && *p == '-';
  if (negative) ++p;
  if (*p == '\0') return false;
  int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

// The argument text is freed whether or not it parses. Returns 0 only for InstanceID 0; "7" sets
// `wrongCode` and "abc" or an absent argument sets 402, both returning 1 for the handler to pass
// on.
int CheckInstanceId(DlnaActionEvent* event, int wrongCode) {
  char* text = DlnaGetStr(event->pstActionRequest, "InstanceID");
  int64_t id = 0;
  bool ok = ReadNumber(text, false, 0, UINT32_MAX, &id);
  std::free(text);
  if (!ok) {
    UpnpLogError("InstanceID is missing or malformed in %s", event->pstActionRequest->ActionName);
    return InvalidArgs(event);
  }
  if (id != 0) {
    UpnpLogError("Invalid InstanceID %lld", static_cast<long long>(id));
    return Fail(event, wrongCode, "Invalid InstanceID");
  }
  return 0;
}

char* StrOrEmpty(SoapActionRequest* request, const char* name) {
  char* text = DlnaGetStr(request, name);
  return text != nullptr ? text : strdup("");
}

// The copy is made before the old text is freed, so a failed strdup leaves the field as it was; a
// NULL text stores "".
bool ReplaceText(char** field, const char* text) {
  char* copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) return false;
  std::free(*field);
  *field = copy;
  return true;
}

// Pre-increments, so the returned value is already the current token.
uintptr_t NewChain(uintptr_t* token) { return ++*token; }

// *timerId changes only when the timer accepts the job with a valid id; on failure it keeps its
// old value, so a value of -1 lets a later subscription try again.
void ScheduleJob(void* (*job)(void*), uintptr_t token, int* timerId) {
  TPJob tp;
  TPJobInit(&tp, job, reinterpret_cast<void*>(token));
  int id = -1;
  if (TimerThreadSchedule(&gTimerThread, gDlnaDmrEventPeriodMs, REL_SEC, &tp, SHORT_TERM, &id) ==
          0 &&
      id >= 0)
    *timerId = id;
}

// Skips -1, meaning no job, and skips a timer thread that is already shutting down.
void RemoveJob(int timerId) {
  if (timerId != -1 && !gTimerThread.shutdown) TimerThreadRemove(&gTimerThread, timerId, nullptr);
}

}  // namespace dmr

// ---- start and release ----

DlnaRetCode DlnaDmrInit() {
  // Drops any subscription queued by an earlier run, so one left over cannot be accepted under the
  // new registration.
  ResetPendingSubscriptions();
  char* udn = nullptr;
  char* printed = nullptr;
  int rc = UpnpCommonChangeDeviceDescription(g_DlnaDmrDescriptionTemplate, &udn, &printed,
                                             DLNA_UDN_KIND_DMR, DLNA_DESC_DMR);
  // On failure the patched UDN and description are released here, since nothing has taken them
  // over yet.
  if (rc != 0) {
    UpnpLogError("Changing Device Description  fail. Return value = %d", rc);
    std::free(udn);
    if (printed) ixmlFreeDOMString(printed);
    return rc;
  }
  {
    // The UDN is stored before registration, because subscriptions are matched against pcUDN as
    // soon as the engine can deliver them.
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    std::free(gstDlnaDmrHdl.pcUDN);
    gstDlnaDmrHdl.pcUDN = udn;
  }
  int handle = 0;
  rc = UpnpCommonInitDevice(DLNA_MODULE_DMR, printed, std::strlen(printed), DlnaDmrHandleCallback,
                            nullptr, &handle);
  ixmlFreeDOMString(printed);
  if (rc != 0) {
    UpnpLogError("Call UpnpRegisterRootDevice fail. Return value = %d", rc);
    return rc;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    gstDlnaDmrHdl.iDevHdl = handle;
    gstDlnaDmrHdl.bIsInit = 1;
    // -1 marks no eventing job, so the first RenderingControl and AVTransport subscriptions each
    // schedule theirs.
    gstDlnaDmrHdl.iAvtTimerId = -1;
    gstDlnaDmrHdl.iRcsTimerId = -1;
    gstDlnaDmrHdl.bImmediateEventing = 0;
    std::free(gstDlnaDmrHdl.pcZorvanId);
    gstDlnaDmrHdl.pcZorvanId = nullptr;
    // Points to a constant, not a heap copy, so DlnaDmrHandleDataFree never frees it.
    gstDlnaDmrHdl.pcTransportStatus = "OK";
    dmr::ReplaceText(&gstDlnaDmrHdl.pcTransportPlaySpeed, "1");
    gstDlnaDmrHdl.enTransportState = DLNA_DMR_NO_MEDIA_PRESENT;
    // Mute and volume are left alone: a stop has zeroed them already, and a
    // re-announcement must keep what the host still plays at.
    dmr::ReplaceText(&gstDlnaDmrHdl.pcPlayMode, "NORMAL");
  }
  return DLNA_RET_SUCCESS;
}

void DlnaDmrHandleDataFree() {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  std::free(gstDlnaDmrHdl.pcUDN);
  gstDlnaDmrHdl.pcUDN = nullptr;
  // A job already running ends at its token check instead of re-scheduling.
  dmr::NewChain(&dmr::gAvtChain);
  dmr::NewChain(&dmr::gRcsChain);
  dmr::RemoveJob(gstDlnaDmrHdl.iAvtTimerId);
  dmr::RemoveJob(gstDlnaDmrHdl.iRcsTimerId);
  for (char** field : {&gstDlnaDmrHdl.pcZorvanId, &gstDlnaDmrHdl.pcCurrentURI,
                       &gstDlnaDmrHdl.pcCurrentURIMetaData, &gstDlnaDmrHdl.pcNextURI,
                       &gstDlnaDmrHdl.pcNextURIMetaData, &gstDlnaDmrHdl.pcTransportPlaySpeed,
                       &gstDlnaDmrHdl.pcPlayMode}) {
    std::free(*field);
    *field = nullptr;
  }
}

// ---- engine callback ----

int DlnaDmrHandleCallback(int eventType, void* event, void* /*cookie*/) {
  // Events that arrive before registration completes, or after release, are dropped and still
  // answered with 0.
  if (gstDlnaDmrHdl.bIsInit != 1) {
    UpnpLogError("DMR Not Init !! ");
    return 0;
  }
  switch (eventType) {
    case UPNP_EV_ACTION_REQUEST:
      DlnaDmrHandleActionRequest(static_cast<SoapActionRequest*>(event));
      break;
    case UPNP_EV_SUBSCRIPTION_REQUEST:
      DlnaDmrHandleSubRequest(static_cast<GenaSubscriptionRequest*>(event));
      break;
    default:
      break;
  }
  return 0;
}

namespace {
void SetEngineError(SoapActionRequest* request, int code, const char* text) {
  request->ErrCode = code;
  // Copies at most one byte less than the buffer and terminates it by hand, so a longer text is
  // cut instead of overrunning.
  std::strncpy(request->ErrStr, text, sizeof(request->ErrStr) - 1);
  request->ErrStr[sizeof(request->ErrStr) - 1] = '\0';
}

void DropResponse(SoapActionRequest* request) {
  // Discards any response a handler built, so the engine sends the fault alone.
  if (request->ActionResult) ixmlDocument_free(request->ActionResult);
  request->ActionResult = nullptr;
}
}  // namespace

void DlnaDmrHandleActionRequest(SoapActionRequest* request) {
  if (request == nullptr) return;
  const char* serviceType = nullptr;
  const DlnaActionFnTblEntry* action = nullptr;
  if (DlnaFindServiceAndAction(request, gDlnaDmrServiceTbl, &serviceType, &action) != 0) {
    DropResponse(request);
    // A NULL serviceType after a failed lookup means the serviceId itself is unknown; otherwise
    // only the action name is.
    if (serviceType == nullptr) {
      UpnpLogError("Could not find the Service %s", request->ServiceID);
      SetEngineError(request, 401, "Unknown Service ID");
    } else {
      UpnpLogError("Could not find the Action %s", request->ActionName);
      SetEngineError(request, 401, "Invalid Action");
    }
    return;
  }
  DlnaActionEvent event = {request, serviceType, 0, nullptr};
  if (action->pfnAction(&event) == 0) {
    request->ErrCode = 0;
    return;
  }
  DropResponse(request);
  // A handler that failed without setting a code still yields 401 "Invalid Action".
  if (event.iErrCode != 0) {
    SetEngineError(request, event.iErrCode, event.pcErrStr ? event.pcErrStr : "");
  } else {
    UpnpLogError("Handling Action %s failed.", request->ActionName);
    SetEngineError(request, 401, "Invalid Action");
  }
}

// ---- subscriptions ----

namespace {
int AcceptDocument(int device, GenaSubscriptionRequest* request, IXML_Document* props) {
  int rc = UpnpAcceptSubscriptionExt(device, request->UDN, request->ServiceId, props,
                                     request->Sid, 0);
  if (rc != 0) UpnpLogError("Call UpnpAcceptSubscriptionExt failed. Return value = %d", rc);
  // Collapses any engine error code to 1, the failure value the subscribe paths return.
  return rc != 0 ? 1 : 0;
}

int SubscribeCms(int device, GenaSubscriptionRequest* request) {
  IXML_Document* props = nullptr;
  int rc;
  {
    // The protocol-info text is read and copied into the property set only while gMimeStrMutex is
    // held. SourceProtocolInfo is sent empty and CurrentConnectionIDs as "0".
    std::lock_guard<std::recursive_mutex> mime(gMimeStrMutex);
    const char* sink = DlnaCmsCollectProtoInfo(1);
    rc = UpnpAddToPropertySet(&props, "SourceProtocolInfo", "");
    if (rc == 0) rc = UpnpAddToPropertySet(&props, "CurrentConnectionIDs", "0");
    if (rc == 0) rc = UpnpAddToPropertySet(&props, "SinkProtocolInfo", sink ? sink : "");
  }
  if (rc != 0) {
    UpnpLogError(" Call UpnpAddToPropertySet failed. Return value = %d ", rc);
    if (props) ixmlDocument_free(props);
    return 1;
  }
  rc = AcceptDocument(device, request, props);
  ixmlDocument_free(props);
  return rc;
}

// The initial state and the acceptance happen under the data mutex, which
// every change event also holds: a change either shows in the initial event
// or reaches the new subscriber as an event, never falls between the two.
int SubscribeRcs(int device, GenaSubscriptionRequest* request) {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  char* text = nullptr;
  int rc = DlnaDmrCreateRcsNotifyResponse(1, &text);
  if (rc != 0) {
    UpnpLogError("Failed to create response for RCS Subscription request. Return value = %d", rc);
    return 1;
  }
  IXML_Document* props = nullptr;
  rc = UpnpAddToPropertySet(&props, grcs_subVariable, text);
  std::free(text);
  if (rc != 0) {
    UpnpLogError("Failed to add property set. Return value = %d", rc);
    if (props) ixmlDocument_free(props);
    return 1;
  }
  rc = AcceptDocument(device, request, props);
  ixmlDocument_free(props);
  if (rc != 0) return 1;
  // Only the first accepted subscription schedules the job; while iRcsTimerId holds an id, later
  // subscribers just join the existing eventing.
  if (gstDlnaDmrHdl.bIsInit == 1 && gstDlnaDmrHdl.iRcsTimerId == -1)
    dmr::ScheduleJob(DlnaDmrRcsEventNotifyTimeout, dmr::NewChain(&dmr::gRcsChain),
                     &gstDlnaDmrHdl.iRcsTimerId);
  return 0;
}

int SubscribeAvt(int device, GenaSubscriptionRequest* request) {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  // Before the new subscriber is accepted, the private id (when set) goes to the subscribers
  // already known for AVTransport.
  DlnaDmrSendZorvanIdChangedNotify();
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) {
    UpnpLogError(" DlnaAllocStrBuff Failed");
    return 1;
  }
  int rc = DlnaDmrCreateAvtNotifyResponse(1, buff);
  if (rc != 0) {
    UpnpLogError("Failed to create response for AVT SUBCRIPTION request.Return value = %d", rc);
    DlnaFreeStrBuff(buff);
    return 1;
  }
  // Unlike AcceptDocument, this passes the buffer's text in the document argument with the final
  // argument 1.
  rc = UpnpAcceptSubscriptionExt(device, request->UDN, request->ServiceId,
                                 reinterpret_cast<IXML_Document*>(DlnaStrBuffGetBuff(buff)),
                                 request->Sid, 1);
  DlnaFreeStrBuff(buff);
  if (rc != 0) {
    UpnpLogError("Call UpnpAcceptSubscriptionExt failed. Return value = %d", rc);
    return 1;
  }
  // Starts AVTransport eventing on the first accepted subscription only, as RenderingControl does
  // above.
  if (gstDlnaDmrHdl.bIsInit == 1 && gstDlnaDmrHdl.iAvtTimerId == -1) DlnaDmrAvtStartNotifyTimer();
  return 0;
}
}  // namespace

namespace {
// A subscription accepted a moment after the engine answered the SUBSCRIBE:
// the initial event must not overtake that answer, or a control point that
// has not read its SID yet drops it (GUPnP does, when two subscriptions run
// at once).
struct PendingSubscription {
  // Owned copies, because the acceptance runs from a timer job after the engine's callback has
  // returned.
  std::string serviceId;
  std::string udn;
  char sid[SID_SIZE];
};

// Checks the UDN again, because a stop or a new registration may have come between queuing and
// draining. The device handle is copied out and the lock released, and each Subscribe function
// then takes what it needs.
int AcceptSubscription(GenaSubscriptionRequest* request) {
  int device = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    // A renderer stopped or registered anew meanwhile has other subscriptions.
    if (gstDlnaDmrHdl.bIsInit != 1 || gstDlnaDmrHdl.pcUDN == nullptr ||
        std::strcmp(gstDlnaDmrHdl.pcUDN, request->UDN) != 0)
      return 0;
    device = gstDlnaDmrHdl.iDevHdl;
  }
  if (std::strcmp(request->ServiceId, kCmsServiceId) == 0) return SubscribeCms(device, request);
  if (std::strcmp(request->ServiceId, kRcsServiceId) == 0) return SubscribeRcs(device, request);
  if (std::strcmp(request->ServiceId, kAvtServiceId) == 0) return SubscribeAvt(device, request);
  return 0;
}

// Subscriptions waiting for their acceptance, drained by one timer job at a
// time: a burst of subscribers costs one job, not one each, so the engine's
// job queue never refuses (and drops) any of them.
std::mutex gPendingMutex;
// Guarded by gPendingMutex, like gDrainScheduled; gDrainScheduled is true while a drain job is
// queued and has not yet taken the queue.
std::deque<PendingSubscription> gPending;
bool gDrainScheduled = false;

// Takes the whole queue and clears the flag under the lock, then accepts without it. Three
// SUBSCRIBEs within 30 ms thus cost one job that accepts them in arrival order, and a request
// arriving during the loop queues a fresh job.
void* DrainPending(void*) {
  std::deque<PendingSubscription> batch;
  {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    batch.swap(gPending);
    gDrainScheduled = false;
  }
  for (PendingSubscription& p : batch) {
    // The request's text pointers point into `batch`, which outlives the loop.
    GenaSubscriptionRequest request{p.serviceId.c_str(), p.udn.c_str(), {}};
    std::memcpy(request.Sid, p.sid, sizeof request.Sid);
    AcceptSubscription(&request);
  }
  return nullptr;
}

// The engine discards a pending job when it stops (or takes none while it
// stops): the next start must be able to schedule again.
void DrainDiscarded(void*) { ResetPendingSubscriptions(); }
}  // namespace

namespace {
void ResetPendingSubscriptions() {
  std::lock_guard<std::mutex> lock(gPendingMutex);
  gPending.clear();
  gDrainScheduled = false;
}
}  // namespace

int gDlnaDmrAcceptDelayMs = 30;

int DlnaDmrHandleSubRequest(GenaSubscriptionRequest* request) {
  // A request missing its UDN or service is refused with 1; one for another device's UDN is
  // ignored with 0.
  if (request == nullptr || request->UDN == nullptr || request->ServiceId == nullptr) return 1;
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    if (gstDlnaDmrHdl.pcUDN == nullptr || std::strcmp(gstDlnaDmrHdl.pcUDN, request->UDN) != 0)
      return 0;
  }
  // The remote-key service sends no events.
  if (std::strcmp(request->ServiceId, kCmsServiceId) != 0 &&
      std::strcmp(request->ServiceId, kRcsServiceId) != 0 &&
      std::strcmp(request->ServiceId, kAvtServiceId) != 0)
    return 0;
  // Held through scheduling, so a drain cannot swap the queue out between the push and the flag
  // being set.
  std::lock_guard<std::mutex> lock(gPendingMutex);
  // push_back can throw bad_alloc; the exception is caught here so it does not leave the callback,
  // and the request is refused with 1.
  try {
    gPending.push_back(PendingSubscription{request->ServiceId, request->UDN, {}});
  } catch (...) {
    return 1;
  }
  // The SID is copied after the push, straight into the queued entry, for its full fixed size.
  std::memcpy(gPending.back().sid, request->Sid, sizeof gPending.back().sid);
  // A drain already queued will also take this entry.
  if (gDrainScheduled) return 0;
  TPJob job;
  TPJobInit(&job, DrainPending, nullptr);
  TPJobSetFreeFunction(&job, DrainDiscarded);
  if (TimerThreadSchedule(&gTimerThread, gDlnaDmrAcceptDelayMs, REL_SEC, &job, SHORT_TERM,
                          nullptr) != 0) {
    // Removes the entry just pushed, so no queued subscription waits for a job that was never
    // scheduled.
    gPending.pop_back();
    return 1;
  }
  gDrainScheduled = true;
  return 0;
}

void DlnaDmrSendZorvanIdChangedNotify() {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  // An unset id sends nothing, neither to current subscribers nor ahead of a new AVTransport
  // subscription.
  if (gstDlnaDmrHdl.pcZorvanId == nullptr) {
    UpnpLogInfo(" ZorvanId == NULL ");
    return;
  }
  IXML_Document* props = nullptr;
  int rc = UpnpAddToPropertySet(&props, "ZorvanId", gstDlnaDmrHdl.pcZorvanId);
  // Notifies only while a UDN is set; the property set is freed whether or not it was sent.
  if (rc == 0 && gstDlnaDmrHdl.pcUDN != nullptr) {
    rc = UpnpNotifyExt(gstDlnaDmrHdl.iDevHdl, gstDlnaDmrHdl.pcUDN, kAvtServiceId, props, 0);
    if (rc != 0)
      UpnpLogError("Failed to Send Notification of change to the subscriber. return val = %d", rc);
  }
  if (props) ixmlDocument_free(props);
}
