#pragma once

// A file the media server serves outside the content database's rows (pushed
// files, upload targets): its record, and how its type, title and URL tail are
// taken from the host's file-access slots.

#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

struct DlnaLyricInfo {
  DlnaStringS stLyricPath;
};

struct DlnaDmsEntry {
  DlnaDmsEntry* parent;
  DlnaDmsEntry* pstNext;
  int iChildCount;  // -1 item, 0 folder
  int iEntryId;
  char* fullpath;
  const DlnaMimeTypeEntry* pstMimeType;  // borrowed row, or NULL
  char* pcTitle;
  char* pcUrl;  // "<id>.<ext>", or the full path when it holds "http://"
  int64_t llSize;
  int bIsUpload;
  int iDestroyTimerId;
  int bBodyBusy;  // 1 while a POST, an import or a CreateObject fetch writes its file
  uint32_t ulUpdateId;
  DlnaLyricInfo stLyricInfo;
  DlnaSubTitleList* pstSubTitleInfoList;
};

// The row folders use: no extension, a storage folder, no protocolInfo.
extern const DlnaMimeTypeEntry Container_MIME_Type;

DlnaDmsEntry* DlnaDmsAllocEntryMemory();
void DlnaDmsFreeEntryMemory(DlnaDmsEntry* entry);
// 0/1. The host's extension (slot 21) picks the row; an unknown extension
// leaves the row NULL and still succeeds.
int DlnaDmsSetEntryMimeType(DlnaDmsEntry* entry, const char* name, int isFolder);
// 0/1. The host's title (slot 22), copied.
int DlnaDmsSetEntryTitle(DlnaDmsEntry* entry, const char* name, int isFolder);
void DlnaDmsSetEntryUrl(DlnaDmsEntry* entry, const char* name, int isFolder, const char* fullPath);
