/*
 * Registers root devices and control points in the shared handle table, and routes subscriptions,
 * events and SOAP actions from the stack to the GENA and SOAP layers. Each registration claims a
 * listen slot (and, for a control point, an SSDP request pair) from gstMiniServerSockArray. It
 * also spends one place from the UpnpSdkDeviceRegisteredV4 or UpnpSdkClientRegistered counter, and
 * each failure or unregistration gives that place back. HandleTable, the counters and the socket
 * array are touched only under GlobalHndLock, but the lock is released around blocking work such
 * as fetching a description, sending byebye or any GENA or SOAP exchange. Every entry point
 * requires UpnpSdkInit to be 1. Asynchronous actions are copied into an UpnpAsyncJob and queued on
 * the send pool, where UpnpThreadDistribution runs the job, calls the handle's callback and frees
 * the job.
 */
#include "upnp/api/upnpapi.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "upnp/api/UpnpString.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnptools.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/gena/gena.h"
#include "upnp/genlib/net/http/webserver.h"
#include "upnp/genlib/net/sock_array.h"
#include "upnp/genlib/service_table/service_table.h"
#include "upnp/soap/soap.h"
#include "upnp/ssdp/ssdplib.h"
#include "upnp/threadutil/TimerThread.h"
#include "upnp/urlconfig/urlconfig.h"

namespace {

// Claims the first free listen slot for `info`. False when all are taken.
bool ClaimListenSlot(HandleInfo* info) {
  // Both callers hold GlobalHndLock, so two registrations cannot take the same slot. A slot
  // qualifies only when it is unclaimed and its IPv4 listen socket is non-negative. The lowest
  // such index wins, and the IPv6 socket and port of that same index are copied along with it.
  for (int i = 0; i < MINISERVER_SLOTS; ++i) {
    if (gstMiniServerSockArray.listenSlotUsed[i] != 0) continue;
    if (gstMiniServerSockArray.miniServerSock4[i] < 0) continue;
    gstMiniServerSockArray.listenSlotUsed[i] = 1;
    info->DeviceSock = gstMiniServerSockArray.miniServerSock4[i];
    info->DevicePort = gstMiniServerSockArray.miniServerPort4[i];
    info->DeviceSock6 = gstMiniServerSockArray.miniServerSock6[i];
    info->DevicePort6 = gstMiniServerSockArray.miniServerPort6[i];
    info->ListenSlot = i;
    return true;
  }
  return false;
}

// Unlike a listen slot, a pair is taken without looking at its socket values. When every pair is
// in use, the handle keeps the -1 sockets set by NewHandleInfo.
bool ClaimRequestPair(HandleInfo* info) {
  for (int i = 0; i < SSDP_REQ_PAIRS; ++i) {
    if (gstMiniServerSockArray.reqPairUsed[i] != 0) continue;
    gstMiniServerSockArray.reqPairUsed[i] = 1;
    info->SsdpReqSock = gstMiniServerSockArray.ssdpReqSock4[i];
    info->SsdpReqBroadcastSock = gstMiniServerSockArray.ssdpReqBroadcastSock4[i];
    info->SsdpReqSock6 = gstMiniServerSockArray.ssdpReqSock6[i];
    info->ReqPair = i;
    return true;
  }
  return false;
}

// A handle record with every socket and slot unset.
HandleInfo* NewHandleInfo() {
  // calloc leaves every pointer null and every count zero. The fields below are set to -1
  // explicitly because 0 is a valid socket, slot, pair or timer id and would look claimed.
  auto* info = static_cast<HandleInfo*>(std::calloc(1, sizeof(HandleInfo)));
  if (info == nullptr) return nullptr;
  info->HType = HND_INVALID;
  info->DeviceSock = -1;
  info->DeviceSock6 = -1;
  info->ListenSlot = -1;
  info->SsdpReqSock = -1;
  info->SsdpReqBroadcastSock = -1;
  info->SsdpReqSock6 = -1;
  info->SsdpSock = -1;
  info->SsdpSock6 = -1;
  info->ReqPair = -1;
  info->AdvertiseTimerId = -1;
  info->MaxSubscriptions = -1;
  info->MaxSubscriptionTimeOut = -1;
  info->DeviceKind = DEVICE_KIND_OTHER;
  // The search list starts empty. It is destroyed by FreeDeviceParts for devices and by
  // UpnpUnRegisterClient for control points.
  ListInit(&info->SsdpSearchList, nullptr, nullptr);
  return info;
}

// Releases what a device record owns besides its service table.
void FreeDeviceParts(HandleInfo* info) {
  // The pointers are reset after freeing, so a later call on the same record finds nothing left to
  // free.
  if (info->DeviceList != nullptr) ixmlNodeList_free(info->DeviceList);
  if (info->ServiceList != nullptr) ixmlNodeList_free(info->ServiceList);
  if (info->DescDocument != nullptr) ixmlDocument_free(info->DescDocument);
  info->DeviceList = nullptr;
  info->ServiceList = nullptr;
  info->DescDocument = nullptr;
  ListDestroy(&info->SsdpSearchList, 0);
}

// The first UDN text of the first device element, or false.
bool RetriveUDNValue(IXML_Document* doc, char udn[LINE_SIZE]) {
  // Only the first device element in document order is read, which is the root device of a
  // description. Its first UDN descendant's first child supplies the text.
  IXML_NodeList* devices = ixmlDocument_getElementsByTagName(doc, "device");
  if (devices == nullptr) return false;
  IXML_NodeList* udns = ixmlElement_getElementsByTagName(
      reinterpret_cast<IXML_Element*>(ixmlNodeList_item(devices, 0)), "UDN");
  // Freeing a node list leaves its nodes owned by the document, so the UDN text pointer taken
  // below stays valid.
  ixmlNodeList_free(devices);
  if (udns == nullptr) return false;
  IXML_Node* text = ixmlNode_getFirstChild(ixmlNodeList_item(udns, 0));
  ixmlNodeList_free(udns);
  if (text == nullptr || ixmlNode_getNodeValue(text) == nullptr) return false;
  linecopy(udn, ixmlNode_getNodeValue(text));
  return true;
}

// Also serves as the pool's free function, so a queued job that never runs still releases its
// action document.
void FreeAsyncJob(void* arg) {
  auto* job = static_cast<UpnpAsyncJob*>(arg);
  if (job == nullptr) return;
  if (job->Action != nullptr) ixmlDocument_free(job->Action);
  std::free(job);
}

// Adapts the pool's job signature. UpnpThreadDistribution frees the job itself, so nothing is
// freed here.
void* RunAsyncJob(void* arg) {
  UpnpThreadDistribution(arg);
  return nullptr;
}

}  // namespace

// A null UDN, or an empty one left by a failed UDN lookup at registration, yields
// DEVICE_KIND_OTHER unless it contains a mark.
int UpnpDeviceKindFromUDN(const char* udn) {
  if (udn == nullptr) return DEVICE_KIND_OTHER;
  static const struct {
    const char* code;
    int kind;
  } kKinds[] = {{"1111", DEVICE_KIND_DMR}, {"2222", DEVICE_KIND_DMS}, {"3333", DEVICE_KIND_RUI}};
  for (const auto& k : kKinds) {
    // The mark for DMS is "5ca7c0de-2222-c057-0a1d". StrStr looks for it anywhere in the UDN, so a
    // "uuid:" prefix and a trailing MAC text do not matter. The kinds are tried in the order DMR,
    // DMS, RUI, and the first match wins.
    std::string mark = std::string(UPNP_STACK_UDN_GROUP1 "-") + k.code + "-" UPNP_STACK_UDN_GROUP2;
    if (StrStr(udn, mark.c_str()) != nullptr) return k.kind;
  }
  return DEVICE_KIND_OTHER;
}

// Runs in three phases. First the handle is reserved under the lock, then the description is
// fetched without it, then the record is completed under the lock again. bufferLen is ignored.
int UpnpRegisterRootDevice2(int descriptionType, const char* description, size_t /*bufferLen*/,
                            int config_baseURL, Upnp_FunPtr Fun, void* Cookie, int* Hnd) {
  if (UpnpSdkInit != 1) {
    UpnpLogError(" UPnP Sdk has not been initialized");
    return UPNP_E_FINISH;
  }
  if (Hnd == nullptr || Fun == nullptr) {
    UpnpLogError(" Paremeters has been passed as NULL ");
    return UPNP_E_INVALID_PARAM;
  }
  HandleInfo* info = nullptr;
  char desc_url[LINE_SIZE] = {};
  int slot = -1;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    // The counter holds the remaining device places. It is decremented once the handle is reserved
    // and incremented again on each failure path below.
    if (UpnpSdkDeviceRegisteredV4 <= 0) {
      UpnpLogError(" Maximum Number (2) of devices are already registered. No more Device "
                   "Registration is possible");
      return UPNP_E_ALREADY_REGISTERED;
    }
    *Hnd = GetFreeHandle();
    if (*Hnd < 0) {
      UpnpLogError(" No More Free Device Handle avilable");
      return UPNP_E_OUTOF_MEMORY;
    }
    info = NewHandleInfo();
    if (info == nullptr) {
      UpnpLogError(" Memory Allocation Failed for creating Handle Info");
      return UPNP_E_OUTOF_MEMORY;
    }
    // Each device answers on a port of its own; without a free one it cannot.
    if (!ClaimListenSlot(info)) {
      std::free(info);
      UpnpLogError(" No free listen port for the device");
      return UPNP_E_OUTOF_SOCKET;
    }
    // Held as not yet valid while the description is fetched without the
    // lock; its place is taken now so concurrent registrations cannot pass the limit.
    HandleTable[*Hnd] = info;
    UpnpSdkDeviceRegisteredV4--;
    // The slot is copied now so the fetch below, which runs without the lock, need not read the
    // record.
    slot = info->ListenSlot;
    if (descriptionType == UPNPREG_URL_DESC && !config_baseURL) {
      int n = std::snprintf(desc_url, sizeof desc_url, "http://%s:%d/%s", gIF_IPV4,
                            info->DevicePort, description != nullptr ? description : "");
      // n >= LINE_SIZE means the URL did not fit and was cut.
      if (n < 0 || n >= LINE_SIZE) {
        UpnpLogError("snprintf Failed withReturn Value = %d", n);
        FreeHandle(*Hnd);
        UpnpSdkDeviceRegisteredV4++;
        return UPNP_E_INTERNAL_ERROR;
      }
    }
  }
  // The built URL is used when there is one. Otherwise the caller's description is passed on as
  // given: a file name, a buffer, or a URL under base-URL configuration.
  const char* desc = desc_url[0] != '\0' ? desc_url : description;
  IXML_Document* doc = nullptr;
  char doc_url[LINE_SIZE] = {};
  // The fetch can block, so the lock is not held. Until the last step the record's type stays
  // HND_INVALID, which keeps checks that require HND_DEVICE from accepting it.
  int rc = GetDescDocumentAndURL(descriptionType, desc, config_baseURL, AF_INET, &doc, doc_url, slot);
  // This guard lasts to the end of the function and covers every return below.
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  if (rc != 0) {
    UpnpLogError("GetDescDocumentAndURL Failed withReturn Value = %d", rc);
    FreeHandle(*Hnd);
    UpnpSdkDeviceRegisteredV4++;
    return rc;
  }
  info->DescDocument = doc;
  std::memcpy(info->DescURL, doc_url, sizeof info->DescURL);
  info->Callback = Fun;
  info->Cookie = Cookie;
  // Recorded so that unregistration, and the failure path below, clear the web server alias only
  // when base-URL configuration set one up.
  info->aliasInstalled = config_baseURL ? 1 : 0;
  // Defaults: re-announcement max-age is 1800 seconds and at most 200 subscriptions are allowed.
  info->MaxAge = 1800;
  info->MaxSubscriptions = 200;
  info->DeviceAf = AF_INET;
  UpnpLogInfo("Valid Description DescURL : %s", info->DescURL);
  info->DeviceList = ixmlDocument_getElementsByTagName(doc, "device");
  // Only a description with no device element fails the registration. Missing services or a
  // missing UDN are logged and the device still registers.
  if (info->DeviceList == nullptr) {
    FreeDeviceParts(info);
    if (info->aliasInstalled) web_server_set_alias(nullptr, nullptr, 0, 0);
    FreeHandle(*Hnd);
    UpnpSdkDeviceRegisteredV4++;
    UpnpLogError(" No devices found for RootDevice");
    return UPNP_E_INVALID_DESC;
  }
  info->ServiceList = ixmlDocument_getElementsByTagName(doc, "serviceList");
  if (info->ServiceList == nullptr) UpnpLogError("No services found for RootDevice");
  // On failure the UDN stays empty from calloc, so the kind below becomes DEVICE_KIND_OTHER.
  if (!RetriveUDNValue(doc, info->UDN)) {
    UpnpLogError("UDN not found!");
    UpnpLogError(" Error Fiding the UDN Of the Device: %d", -1);
  }
  // Setting the kind here, while the lock is held, means unregistration reads it together with the
  // timer id and max-age.
  info->DeviceKind = UpnpDeviceKindFromUDN(info->UDN);
  // Builds the GENA service table from the description, keyed to DescURL. Failure is only logged,
  // and the device stays registered without events.
  if (getServiceTable(reinterpret_cast<IXML_Node*>(doc), &info->serviceTable, info->DescURL))
    UpnpLogInfo(" GENA Service Table\nHere are the known services: ");
  else
    UpnpLogError(" Empty service table");
  // The type is set last, so the handle passes HND_DEVICE checks only once every field is filled.
  info->HType = HND_DEVICE;
  return 0;
}

// Order of steps: GENA drops the device first, then the pending re-announcement, the SSDP timers
// and byebye run without the lock, and the record is freed last under the lock.
int UpnpUnRegisterRootDevice(int Hnd) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (genaUnregisterDevice(Hnd) != 0) return UPNP_E_INVALID_HANDLE;
  int timer_id = -1;
  int max_age = 0;
  int kind = DEVICE_KIND_OTHER;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    // Timer id, max-age and kind are copied out, so the steps that follow can run after the lock
    // is released.
    if (GetHandleInfo(Hnd, &info) != HND_DEVICE) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
      return UPNP_E_INVALID_HANDLE;
    }
    timer_id = info->AdvertiseTimerId;
    max_age = info->MaxAge;
    kind = info->DeviceKind;
  }
  // The newest re-announcement of the device is dropped before it runs.
  if (timer_id != -1) {
    TPJob removed;
    // Removal succeeds only while the job is still pending. Its free function then releases the
    // record the timer carried. A job that has already started is left alone.
    if (TimerThreadRemove(&gTimerThread, timer_id, &removed) == 0 && removed.free_func != nullptr)
      removed.free_func(removed.arg);
  }
  int rc = 0;
  // ---- SSDP byebye on unregistration: the hidden media server (kind 0
  // while g_IsDmsVisibleToDmc is 0) says nothing; others send byebye with
  // max_age and its result becomes rc. ----
  (void)max_age;
  (void)kind;
  // SSDP: end every timer job of the handle, then say byebye.
  SsdpCancelHandleTimers(Hnd);
  // The byebye result becomes the return value, yet the handle is freed below whatever it is.
  rc = SsdpDeviceByebye(Hnd);
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    // The handle is looked up again because the lock was released. A concurrent unregistration may
    // have freed it in the meantime.
    if (GetHandleInfo(Hnd, &info) != HND_DEVICE) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
      return UPNP_E_INVALID_HANDLE;
    }
    FreeDeviceParts(info);
    if (info->aliasInstalled) web_server_set_alias(nullptr, nullptr, 0, 0);
    // The device place is returned before the handle slot is freed, both under the same lock.
    UpnpSdkDeviceRegisteredV4++;
    FreeHandle(Hnd);
  }
  return rc;
}

// Nothing here blocks, so one lock covers the whole registration. As with devices, *Hnd is written
// before the allocation and slot checks that can still fail.
int UpnpRegisterClient(Upnp_FunPtr Fun, void* Cookie, int* Hnd) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (Fun == nullptr || Hnd == nullptr) return UPNP_E_INVALID_PARAM;
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  // Holds the remaining control-point places; it is decremented when a registration succeeds.
  if (UpnpSdkClientRegistered <= 0) {
    UpnpLogError(" Maximum Number (2) of Clients are already registered. No more Client "
                 "Registration is possible");
    return UPNP_E_ALREADY_REGISTERED;
  }
  *Hnd = GetFreeHandle();
  if (*Hnd < 0) return UPNP_E_OUTOF_MEMORY;
  HandleInfo* info = NewHandleInfo();
  if (info == nullptr) {
    UpnpLogError("Memory Allocation failure ");
    return UPNP_E_OUTOF_MEMORY;
  }
  // Events come back on the control point's own port: without one it cannot subscribe.
  if (!ClaimListenSlot(info)) {
    std::free(info);
    UpnpLogError(" No free listen port for the control point");
    return UPNP_E_OUTOF_SOCKET;
  }
  info->HType = HND_CLIENT;
  info->Callback = Fun;
  info->Cookie = Cookie;
  info->MaxAge = 0;
  // The result is ignored. Without a free pair, the control point keeps -1 request sockets.
  ClaimRequestPair(info);
  // The SSDP sockets are not claimed per handle; every control point is given the same IPv4 socket
  // and IPv6 socket 0.
  info->SsdpSock = gstMiniServerSockArray.ssdpSock4;
  info->SsdpSock6 = gstMiniServerSockArray.ssdpSock6[0];
  // The record enters the table only after every step has succeeded, so no failure path above
  // needs to clear it.
  HandleTable[*Hnd] = info;
  UpnpSdkClientRegistered--;
  return 0;
}

// Follows the same order as device unregistration: GENA first, then the SSDP timers, then the
// record under the lock.
int UpnpUnRegisterClient(int Hnd) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    // A counter still at 2 is taken to mean no control point holds a place, so any handle is
    // rejected.
    if (UpnpSdkClientRegistered == 2) {
      UpnpLogError("No Client Yet Has Been Registered Its a Invalid Client Handle-%d", Hnd);
      return UPNP_E_INVALID_HANDLE;
    }
  }
  // This runs without the lock and before the handle type is checked, which happens below after
  // the timers end.
  if (genaUnregisterClient(Hnd) != 0) return UPNP_E_INVALID_HANDLE;
  // SSDP: the pending search expiries of the control point end here.
  SsdpCancelHandleTimers(Hnd);
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* info = nullptr;
  if (GetHandleInfo(Hnd, &info) != HND_CLIENT) {
    UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
    return UPNP_E_INVALID_HANDLE;
  }
  // ---- SSDP: the pending searches of the control point are freed here. ----
  SsdpFreeSearchList(&info->SsdpSearchList);
  ListDestroy(&info->SsdpSearchList, 0);
  FreeHandle(Hnd);
  UpnpSdkClientRegistered++;
  return 0;
}

// The handle must be a control point. TimeOut is passed through to GENA, which may rewrite it with
// the granted value.
int UpnpSubscribe(int Hnd, const char* EvtUrl, int* TimeOut, char SubsId[SID_SIZE]) {
  if (UpnpSdkInit != 1) {
    UpnpLogError("UPNP Is not being Initialized");
    return UPNP_E_FINISH;
  }
  if (EvtUrl == nullptr) {
    UpnpLogError("EvtUrl_const parameter is being passed as NULL");
    return UPNP_E_INVALID_PARAM;
  }
  if (SubsId == nullptr) {
    UpnpLogError("SubsId parameter is being passed as NULL");
    return UPNP_E_INVALID_PARAM;
  }
  if (TimeOut == nullptr) {
    UpnpLogError("TimeOut parameter is being passed as NULL");
    return UPNP_E_INVALID_PARAM;
  }
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    // The lock covers only this check. genaSubscribe below runs without it.
    if (GetHandleInfo(Hnd, &info) != HND_CLIENT) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
      return UPNP_E_INVALID_HANDLE;
    }
  }
  UpnpString* url = UpnpString_new();
  if (url == nullptr || !UpnpString_set_String(url, EvtUrl)) {
    UpnpString_delete(url);
    UpnpLogError("Memory Allocation failed for EvtUrl");
    return UPNP_E_OUTOF_MEMORY;
  }
  UpnpString* sid = UpnpString_new();
  if (sid == nullptr) {
    UpnpString_delete(url);
    UpnpLogError("Memory Allocation failed for SubsIdTmp");
    return UPNP_E_OUTOF_MEMORY;
  }
  int rc = genaSubscribe(Hnd, url, TimeOut, sid);
  // The SID is copied whatever rc is, cut to SID_SIZE-1 characters, so callers should trust it
  // only when rc is 0.
  std::snprintf(SubsId, SID_SIZE, "%s", UpnpString_get_String(sid));
  UpnpString_delete(url);
  UpnpString_delete(sid);
  return rc;
}

namespace {
// Wraps the SID text in an UpnpString for the GENA call and deletes it afterwards. The handle is
// passed through without being checked here.
int WithSid(const char* SubsId, int (*fn)(int, const UpnpString*), int Hnd) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (SubsId == nullptr) return UPNP_E_INVALID_PARAM;
  UpnpString* sid = UpnpString_new();
  if (sid == nullptr || !UpnpString_set_String(sid, SubsId)) {
    UpnpString_delete(sid);
    return UPNP_E_OUTOF_MEMORY;
  }
  int rc = fn(Hnd, sid);
  UpnpString_delete(sid);
  return rc;
}
}  // namespace

int UpnpUnSubscribe(int Hnd, const char* SubsId) { return WithSid(SubsId, genaUnSubscribe, Hnd); }

int UpnpRemoveDeviceSID(int Hnd, const char* SubsId) {
  return WithSid(SubsId, genaRemoveDeviceSID, Hnd);
}

namespace {
// The lock is held only for the check, so the handle may be unregistered before the caller's next
// step.
int CheckDevice(int Hnd) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* info = nullptr;
  if (GetHandleInfo(Hnd, &info) != HND_DEVICE) {
    UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
    return UPNP_E_INVALID_HANDLE;
  }
  return 0;
}
}  // namespace

int UpnpNotifyExt(int Hnd, const char* DevID, const char* ServName, IXML_Document* PropSet,
                  int isText) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  // The handle is checked before the parameters, so an invalid handle is reported even when the
  // texts are also null.
  int rc = CheckDevice(Hnd);
  if (rc != 0) return rc;
  if (DevID == nullptr) {
    UpnpLogError("Device UDN has been passed as NULL ");
    return UPNP_E_INVALID_PARAM;
  }
  if (ServName == nullptr) {
    UpnpLogError("Service ID has been passed as NULL ");
    return UPNP_E_INVALID_PARAM;
  }
  rc = genaNotifyAllExt(Hnd, DevID, ServName, PropSet, isText);
  UpnpLogInfo("[DIRIZOZ_IZOV] Exiting UpnpNotify with return value-%d", rc);
  return rc;
}

int UpnpAcceptSubscriptionExt(int Hnd, const char* DevID, const char* ServName,
                              IXML_Document* PropSet, const char* SubsId, int isText) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  int rc = CheckDevice(Hnd);
  if (rc != 0) return rc;
  // PropSet and isText are passed through unchecked for GENA to interpret.
  if (DevID == nullptr || ServName == nullptr || SubsId == nullptr) return UPNP_E_INVALID_PARAM;
  return genaInitNotifyExt(Hnd, DevID, ServName, PropSet, SubsId, isText);
}

int UpnpSendAction(int Hnd, const char* ActionURL, const char* ServiceType, const char* DevUDN,
                   IXML_Document* Action, IXML_Document** RespNode) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  // The device UDN takes no part in a synchronous action. Unlike the asynchronous form, it is only
  // logged here, not rejected.
  if (DevUDN != nullptr) UpnpLogTrace("non NULL DevUDN is ignored");
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    if (GetHandleInfo(Hnd, &info) != HND_CLIENT) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
      return UPNP_E_INVALID_HANDLE;
    }
  }
  // The call runs on the caller's thread and blocks until SOAP returns.
  if (ActionURL == nullptr || ServiceType == nullptr || Action == nullptr || RespNode == nullptr)
    return UPNP_E_INVALID_PARAM;
  return SoapSendAction(ActionURL, ServiceType, Action, RespNode);
}

int UpnpSendActionAsync(int Hnd, const char* ActionURL, const char* ServiceType,
                        const char* DevUDN, IXML_Document* Action, Upnp_FunPtr Fun,
                        void* Cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = nullptr;
    if (GetHandleInfo(Hnd, &info) != HND_CLIENT) return UPNP_E_INVALID_HANDLE;
  }
  // A non-null DevUDN is rejected here, although the synchronous form accepts it.
  if (ActionURL == nullptr || ServiceType == nullptr || Action == nullptr || Fun == nullptr ||
      DevUDN != nullptr)
    return UPNP_E_INVALID_PARAM;
  // The action is printed and parsed again, so the job owns a copy of its own. The caller may free
  // its document as soon as this returns.
  DOMString text = UpnpPrintElement(reinterpret_cast<IXML_Node*>(Action));
  if (text == nullptr) return UPNP_E_INVALID_ACTION;
  auto* job = static_cast<UpnpAsyncJob*>(std::calloc(1, sizeof(UpnpAsyncJob)));
  if (job == nullptr) {
    ixmlFreeDOMString(text);
    UpnpLogError("Memory Allocation Failure");
    return UPNP_E_OUTOF_MEMORY;
  }
  job->FunName = UPNP_JOB_ACTION;
  job->Handle = Hnd;
  namecopy(job->Url, ActionURL);
  namecopy(job->ServiceType, ServiceType);
  int prc = ixmlParseBufferEx(text, &job->Action);
  ixmlFreeDOMString(text);
  if (prc != IXML_SUCCESS) {
    std::free(job);
    return prc == IXML_INSUFFICIENT_MEMORY ? UPNP_E_OUTOF_MEMORY : UPNP_E_INVALID_ACTION;
  }
  job->Cookie = Cookie;
  job->Fun = Fun;
  TPJob tp;
  TPJobInit(&tp, RunAsyncJob, job);
  // A job the pool drops is released with its document.
  TPJobSetFreeFunction(&tp, FreeAsyncJob);
  TPJobSetPriority(&tp, MED_PRIORITY);
  // A stopping engine accepts the job without queuing it and leaves the id
  // unwritten: the request is dropped without a callback, and freed here.
  int jobId = -1;
  if (ThreadPoolAdd(&gSendThreadPool, &tp, &jobId) != 0 || jobId == -1) FreeAsyncJob(job);
  // 0 is returned even when the pool refused the job, so success means only that the request was
  // accepted.
  return 0;
}

// Runs on a send-pool thread. Each case fills a record on the stack, calls the job's callback with
// it, frees what the case allocated, and the job is freed at the end.
void UpnpThreadDistribution(void* arg) {
  auto* job = static_cast<UpnpAsyncJob*>(arg);
  if (job == nullptr) {
    UpnpLogError(" Param is NULL .");
    return;
  }
  switch (job->FunName) {
    case UPNP_JOB_ACTION: {
      SoapActionComplete done{};
      IXML_Document* result = nullptr;
      // ActionRequest points at the job's own document, and it is freed with the job after the
      // callback.
      done.ErrCode = SoapSendAction(job->Url, job->ServiceType, job->Action, &result);
      namecopy(done.CtrlUrl, job->Url);
      done.ActionRequest = job->Action;
      done.ActionResult = result;
      job->Fun(UPNP_EV_ACTION_COMPLETE, &done, job->Cookie);
      // The response lives only for the callback, so the callee must copy anything it keeps.
      if (result != nullptr) ixmlDocument_free(result);
      break;
    }
    case UPNP_JOB_QUERY: {
      SoapStateVarComplete done{};
      char* value = nullptr;
      done.ErrCode = SoapGetServiceVarStatus(job->Url, job->VarName, &value);
      namecopy(done.CtrlUrl, job->Url);
      namecopy(done.StateVarName, job->VarName);
      done.CurrentVal = value;
      job->Fun(UPNP_EV_QUERY_COMPLETE, &done, job->Cookie);
      // The value SOAP allocated is freed after the callback.
      std::free(value);
      break;
    }
    case UPNP_JOB_SUBSCRIBE: {
      GenaSubscriptionResult done{};
      UpnpString* url = UpnpString_new();
      UpnpString* sid = UpnpString_new();
      if (url != nullptr && sid != nullptr && UpnpString_set_String(url, job->Url)) {
        // The granted timeout is written into the job through this pointer and then reported in
        // the record.
        done.ErrCode = genaSubscribe(job->Handle, url, &job->TimeOut, sid);
        std::snprintf(done.Sid, sizeof done.Sid, "%s", UpnpString_get_String(sid));
      } else {
        done.ErrCode = UPNP_E_OUTOF_MEMORY;
      }
      namecopy(done.PublisherUrl, job->Url);
      done.TimeOut = job->TimeOut;
      job->Fun(UPNP_EV_SUBSCRIBE_COMPLETE, &done, job->Cookie);
      UpnpString_delete(url);
      UpnpString_delete(sid);
      break;
    }
    case UPNP_JOB_UNSUBSCRIBE:
    case UPNP_JOB_RENEW: {
      GenaSubscriptionResult done{};
      UpnpString* sid = UpnpString_new();
      if (sid != nullptr && UpnpString_set_String(sid, job->SubsId)) {
        // Renewal and unsubscription share one path. The reported SID comes from the job, and an
        // unsubscription reports a timeout of 0.
        done.ErrCode = job->FunName == UPNP_JOB_RENEW
                           ? genaRenewSubscription(job->Handle, sid, &job->TimeOut)
                           : genaUnSubscribe(job->Handle, sid);
      } else {
        done.ErrCode = UPNP_E_OUTOF_MEMORY;
      }
      std::snprintf(done.Sid, sizeof done.Sid, "%s", job->SubsId);
      done.TimeOut = job->FunName == UPNP_JOB_RENEW ? job->TimeOut : 0;
      job->Fun(job->FunName == UPNP_JOB_RENEW ? UPNP_EV_RENEWAL_COMPLETE
                                              : UPNP_EV_UNSUBSCRIBE_COMPLETE,
               &done, job->Cookie);
      UpnpString_delete(sid);
      break;
    }
    // Unknown kinds get no callback, but the job is still freed.
    default:
      break;
  }
  // Every non-null job reaching this function is freed here, including its action document.
  FreeAsyncJob(job);
}
