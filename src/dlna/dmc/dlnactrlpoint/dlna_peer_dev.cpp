/*
 * Keeps two stores of discovered devices: the peer list, a growable array of heap DlnaPeerDev
 * records that each get a nonzero id when added, and gDlnaDevList, a linked list of fixed-size UDN
 * entries with valid and status fields. Records come from DlnaClientAllocServerNode, join through
 * DlnaClientAddPeerDevToList and are found by full UDN, UDN without prefix, device id or
 * subscription id. Removal cancels subscriptions, reports the device down unless it is a remote-UI
 * client, frees the record with its services, names and containers, and closes the gap in the
 * array.
 */
#include "dlna/dmc/dlnactrlpoint/dlna_peer_dev.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/dlna_log.h"
#include "dlna/dmc/dlnactrlpoint/dlna_ctrlpoint_assert.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "upnp/api/upnpapi.h"

// The seen-device list; DlnaDmcInit sets it up with DlnaDevCmpFun and DlnaDevFreeFun, and
// DlnaDmcDeInit destroys it with its entries.
LinkedList gDlnaDevList;

namespace {
const char* const gRouterUuidList[] = {"WANDevice", "WANConnectionDevice",
                                       "InternetGatewayDevice", "LANDevice", "WFADevice",
                                       nullptr};

// The text after "uuid:"; records always carry the prefix.
const char* UuidOf(const DlnaPeerDev* dev) {
  // Skips the first five characters without checking them, so "uuid:1234" gives "1234"; a missing
  // or shorter UDN gives an empty string.
  return dev->pcUDN != nullptr && std::strlen(dev->pcUDN) >= 5 ? dev->pcUDN + 5 : "";
}

void FreeNames(DlnaNameNode* list) {
  while (list != nullptr) {
    DlnaNameNode* next = list->pstNext;
    std::free(list->pcName);
    std::free(list);
    list = next;
  }
}
}  // namespace

// calloc zeroes every field, so ulDeviceId stays 0 until the record is listed; timer ids start at
// -1 because DlnaDmcDeInit cancels only ids of 0 or more. If any copy fails, the partial record is
// freed and nullptr returned.
DlnaPeerDev* DlnaClientAllocServerNode(const char* udn, const char* friendlyName, int devType,
                                       const char* manufacturer) {
  DLNA_ASSERT(udn != nullptr && friendlyName != nullptr && manufacturer != nullptr);
  auto* dev = static_cast<DlnaPeerDev*>(std::calloc(1, sizeof(DlnaPeerDev)));
  if (dev == nullptr) {
    UpnpLogError("Memory allocation failed");
    return nullptr;
  }
  dev->pcUDN = strdup(udn);
  dev->pcFriendlyName = strdup(friendlyName);
  dev->pcManufacturer = strdup(manufacturer);
  dev->enDevType = devType;
  dev->iBrowseTimerId = -1;
  dev->iHeartBeatTimerId = -1;
  dev->iAliveTimerId = -1;
  dev->llLastSystemUpdateId = -1;
  dev->llLastStateUpdateId = -1;
  if (dev->pcUDN == nullptr || dev->pcFriendlyName == nullptr || dev->pcManufacturer == nullptr) {
    UpnpLogError("strdup fail");
    DlnaClientFreeDeviceContent(dev);
    return nullptr;
  }
  return dev;
}

// Returns 1 for a null record or a full UDN already listed, DLNA_RET_NO_MEMORY on allocation
// failure, 0 when stored; only on 0 does the list take the record. The list struct is created on
// first use and the array grows by one slot per add.
int DlnaClientAddPeerDevToList(DlnaPeerDevList** list, DlnaPeerDev* dev) {
  if (dev == nullptr) return 1;
  DLNA_ASSERT(list != nullptr);
  if (*list == nullptr) {
    *list = static_cast<DlnaPeerDevList*>(std::calloc(1, sizeof(DlnaPeerDevList)));
    if (*list == nullptr) {
      UpnpLogError("Failed to Allocate Memory for  pstTempDevList While Adding Device UID-%s",
                   dev->pcUDN);
      return DLNA_RET_NO_MEMORY;
    }
  }
  DlnaPeerDevList* l = *list;
  if (l->ppstDevs == nullptr) {
    l->ppstDevs = static_cast<DlnaPeerDev**>(std::malloc(sizeof(DlnaPeerDev*)));
    if (l->ppstDevs == nullptr) {
      UpnpLogError("Failed to Allocate Memory for  pstPeerDev While Adding Device UID-%s",
                   dev->pcUDN);
      return DLNA_RET_NO_MEMORY;
    }
    l->ppstDevs[0] = dev;
    l->ulCount = 1;
  } else {
    if (DlnaClientIsDeviceAlreadyExists(l, dev) != nullptr) {
      UpnpLogInfo("Device with UID-%s is already discovered", dev->pcUDN);
      return 1;
    }
    // Assigned through a temporary so a failed realloc leaves the old array and its records
    // intact.
    auto* grown = static_cast<DlnaPeerDev**>(
        std::realloc(l->ppstDevs, sizeof(DlnaPeerDev*) * (l->ulCount + 1)));
    if (grown == nullptr) {
      UpnpLogError("Failed to Re-Allocate Memory for  pstTempVar While Adding Device UID-%s",
                   dev->pcUDN);
      return DLNA_RET_NO_MEMORY;
    }
    l->ppstDevs = grown;
    l->ppstDevs[l->ulCount++] = dev;
  }
  // Id 0 is the phone itself: skip it when the counter wraps.
  if (++gstRUIAndDLNADeviceCount == 0) ++gstRUIAndDLNADeviceCount;
  // Ids rise by one per add across the run: three adds give 1, 2 and 3, and a removed id comes
  // back only after the counter wraps.
  dev->ulDeviceId = gstRUIAndDLNADeviceCount;
  dev->llLastSystemUpdateId = -1;
  dev->llLastStateUpdateId = -1;
  dev->iAliveTimerId = -1;
  dev->iBrowseBurst = 5;
  UpnpLogInfo("DlnaClientAddPeerDevToList  deviceId = %d", dev->ulDeviceId);
  return 0;
}

DlnaPeerDev* DlnaClientIsDeviceAlreadyExists(DlnaPeerDevList* list, DlnaPeerDev* dev) {
  if (list == nullptr || dev == nullptr || dev->pcUDN == nullptr) return nullptr;
  for (uint32_t i = 0; i < list->ulCount; ++i) {
    DlnaPeerDev* d = list->ppstDevs[i];
    if (d != nullptr && d->pcUDN != nullptr && std::strcmp(d->pcUDN, dev->pcUDN) == 0) return d;
  }
  return nullptr;
}

// Returns 1 when nothing matches, 0 after removal. Id and type are saved first because the record
// is freed before the cache step uses them.
int DlnaClientDelDevByUDNFromList(DlnaPeerDevList* list, const char* uuid) {
  if (list == nullptr || uuid == nullptr) return 1;
  uint32_t i = 0;
  for (; i < list->ulCount; ++i)
    if (list->ppstDevs[i] != nullptr && std::strcmp(UuidOf(list->ppstDevs[i]), uuid) == 0) break;
  if (i == list->ulCount) return 1;
  DlnaPeerDev* dev = list->ppstDevs[i];
  uint32_t id = dev->ulDeviceId;
  int type = dev->enDevType;
  if (dev->pstServiceList != nullptr && DlnaClientRemoveDeviceSIDList(dev->pstServiceList) != 0)
    UpnpLogInfo("Failure in Subscription Ids removal for device with Id -%u.", id);
  if (dev->enDevType != DLNA_PEER_RUIC) {
    DlnaDmcDeviceDownFn down = g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmpDeviceDownInd;
    if (down != nullptr) {
      UpnpLogInfo("Entering Callback -pFnDlnaDmpDeviceDownInd  DeviceId :%u, ", id);
      down(id, nullptr);
      UpnpLogInfo("Exiting from Callback -pFnDlnaDmpDeviceDownInd ");
    }
  }
  DlnaClientFreeDeviceContent(dev);
  // Shifts later entries down to keep their order: removing index 0 of three moves entries 1 and 2
  // to slots 0 and 1, clears slot 2 and leaves a count of 2; the array is not shrunk.
  for (uint32_t j = i + 1; j < list->ulCount; ++j) list->ppstDevs[j - 1] = list->ppstDevs[j];
  list->ppstDevs[list->ulCount - 1] = nullptr;
  --list->ulCount;
  if (gbUseCache && type == DLNA_PEER_DMS) DlnaDmcCacheDeviceDownProcess(id);
  return 0;
}

// Frees records without the device-down callback and frees the pointer array, but leaves the
// DlnaPeerDevList struct to the caller.
void DlnaClientFreeAllDevInList(DlnaPeerDevList* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->ulCount; ++i) {
    if (list->ppstDevs[i] == nullptr) {
      UpnpLogError("DMP device list abnormal");
      continue;
    }
    UpnpLogInfo("Not giving DmpDeviceDownInd toApplication for  DeviceId :%u",
                list->ppstDevs[i]->ulDeviceId);
    DlnaClientFreeDeviceContent(list->ppstDevs[i]);
    list->ppstDevs[i] = nullptr;
  }
  std::free(list->ppstDevs);
  list->ppstDevs = nullptr;
  list->ulCount = 0;
}

// Compares at most DLNA_SID_SIZE bytes since acSID need not be terminated when the SID fills it;
// services without a SID are skipped.
DlnaPeerDev* DlnaClientGetDevBySid(DlnaPeerDevList* list, const char* sid) {
  if (list == nullptr || sid == nullptr) return nullptr;
  for (uint32_t i = 0; i < list->ulCount; ++i) {
    DlnaPeerDev* d = list->ppstDevs[i];
    if (d == nullptr) continue;
    for (DlnaServiceInfo* s = d->pstServiceList; s != nullptr; s = s->pstNext)
      if (s->acSID[0] != '\0' && std::strncmp(s->acSID, sid, DLNA_SID_SIZE) == 0) return d;
  }
  return nullptr;
}

DlnaPeerDev* DlnaClientGetDevByDevId(DlnaPeerDevList* list, uint32_t deviceId) {
  if (list == nullptr) return nullptr;
  for (uint32_t i = 0; i < list->ulCount; ++i)
    if (list->ppstDevs[i] != nullptr && list->ppstDevs[i]->ulDeviceId == deviceId)
      return list->ppstDevs[i];
  return nullptr;
}

DlnaPeerDev* DlnaClientGetDevByUDN(DlnaPeerDevList* list, const char* uuid) {
  if (list == nullptr || uuid == nullptr) return nullptr;
  for (uint32_t i = 0; i < list->ulCount; ++i)
    if (list->ppstDevs[i] != nullptr && std::strcmp(UuidOf(list->ppstDevs[i]), uuid) == 0)
      return list->ppstDevs[i];
  return nullptr;
}

// Does nothing and returns 1 when the controller is not started; otherwise 0 whatever
// UpnpRemoveDeviceSID reports.
int DlnaClientRemoveDeviceSIDList(DlnaServiceInfo* services) {
  if (g_stDlnaDmcHdl.iInitFlag != 1) return 1;
  for (DlnaServiceInfo* s = services; s != nullptr; s = s->pstNext) {
    if (s->acSID[0] == '\0') continue;
    // One byte larger than acSID and zeroed, so a SID filling all 44 bytes still goes out
    // terminated.
    char sid[DLNA_SID_SIZE + 1] = {};
    std::memcpy(sid, s->acSID, DLNA_SID_SIZE);
    UpnpRemoveDeviceSID(g_stDlnaDmcHdl.iCtrlPtHdl, sid);
  }
  return 0;
}

void DlnaClientFreeActionList(DlnaNameNode* list) { FreeNames(list); }
void DlnaClientFreeStateVarList(DlnaNameNode* list) { FreeNames(list); }

void DlnaClientFreeServiceInfoList(DlnaServiceInfo* services) {
  while (services != nullptr) {
    DlnaServiceInfo* next = services->pstNext;
    std::free(services->pcServiceId);
    std::free(services->pcServiceType);
    std::free(services->pcControlURL);
    std::free(services->pcEventURL);
    DlnaClientFreeActionList(services->pstActionList);
    DlnaClientFreeStateVarList(services->pstStateVarList);
    std::free(services);
    services = next;
  }
}

void DlnaClientFreeAContainerNode(DlnaContainerNode* node) {
  if (node == nullptr) return;
  std::free(node->pcContainerId);
  std::free(node);
}

void DlnaClientFreeAllContainer(DlnaContainerNode** head) {
  if (head == nullptr) return;
  while (*head != nullptr) {
    DlnaContainerNode* next = (*head)->pstNext;
    DlnaClientFreeAContainerNode(*head);
    *head = next;
  }
}

void DlnaClientFreeBrowseContentInProcess(DlnaContainerNode** head) {
  DlnaClientFreeAllContainer(head);
}

// pvVisited holds a set made with new, so it is released with delete as that type, not free;
// delete on nullptr does nothing. The record goes last since each step above reads its fields.
void DlnaClientFreeDeviceContent(DlnaPeerDev* dev) {
  if (dev == nullptr) return;
  std::free(dev->pcUDN);
  std::free(dev->pcFriendlyName);
  std::free(dev->pcManufacturer);
  DlnaClientFreeServiceInfoList(dev->pstServiceList);
  DlnaClientFreeBrowseContentInProcess(&dev->pstContainerList);
  delete static_cast<std::unordered_set<std::string>*>(dev->pvVisited);
  std::free(dev);
}

// Nonzero means a match. Both sides are read as strings: an entry works because udn is the first
// field of DlnaDevEntry, and FindNode passes a plain key buffer.
int DlnaDevCmpFun(void* a, void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

void DlnaDevFreeFun(void* item) { std::free(item); }

int DlnaDevListInit(LinkedList* list, cmp_routine cmp, free_function fn) {
  int rc = ListInit(list, cmp, fn);
  if (rc != 0) UpnpLogError("ListInit fail");
  return rc;
}

namespace {
// Truncates the key to 255 characters just as DlnaDevAdd truncates the stored udn, so a longer UDN
// still finds its entry.
ListNode* FindNode(LinkedList* list, const char* udn) {
  if (list == nullptr || udn == nullptr) return nullptr;
  char key[DLNA_DEV_UDN_SIZE] = {};
  std::strncpy(key, udn, DLNA_DEV_UDN_SIZE - 1);
  return ListFind(list, nullptr, key);
}
}  // namespace

// Appends without a duplicate check, so calling it twice for one UDN leaves two entries; on a
// failed append the entry is freed and 1 returned.
int DlnaDevAdd(LinkedList* list, const char* udn, int valid, int status) {
  if (list == nullptr || udn == nullptr) return 1;
  auto* e = static_cast<DlnaDevEntry*>(std::calloc(1, sizeof(DlnaDevEntry)));
  if (e == nullptr) {
    UpnpLogError("DLNA_MALLOC fail");
    return DLNA_RET_NO_MEMORY;
  }
  std::strncpy(e->udn, udn, DLNA_DEV_UDN_SIZE - 1);
  e->valid = valid;
  e->status = status;
  if (ListAddTail(list, e) == nullptr) {
    std::free(e);
    return 1;
  }
  return 0;
}

DlnaDevEntry* DlnaDevFind(LinkedList* list, const char* udn) {
  ListNode* n = FindNode(list, udn);
  return n != nullptr ? static_cast<DlnaDevEntry*>(n->item) : nullptr;
}

// The 1 has the list free the entry itself along with the node.
void DlnaDevDel(LinkedList* list, const char* udn) {
  ListNode* n = FindNode(list, udn);
  if (n != nullptr) ListDelNode(list, n, 1);
}

int DlnaDevUpdateValid(LinkedList* list, const char* udn, int valid) {
  DlnaDevEntry* e = DlnaDevFind(list, udn);
  if (e == nullptr) return 1;
  e->valid = valid;
  return 0;
}

int DlnaDevUpdateStatus(LinkedList* list, const char* udn, int status) {
  DlnaDevEntry* e = DlnaDevFind(list, udn);
  if (e == nullptr) return 1;
  e->status = status;
  return 0;
}

// A listed name anywhere in the UDN marks a router, so one containing "LANDevice" at any position
// counts; a null UDN does not.
int DlnaDevIsRouter(const char* udn) {
  if (udn == nullptr) return 0;
  for (const char* const* name = gRouterUuidList; *name != nullptr; ++name)
    if (std::strstr(udn, *name) != nullptr) return 1;
  return 0;
}

int DlnaDevListDestyoy(LinkedList* list) {
  int rc = ListDestroy(list, 1);
  if (rc != 0) UpnpLogError("ListDestroy fail");
  return rc;
}
