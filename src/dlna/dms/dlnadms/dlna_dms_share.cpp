/*
 * Turns shared directories into content-database rows under the file-system container: each file
 * becomes a chain of folder records, one per path component, plus one photo, music or video item
 * row. DlnaApiDmsUpdateSharedFiles hands share records to DlnaDmsUpdateSharedFilesToDB, which adds
 * named files or whole folders through DlnaDBDmsHandleAddFiles and removes them through
 * DlnaDBDmsHandleDeleteFiles. A whole-folder add walks the tree recursively, groups its adds into
 * timed transactions and pauses at regular counts. Each file's folders and item are written under
 * one savepoint, and lyric or subtitle data reach the database layer through per-thread slots that
 * are set only for that add.
 */
#include "dlna/dms/dlnadms/dlna_dms_share.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/dlna_log.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/db/dlnadbwrapper/dlna_db_delete.h"
#include "dlna/db/dlnadbwrapper/dlna_db_share.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_upload_entry.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_content.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

// The number of entries a scan counts before it reaches a pacing point; the test is "greater
// than", so with 50 the entry after the 51st counted one triggers it.
uint32_t g_ulShareLimitAtATime = 50;
// Sleep in milliseconds at each pacing point; with 0 there is no sleep, and the batch is committed
// only once it is due.
uint32_t g_ulShareHugeListDelay = 0;
// The age in milliseconds a batch must reach before a pacing point commits it when no sleep is
// set.
uint32_t g_ulShareBatchMillis = 100;

namespace {
constexpr size_t kPathMax = 1024;
// Returned once the cursor reaches the end of the chain; it differs from both 0 (added) and 1
// (failed).
constexpr uint32_t kChainConsumed = 0xFFFFFFF;
// Directories nested deeper than this are skipped with success, so their files are never added.
constexpr int kMaxNesting = 10;

enum class Kind { kPhoto, kMusic, kVideo };

int32_t FolderRule(Kind k) {
  return k == Kind::kPhoto ? DLNA_DB_RULE_PHOTO_FOLDER
         : k == Kind::kMusic ? DLNA_DB_RULE_MUSIC_FOLDER
                             : DLNA_DB_RULE_VIDEO_FOLDER;
}
int32_t ItemRule(Kind k) {
  return k == Kind::kPhoto ? DLNA_DB_RULE_PHOTO_ITEM
         : k == Kind::kMusic ? DLNA_DB_RULE_MUSIC_ITEM
                             : DLNA_DB_RULE_VIDEO_ITEM;
}
const char* KindName(Kind k) { return k == Kind::kPhoto ? "photo" : k == Kind::kMusic ? "music" : "video"; }

DlnaStringS Counted(const char* s) {
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(s)),
                     static_cast<unsigned int>(std::strlen(s))};
}

// The folder chain from cursor (at a '/') to end, one storage folder per
// component under parent; 0 with the deepest id, 1, or kChainConsumed.
uint32_t AddFolders(const char* cursor, const char* end, uint32_t parent, uint32_t* out, Kind kind) {
  if (cursor >= end) return kChainConsumed;
  if (*cursor != '/') {
    DlnaLogError("Found no '/' at the beginning of folder in path= %s.", cursor);
    return 1;
  }
  // Each component lies between the '/' at the cursor and the next '/', which may sit exactly at
  // end but not past it. Example: for "/a/b/" with end at the last '/', "a" is added under parent,
  // then "b" under a's id, then the cursor reaches end and b's id goes to out.
  const char* close = std::strchr(cursor + 1, '/');
  if (close == nullptr || close > end) {
    DlnaLogError("Found no '/' at the end of folder in path= %s.", cursor);
    return 1;
  }
  std::string component(cursor + 1, static_cast<size_t>(close - cursor - 1));
  DlnaDBFolderInfo folder{component.data(), 0, 0};
  void* rows[1] = {&folder};
  DlnaDBInput input{1, rows};
  DlnaRetCode rc = DlnaDBAddRecords(FolderRule(kind), parent, &input);
  if (rc == DLNA_RET_FAILURE) {
    DlnaLogError("Adding folder= %s to DB failed.", component.c_str());
    return 1;
  }
  // A folder that already exists still passes its id down to the next level, but the parent's
  // child count grows only for a new folder, so re-adding the same path does not inflate the
  // count.
  if (rc != DLNA_RET_DB_OBJECT_EXISTS &&
      DlnaDBUpdateRecords(DLNA_DB_RULE_CHILD_COUNT, parent, 0, 1) != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to Update in DB, childcount of folder id = %u.", parent);
    return 1;
  }
  uint32_t deeper = AddFolders(close, end, folder.ulObjectId, out, kind);
  if (deeper == 1) {
    DlnaLogError("Adding folder from path= %s to DB failed.", cursor);
    return 1;
  }
  // Only the last component writes out, because only its recursive call reaches end; shallower
  // levels return 0 without touching it.
  if (deeper == kChainConsumed) *out = folder.ulObjectId;
  return 0;
}

// The host's title for a music track or video, asked with "/Audio/" or
// "/Video/" and the name; empty when the host has none.
std::string HostTitle(const std::string& query) {
  DlnaIosFileTextFn fn = gstDlnaHostFiles.pFnGetDlnaIosFileTitle;
  if (fn == nullptr) return {};
  DlnaStringS* rec = fn(query.c_str());
  if (rec == nullptr) return {};
  std::string title;
  // Only a title of 1 to 1023 bytes is kept; any record the callback returns is released with
  // free.
  if (rec->pucBuf != nullptr && rec->ulLen > 0 && rec->ulLen < 1024)
    title.assign(reinterpret_cast<const char*>(rec->pucBuf), rec->ulLen);
  std::free(rec);
  return title;
}

// The MIME row of a shared file: by the extension the host serves it with
// (a song of the phone's music library goes out as WAV whatever its name
// says), else by the name's own.
const DlnaMimeTypeEntry* ShareMimeRow(const char* fullPath, const char* name) {
  if (DlnaIosFileTextFn fn = gstDlnaHostFiles.pFnGetDlnaIosFileExtension) {
    std::string ext;
    if (DlnaStringS* rec = fn(fullPath)) {
      // An extension of 32 bytes or more, or one the MIME table does not know, is ignored, and the
      // name's own extension decides instead.
      if (rec->pucBuf != nullptr && rec->ulLen > 0 && rec->ulLen < 32)
        ext.assign(reinterpret_cast<const char*>(rec->pucBuf), rec->ulLen);
      std::free(rec);
    }
    if (const DlnaMimeTypeEntry* row = ext.empty() ? nullptr : DlnaCheckMimeTypeInDms(ext.c_str())) return row;
  }
  return DlnaCheckMimeTypeInDms(DlnaGetExtension(name));
}

DlnaRetCode AddItemRow(const char* name, uint32_t folder, void* media, Kind kind, uint32_t* out) {
  // The file name's own extension must be known even when the host's extension chose the row;
  // otherwise the item is rejected.
  if (DlnaCheckMimeTypeInDms(DlnaGetExtension(name)) == nullptr) {
    DlnaLogError("Input file %s extension is invalid  ", name);
    return DLNA_RET_NO_MEMORY;
  }
  std::string title = kind == Kind::kPhoto ? std::string(name)
                                           : HostTitle(std::string(kind == Kind::kMusic ? "/Audio/" : "/Video/") + name);
  // Without a host title, music and video files are not added; this includes the case where no
  // title callback is registered.
  if (title.empty()) return DLNA_RET_FAILURE;
  DlnaDBItemInfo row{title.data(), 0, 0, 0, media};
  void* rows[1] = {&row};
  DlnaDBInput input{1, rows};
  if (DlnaDBAddRecords(ItemRule(kind), folder, &input) == DLNA_RET_FAILURE) {
    DlnaLogError("Adding %s item to DB failed= %s.", KindName(kind), name);
    return DLNA_RET_FAILURE;
  }
  *out = row.ulObjectId;
  return DLNA_RET_SUCCESS;
}

// One shared file with its chain inside the common savepoint.
DlnaRetCode AddToFileSystem(const char* fullPath, void* media, Kind kind, uint32_t* objectId) {
  // Paths of 1024 bytes or more fail; the chain walk and the connected-port hook both work on this
  // copy.
  char path[kPathMax] = {};
  if (strnlen(fullPath, kPathMax) >= kPathMax) return DLNA_RET_FAILURE;
  std::strcpy(path, fullPath);
  if (void* slot = g_stDlnaDmsIndHdl[DLNA_DMS_GET_DIR_CONNECTED_PORT]) {
    std::memset(g_acConnectedPort, 0, sizeof g_acConnectedPort);
    int rc = reinterpret_cast<int (*)(const char*, char*)>(slot)(path, g_acConnectedPort);
    // Terminated by hand, so the buffer is a string whatever the hook wrote into it.
    g_acConnectedPort[sizeof g_acConnectedPort - 1] = '\0';
    if (rc != 0) {
      DlnaLogError("dlnaDirConnectedPort the path %s failed. With an error Code--:%d", path, rc);
      return DLNA_RET_FAILURE;
    }
  }
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    DlnaLogError("strrchr returns null pointer");
    return DLNA_RET_FAILURE;
  }
  DlnaDBSavepoint savepoint;
  if (savepoint.Result() != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to Create New Transaction for DB Operations");
    return savepoint.Result();
  }
  uint32_t folder = 0;
  // The chain runs from the start of the path to its last '/', so "/x/y/f.jpg" adds x and y. A
  // file directly under "/" has no folder; it yields kChainConsumed, which is mapped to failure.
  uint32_t chain = AddFolders(path, slash, DLNA_FILE_SYSTEM_CONTAINER_ID, &folder, kind);
  if (chain != 0) {
    DlnaLogError("Failed to add in DB, folder = %s.", path);
    // Rolls back with the savepoint any folders this chain already added, together with the failed
    // step.
    savepoint.Rollback();
    return chain == kChainConsumed ? DLNA_RET_FAILURE : static_cast<DlnaRetCode>(chain);
  }
  uint32_t id = 0;
  DlnaRetCode rc = AddItemRow(slash + 1, folder, media, kind, &id);
  if (rc != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to add in DB, %s item = %s.", KindName(kind), slash + 1);
    savepoint.Rollback();
    return rc;
  }
  rc = savepoint.Commit();
  if (rc != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed Commit ");
    return rc;
  }
  if (objectId) *objectId = id;
  return DLNA_RET_SUCCESS;
}

// Count of scanned entries since the last pause; each top-level scan has its
// own. The adds between two pauses share one transaction.
struct ScanState {
  // Counts added files and visited subdirectories since the last pacing point.
  uint32_t counted = 0;
  bool warnedNoDelay = false;
  std::optional<DlnaDBBatch> batch;
  std::chrono::steady_clock::time_point opened;
  bool failed = false;
  // Opens a batch only when none is open and starts its age clock, so calling this before every
  // add costs little.
  void Hold() {
    if (batch) return;
    batch.emplace();
    opened = std::chrono::steady_clock::now();
  }
  // A batch that cannot commit loses its adds: the scan then answers failure.
  void Release() {
    if (batch && batch->Commit() != DLNA_RET_SUCCESS) failed = true;
    batch.reset();
  }
  // Each commit rewrites every page the batch touched (a new file touches a
  // leaf of every index), so a batch lives for a while, not for a few files.
  bool Due() const {
    return batch && std::chrono::steady_clock::now() - opened >= std::chrono::milliseconds(g_ulShareBatchMillis);
  }
};

DlnaRetCode Scan(const char* folder, int level, ScanState* state) {
  // A registered directory-filter hook replaces the default; a return of 0 skips the folder and
  // still reports success.
  if (auto filter = reinterpret_cast<int (*)(const char*)>(g_stDlnaDmsIndHdl[DLNA_DMS_FILTER_SHARE_DIR])) {
    if (filter(folder) == 0) return DLNA_RET_SUCCESS;
  } else if (DlnaDmsFilterShareDir(folder) == 0) {
    return DLNA_RET_SUCCESS;
  }
  if (level > kMaxNesting) {
    DlnaLogError("Nesting of shared directory reached the Maximum Level Supported. Current Level-%d, Supported-%d",
                 level, kMaxNesting);
    return DLNA_RET_SUCCESS;
  }
  dirent** names = nullptr;
  // alphasort returns the entries sorted by name, so adds inside a folder happen in that order.
  int n = scandir(folder, &names, nullptr, alphasort);
  if (n < 0) {
    DlnaLogError("Scanning of the directory %s Failed", folder);
    return DLNA_RET_FAILURE;
  }
  DlnaRetCode result = DLNA_RET_SUCCESS;
  // Two entries means only "." and "..": the folder chain is still added so the folder appears,
  // empty.
  if (n == 2) {
    DlnaLogInfo("Shared directory is empty %s ", folder);
    state->Hold();
    result = DlnaDmsDBAddEmptyDirToDB(folder, 1, nullptr);
  } else {
    auto skipFile = reinterpret_cast<int (*)(const char*)>(g_stDlnaDmsIndHdl[DLNA_DMS_FILTER_SHARE_FILE]);
    for (int k = 0; k < n && result == DLNA_RET_SUCCESS; ++k) {
      const char* name = names[k]->d_name;
      // This drops "." and ".." along with every other hidden name.
      if (name[0] == '.') {
        DlnaLogTrace("ignore file: %s ", name);
        continue;
      }
      std::string path = std::string(folder) + "/" + name;
      struct stat st{};
      if (::stat(path.c_str(), &st) != 0) {
        DlnaLogInfo("Unable to get the stat of file: %s ", path.c_str());
        continue;
      }
      // Example with the defaults: once 51 entries are counted, the next entry resets the count
      // and commits the batch if it is at least 100 ms old.
      if (state->counted > g_ulShareLimitAtATime) {
        state->counted = 0;
        // The batch reaches readers, and the server's other threads get the
        // database before the next one.
        if (state->Due()) {
          state->Release();
          std::this_thread::yield();
        }
        if (g_ulShareHugeListDelay == 0) {
          // No delay is the default now: say it once per share, not at every pacing point.
          if (!state->warnedNoDelay) DlnaLogWarning("[Warning]Using no delay while sharing huge list of files");
          state->warnedNoDelay = true;
        } else {
          // With a delay set, the batch is committed before the sleep, so no transaction stays
          // open during the pause.
          state->Release();
          std::this_thread::sleep_for(std::chrono::milliseconds(g_ulShareHugeListDelay));
        }
      }
      if (S_ISDIR(st.st_mode)) {
        if (path.size() < 1025) {
          // The subdirectory's own result does not end this loop; the whole subdirectory counts as
          // one entry here.
          Scan(path.c_str(), level + 1, state);
          ++state->counted;
        } else {
          state->Hold();
          // A subdirectory path that is too long still gets this folder's chain recorded.
          DlnaDmsDBAddEmptyDirToDB(folder, 1, nullptr);
          DlnaLogError("Ignore the dir: %s !path length is more than expected", path.c_str());
        }
        continue;
      }
      // Only a negative return from the file-filter hook skips the file.
      if (skipFile != nullptr && skipFile(path.c_str()) < 0) {
        DlnaLogInfo("ignore file: %s ", path.c_str());
        continue;
      }
      state->Hold();
      if (path.size() < 1025) {
        // The first failed file add ends this folder's loop and becomes its result; the remaining
        // entries are not visited.
        result = DlnaDmsAddItemToDB(path.c_str(), name, static_cast<int64_t>(st.st_size), nullptr);
        if (result == DLNA_RET_SUCCESS) ++state->counted;
      } else {
        DlnaDmsDBAddEmptyDirToDB(folder, 1, nullptr);
        DlnaLogError("Ignore the file: %s !path length is more than expected", path.c_str());
      }
    }
  }
  // Every name scandir returned is freed, including after an early stop.
  for (int k = 0; k < n; ++k) std::free(names[k]);
  std::free(names);
  return result;
}
}  // namespace

// The default filter keeps every folder.
int DlnaDmsFilterShareDir(const char*) { return 1; }

DlnaRetCode DlnaDmsDBAddEmptyDirToDB(const char* path, int isFolder, uint32_t* objectId) {
  if (path == nullptr) return DLNA_RET_FAILURE;
  size_t len = strnlen(path, kPathMax);
  // Paths of 1023 bytes or more are refused, which leaves room for the '/' appended below.
  if (len == 0 || len >= kPathMax - 1) {
    DlnaLogError("Directory Path is NULL.");
    return DLNA_RET_FAILURE;
  }
  std::string p(path, len);
  // With isFolder set, the path itself is the last folder ("/a/b" adds a and b); without it, the
  // last component is treated as a file name and only its parent chain is added ("/a/b.txt" adds
  // a). The photo folder rule is used either way.
  if (isFolder && p.back() != '/') p += '/';
  const char* begin = p.c_str();
  uint32_t id = 0;
  uint32_t rc = AddFolders(begin, begin + p.rfind('/'), DLNA_FILE_SYSTEM_CONTAINER_ID, &id, Kind::kPhoto);
  if (rc != 0) {
    DlnaLogError("Failed to add in DB... the folder = %s", path);
    return static_cast<DlnaRetCode>(rc);
  }
  if (objectId) *objectId = id;
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsAddItemToDB(const char* fullPath, const char* fileName, int64_t size, uint32_t* objectId) {
  if (fullPath == nullptr || fileName == nullptr) return DLNA_RET_FAILURE;
  if (strnlen(fullPath, kPathMax) >= kPathMax) {
    DlnaLogError("Ignore the file: %s !path length is more than expected", fileName);
    return DLNA_RET_FAILURE;
  }
  const DlnaMimeTypeEntry* row = ShareMimeRow(fullPath, fileName);
  if (row == nullptr) {
    DlnaLogInfo("Mime type is not valid ");
    // A file of unknown type still has its folder chain added, but gets no item.
    return DlnaDmsDBAddEmptyDirToDB(fullPath, 0, nullptr);
  }
  const char* cls = row->pcUpnpClass ? row->pcUpnpClass : "";
  DlnaStringS mime = Counted(row->pcProtocolInfo ? row->pcProtocolInfo : "");
  DlnaStringS uri = Counted(fullPath);
  DlnaRetCode rc = DLNA_RET_SUCCESS;
  // Any class other than photo, music track or a videoItem class adds nothing and returns success.
  if (std::strcmp(cls, "object.item.imageItem.photo") == 0) {
    DlnaDBPhotoItemInfo photo{};
    photo.stMimeType = mime;
    photo.llSize = size;
    photo.stPhotoURI = uri;
    rc = AddToFileSystem(fullPath, &photo, Kind::kPhoto, objectId);
    if (rc != DLNA_RET_SUCCESS) DlnaLogError("Failed to add photo record to table");
  } else if (std::strcmp(cls, "object.item.audioItem.musicTrack") == 0) {
    // The lyric path lives on this thread only, so concurrent adds never mix.
    DlnaStringS lyric{nullptr, 0};
    // A failed lyric lookup skips the track but reports success, so a folder scan carries on.
    if (DlnaDmsGetShareFileLyricInfo(fullPath, &lyric) != 0) {
      DlnaLogError("Failed to get music lyric Info");
      return DLNA_RET_SUCCESS;
    }
    // The slot points at this stack variable only while AddToFileSystem runs, and it is cleared
    // before the lyric buffer is freed.
    DlnaDmsLyricPath() = lyric.pucBuf ? &lyric : nullptr;
    DlnaDBMusicItemInfo music{};
    music.stMimeType = mime;
    music.stMusicURI = uri;
    music.llSize = size;
    rc = AddToFileSystem(fullPath, &music, Kind::kMusic, objectId);
    if (rc != DLNA_RET_SUCCESS) DlnaLogError("Failed to add audio record to table");
    DlnaDmsLyricPath() = nullptr;
    DlnaDmsFreeLyricPath(&lyric);
  } else if (std::strncmp(cls, "object.item.videoItem", 21) == 0) {
    DlnaSubTitleList* list = CreateSubTitleList();
    if (list == nullptr) return DLNA_RET_FAILURE;
    if (DlnaDmsGetShareFileSubTitleInfo(fullPath, g_pcSubTitleSuffixList, 2, list) != 0) {
      DlnaLogError("Failed to get video subtitle Info");
      DlnaDmsFreeSubTitleList(list);
      return DLNA_RET_SUCCESS;
    }
    // As with lyrics, the list is reachable only during this add and is detached before it is
    // freed.
    DlnaDmsSubTitleInfoList() = list;
    DlnaDBVideoItemInfo video{};
    video.stMimeType = mime;
    video.stVideoURI = uri;
    video.llSize = size;
    rc = AddToFileSystem(fullPath, &video, Kind::kVideo, objectId);
    if (rc != DLNA_RET_SUCCESS) DlnaLogError("Failed to add video record to table");
    DlnaDmsSubTitleInfoList() = nullptr;
    DlnaDmsFreeSubTitleList(list);
  }
  return rc;
}

DlnaRetCode DlnaDmsAddItemAndContainerToDB(const char* folder, int level) {
  if (folder == nullptr) return DLNA_RET_FAILURE;
  ScanState state;
  DlnaRetCode rc = Scan(folder, level, &state);
  // Commits the last open batch; a failed commit here or during the scan turns the result into
  // failure even if every add succeeded.
  state.Release();
  if (state.failed) rc = DLNA_RET_FAILURE;
  return rc;
}

DlnaRetCode DlnaDBDmsHandleAddFiles(const char* dirPath, const char* fileName, uint32_t* objectId, int fullPath) {
  DlnaLogInfo("pucFileName=%s.pucDirPath=%s", fileName ? fileName : "", dirPath ? dirPath : "");
  if (dirPath == nullptr) {
    DlnaLogError("NULL Param is Passed.");
    return DLNA_RET_FAILURE;
  }
  size_t len = strnlen(dirPath, kPathMax);
  if (len == 0 || len >= kPathMax - 1) {
    DlnaLogError("Directory Path is NULL.");
    return DLNA_RET_FAILURE;
  }
  if (fileName == nullptr) {
    std::string folder(dirPath, len);
    // A trailing '/' is dropped unless the path is "/" itself.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return DlnaDmsAddItemAndContainerToDB(folder.c_str(), 0);
  }
  std::string path(dirPath, len);
  // When fullPath is nonzero, dirPath is already the file's full path and fileName serves only as
  // its name.
  if (!fullPath) {
    if (path.back() != '/') path += '/';
    path += fileName;
    if (path.size() >= kPathMax) {
      DlnaLogError("file path not existing in path= %s.", dirPath);
      return DLNA_RET_FAILURE;
    }
  }
  // Upload entries (whose files arrive later) do not exist yet, so the size
  // is always read.
  int64_t size = 0;
  // The host's size callback takes priority over stat; a failed stat counts as size 0.
  if (DlnaIosFileSizeFn sizeFn = gstDlnaHostFiles.pFnGetDlnaIosFileSize) {
    size = sizeFn(path.c_str());
  } else {
    struct stat st{};
    size = ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  // Upload targets are added before their files arrive.
  if (size <= 0 && fullPath && DlnaDmsUploadListActive()) size = 0;
  else if (size <= 0) {
    DlnaLogError("file is not existing in path= %s.", path.c_str());
    return DLNA_RET_FAILURE;
  }
  return DlnaDmsAddItemToDB(path.c_str(), fileName, size, objectId);
}

DlnaRetCode DlnaDBDmsHandleDeleteFiles(const char* dirPath, uint32_t containerId, const char* fileName) {
  if (dirPath == nullptr) return DLNA_RET_FAILURE;
  // Without a file name every item below the folder goes, each with its
  // LastDel pair; the containers follow in the folder delete.
  if (fileName == nullptr) return DlnaDBDeleteItemsBelow(containerId);
  std::string path(dirPath);
  if (path.empty() || path.back() != '/') path += '/';
  path += fileName;
  if (path.size() >= kPathMax) return DLNA_RET_FAILURE;
  std::string title;
  if (DlnaIosFileTextFn fn = gstDlnaHostFiles.pFnGetDlnaIosFileTitle) {
    if (DlnaStringS* rec = fn(path.c_str())) {
      if (rec->pucBuf != nullptr && rec->ulLen >= 1 && rec->ulLen <= 1023)
        title.assign(reinterpret_cast<const char*>(rec->pucBuf), rec->ulLen);
      std::free(rec);
    }
  }
  // Titles are stored with "&" escaped; photos are titled by their file name.
  uint32_t id = 0;
  char* escaped = DlnaConvertToXMLFormat(title.c_str());
  char* escapedName = DlnaConvertToXMLFormat(fileName);
  // The host title is tried first, then the file name, both XML-escaped to match how titles are
  // stored; the first child of containerId that matches is deleted.
  bool found = (escaped && DlnaDBFindChildIdByTitle(containerId, escaped, &id) == DLNA_RET_SUCCESS) ||
               (escapedName && DlnaDBFindChildIdByTitle(containerId, escapedName, &id) == DLNA_RET_SUCCESS);
  std::free(escaped);
  std::free(escapedName);
  if (!found) {
    DlnaLogError("Failed to Execute Query:%s ", path.c_str());
    return DLNA_RET_FAILURE;
  }
  // The delete's result is not checked: success is reported once an id has been found.
  DlnaDBDmsDeleteFile(static_cast<int32_t>(id));
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsUpdateSharedFilesToDB(DlnaDmsShareDir* dirs, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    DlnaDmsShareDir& d = dirs[k];
    DlnaLogInfo("share record %u: flag %u scope %u dir %s", k, d.ulOperateFlag, d.ulOperateScope,
                d.pucDirPath ? d.pucDirPath : "");
    if (d.pucDirPath == nullptr) continue;
    // Flag 0 deletes and flag 1 adds; scope 0 acts on the listed files and scope 1 on the whole
    // folder. Any other value is skipped.
    if (d.ulOperateFlag == 0) {
      uint32_t container = 0;
      if (DlnaDmsCheckDirExist(d.pucDirPath, &container) != DLNA_RET_SUCCESS) {
        DlnaLogInfo("Can't find dir Entry to be deleted");
        continue;
      }
      if (d.ulOperateScope == 0) {
        // Deletes run under gMetaDataMutex; the adds in this function do not take it.
        std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
        for (uint32_t f = 0; f < d.ulFileCount && d.pstFileList; ++f)
          DlnaDBDmsHandleDeleteFiles(d.pucDirPath, container,
                                     reinterpret_cast<const char*>(d.pstFileList[f].pucBuf));
      } else if (d.ulOperateScope == 1) {
        DlnaRetCode rc;
        {
          std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
          rc = DlnaDBDmsHandleDeleteFiles(d.pucDirPath, container, nullptr);
        }
        // The container itself is removed after the lock is released, and never when it is the
        // file-system root.
        if (rc == DLNA_RET_SUCCESS && container != DLNA_FILE_SYSTEM_CONTAINER_ID) DlnaDmsDelPhyContainerDB(container);
      }
    } else if (d.ulOperateFlag == 1) {
      if (d.ulOperateScope == 0) {
        for (uint32_t f = 0; f < d.ulFileCount && d.pstFileList; ++f) {
          const char* name = reinterpret_cast<const char*>(d.pstFileList[f].pucBuf);
          if (name == nullptr) continue;
          size_t dirLen = strnlen(d.pucDirPath, kPathMax);
          if (dirLen == 0 || dirLen > 1023) {
            DlnaLogError("Directory Path is NULL/ Greater Than Max Value .");
            continue;
          }
          // The +1 accounts for the '/' placed between folder and name.
          if (dirLen + std::strlen(name) + 1 >= kPathMax) {
            DlnaLogError("Directory + FileName Path  Length is Greater Than Max Value .");
            continue;
          }
          DlnaDBDmsHandleAddFiles(d.pucDirPath, name, nullptr, 0);
        }
      } else if (d.ulOperateScope == 1) {
        DlnaDBDmsHandleAddFiles(d.pucDirPath, nullptr, nullptr, 0);
      }
    }
  }
  // Always returns success; individual failures are only logged by the callees.
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaApiDmsUpdateSharedFiles(DlnaDmsShareDir* dirs, uint32_t count) {
  if (!(g_ulCurrentRunningModules & DLNA_MODULE_DMS)) {
    DlnaLogError("Stack is not initialzed, Cannot invoke this API !!! ");
    return DLNA_RET_MODULE_NOT_STARTED;
  }
  if (dirs == nullptr || count == 0) {
    DlnaLogError("DlnaApiDmsUpdateSharedFiles is called with Invalid Arguments ");
    return DLNA_RET_INVALID_PARAM;
  }
  // Counted, so that one update ending does not clear the flag for another.
  ++gbSharedDirInvk;
  DlnaDmsUpdateSharedFilesToDB(dirs, count);
  --gbSharedDirInvk;
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  // The notify flag is set only while the server handle is in state 1; otherwise failure is
  // returned even though the share records were already applied.
  if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1) {
    DlnaLogError("DMS is not init.");
    return DLNA_RET_FAILURE;
  }
  pgstDlnaDmsHdl->bNeedNotify = 1;
  return DLNA_RET_SUCCESS;
}
