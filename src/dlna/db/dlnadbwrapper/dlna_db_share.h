#pragma once

// Shared-file upkeep on the database side: the storage-folder chain lookup,
// item lookups by title, the folder delete with its emptied ancestors, the
// upload-in-progress flag and the box-id lookup.

#include <cstdint>
#include <string>

#include "common/dlna_type.h"

// 0 and the deepest chain container of an absolute folder path; 1 otherwise.
DlnaRetCode DlnaDmsCheckDirExist(const char* path, uint32_t* objectId);
// One step of the walk: pos at a '/', end the path's last '/'.
DlnaRetCode DlnaDmsDirExistInDB(const char* pos, const char* end, uint32_t parentId, uint32_t* objectId);

// The first child of the container titled exactly so; 0 and its id, else 1.
DlnaRetCode DlnaDBFindChildIdByTitle(uint32_t containerId, const std::string& title, uint32_t* objectId);
// Deletes every item below the container, each with its references, counters,
// LastDel pair and ChangedClass; the containers stay. 0 or 1.
DlnaRetCode DlnaDBDeleteItemsBelow(uint32_t containerId);

DlnaRetCode DlnaDmsGetPhyContainerParentIdDB(uint32_t objectId, uint32_t* parentId);
DlnaRetCode DlnaDmsDelChildPhyContainerDB(uint32_t objectId);
DlnaRetCode DlnaDmsDelParentPhyContainerDB(uint32_t containerId);
// Deletes a chain container with everything below it and then its emptied
// ancestors up to (not including) File_System. File_System itself is refused.
DlnaRetCode DlnaDmsDelPhyContainerDB(uint32_t containerId);

DlnaRetCode DlnaDBUpdateBasePropertyUploadInprogress(uint32_t objectId, int32_t flag);
// The stored size of a photo, music or video item (an upload that arrived).
DlnaRetCode DlnaDBUpdateItemSize(uint32_t objectId, int64_t size);
// 0 and the row's Id text as a number when the object has a box-id row.
DlnaRetCode DlnaDmsDBMapObjectIdToRerezoDuzId(uint32_t uiObjectId, uint32_t* boxId);
