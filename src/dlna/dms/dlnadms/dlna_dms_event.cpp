/*
 * Sends the media server's GENA events. A subscription gets the current values of its service at
 * once. After that, two self-rescheduling timer jobs run once per period, one for ContentDirectory
 * and one for ScheduledRecording. Each sends a notification only when its needs-notify flag was
 * set. The jobs take gMetaDataMutex, read and reset the change lists and flags in the handle, and
 * carry the start generation as their argument. DlnaDmsScheduleEventJobs must run after each start
 * to begin the chains.
 */
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_engine_extra.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_strbuff.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds_upload.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"

int gDlnaDmsEventPeriodMs = 500;

namespace {
// Each start of the server begins a new pair of job chains; a job left over
// from an earlier start (stop and start within one period) ends instead of
// running beside the new one.
std::atomic<uintptr_t> gDmsEventGeneration{0};
}  // namespace

namespace {
const char kCdsServiceId[] = "urn:upnp-org:serviceId:ContentDirectory";
const char kCmsServiceId[] = "urn:upnp-org:serviceId:ConnectionManager";
const char kSrsServiceId[] = "urn:upnp-org:serviceId:ScheduledRecording";

// Passes the generation as the job's pointer argument, so no memory has to be allocated or freed
// for it.
void Reschedule(void* (*job)(void*), uintptr_t generation) {
  TPJob tp;
  TPJobInit(&tp, job, reinterpret_cast<void*>(generation));
  TimerThreadSchedule(&gTimerThread, gDlnaDmsEventPeriodMs, REL_SEC, &tp, SHORT_TERM, nullptr);
}
}  // namespace

int DlnaDmsHandleSubscribeRequest(GenaSubscriptionRequest* request) {
  if (request == nullptr || request->ServiceId == nullptr || request->UDN == nullptr) return 1;
  IXML_Document* props = nullptr;
  std::unique_lock<std::recursive_mutex> lock(gMetaDataMutex);
  // Subscriptions are refused until the server is running and when the UDN is not this server's.
  if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1) return 1;
  if (pgstDlnaDmsHdl->pcUDN == nullptr || std::strcmp(request->UDN, pgstDlnaDmsHdl->pcUDN) != 0) {
    UpnpLogInfo("DlnaDmsHandleSubscribeRequest Failed to Match UDN!!!");
    return 1;
  }
  int device = static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl);
  // Both the device handle and the UDN are copied, so the accept call can use them after the CMS
  // branch has released the lock.
  std::string udn = pgstDlnaDmsHdl->pcUDN;
  int rc = 0;
  char number[16];
  if (std::strcmp(request->ServiceId, kCdsServiceId) == 0) {
    std::snprintf(number, sizeof(number), "%u", pgstDlnaDmsHdl->ulSystemUpdateId);
    rc = UpnpAddToPropertySet(&props, "SystemUpdateID", number);
  } else if (std::strcmp(request->ServiceId, kCmsServiceId) == 0) {
    // Releases the metadata lock before taking the MIME lock, so this path never holds both. The
    // CMS values do not come from the handle.
    lock.unlock();
    {
      std::lock_guard<std::recursive_mutex> mime(gMimeStrMutex);
      const char* source = DlnaCmsCollectProtoInfo(0);
      rc = UpnpAddToPropertySet(&props, "SourceProtocolInfo", source ? source : "");
    }
    if (rc == 0) rc = UpnpAddToPropertySet(&props, "CurrentConnectionIDs", "0");
    if (rc == 0) rc = UpnpAddToPropertySet(&props, "SinkProtocolInfo", "");
  } else if (std::strcmp(request->ServiceId, kSrsServiceId) == 0) {
    std::snprintf(number, sizeof(number), "%u", pgstDlnaDmsHdl->ulRecordStateUpdateId);
    rc = UpnpAddToPropertySet(&props, "StateUpdateID", number);
  } else {
    // For an unknown service ID the subscription is still accepted, with an empty property set.
    lock.unlock();
  }
  if (rc != 0) {
    if (lock.owns_lock()) lock.unlock();
    UpnpLogError("Failed to add to property set return val = %d", rc);
    if (props) ixmlDocument_free(props);
    return 1;
  }
  // The initial value and the acceptance under the lock the change events
  // hold: a change in between would reach neither the initial event nor the
  // not yet accepted subscriber.
  rc = UpnpAcceptSubscriptionExt(device, udn.c_str(), request->ServiceId, props, request->Sid, 0);
  if (lock.owns_lock()) lock.unlock();
  UpnpLogInfo("Subscription %s to %s accepted with %d", request->Sid, request->ServiceId, rc);
  if (props) ixmlDocument_free(props);
  if (rc != 0) {
    UpnpLogError("Failed to accept subscription return val = %d", rc);
    return 1;
  }
  return 0;
}

// Called from the notification job while the metadata lock is held. Writes at most count entries
// but clears the whole list and its counter, so entries beyond count are dropped. For example,
// count 2 with three entries writes two objDel elements and empties the list.
int DlnaDmsFillDelIdsInfo(DlnaStrBuff* buff, uint32_t count) {
  if (pgstDlnaDmsHdl == nullptr) return 1;
  auto& list = pgstDlnaDmsHdl->pstDelIdList;
  for (uint32_t i = 0; i < count && i < list.size(); ++i)
    DlnaStrBuffAppendFormatStr(buff, "<objDel objID=\"%d\" updateID=\"%d\"/>", list[i].objID,
                               list[i].updateID);
  list.clear();
  pgstDlnaDmsHdl->uiDelIdCnt = 0;
  return 0;
}

// Follows the same pattern as the deleted-ID list: writes at most count class names, then clears
// all of them.
int DlnaDmsFillUpdateTypeInfo(DlnaStrBuff* buff, uint32_t count) {
  if (pgstDlnaDmsHdl == nullptr) return 1;
  auto& list = pgstDlnaDmsHdl->pstUpdateTypeList;
  for (uint32_t i = 0; i < count && i < list.size(); ++i) {
    DlnaStrBuffAppendStr(buff, "<objClass class=\"");
    DlnaStrBuffAppendStr(buff, list[i].c_str());
    DlnaStrBuffAppendStr(buff, "\"/>");
  }
  list.clear();
  pgstDlnaDmsHdl->uiUpdateTypeCnt = 0;
  return 0;
}

void* DlnaDmsSendEventNotification(void* arg) {
  auto generation = reinterpret_cast<uintptr_t>(arg);
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) {
    UpnpLogError("Dms handle is null ");
    return nullptr;
  }
  // A job from an earlier start returns here without rescheduling, which ends that chain. A null
  // handle ends it the same way.
  if (generation != gDmsEventGeneration.load()) return nullptr;
  if (pgstDlnaDmsHdl->bNeedNotify == 0) {
    UpnpLogInfo("Timer expired but there is no data change found in DMS, so no need to notify ");
  } else {
    IXML_Document* props = nullptr;
    char number[16];
    std::snprintf(number, sizeof(number), "%u", pgstDlnaDmsHdl->ulSystemUpdateId);
    // Each property is added only when the one before it succeeded. The first failure skips
    // everything after it, including the send.
    int rc = UpnpAddToPropertySet(&props, "SystemUpdateID", number);
    if (rc != 0) UpnpLogError("Failed to add SystemUpdateID to property set. return val = %d", rc);
    if (rc == 0) {
      rc = UpnpAddToPropertySet(&props, "TransferIDs", DlnaDmsTransferIdsText().c_str());
      if (rc != 0) UpnpLogError("Failed to add TransferIDs to property set. return val = %d", rc);
    }
    if (rc == 0) {
      // With a count of zero no buffer is built and LastDel is sent as an empty string;
      // ChangedClass below is handled the same way.
      DlnaStrBuff* del = pgstDlnaDmsHdl->uiDelIdCnt ? DlnaAllocStrBuff() : nullptr;
      if (del) DlnaDmsFillDelIdsInfo(del, pgstDlnaDmsHdl->uiDelIdCnt);
      rc = UpnpAddToPropertySet(&props, "LastDel", del ? DlnaStrBuffGetBuff(del) : "");
      if (del) DlnaFreeStrBuff(del);
      if (rc != 0) UpnpLogError("Failed to add DelId's to property set. return val = %d", rc);
    }
    if (rc == 0) {
      DlnaStrBuff* cls = pgstDlnaDmsHdl->uiUpdateTypeCnt ? DlnaAllocStrBuff() : nullptr;
      if (cls && DlnaDmsFillUpdateTypeInfo(cls, pgstDlnaDmsHdl->uiUpdateTypeCnt) != 0) {
        UpnpLogError("DlnaDmsFillUpdateTypeInfo failed ");
        DlnaFreeStrBuff(cls);
        cls = nullptr;
      }
      rc = UpnpAddToPropertySet(&props, "ChangedClass", cls ? DlnaStrBuffGetBuff(cls) : "");
      if (cls) DlnaFreeStrBuff(cls);
      if (rc != 0) UpnpLogError("Failed to add ChangedClass to property set. return val = %d", rc);
    }
    if (rc == 0 && pgstDlnaDmsHdl->pcUDN != nullptr) {
      rc = UpnpNotifyExt(static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl), pgstDlnaDmsHdl->pcUDN,
                         kCdsServiceId, props, 0);
      if (rc != 0)
        UpnpLogError("Failed to Send Notification of change to the subscriber. return val = %d", rc);
    }
    if (props) ixmlDocument_free(props);
  }
  // The flag is cleared whatever the outcome, so a failed send is not repeated; the next content
  // change sets the flag again.
  pgstDlnaDmsHdl->bNeedNotify = 0;
  Reschedule(DlnaDmsSendEventNotification, generation);
  return nullptr;
}

void* DlnaDmsSendRecordEventNotification(void* arg) {
  auto generation = reinterpret_cast<uintptr_t>(arg);
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) {
    UpnpLogError("Dms handle is null ");
    return nullptr;
  }
  // Uses the same generation check as the content-directory job. Only the StateUpdateID is sent,
  // and only when bRecordNeedNotify was set.
  if (generation != gDmsEventGeneration.load()) return nullptr;
  if (pgstDlnaDmsHdl->bRecordNeedNotify != 0) {
    IXML_Document* props = nullptr;
    char number[16];
    std::snprintf(number, sizeof(number), "%u", pgstDlnaDmsHdl->ulRecordStateUpdateId);
    int rc = UpnpAddToPropertySet(&props, "StateUpdateID", number);
    if (rc != 0) {
      UpnpLogError("Failed to add StateUpdateID to property set. return val = %d", rc);
    } else if (pgstDlnaDmsHdl->pcUDN != nullptr) {
      rc = UpnpNotifyExt(static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl), pgstDlnaDmsHdl->pcUDN,
                         kSrsServiceId, props, 0);
      if (rc != 0)
        UpnpLogError("Failed to Send Notification of change to the subscriber. return val = %d", rc);
    }
    if (props) ixmlDocument_free(props);
  }
  pgstDlnaDmsHdl->bRecordNeedNotify = 0;
  Reschedule(DlnaDmsSendRecordEventNotification, generation);
  return nullptr;
}

void DlnaDmsScheduleEventJobs() {
  // Raising the generation first stops any job still pending from an earlier start. For example, a
  // stop and restart moves it from 1 to 2, and a queued job carrying 1 returns without
  // rescheduling.
  uintptr_t generation = ++gDmsEventGeneration;
  Reschedule(DlnaDmsSendEventNotification, generation);
  Reschedule(DlnaDmsSendRecordEventNotification, generation);
}
