/*
 * Keeps the in-memory list of upload entries that control points announce, each paired with a
 * content-database object. The list head is the upload folder's own entry, made on first use by
 * DlnaDmsGetDefaultUploadContainer. DlnaDmsCreatUploadEntry checks the name against the folder on
 * disk and the pending entries, then DlnaCreatNewEntry adds the database object while
 * gbSharedDirInvk and gbUploadEntryAdd are raised. After the transfer
 * DlnaDmsUpdateEntryAfterUpload records the real size and clears the in-progress mark, and
 * DlnaDmsDeleteNewEntryUpDownload undoes an entry. The recursive gMetaDataMutex guards the list,
 * so these calls may nest.
 */
#include "dlna/dms/dlnadms/dlna_dms_upload_entry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/dlna_log.h"
#include "dlna/db/dlnadbwrapper/dlna_db_delete.h"
#include "dlna/db/dlnadbwrapper/dlna_db_share.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_share.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_content.h"
#include "upnp/api/upnp_log.h"

namespace {
// Reads the head without locking, so every caller in this file takes gMetaDataMutex first; null
// when there is no server handle or no list yet.
DlnaDmsEntry* Head() { return pgstDlnaDmsHdl ? pgstDlnaDmsHdl->pstEntryList : nullptr; }

}  // namespace

int DlnaDmsUploadListActive() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  return Head() != nullptr ? 1 : 0;
}

// Each failing step frees the partly built entry and returns null, so the caller owns the entry
// only on success. Files get iChildCount -1 and folders 0, and ulUpdateId is one above the current
// SystemUpdateID.
DlnaDmsEntry* DlnaCreatNewEntry(const char* name, const char* fullPath, DlnaDmsEntry* parent, int64_t size,
                                int isFolder) {
  DlnaDmsEntry* entry = DlnaDmsAllocEntryMemory();
  if (entry == nullptr || pgstDlnaDmsHdl == nullptr) {
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  entry->parent = parent;
  entry->iChildCount = isFolder ? 0 : -1;
  entry->ulUpdateId = pgstDlnaDmsHdl->ulSystemUpdateId + 1;
  entry->iDestroyTimerId = -1;
  if (fullPath != nullptr && (entry->fullpath = strdup(fullPath)) == nullptr) {
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  if (DlnaDmsSetEntryMimeType(entry, name, isFolder) != 0) {
    UpnpLogError("Failed To set the MIME Type of the new CDS Entry");
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  if (DlnaDmsSetEntryTitle(entry, name, isFolder) != 0) {
    UpnpLogError("Failed To set the Title of the new CDS Entry");
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  DlnaDmsSetEntryUrl(entry, name, isFolder, fullPath);
  entry->llSize = size;
  uint32_t objectId = 0;
  // The database add takes gMetaDataMutex (recursive) itself; the caller's
  // hold is kept, so no other upload can slip in between check and add.
  // Added as shared files are: uploads carry no box id, so they must not
  // write (and collide on) box-id rows. Unlike a shared file, an upload whose
  // title is already in the folder (song.mp3 beside song.mpeg, both "song")
  // gets an object of its own: only its file name must be free. An id not
  // newer than the counter would be an existing object answered back.
  uint32_t before = pgstDlnaDmsHdl->ulObjIdCounter;
  // Both markers bracket only the database add and are restored before the result is checked, so
  // no return path leaves them raised.
  ++gbSharedDirInvk;
  gbUploadEntryAdd = 1;
  DlnaRetCode rc = DlnaDBDmsHandleAddFiles(fullPath, name, &objectId, 1);
  gbUploadEntryAdd = 0;
  --gbSharedDirInvk;
  // For example, with the counter at 40 before the add, an answered id of 40 or lower is refused
  // as an existing object, while 41 is accepted.
  if (rc == DLNA_RET_SUCCESS && (pgstDlnaDmsHdl == nullptr || objectId <= before)) {
    UpnpLogError("An existing object was answered for a new upload entry");
    rc = DLNA_RET_FAILURE;
  }
  if (rc != DLNA_RET_SUCCESS) {
    UpnpLogError("Failed To Add the new CDS EntryTo the metadata list");
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  entry->iEntryId = static_cast<int>(objectId);
  DlnaDBUpdateBasePropertyUploadInprogress(objectId, 1);
  return entry;
}

// Null when the name is already taken, either by a file on disk or by an entry linked after
// folder, or when the folder cannot be listed. The new entry is not linked into the list here.
DlnaDmsEntry* DlnaDmsCreatUploadEntry(DlnaDmsEntry* folder, const char* fileName, const char* fullPath) {
  if (folder == nullptr || folder->fullpath == nullptr || fileName == nullptr) return nullptr;
  dirent** names = nullptr;
  int n = scandir(folder->fullpath, &names, nullptr, alphasort);
  if (n < 0) {
    UpnpLogError("Internal error during the file upload");
    return nullptr;
  }
  bool present = false;
  for (int k = 0; k < n; ++k) {
    // The loop keeps going after a match, because every scandir name must be freed.
    if (std::strcmp(names[k]->d_name, fileName) == 0) present = true;
    std::free(names[k]);
  }
  std::free(names);
  // An entry still waiting for its content has no file yet but owns the name.
  for (DlnaDmsEntry* e = folder->pstNext; e != nullptr && !present; e = e->pstNext)
    if (e->fullpath != nullptr && fullPath != nullptr && std::strcmp(e->fullpath, fullPath) == 0) present = true;
  if (present) {
    UpnpLogError("File to be uploaded is already present");
    return nullptr;
  }
  // Created as a file (isFolder 0) with size 0, since its content has not arrived yet.
  DlnaDmsEntry* entry = DlnaCreatNewEntry(fileName, fullPath, folder, 0, 0);
  if (entry == nullptr) {
    UpnpLogError("Failed to create a new entry for DMS Upload");
    return nullptr;
  }
  entry->bIsUpload = 1;
  return entry;
}

// The head (the upload folder) is skipped, so only upload entries can match an id.
DlnaDmsEntry* DlnaDmsGetEntryFromLinkedList(int32_t objectId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsEntry* head = Head();
  if (head == nullptr) return nullptr;
  for (DlnaDmsEntry* e = head->pstNext; e != nullptr; e = e->pstNext)
    if (e->iEntryId == objectId) return e;
  return nullptr;
}

DlnaDmsEntry* DlnaDmsGetInprogressEntry(int32_t objectId) {
  if (objectId < 0) {
    UpnpLogError("DlnaDmsGetEntry Invalid Object Id");
    return nullptr;
  }
  return DlnaDmsGetEntryFromLinkedList(objectId);
}

// Returns 0 after unlinking and freeing the entry, and 1 when the list is empty, the entry is null
// or the head, or it is not linked; the head can never be removed here.
int DlnaDmsDeleteEntryFromLinkedList(DlnaDmsEntry* entry) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsEntry* head = Head();
  if (head == nullptr || entry == nullptr || entry == head) return 1;
  for (DlnaDmsEntry* prev = head; prev->pstNext != nullptr; prev = prev->pstNext) {
    if (prev->pstNext == entry) {
      prev->pstNext = entry->pstNext;
      DlnaDmsFreeEntryMemory(entry);
      return 0;
    }
  }
  return 1;
}

// Inserts right after the head, so the newest entry comes first; duplicates are not checked.
int DlnaDmsAddEntryFromLinkedList(DlnaDmsEntry* entry) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsEntry* head = Head();
  if (head == nullptr || entry == nullptr) return 1;
  entry->pstNext = head->pstNext;
  head->pstNext = entry;
  return 0;
}

int DlnaDmsDeleteNewEntryUpDownload(DlnaDmsEntry* entry) {
  if (entry == nullptr) return 0;
  // The id is read first because the entry is freed before the database delete.
  int32_t id = entry->iEntryId;
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (DlnaDmsDeleteEntryFromLinkedList(entry) != 0) {
    UpnpLogError("Deleting Upload Entry From List Failed.  ");
    // Not in the list: it is the caller's to free.
    DlnaDmsFreeEntryMemory(entry);
  }
  // The database object is deleted even when the entry was not in the list.
  ++gbSharedDirInvk;
  if (DlnaDBDmsDeleteFile(id) != DLNA_RET_SUCCESS) UpnpLogError("Deleting File From DB Failed.  ");
  --gbSharedDirInvk;
  return 0;
}

int DlnaDmsUpdateEntryAfterUpload(DlnaDmsEntry* entry) {
  if (entry == nullptr || entry->fullpath == nullptr) return 1;
  struct stat st{};
  if (::stat(entry->fullpath, &st) != 0) {
    UpnpLogError("Failed to get the stat details of the uploaded file::%s", entry->fullpath);
    return 1;
  }
  entry->llSize = static_cast<int64_t>(st.st_size);
  uint32_t id = static_cast<uint32_t>(entry->iEntryId);
  if (DlnaDBUpdateBasePropertyUploadInprogress(id, 0) != DLNA_RET_SUCCESS ||
      DlnaDBUpdateItemSize(id, entry->llSize) != DLNA_RET_SUCCESS)
    UpnpLogError("DB updation for Setting UploadInProgress Something wrong. It may lead to DB inconsistency ");
  return 0;
}

DlnaDmsEntry* DlnaDmsGetDefaultUploadContainer() {
  std::unique_lock<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1 || g_DLNADefaultDownloadContainerName == nullptr) {
    UpnpLogError("DMS is not init.");
    return nullptr;
  }
  if (Head() != nullptr) return Head();
  const char* path = g_DLNADefaultDownloadContainerName;
  if (DIR* d = opendir(path)) {
    closedir(d);
  } else if (mkdir(path, 0755) != 0) {
    UpnpLogError("default upload Directory: %s Create failed ", path);
    return nullptr;
  }
  // The lock is dropped for the database add; after relocking, the handle and the head are checked
  // again because another thread may have changed them meanwhile.
  lock.unlock();
  uint32_t objectId = 0;
  if (DlnaDmsDBAddEmptyDirToDB(path, 1, &objectId) != DLNA_RET_SUCCESS) {
    UpnpLogError("Adding Default Directory failed ");
    return nullptr;
  }
  lock.lock();
  if (pgstDlnaDmsHdl == nullptr) return nullptr;
  if (Head() != nullptr) return Head();  // another CreateObject made it meanwhile
  DlnaDmsEntry* head = DlnaDmsAllocEntryMemory();
  if (head == nullptr) {
    UpnpLogError("Adding Metadata failed ");
    return nullptr;
  }
  head->iEntryId = static_cast<int>(objectId);
  head->iDestroyTimerId = -1;
  // Owned here (the global path is freed at shut-down before the list may be).
  head->fullpath = strdup(path);
  // The head carries only its id, path and timer marker; it is not an upload entry.
  pgstDlnaDmsHdl->pstEntryList = head;
  return head;
}

// The list is detached from the handle before it is freed, so no reader under the lock sees a
// half-freed list; the head is freed along with the rest.
void DlnaDmsFreeBrotherMemory() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return;
  DlnaDmsEntry* e = pgstDlnaDmsHdl->pstEntryList;
  pgstDlnaDmsHdl->pstEntryList = nullptr;
  while (e != nullptr) {
    DlnaDmsEntry* next = e->pstNext;
    DlnaDmsFreeEntryMemory(e);
    e = next;
  }
}
