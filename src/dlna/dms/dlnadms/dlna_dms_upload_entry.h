#pragma once

// Upload entries: the files control points announce with CreateObject, kept in
// the media server's entry list behind the upload folder's own entry, each with
// its content-database object. The list and its entries are guarded by
// gMetaDataMutex.

#include <cstdint>

#include "dlna/dms/dlnadmscontent/dlna_dms_entry.h"

// A new entry whose file is added to the database; the caller holds
// gMetaDataMutex (kept through the add). NULL on failure.
DlnaDmsEntry* DlnaCreatNewEntry(const char* name, const char* fullPath, DlnaDmsEntry* parent, int64_t size,
                                int isFolder);
// An upload entry for a file name not yet present in the upload folder.
DlnaDmsEntry* DlnaDmsCreatUploadEntry(DlnaDmsEntry* folder, const char* fileName, const char* fullPath);
// Unlinks and frees the entry, then deletes its database object. Always 0.
int DlnaDmsDeleteNewEntryUpDownload(DlnaDmsEntry* entry);
// The file arrived: it must exist; its object is no longer in progress. 0/1.
int DlnaDmsUpdateEntryAfterUpload(DlnaDmsEntry* entry);
DlnaDmsEntry* DlnaDmsGetInprogressEntry(int32_t objectId);
// The upload folder's entry, made (folder, database chain) on first use.
DlnaDmsEntry* DlnaDmsGetDefaultUploadContainer();
DlnaDmsEntry* DlnaDmsGetEntryFromLinkedList(int32_t objectId);
int DlnaDmsDeleteEntryFromLinkedList(DlnaDmsEntry* entry);
int DlnaDmsAddEntryFromLinkedList(DlnaDmsEntry* entry);
// Frees the whole list (server shut-down).
void DlnaDmsFreeBrotherMemory();
// 1 while the list has its head (upload targets may then be added before
// their files exist).
int DlnaDmsUploadListActive();
