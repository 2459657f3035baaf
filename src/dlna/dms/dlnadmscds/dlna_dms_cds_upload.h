#pragma once

// ContentDirectory actions that change content (CreateObject, DestroyObject,
// MoveObject, the private album actions), the automatic destroy of upload
// entries whose content never arrives, and transfers (ImportResource,
// ExportResource, their progress and stop).

#include <cstdint>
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
