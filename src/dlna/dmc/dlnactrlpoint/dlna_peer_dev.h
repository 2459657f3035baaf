#pragma once

// The controller's records of the devices it meets: one DlnaPeerDev per
// admitted media server or renderer (the peer list, keyed by device id), and
// one small entry per UDN that announced itself (the seen-device list), so
// repeated announcements start no second description fetch.
//
// No list locks itself: callers hold gGetContentMutex around every operation
// and while they use a record they looked up.

#include <cstdint>

#include "upnp/threadutil/LinkedList.h"

// Peer kinds taken from the description's deviceType.
enum DlnaPeerDevType {
  DLNA_PEER_DMS = 0,
  DLNA_PEER_DMR = 1,
  DLNA_PEER_RUIC = 101,
  DLNA_PEER_UNKNOWN = -1,
};

// Service kinds of a peer, by the name after the serviceId's last colon.
enum DlnaServiceType {
  DLNA_SERVICE_CDS = 0,
  DLNA_SERVICE_CMS = 1,
  DLNA_SERVICE_AVT = 2,
  DLNA_SERVICE_RCS = 3,
  DLNA_SERVICE_RUIC = 4,
  DLNA_SERVICE_RUIRCU = 5,
  DLNA_SERVICE_SRS = 6,
  DLNA_SERVICE_KXT_RC = 7,
  DLNA_SERVICE_COUNT = 8,
};

constexpr int DLNA_SID_SIZE = 44;

// One name of an action or state variable; heap copy.
struct DlnaNameNode {
  char* pcName;
  DlnaNameNode* pstNext;
};

// One usable service of a peer, with absolute URLs.
struct DlnaServiceInfo {
  char* pcServiceId;
  char* pcServiceType;   // as the peer declares it
  char* pcControlURL;
  char* pcEventURL;      // NULL when the description's eventSubURL is empty
  char acSID[DLNA_SID_SIZE];
  int iTimeOut;          // granted subscription time, seconds
  int iReserved;
  int enServiceType;     // DlnaServiceType
  DlnaNameNode* pstActionList;
  DlnaNameNode* pstStateVarList;
  DlnaServiceInfo* pstNext;
};

// One container still to browse: its id, the next StartingIndex and how many
// children arrived so far.
struct DlnaContainerNode {
  char* pcContainerId;
  uint32_t ulStartIndex;
  uint32_t ulReceived;
  DlnaContainerNode* pstNext;
};

struct DlnaPeerDev {
  uint32_t ulDeviceId;        // 0 until the record joins the peer list
  char* pcFriendlyName;
  char* pcUDN;                // with its "uuid:" prefix
  char* pcManufacturer;
  int iCacheStatus;
  int iProductCode;           // "phone" 0, "stb" 1, "pad" 2, "pc" 3, else -1
  uint32_t ulCacheSystemUpdateId;
  uint32_t ulCacheItemCount;
  DlnaServiceInfo* pstServiceList;
  int enDevType;              // DlnaPeerDevType
  DlnaContainerNode* pstContainerList;
  int bBrowseOutstanding;
  int bReBrowse;
  int64_t llLastSystemUpdateId;  // -1 none yet, else an unsigned 32-bit value
  int bNewBrowse;
  int iBrowseBurst;
  int iBrowseTimerId;
  int64_t llLastStateUpdateId;   // -1 none yet
  int iMaxAge;
  int iAliveTimerId;
  int iHeartBeatTimerId;
  int iHeartBeatFailCount;
  // Containers ever queued in the current walk, and the walk's Browse count;
  // both bound a walk over a server whose tree loops or never ends.
  void* pvVisited;
  uint32_t ulWalkBrowses;
};

struct DlnaPeerDevList {
  DlnaPeerDev** ppstDevs;
  uint32_t ulCount;
  uint32_t ulReserved;
};

// The last device id handed out; 0 again after every controller stop.
extern uint32_t gstRUIAndDLNADeviceCount;

// Peer records and the peer list.
DlnaPeerDev* DlnaClientAllocServerNode(const char* udn, const char* friendlyName, int devType,
                                       const char* manufacturer);
int DlnaClientAddPeerDevToList(DlnaPeerDevList** list, DlnaPeerDev* dev);
DlnaPeerDev* DlnaClientIsDeviceAlreadyExists(DlnaPeerDevList* list, DlnaPeerDev* dev);
// The UDN is given without its "uuid:" prefix. Raises slot 1 for the removed
// device unless it is a remote-UI client.
int DlnaClientDelDevByUDNFromList(DlnaPeerDevList* list, const char* uuid);
void DlnaClientFreeAllDevInList(DlnaPeerDevList* list);
DlnaPeerDev* DlnaClientGetDevBySid(DlnaPeerDevList* list, const char* sid);
DlnaPeerDev* DlnaClientGetDevByDevId(DlnaPeerDevList* list, uint32_t deviceId);
DlnaPeerDev* DlnaClientGetDevByUDN(DlnaPeerDevList* list, const char* uuid);
int DlnaClientRemoveDeviceSIDList(DlnaServiceInfo* services);

void DlnaClientFreeDeviceContent(DlnaPeerDev* dev);
void DlnaClientFreeServiceInfoList(DlnaServiceInfo* services);
void DlnaClientFreeActionList(DlnaNameNode* list);
void DlnaClientFreeStateVarList(DlnaNameNode* list);
void DlnaClientFreeAContainerNode(DlnaContainerNode* node);
void DlnaClientFreeAllContainer(DlnaContainerNode** head);
void DlnaClientFreeBrowseContentInProcess(DlnaContainerNode** head);

// Seen-device list.
constexpr int DLNA_DEV_UDN_SIZE = 256;
struct DlnaDevEntry {
  char udn[DLNA_DEV_UDN_SIZE];  // without "uuid:"; first, so an entry compares equal to its key
  int valid;
  int status;                   // 0 new, 1 description being fetched, 2 admitted
};
enum { DLNA_DEV_STATUS_NEW = 0, DLNA_DEV_STATUS_FETCHING = 1, DLNA_DEV_STATUS_ADMITTED = 2 };

extern LinkedList gDlnaDevList;

int DlnaDevCmpFun(void* a, void* b);
void DlnaDevFreeFun(void* item);
int DlnaDevListInit(LinkedList* list, cmp_routine cmp, free_function fn);
int DlnaDevAdd(LinkedList* list, const char* udn, int valid, int status);
DlnaDevEntry* DlnaDevFind(LinkedList* list, const char* udn);
void DlnaDevDel(LinkedList* list, const char* udn);
int DlnaDevUpdateValid(LinkedList* list, const char* udn, int valid);
int DlnaDevUpdateStatus(LinkedList* list, const char* udn, int status);
int DlnaDevIsRouter(const char* udn);
int DlnaDevListDestyoy(LinkedList* list);
