/*
 * Implements the ContentDirectory upload actions (CreateObject, DestroyObject, MoveObject and the
 * album container actions) and the hooks around an HTTP body upload. CreateObject checks one DIDL
 * item and makes an entry in the default upload folder. It then either fetches the item's res
 * source straight away or starts a timer that destroys the entry unless a body arrives.
 * DlnaDmsProcStartUploadMsg claims the entry for a body by marking it busy and stopping that
 * timer, and DlnaDmsProcFinishUploadMsg completes the entry or destroys it. Upload entries live in
 * a linked list guarded by the recursive gMetaDataMutex, and lookups compare the update id as well
 * as the object id, so a newer entry that reuses an object id is not taken for an older one.
 */
#include "dlna/dms/dlnadmscds/dlna_dms_cds_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlna_strbuff.h"
#include "dlna/db/dlnadbwrapper/dlna_db_delete.h"
#include "dlna/db/dlnadbwrapper/dlna_db_share.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_upload_entry.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/threadutil/TimerThread.h"

// Delay handed to the timer thread for an entry that was created without a source and is waiting
// for its body.
int gDlnaDmsAutoDestroyMs = 30000;

namespace {
constexpr char kAnyContainer[] = "DLNA.ORG_AnyContainer";

// Checked in order as prefixes, so "object.item.audioItem.musicTrack" gives index 1 before the
// shorter "object.item.audioItem" can match at index 2, and "object.item.videoItem.movie" gives
// index 0.
const char* const gstDlnaClassTypeArr[5] = {"object.item.videoItem", "object.item.audioItem.musicTrack",
                                            "object.item.audioItem", "object.item.imageItem.photo",
                                            "object.item.imageItem"};
// Rows run in step with gstDlnaClassTypeArr: the class index picks the row used when the res gives
// no MIME type ("*:*:*:*") or there is no res at all.
const DlnaMimeTypeEntry gstDlnaDefMimeType[5] = {
    {const_cast<char*>("mpeg"), const_cast<char*>("object.item.videoItem"),
     const_cast<char*>("http-get:*:video/mpeg:")},
    {const_cast<char*>("mp3"), const_cast<char*>("object.item.audioItem.musicTrack"),
     const_cast<char*>("http-get:*:audio/mpeg:")},
    {const_cast<char*>("mp3"), const_cast<char*>("object.item.audioItem"), const_cast<char*>("http-get:*:audio/mpeg:")},
    {const_cast<char*>("jpeg"), const_cast<char*>("object.item.imageItem.photo"),
     const_cast<char*>("http-get:*:image/jpeg:")},
    {const_cast<char*>("jpeg"), const_cast<char*>("object.item.imageItem"), const_cast<char*>("http-get:*:image/jpeg:")},
};

// Sets the SOAP error code and text on the event and returns 1, which the action handlers pass
// straight back as their result.
int UploadFail(DlnaActionEvent* e, int code, const char* text) {
  e->iErrCode = code;
  e->pcErrStr = text;
  return 1;
}

// Answers the action with a response that carries no output arguments.
int EmptyAnswer(DlnaActionEvent* e) { return DlnaAddParamToActionResponse(e, nullptr, nullptr); }

// Text of the first child when it is a text node.
const char* TextOf(IXML_Node* node) {
  IXML_Node* child = node ? ixmlNode_getFirstChild(node) : nullptr;
  if (child == nullptr || ixmlNode_getNodeType(child) != eTEXT_NODE) return nullptr;
  return ixmlNode_getNodeValue(child);
}

// Returns the first descendant element with this tag, or null; only the list is freed, not the
// node it returns.
IXML_Node* FirstNamed(IXML_Element* root, const char* name) {
  IXML_NodeList* list = ixmlElement_getElementsByTagName(root, name);
  IXML_Node* node = list ? ixmlNodeList_item(list, 0) : nullptr;
  if (list) ixmlNodeList_free(list);
  return node;
}

// Returns the index of the first class prefix that cls starts with, or -1 when none matches.
int DlnaDmsCheckClass(const char* cls) {
  for (int i = 0; i < 5; ++i)
    if (std::strncmp(cls, gstDlnaClassTypeArr[i], std::strlen(gstDlnaClassTypeArr[i])) == 0) return i;
  return -1;
}

// The MIME type of a row: its protocolInfo from the 12th character to the next ':'.
std::string RowMime(const DlnaMimeTypeEntry* row) {
  // For "http-get:*:video/mpeg:" the 11 skipped characters are "http-get:*:", which leaves
  // "video/mpeg"; a protocolInfo shorter than 11 characters gives an empty string.
  if (row->pcProtocolInfo == nullptr || std::strlen(row->pcProtocolInfo) < 11) return {};
  const char* p = row->pcProtocolInfo + 11;
  const char* end = std::strchr(p, ':');
  return end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
}

// Parameters after ';' are dropped first, so "audio/mpeg;x=1" compares as "audio/mpeg"; the walk
// stops at the first row with no extension.
const DlnaMimeTypeEntry* DlnaDmsCheckMimeType(const std::string& mime) {
  std::string wanted = mime.substr(0, mime.find(';'));
  for (const DlnaMimeTypeEntry* row = gstDlnaDmsMimeTypeList; row && row->pcExtension; ++row)
    if (RowMime(row) == wanted) return row;
  return nullptr;
}

// 0 with the MIME text (empty for "*:*:*:*"), 1 for fewer than three ':'.
int DlnaDmsExtractMimeStr(const char* protocolInfo, std::string* mime) {
  mime->clear();
  if (std::strcmp(protocolInfo, "*:*:*:*") == 0) return 0;
  const char* a = std::strchr(protocolInfo, ':');
  const char* b = a ? std::strchr(a + 1, ':') : nullptr;
  const char* c = b ? std::strchr(b + 1, ':') : nullptr;
  if (c == nullptr) return 1;
  mime->assign(b + 1, static_cast<size_t>(c - b - 1));
  return 0;
}

// Identifies the entry a timer job may destroy: both ids must still match when the job runs.
struct DestroyPair {
  int32_t objectId;
  uint32_t updateId;
};

// Runs on the timer thread and frees its own argument once the destroy is done.
void* AutoDestroyJob(void* arg) {
  auto* pair = static_cast<DestroyPair*>(arg);
  DlnaDmsCdsAutoDestroy(pair->objectId, pair->updateId);
  std::free(pair);
  return nullptr;
}

// A file written by an upload that did not finish goes with its entry, so no
// partial content stays behind in the upload folder.
void RemovePartialFile(const std::string& path) {
  if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT)
    UpnpLogError("Failed to remove the partial upload %s", path.c_str());
}

// Folder part of a path, without the trailing '/'.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
}  // namespace

// Titles become file names in the upload folder: anything that could leave the
// folder or hide a different name is refused (712) rather than rewritten.
int DlnaDmsCheckUploadTitle(const char* title) {
  // Refuses null, empty, "." and "..", plus any title containing a path separator or a control or
  // DEL byte.
  if (title == nullptr || *title == '\0') return 1;
  if (std::strcmp(title, ".") == 0 || std::strcmp(title, "..") == 0) return 1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(title); *p; ++p)
    if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7f) return 1;
  return 0;
}

// Returns 0 with heap copies of the title and the optional res text (the caller frees both) and a
// mime row; returns 1003 for a restricted value it cannot accept, and 1 for any other defect.
int DlnaDmsCheckCreateObjItem(IXML_Document* doc, int container, char** title, const DlnaMimeTypeEntry** mime,
                              char** source) {
  *title = nullptr;
  *source = nullptr;
  *mime = nullptr;
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
  if (items == nullptr) return 1;
  // Exactly one item is allowed; zero items or several are both refused.
  if (ixmlNodeList_length(items) != 1) {
    ixmlNodeList_free(items);
    return 1;
  }
  auto* item = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, 0));
  ixmlNodeList_free(items);
  const char* id = ixmlElement_getAttribute(item, "id");
  // The new item must carry an empty id, because the server assigns the id.
  if (id == nullptr || *id != '\0') return 1;
  const char* parent = ixmlElement_getAttribute(item, "parentID");
  if (parent == nullptr) return 1;
  // With ContainerID "DLNA.ORG_AnyContainer" (container 0) the parentID must be that same text;
  // otherwise it must equal the numeric container.
  if (container == 0 ? std::strcmp(parent, kAnyContainer) != 0 : std::atoi(parent) != container) return 1;
  const char* restricted = ixmlElement_getAttribute(item, "restricted");
  // restricted must be present and either convert to 0 or read "false"; anything else makes the
  // caller answer 713.
  if (restricted == nullptr || (DlnaConvAscToSInt(restricted) != 0 && std::strcmp(restricted, "false") != 0))
    return 1003;
  if (ixmlElement_getAttribute(item, "dlnaManaged") != nullptr) return 1;
  const char* t = TextOf(FirstNamed(item, "dc:title"));
  if (t == nullptr) return 1;
  const char* cls = TextOf(FirstNamed(item, "upnp:class"));
  if (cls == nullptr) return 1;
  int index = DlnaDmsCheckClass(cls);
  if (index < 0) return 1;
  const DlnaMimeTypeEntry* row = nullptr;
  std::string src;
  if (IXML_Node* res = FirstNamed(item, "res")) {
    const char* proto = ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(res), "protocolInfo");
    if (proto == nullptr) return 1;
    std::string m;
    if (DlnaDmsExtractMimeStr(proto, &m) != 0) return 1;
    // An empty MIME (from "*:*:*:*") is accepted and leaves row null, so the class default is used
    // below.
    if (!m.empty() && (row = DlnaDmsCheckMimeType(m)) == nullptr) return 1;
    if (const char* text = TextOf(res)) src = text;
  }
  if (row == nullptr) row = &gstDlnaDefMimeType[index];
  *title = strdup(t);
  if (*title == nullptr) return 1;
  if (!src.empty() && (*source = strdup(src.c_str())) == nullptr) {
    std::free(*title);
    *title = nullptr;
    return 1;
  }
  *mime = row;
  return 0;
}

void DlnaDmsStartAutoDestroyThread(DlnaDmsEntry* entry) {
  // The job owns this pair: AutoDestroyJob frees it when it runs, and the free function set below
  // covers a job that is dropped.
  auto* pair = static_cast<DestroyPair*>(std::malloc(sizeof(DestroyPair)));
  if (pair == nullptr) return;
  *pair = {entry->iEntryId, entry->ulUpdateId};
  TPJob job;
  TPJobInit(&job, AutoDestroyJob, pair);
  TPJobSetFreeFunction(&job, std::free);
  // A stopping timer reports success without taking the job: no id then.
  int id = -1;
  if (TimerThreadSchedule(&gTimerThread, gDlnaDmsAutoDestroyMs, REL_SEC, &job, SHORT_TERM, &id) != 0 || id == -1) {
    std::free(pair);
    id = -1;
  }
  // -1 marks an entry that has no pending destroy, which DlnaDmsStopAutoDestroyThread checks for.
  entry->iDestroyTimerId = id;
}

void DlnaDmsStopAutoDestroyThread(DlnaDmsEntry* entry) {
  if (entry == nullptr || entry->iDestroyTimerId == -1) return;
  TPJob removed{};
  // A job that was removed before it ran still owns its pair, so the pair is freed here.
  if (TimerThreadRemove(&gTimerThread, entry->iDestroyTimerId, &removed) == 0) std::free(removed.arg);
  entry->iDestroyTimerId = -1;
}

void DlnaDmsCdsAutoDestroy(int32_t objectId, uint32_t updateId) {
  // Nothing is destroyed once the DMS module has stopped running.
  if (!(g_ulCurrentRunningModules & DLNA_MODULE_DMS)) {
    UpnpLogError("Stack is not initialized. AutoDestroy of entry-%d is cancelled.", objectId);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsEntry* entry = DlnaDmsGetEntryFromLinkedList(objectId);
    // The update id too: a job from an earlier start must not take a newer entry
    // that happens to have the same object id.
    if (entry == nullptr || entry->ulUpdateId != updateId) {
      UpnpLogError("No valid entry found to destroy. iItemEntryId = %d. ", objectId);
      return;
    }
    DlnaDmsStopAutoDestroyThread(entry);
    DlnaDmsDeleteEntryFromLinkedList(entry);
    // gbSharedDirInvk is raised only while the database delete runs.
    ++gbSharedDirInvk;
    if (DlnaDBDmsDeleteFile(objectId) != DLNA_RET_SUCCESS) UpnpLogError("Deleting File From DB Failed.  ");
    --gbSharedDirInvk;
    if (pgstDlnaDmsHdl) pgstDlnaDmsHdl->bNeedNotify = 1;
  }
  // Transfer id nodes are dropped after the metadata lock has been released.
  DlnaDmsRemoveTransferIdNodesForEntry(objectId, updateId);
}

namespace {
// Fetches the source into a new file at path (CreateObject with a res text),
// streamed to disk; no lock is held meanwhile.
int DownloadSource(const std::string& path, const char* url) {
  if (strncasecmp(url, "http://", 7) != 0) {
    UpnpLogError("Only http sources are fetched: %s", url);
    return 1;
  }
  uint64_t received = 0;
  // O_EXCL makes the fetch fail rather than write into a file that already exists; the lambda
  // never asks for a cancel.
  return DlnaDmsFetchToFile(url, path, O_EXCL, [] { return false; }, &received);
}

// ObjectID is added before the DIDL Result is built; a failed buffer allocation sets 500 itself,
// while other failures return nonzero with whatever error code the event already holds.
int CreateObjResp(DlnaActionEvent* event, DlnaDmsEntry* entry, const DlnaMimeTypeEntry* mime, const char* source) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", entry->iEntryId);
  if (DlnaAddParamToActionResponse(event, "ObjectID", number) != 0) return 1;
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) return UploadFail(event, 500, "Internal Server Error");
  DlnaDmsDidlItemInfo info{};
  info.iId = entry->iEntryId;
  info.iParentId = entry->parent ? entry->parent->iEntryId : -1;
  info.pcRestricted = "0";
  info.pcClass = mime->pcUpnpClass;
  info.pcTitle = entry->pcTitle;
  info.pcProtocolInfo = mime->pcProtocolInfo;
  DlnaDmsDidlOpen(buff);
  DlnaDmsDidlAddImportItem(buff, &info, source, entry->ulUpdateId);
  DlnaDmsDidlClose(buff);
  int rc = DlnaAddParamToActionResponse(event, "Result", DlnaStrBuffGetBuff(buff));
  DlnaFreeStrBuff(buff);
  return rc;
}
}  // namespace

// Returns 0 with ObjectID and Result added, or 1 with an error code set; a missing Elements
// argument returns 1 without setting a code.
int DlnaDmsCdsCreateObject(DlnaActionEvent* event) {
  SoapActionRequest* req = event->pstActionRequest;
  char* containerText = DlnaGetStr(req, "ContainerID");
  if (containerText == nullptr) return UploadFail(event, 402, "Invalid Args");
  bool any = std::strcmp(containerText, kAnyContainer) == 0;
  // atoi gives 0 for text that is not a number, and a 0 that did not come from the AnyContainer
  // text is refused just below.
  int container = any ? 0 : std::atoi(containerText);
  std::free(containerText);
  if (!any && container == 0) return UploadFail(event, 402, "Invalid Args");
  char* elements = DlnaGetStr(req, "Elements");
  if (elements == nullptr) return 1;
  IXML_Document* doc = nullptr;
  int parsed = ixmlParseBufferEx(elements, &doc);
  std::free(elements);
  if (parsed != IXML_SUCCESS || doc == nullptr) return UploadFail(event, 712, "Bad metadata");
  char* title = nullptr;
  char* source = nullptr;
  const DlnaMimeTypeEntry* mime = nullptr;
  int check = DlnaDmsCheckCreateObjItem(doc, container, &title, &mime, &source);
  ixmlDocument_free(doc);
  // 1003 from the item check means a restricted value was given, which is answered as 713.
  if (check == 1003) return UploadFail(event, 713, "Restricted parent object");
  if (check != 0) return UploadFail(event, 712, "Bad metadata");
  // Frees the title and source on every return from here on, including the ones made while the
  // lock is held.
  struct Owned {
    char* title;
    char* source;
    ~Owned() {
      std::free(title);
      std::free(source);
    }
  } owned{title, source};
  if (DlnaDmsCheckUploadTitle(title) != 0) {
    UpnpLogError("Upload title refused: it cannot be a file name in the upload folder");
    return UploadFail(event, 712, "Bad metadata");
  }
  // The MIME row supplies the extension, so title "Holiday" with a video class becomes
  // "Holiday.mpeg".
  std::string fileName = std::string(title) + "." + (mime->pcExtension ? mime->pcExtension : "");
  if (fileName.size() > NAME_MAX) return UploadFail(event, 712, "Bad metadata");
  // A numeric container passes the item check but is refused here: only the default upload folder
  // takes uploads.
  if (!any) return UploadFail(event, 712, "Bad metadata");
  DlnaDmsEntry* folder = DlnaDmsGetDefaultUploadContainer();
  if (folder == nullptr || folder->fullpath == nullptr) return UploadFail(event, 712, "Bad metadata");
  std::string fullPath = std::string(folder->fullpath) + "/" + fileName;
  if (fullPath.size() >= 1024) return UploadFail(event, 712, "Bad metadata");

  std::unique_lock<std::recursive_mutex> lock(gMetaDataMutex);
  // Entries are created only while the handle's state is 1.
  if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1) return UploadFail(event, 501, "Action Failed");
  DlnaDmsEntry* entry = DlnaDmsCreatUploadEntry(folder, fileName.c_str(), fullPath.c_str());
  if (entry == nullptr) return UploadFail(event, 501, "Action Failed");
  DlnaDmsAddEntryFromLinkedList(entry);
  if (source != nullptr) {
    // The source is fetched without the metadata lock, so a slow or silent
    // source never holds up Browse; the entry takes no other body meanwhile.
    const int32_t id = entry->iEntryId;
    const uint32_t update = entry->ulUpdateId;
    const std::string path = entry->fullpath;
    entry->bBodyBusy = 1;
    lock.unlock();
    int fetched = DownloadSource(path, source);
    lock.lock();
    entry = DlnaDmsGetEntryFromLinkedList(id);
    // While the lock was free the entry could have been destroyed and its id reused, so a changed
    // update id counts as a lost entry.
    if (entry != nullptr && entry->ulUpdateId != update) entry = nullptr;
    if (entry != nullptr) entry->bBodyBusy = 0;
    if (fetched != 0 || entry == nullptr || pgstDlnaDmsHdl == nullptr || DlnaDmsUpdateEntryAfterUpload(entry) != 0) {
      lock.unlock();
      // AutoDestroy takes the lock itself, so the lock is released before the call; the fetched
      // file is removed only when the fetch itself finished.
      DlnaDmsCdsAutoDestroy(id, update);
      if (fetched == 0) RemovePartialFile(path);
      return UploadFail(event, 501, "Action Failed");
    }
  }
  if (CreateObjResp(event, entry, mime, source) != 0) {
    DlnaDmsDeleteNewEntryUpDownload(entry);
    // An error code already set by CreateObjResp is kept; otherwise 501 is set.
    if (event->iErrCode == 0) return UploadFail(event, 501, "Action Failed");
    return 1;
  }
  pgstDlnaDmsHdl->bNeedNotify = 1;
  // An entry whose content was fetched is already complete; one without a source waits for a body
  // until the timer destroys it.
  if (source == nullptr) DlnaDmsStartAutoDestroyThread(entry);
  return 0;
}

// Parses "/upnp/service/<token>/<update id>/item?id=<object id>".
static int ParseUploadPath(const char* path, int* objectId, unsigned long* updateId) {
  const char* at = path ? std::strstr(path, "item?id=") : nullptr;
  if (at == nullptr) return 1;
  *objectId = std::atoi(at + 8);
  if (*objectId <= 0) return 1;
  // The update id must be a non-empty segment directly before "item"; "//item?id=42" or a path
  // that starts at "item" is refused.
  if (at == path || at[-1] != '/') return 1;
  const char* seg = at - 1;
  while (seg > path && seg[-1] != '/') --seg;
  if (seg == at - 1 || seg == path) return 1;
  *updateId = std::strtoul(seg, nullptr, 10);
  // strtoul returns ULONG_MAX on overflow, so that value is refused.
  return *updateId == ULONG_MAX ? 1 : 0;
}

// On success *targetPath is a heap copy the caller owns; the entry stays busy until
// DlnaDmsProcFinishUploadMsg runs.
int DlnaDmsProcStartUploadMsg(const char* requestPath, char** targetPath, int* objectId, int* updateId) {
  if (targetPath) *targetPath = nullptr;
  int id = 0;
  unsigned long update = 0;
  if (targetPath == nullptr || objectId == nullptr || updateId == nullptr || ParseUploadPath(requestPath, &id, &update) != 0) {
    UpnpLogError("Upload path refused: %s", requestPath ? requestPath : "");
    return 1;
  }
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsEntry* entry = DlnaDmsGetEntryFromLinkedList(id);
  if (entry == nullptr || entry->fullpath == nullptr) {
    UpnpLogError("No upload entry with ObjectID = %d", id);
    return 1;
  }
  if (entry->ulUpdateId != update) {
    UpnpLogError("ItemUpdatedId mismatch: entry %u, request %lu", entry->ulUpdateId, update);
    return 1;
  }
  // One body per entry at a time: two would interleave in one file.
  if (entry->bBodyBusy) {
    UpnpLogError("ObjectID = %d is already receiving its content", id);
    return 1;
  }
  // The body replaces what the file held (the engine appends), and is never
  // written through anything but a plain file of the upload folder.
  struct stat st{};
  // lstat does not follow links, so a symlink in place of the file is refused; a missing file
  // passes and the body creates it.
  if (::lstat(entry->fullpath, &st) == 0) {
    if (!S_ISREG(st.st_mode) || ::truncate(entry->fullpath, 0) != 0) {
      UpnpLogError("Upload target is not a plain file: %s", entry->fullpath);
      return 1;
    }
  }
  *targetPath = strdup(entry->fullpath);
  if (*targetPath == nullptr) return 1;
  *objectId = id;
  *updateId = static_cast<int>(update);
  entry->bBodyBusy = 1;
  // The timer is stopped so an upload that takes longer than the timeout does not lose its entry.
  DlnaDmsStopAutoDestroyThread(entry);
  return 0;
}

// Returns 1 only when a successful upload finds no matching entry or cannot update it; a failed
// upload always returns 0.
int DlnaDmsProcFinishUploadMsg(int objectId, int updateId, int success) {
  if (success == 0) {
    UpnpLogError("Upload failed for ObjectID = %d. Auto destorying the entry.", objectId);
    std::string path;
    {
      std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
      DlnaDmsEntry* entry = DlnaDmsGetEntryFromLinkedList(objectId);
      // The path is copied only when the update id matches, so a file belonging to a newer entry
      // with the same id is left alone.
      if (entry && entry->ulUpdateId == static_cast<uint32_t>(updateId) && entry->fullpath) path = entry->fullpath;
    }
    DlnaDmsCdsAutoDestroy(objectId, static_cast<uint32_t>(updateId));
    RemovePartialFile(path);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsEntry* entry = DlnaDmsGetEntryFromLinkedList(objectId);
  if (entry == nullptr || entry->ulUpdateId != static_cast<uint32_t>(updateId)) return 1;
  entry->bBodyBusy = 0;
  if (DlnaDmsUpdateEntryAfterUpload(entry) != 0) return 1;
  if (pgstDlnaDmsHdl) pgstDlnaDmsHdl->bNeedNotify = 1;
  return 0;
}

namespace {
// 0 when the folder tree under path (ending in '/') is removed.
int DlnaDmsRemoveContainer(const std::string& path) {
  dirent** names = nullptr;
  int n = scandir(path.c_str(), &names, nullptr, alphasort);
  if (n < 0) return 1;
  int rc = 0;
  for (int k = 0; k < n; ++k) {
    const char* name = names[k]->d_name;
    // After the first failure the remaining names are only freed, and the folder itself is not
    // removed.
    if (rc == 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
      std::string child = path + name;
      struct stat st{};
      if (child.size() >= 1024 || ::lstat(child.c_str(), &st) != 0) {
        rc = 1;
      } else if (S_ISREG(st.st_mode)) {
        ::unlink(child.c_str());
      } else if (S_ISDIR(st.st_mode)) {
        rc = DlnaDmsRemoveContainer(child + "/");
      } else {
        UpnpLogError("Object Type is Invalid.");
        rc = 1;
      }
    }
    std::free(names[k]);
  }
  std::free(names);
  if (rc == 0 && ::rmdir(path.c_str()) != 0) rc = 1;
  return rc;
}

// Returns 1 only when a folder tree removal fails; a failed file unlink is logged and still
// returns 0.
int DlnaDmsRemoveEntry(const DlnaDmsEntry* entry) {
  if (entry->iChildCount == 0) return DlnaDmsRemoveContainer(std::string(entry->fullpath) + "/");
  if (::unlink(entry->fullpath) != 0) UpnpLogError("Failed to remove the file %s", entry->fullpath);
  return 0;
}
}  // namespace

// The entry from DlnaDmsGetEntry is released with DlnaDmsFreeEntryMemory on every path after it is
// fetched.
int DlnaDmsCdsDestroyObject(DlnaActionEvent* event) {
  char* text = DlnaGetStr(event->pstActionRequest, "ObjectID");
  if (text == nullptr) return UploadFail(event, 402, "Invalid Args");
  int32_t id = std::atoi(text);
  std::free(text);
  if (id <= 0) return UploadFail(event, 402, "Invalid Args");
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsEntry* built = DlnaDmsGetEntry(id);
  if (built == nullptr) return UploadFail(event, 701, "No such object");
  // Only uploaded content may be destroyed from the network: an item the host
  // shares from its own folders keeps its file.
  DlnaDmsEntry* upload = DlnaDmsGetEntryFromLinkedList(id);
  // The folder is compared as exact text, so only files directly inside the upload folder count,
  // not files in its subfolders.
  bool inUploadFolder = g_DLNADefaultDownloadContainerName != nullptr &&
                        FolderOf(built->fullpath) == g_DLNADefaultDownloadContainerName;
  if (upload == nullptr && !inUploadFolder) {
    DlnaDmsFreeEntryMemory(built);
    return UploadFail(event, 711, "Restricted object");
  }
  // The file goes first; a failure there leaves the list entry and the database row untouched.
  if (DlnaDmsRemoveEntry(built) != 0) {
    DlnaDmsFreeEntryMemory(built);
    return UploadFail(event, 714, "No such resource");
  }
  if (upload != nullptr) {
    DlnaDmsStopAutoDestroyThread(upload);
    DlnaDmsDeleteEntryFromLinkedList(upload);
  }
  ++gbSharedDirInvk;
  DlnaRetCode rc = DlnaDBDmsDeleteFile(id);
  --gbSharedDirInvk;
  if (rc != DLNA_RET_SUCCESS) {
    DlnaDmsFreeEntryMemory(built);
    return UploadFail(event, 714, "No such resource");
  }
  int answer = EmptyAnswer(event);
  if (pgstDlnaDmsHdl) pgstDlnaDmsHdl->bNeedNotify = 1;
  // Uses the released entry's update id, read before its memory is freed.
  DlnaDmsAutoRemoveTransferIdNodesForEntry(id, built->ulUpdateId);
  DlnaDmsFreeEntryMemory(built);
  return answer;
}

// Always refused with 602; nothing is moved.
int DlnaDmsCdsMoveObject(DlnaActionEvent* event) {
  UpnpLogError("This Action is Not Supported ON DB");
  return UploadFail(event, 602, "Optional Action Not Implemented");
}

namespace {
// Holds up to three argument strings and frees them when it goes out of scope.
struct TextArgs {
  char* v[3] = {nullptr, nullptr, nullptr};
  ~TextArgs() {
    for (char* p : v) std::free(p);
  }
};

// Reads every name even after a missing one, so each slot is set before the destructor runs;
// returns false when any argument is absent.
bool ReadArgs(DlnaActionEvent* event, TextArgs* args, std::initializer_list<const char*> names) {
  int i = 0;
  bool ok = true;
  for (const char* name : names) {
    args->v[i] = DlnaGetStr(event->pstActionRequest, name);
    if (args->v[i++] == nullptr) ok = false;
  }
  return ok;
}
}  // namespace

int DlnaDmsCdsAddContainer(DlnaActionEvent* event) {
  TextArgs a;
  if (!ReadArgs(event, &a, {"AlbumName"})) return UploadFail(event, 402, "Invalid Args");
  // The registered callback is cast to the signature this action expects; an empty slot answers
  // 801 and a nonzero return answers 805.
  auto fn = reinterpret_cast<int (*)(char*)>(g_stDlnaDmsIndHdl[DLNA_DMS_ADD_CONTAINER]);
  if (fn == nullptr) return UploadFail(event, 801, "AddContainer Callback Not Registered");
  if (fn(a.v[0]) != 0) return UploadFail(event, 805, "Callback returned Failure");
  return EmptyAnswer(event);
}

int DlnaDmsCdsDeleteContainer(DlnaActionEvent* event) {
  TextArgs a;
  if (!ReadArgs(event, &a, {"AlbumName"})) return UploadFail(event, 402, "Invalid Args");
  auto fn = reinterpret_cast<int (*)(char*)>(g_stDlnaDmsIndHdl[DLNA_DMS_DELETE_CONTAINER]);
  if (fn == nullptr) return UploadFail(event, 802, "DeleteContainer Callback Not Registered");
  if (fn(a.v[0]) != 0) return UploadFail(event, 805, "Callback returned Failure");
  return EmptyAnswer(event);
}

int DlnaDmsCdsUpdateContainer(DlnaActionEvent* event) {
  TextArgs a;
  if (!ReadArgs(event, &a, {"AlbumName", "AlbumNewName"})) return UploadFail(event, 402, "Invalid Args");
  auto fn = reinterpret_cast<int (*)(char*, char*, int)>(g_stDlnaDmsIndHdl[DLNA_DMS_UPDATE_CONTAINER]);
  if (fn == nullptr) return UploadFail(event, 803, "UpdateContainer Callback Not Registered");
  if (fn(a.v[0], a.v[1], 0) != 0) return UploadFail(event, 805, "Callback returned Failure");
  return EmptyAnswer(event);
}

int DlnaDmsCdsUpdateItem(DlnaActionEvent* event) {
  TextArgs a;
  if (!ReadArgs(event, &a, {"AlbumName", "ObjectIdsList", "ItemInOut"})) return UploadFail(event, 402, "Invalid Args");
  uint32_t ids[100];
  int count = 0;
  const char* p = a.v[1];
  const char* end = p + std::strlen(p);
  // "12,15,0" reads 12, then skips the ',' to read 15, then 0, giving count 3 and handing 2 ids
  // on; at most 100 numbers are read.
  while (p < end && count < 100) {
    char* next = nullptr;
    long v = std::strtol(p, &next, 10);
    ids[count++] = static_cast<uint32_t>(v);
    p = next + 1;  // the one separator after the number
  }
  // The last id read is a list terminator, not an item (see the slot's count).
  int handed = count > 0 ? count - 1 : 0;
  for (int i = 0; i < handed; ++i) {
    uint32_t box = 0;
    // Each id is replaced by the value DlnaDmsDBMapObjectIdToRerezoDuzId gives for it; the first
    // failed lookup answers 500.
    if (DlnaDmsDBMapObjectIdToRerezoDuzId(ids[i], &box) != DLNA_RET_SUCCESS)
      return UploadFail(event, 500, "Internal Server Error");
    ids[i] = box;
  }
  int32_t inOut = DlnaConvAscToSInt(a.v[2]);
  // INT32_MAX from the conversion ends the action with 1 and no error code set.
  if (inOut == 2147483647) return 1;
  auto fn = reinterpret_cast<int (*)(char*, uint32_t*, int, int32_t, int)>(g_stDlnaDmsIndHdl[DLNA_DMS_UPDATE_ITEM]);
  if (fn == nullptr) return UploadFail(event, 804, "UpdateItem Callback Not Registered");
  if (fn(a.v[0], ids, handed, inOut, 0) != 0) return UploadFail(event, 805, "Callback returned Failure");
  return EmptyAnswer(event);
}
