/*
 * Keeps pushed files in a fixed table of DLNA_PRIVATE_FILE_SLOTS entry pointers, indexed by entry
 * id modulo the slot count, so each new id evicts whatever entry held its slot.
 * DlnaDmsCreatePrivateList must run before any add or lookup; until then, and after
 * DlnaDmsFreeAllPrivateList, adds and lookups return NULL. An add for a path already held reuses
 * that entry when the host reports the same size, rebuilding only its lyric or subtitle data;
 * otherwise the old entry is freed and a fresh one takes the next id.
 */
#include "dlna/dms/dlnadms/dlna_dms_private.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_content.h"

std::recursive_mutex gPrivateFileMutex;
DlnaDmsEntry** gstPrivateFileList = nullptr;
int giDlnaEntryID = 0;
std::atomic<uint32_t> g_ulDlnaDmsDeviceHdl{0};

namespace {
// Ids run from 0 through 100000 inclusive, because the wrap test fires only once the counter is
// above this value.
constexpr int kEntryIdWrap = 100000;

// The host's size of the file; -1 when the slot is missing.
int64_t HostSize(const char* path) {
  DlnaIosFileSizeFn size = gstDlnaHostFiles.pFnGetDlnaIosFileSize;
  if (size == nullptr) {
    DlnaLogError("The host's file size callback is not registered");
    return -1;
  }
  // The callback's value is passed on unchanged; callers treat any value below 1 as a failed stat.
  return size(path);
}

// Checks every slot, not just the one derived from the entry's id, so no slot keeps pointing at an
// entry that is about to be freed.
void ClearSlot(DlnaDmsEntry* entry) {
  for (int i = 0; i < DLNA_PRIVATE_FILE_SLOTS; ++i)
    if (gstPrivateFileList[i] == entry) gstPrivateFileList[i] = nullptr;
}
}  // namespace

DlnaRetCode DlnaDmsCreatePrivateList(uint32_t deviceHdl) {
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  // The handle is stored on every call, even when the table already exists; in that case the table
  // keeps its entries.
  g_ulDlnaDmsDeviceHdl = deviceHdl;
  if (gstPrivateFileList != nullptr) return DLNA_RET_SUCCESS;
  gstPrivateFileList =
      static_cast<DlnaDmsEntry**>(std::calloc(DLNA_PRIVATE_FILE_SLOTS, sizeof(DlnaDmsEntry*)));
  return gstPrivateFileList != nullptr ? DLNA_RET_SUCCESS : DLNA_RET_NO_MEMORY;
}

void DlnaDmsFreeAllPrivateList() {
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  if (gstPrivateFileList == nullptr) return;
  // giDlnaEntryID is not reset here, so after a restart ids continue from their last value.
  for (int i = 0; i < DLNA_PRIVATE_FILE_SLOTS; ++i) DlnaDmsFreeEntryMemory(gstPrivateFileList[i]);
  std::free(gstPrivateFileList);
  gstPrivateFileList = nullptr;
  g_ulDlnaDmsDeviceHdl = 0;
}

int DlnaValidatePrivateFile(const DlnaStringS* path) {
  if (path == nullptr || path->pucBuf == nullptr || path->ulLen == 0) {
    DlnaLogError("Invalid parameter are being passed");
    return 1;
  }
  if (path->ulLen >= DLNA_PRIVATE_FILE_PATH_MAX) {
    DlnaLogError("The private file path length(%d) is more than the length(%d) supported by NEB DLNA ",
                 static_cast<int>(path->ulLen), static_cast<int>(DLNA_PRIVATE_FILE_PATH_MAX));
    return 1;
  }
  return 0;
}

// Picks the work by an exact match on the entry's UPnP class: lyric data for music tracks, a
// subtitle list for videos; any other class, or a missing MIME row, leaves the entry untouched.
void GetSubTitleOrLyricInfo(const char* fullPath, DlnaDmsEntry* entry) {
  if (fullPath == nullptr || entry == nullptr || entry->pstMimeType == nullptr ||
      entry->pstMimeType->pcUpnpClass == nullptr)
    return;
  const char* cls = entry->pstMimeType->pcUpnpClass;
  if (std::strcmp(cls, "object.item.audioItem.musicTrack") == 0) {
    DlnaDmsGetShareFileLyricInfo(fullPath, &entry->stLyricInfo.stLyricPath);
  } else if (std::strcmp(cls, "object.item.videoItem") == 0) {
    DlnaSubTitleList* list = CreateSubTitleList();
    if (list == nullptr) return;
    // When the lookup fails, the list goes to the free call, and the entry keeps whatever that
    // call returns.
    if (DlnaDmsGetShareFileSubTitleInfo(fullPath, g_pcSubTitleSuffixList, 2, list) != 0)
      list = DlnaDmsFreeSubTitleList(list);
    entry->pstSubTitleInfoList = list;
  }
}

DlnaDmsEntry* DlnaDmsAddPrivateFile(const char* fullPath, uint32_t updateId) {
  if (fullPath == nullptr) return nullptr;
  const char* slash = std::strrchr(fullPath, '/');
  // Example: "/media/a.mp4" passes "a.mp4" as the name, and a path with no '/' passes itself; the
  // callee ignores the name.
  return DlnaCreateNewPrivateEntry(slash ? slash + 1 : fullPath, fullPath, updateId);
}

DlnaDmsEntry* DlnaCreateNewPrivateEntry(const char* /*fileName*/, const char* fullPath,
                                        uint32_t updateId) {
  // The host names its items by their full path; every slot is asked with it.
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  if (gstPrivateFileList == nullptr || fullPath == nullptr) return nullptr;
  for (int i = 0; i < DLNA_PRIVATE_FILE_SLOTS; ++i) {
    DlnaDmsEntry* old = gstPrivateFileList[i];
    if (old == nullptr || old->fullpath == nullptr || std::strcmp(old->fullpath, fullPath) != 0)
      continue;
    DlnaLogInfo("Private entry already exists for file = %s. Re-using the existing entry. ",
                fullPath);
    // A size of 0 or below fails the whole add and leaves the old entry in its slot.
    int64_t size = HostSize(fullPath);
    if (size <= 0) {
      DlnaLogError("stat failed for file = %s.", fullPath);
      return nullptr;
    }
    // The whole 64-bit size: files above 4 GiB must not look unchanged.
    if (size == old->llSize) {
      // With an unchanged size, the entry keeps its id, URL and update id, so earlier URLs still
      // resolve; only lyric and subtitle data are freed and then looked up again.
      DlnaDmsFreeLyricPath(&old->stLyricInfo.stLyricPath);
      old->pstSubTitleInfoList = DlnaDmsFreeSubTitleList(old->pstSubTitleInfoList);
      GetSubTitleOrLyricInfo(fullPath, old);
      return old;
    }
    // A changed size drops the old entry and empties its slot; the loop stops at the first path
    // match.
    DlnaDmsFreeEntryMemory(old);
    gstPrivateFileList[i] = nullptr;
    break;
  }

  DlnaDmsEntry* entry = DlnaDmsAllocEntryMemory();
  if (entry == nullptr) return nullptr;
  entry->parent = nullptr;
  entry->iChildCount = -1;
  entry->iDestroyTimerId = -1;
  entry->ulUpdateId = updateId;
  entry->fullpath = strdup(fullPath);
  if (entry->fullpath == nullptr) {
    DlnaLogError("Memory Allocation Failed ");
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  // A pushed file needs a row: without it there is no class or protocolInfo
  // to describe it with.
  if (DlnaDmsSetEntryMimeType(entry, fullPath, 0) != 0 || entry->pstMimeType == nullptr) {
    DlnaLogError("Failed To set the MIME Type of the new CDS Entry");
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  GetSubTitleOrLyricInfo(fullPath, entry);
  if (DlnaDmsSetEntryTitle(entry, fullPath, 0) != 0) {
    DlnaLogError("Failed To set the Title of the new CDS Entry");
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  // Example: with the counter at 23, the entry gets id 23 and slot 3, which frees the slot's
  // previous entry (id 13, say); at 100001 the counter first resets, so the entry gets id 0.
  if (giDlnaEntryID > kEntryIdWrap) giDlnaEntryID = 0;
  int id = giDlnaEntryID;
  int slot = id % DLNA_PRIVATE_FILE_SLOTS;
  // This eviction comes after the MIME and title steps, so a build that fails there never disturbs
  // the slot's current entry.
  DlnaDmsFreeEntryMemory(gstPrivateFileList[slot]);
  entry->iEntryId = id;
  gstPrivateFileList[slot] = entry;
  ++giDlnaEntryID;
  // The URL is built before the size check; if the check fails or there is no URL, ClearSlot
  // empties the slot again, but the id counter has already advanced.
  DlnaDmsSetEntryUrl(entry, fullPath, 0, fullPath);
  int64_t size = HostSize(fullPath);
  if (size < 1 || entry->pcUrl == nullptr) {
    DlnaLogError("stat failed for file = %s.", fullPath);
    ClearSlot(entry);
    DlnaDmsFreeEntryMemory(entry);
    return nullptr;
  }
  entry->llSize = size;
  return entry;
}

DlnaDmsEntry* DlnaDmsGetPrivateEntry(int id) {
  if (id < 0) {
    DlnaLogError("DlnaDmsGetPrivateEntry Invalid Object Id");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  if (gstPrivateFileList == nullptr) {
    DlnaLogError("In DlnaDmsGetPrivateEntry Dms have not init");
    return nullptr;
  }
  return gstPrivateFileList[id % DLNA_PRIVATE_FILE_SLOTS];
}

DlnaDmsEntry* DlnaDmsFindPrivateEntry(int id) {
  DlnaDmsEntry* entry = DlnaDmsGetPrivateEntry(id);
  return entry != nullptr && entry->iEntryId == id ? entry : nullptr;
}

char* DlnaDmsLocalGetLyricPath(int id) {
  // The lock covers both the lookup and the copy, so the entry cannot be replaced in between; the
  // mutex is recursive, so the nested lock in DlnaDmsGetPrivateEntry does not block.
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  DlnaDmsEntry* entry = DlnaDmsFindPrivateEntry(id);
  const DlnaStringS& lyric = entry ? entry->stLyricInfo.stLyricPath : DlnaStringS{nullptr, 0};
  if (lyric.pucBuf == nullptr || lyric.ulLen == 0) return nullptr;
  // strndup copies at most ulLen bytes and terminates the copy, so the stored buffer does not need
  // a terminator; the caller frees the copy.
  return strndup(reinterpret_cast<const char*>(lyric.pucBuf), lyric.ulLen);
}

char* DlnaDmsLocalGetSubTitlePath(int id, int index) {
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  DlnaDmsEntry* entry = DlnaDmsFindPrivateEntry(id);
  DlnaSubTitleList* list = entry ? entry->pstSubTitleInfoList : nullptr;
  // The index counts from 0 and must be below ulCount; the walk below also stops early if the list
  // is shorter than ulCount says.
  if (list == nullptr || index < 0 || static_cast<uint32_t>(index) >= list->ulCount) return nullptr;
  DlnaSubTitleNode* node = list->pstHead;
  for (int i = 0; i < index && node != nullptr; ++i) node = node->pstNext;
  if (node == nullptr || node->stSubTitlePath.pucBuf == nullptr || node->stSubTitlePath.ulLen == 0)
    return nullptr;
  char* copy = strndup(reinterpret_cast<const char*>(node->stSubTitlePath.pucBuf),
                       node->stSubTitlePath.ulLen);
  if (copy == nullptr) DlnaLogError("strdup is failed in function %s", __func__);
  return copy;
}

// Reads the next-to-last path component as the id. Example: "/sub/17/0" is cut to "/sub/17", the
// '/' before "17" is found, and 17 is stored; "17/0" fails because no second '/' exists. A
// non-numeric component gives 0 and still returns success.
int DlnaDmsGetVideoId(const char* urlPath, int* id) {
  if (urlPath == nullptr || id == nullptr) return 1;
  std::string rest(urlPath);
  size_t last = rest.rfind('/');
  if (last != std::string::npos) rest.resize(last);
  size_t before = last != std::string::npos ? rest.rfind('/') : std::string::npos;
  if (before == std::string::npos) {
    DlnaLogError("Filepath (%s) is not valid. Must have '/' ", urlPath);
    return 1;
  }
  *id = std::atoi(rest.c_str() + before + 1);
  return 0;
}
