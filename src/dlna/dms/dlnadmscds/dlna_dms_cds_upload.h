#pragma once

// ContentDirectory actions that change content (CreateObject, DestroyObject,
// MoveObject, the private album actions), the automatic destroy of upload
// entries whose content never arrives, and transfers (ImportResource,
// ExportResource, their progress and stop).

#include <cstdint>
#include <functional>
#include <string>

#include "dlna/common/dlna_action.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_entry.h"

int DlnaDmsCdsCreateObject(DlnaActionEvent* event);
int DlnaDmsCdsDestroyObject(DlnaActionEvent* event);
int DlnaDmsCdsMoveObject(DlnaActionEvent* event);
int DlnaDmsCdsAddContainer(DlnaActionEvent* event);
int DlnaDmsCdsDeleteContainer(DlnaActionEvent* event);
int DlnaDmsCdsUpdateContainer(DlnaActionEvent* event);
int DlnaDmsCdsUpdateItem(DlnaActionEvent* event);

// Milliseconds an upload entry waits for its content (30000); tests shorten it.
extern int gDlnaDmsAutoDestroyMs;
// Milliseconds before an ended transfer is dropped (30000); tests shorten it.
extern int gDlnaDmsTransferCleanupMs;
// Workers that run imports and exports (4), and the seconds a transfer's
// peer may stay silent before it fails (30).
extern int gDlnaDmsTransferWorkers;
extern int gDlnaDmsTransferIdleSeconds;

// A URL with the bytes a request line cannot carry (spaces, controls,
// non-ASCII, quotes and the like) percent-encoded.
std::string DlnaDmsEscapeUri(const std::string& uri);
// Streams an http GET body into path (opened with O_CREAT and openFlags),
// keeping the disk's upload reserve free and asking stopped() between
// slices. 0 when the whole body arrived; otherwise 1 and the file is removed.
int DlnaDmsFetchToFile(const std::string& url, const std::string& path, int openFlags,
                       const std::function<bool()>& stopped, uint64_t* received);
// Ends the running transfers and their workers (server stop).
void DlnaDmsStopTransfers();

void DlnaDmsStartAutoDestroyThread(DlnaDmsEntry* entry);
void DlnaDmsStopAutoDestroyThread(DlnaDmsEntry* entry);
void DlnaDmsCdsAutoDestroy(int32_t objectId, uint32_t updateId);

// Checks of CreateObject's Elements; exposed for tests. 0, 1 (bad metadata) or
// 1003 (restricted). title and source are copies the caller frees.
int DlnaDmsCheckCreateObjItem(IXML_Document* doc, int container, char** title, const DlnaMimeTypeEntry** mime,
                              char** source);
// 0 when the title can be a file name in the upload folder.
int DlnaDmsCheckUploadTitle(const char* title);

// Transfers.
enum DlnaDmsTransferStatus { DLNA_TRANSFER_IN_PROGRESS = 0, DLNA_TRANSFER_STOPPED = 1, DLNA_TRANSFER_ERROR = 2,
                             DLNA_TRANSFER_COMPLETED = 3 };
struct DlnaDmsTransferIdNode {
  uint32_t uiTransferId;
  int32_t iItemEntryId;
  uint32_t ulItemUpdatedId;
  int enStatus;
  uint32_t uiTransferLength;
  uint32_t uiTransferTotal;
  DlnaDmsTransferIdNode* pstNext;
  DlnaDmsTransferIdNode* pstPrev;
};
const char* DlnaDmsGetTransferStatusString(int status);
int DlnaDmsCdsImportResource(DlnaActionEvent* event);
int DlnaDmsCdsExportResource(DlnaActionEvent* event);
int DlnaDmsCdsStopTransferResource(DlnaActionEvent* event);
int DlnaDmsCdsGetTransferProgress(DlnaActionEvent* event);
// The caller holds gMetaDataMutex.
DlnaDmsTransferIdNode* DlnaDmsAddTransferIdNode(const DlnaDmsEntry* entry);
DlnaDmsTransferIdNode* DlnaDmsFindNodeFromTransferID(uint32_t transferId);
void DlnaDmsRemoveTransferIdNode(uint32_t transferId);
void DlnaDmsRemoveTransferIdNodesForEntry(int32_t objectId, uint32_t updateId);
void DlnaDmsAutoRemoveTransferIdNode(uint32_t transferId);
void DlnaDmsAutoRemoveTransferIdNodesForEntry(int32_t objectId, uint32_t updateId);
void DlnaDmsFreeAllTransferIdList();
// The evented TransferIDs text (ids in progress joined by ","); caller holds the lock.
std::string DlnaDmsTransferIdsText();
// An item entry built from the database (its file must exist); caller frees.
DlnaDmsEntry* DlnaDmsGetEntryFromDB(int32_t objectId);
DlnaDmsEntry* DlnaDmsGetEntry(int32_t objectId);

// Tuner usability query.
int DlnaDmsQueryTunerUsability(DlnaActionEvent* event);
