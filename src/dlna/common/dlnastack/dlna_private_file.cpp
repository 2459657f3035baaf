#include "dlna/common/dlnastack/dlna_private_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_helpers.h"
#include "dlna/common/dlna_protocol.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlna_strbuff.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_restype.h"
#include "dlna/dms/dlnadms/dlna_dms_private.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_init.h"

namespace {
// Virtual directory under which pushed-file URLs live; it is also the quick filter for recognising
// them.
constexpr char kLocalPath[] = "/upnp/service/local";

int Push(uint32_t deviceId, uint32_t instanceId, const DlnaStringS* path, char* urlOut,
         const char* action, const char* uriName, const char* metaName, int expected) {
  // Both the controller and the media server must be running, because the controller sends the
  // action and the media server holds the entry the URL points at.
  uint32_t running = g_ulCurrentRunningModules.load();
  if ((running & DLNA_MODULE_DMC) == 0 || (running & DLNA_MODULE_DMS) == 0) {
    DlnaLogError("Stack is not initialzed as DMC and DMS, Cannot invoke this API !!!");
    return DLNA_RET_MODULE_NOT_STARTED;
  }
  if (DlnaValidatePrivateFile(path) != 0) {
    DlnaLogError("parameter validation failed");
    return DLNA_RET_INVALID_PARAM;
  }
  char instance[16];
  std::snprintf(instance, sizeof instance, "%d", static_cast<int>(instanceId));
  // The path buffer is given by length, so its ulLen bytes are copied into a NUL-terminated string
  // before the entry is added.
  char* file = strndup(reinterpret_cast<const char*>(path->pucBuf), path->ulLen);
  if (file == nullptr) {
    DlnaLogError("Memory Allocation Failed in strdup");
    return DLNA_RET_FAILURE;
  }
  uint32_t updateId = 0, deviceHdl = 0;
  {
    // Copies the update id and device handle while the lock is held, so the later steps never
    // touch pgstDlnaDmsHdl.
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr) {
      DlnaLogError("pgstDlnaDmsHdl == NULL");
      std::free(file);
      return DLNA_RET_FAILURE;
    }
    updateId = pgstDlnaDmsHdl->ulSystemUpdateId;
    deviceHdl = pgstDlnaDmsHdl->ulDeviceHdl;
  }
  char* metadata = nullptr;
  char* url = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
    DlnaDmsEntry* entry = DlnaDmsAddPrivateFile(file, updateId);
    std::free(file);
    if (entry == nullptr) {
      DlnaLogError("DlnaDmsAddPrivateFile failed");
      return DLNA_RET_FAILURE;
    }
    metadata = DlnaGeneratePrivateFileMetadata(entry);
    if (metadata == nullptr) {
      DlnaLogError("Metadata generation failed");
      return DLNA_RET_FAILURE;
    }
    url = DlnaGeneratePrivateFileURI(entry, deviceHdl);
    if (url == nullptr) {
      std::free(metadata);
      DlnaLogError("URI generation failed");
      return DLNA_RET_FAILURE;
    }
    // Copies only URLs of up to 1024 characters, which is at most 1025 bytes with the terminator.
    // A longer URL leaves urlOut untouched and is not reported as an error.
    if (urlOut != nullptr && std::strlen(url) <= 1024) std::memcpy(urlOut, url, std::strlen(url) + 1);
  }
  // The three argument names and values line up by index, matching the count 3 passed to the send.
  const char* names[] = {"InstanceID", uriName, metaName};
  const char* values[] = {instance, url, metadata};
  int type = DLNA_DMC_RES_UNKNOWN;
  IXML_Document* reply = nullptr;
  int rc = DlnaDmcSendAction(deviceId, action, kDlnaAvtServiceType, names, values, 3, &type, &reply);
  // A wrong response type or a missing reply is only logged. The function returns the send's own
  // code, so with rc 0 the caller still sees success.
  if (rc != 0 || reply == nullptr || type != expected)
    DlnaLogError("DlnaDmcSendAction failed. iRet = %d, enResponseType = %d, pstResultDoc = %p", rc,
                 type, static_cast<void*>(reply));
  // The reply, URL and metadata are released on every path that reaches the send.
  ixmlDocument_free(reply);
  std::free(url);
  std::free(metadata);
  return rc;
}

}  // namespace

// The two entry points differ only in action name, argument names and expected response type.
int DlnaApiDmcSetPrivateAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                       const DlnaStringS* pstFilePath, char* urlOut) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  return Push(ulDeviceId, ulInstanceId, pstFilePath, urlOut, "SetAVTransportURI", "CurrentURI",
              "CurrentURIMetaData", DLNA_DMC_RES_SET_AVT_URI);
}

int DlnaApiDmcSetNextPrivateAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                           const DlnaStringS* pstFilePath, char* urlOut) {
  DlnaLogInfo("DeviceId %u InstanceId %u", ulDeviceId, ulInstanceId);
  return Push(ulDeviceId, ulInstanceId, pstFilePath, urlOut, "SetNextAVTransportURI", "NextURI",
              "NextURIMetaData", DLNA_DMC_RES_SET_NEXT_AVT_URI);
}

// Builds the URL from the server's address and port, the current reset token, the entry's update
// id and pcUrl. With token 3, update id 7 and pcUrl 12.mp3, the path is
// /upnp/service/local/3/7/12.mp3. A missing address gives an empty host.
char* DlnaGeneratePrivateFileURI(const DlnaDmsEntry* entry, uint32_t deviceHdl) {
  if (entry == nullptr || entry->pcUrl == nullptr) return nullptr;
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) {
    DlnaLogError("DlnaAllocStrBuff Failed");
    return nullptr;
  }
  const char* ip = UpnpGetServerIpAddress();
  DlnaStrBuffAppendFormatStr(buff, "http://%s:%d%s/%u/%u/%s", ip ? ip : "",
                             static_cast<int>(UpnpGetServerPort(static_cast<int>(deviceHdl))),
                             kLocalPath, ulDlnaResetToken.load(), entry->ulUpdateId, entry->pcUrl);
  char* text = DlnaStrBuffGetBuff(buff);
  // Detaching the text before DlnaFreeStrBuff hands the text to the caller instead of releasing it
  // with the buffer; the caller frees it.
  buff->pcBuf = nullptr;
  DlnaFreeStrBuff(buff);
  return text;
}

char* DlnaGeneratePrivateFileMetadata(const DlnaDmsEntry* entry) {
  if (entry == nullptr || entry->pstMimeType == nullptr ||
      entry->pstMimeType->pcProtocolInfo == nullptr)
    return nullptr;
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) {
    DlnaLogError("DlnaAllocStrBuff Failed");
    return nullptr;
  }
  // Wraps a single item (parent -1, restricted "1") in the DIDL-Lite element, asking for its
  // resource and size.
  DlnaStrBuffAppendFormatStr(buff, "<%s %s>", kDlnaDidlElement, kDlnaDidlNamespaces);
  DlnaDmsDidlItemInfo item{};
  item.iId = entry->iEntryId;
  item.iParentId = -1;
  item.pcRestricted = "1";
  item.pcClass = entry->pstMimeType->pcUpnpClass;
  item.pcTitle = entry->pcTitle;
  item.pcProtocolInfo = entry->pstMimeType->pcProtocolInfo;
  item.ullSize = static_cast<uint64_t>(entry->llSize);
  item.pcUrl = entry->pcUrl;
  item.stLyricPath = entry->stLyricInfo.stLyricPath;
  item.pstSubTitleList = entry->pstSubTitleInfoList;
  DlnaDmsDidlAddItem(buff, &item, DLNA_FILTER_RES | DLNA_FILTER_RES_SIZE, 0, 1, entry->ulUpdateId);
  DlnaStrBuffAppendFormatStr(buff, "</%s>", kDlnaDidlElement);
  char* text = DlnaStrBuffGetBuff(buff);
  buff->pcBuf = nullptr;
  DlnaFreeStrBuff(buff);
  return text;
}

char* DlnaDmcPrivateFileOfUri(const char* uri) {
  // Cheap substring rejection before any locking; the exact prefix check follows.
  if (uri == nullptr || std::strstr(uri, kLocalPath) == nullptr) return nullptr;
  int deviceHdl = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr) return nullptr;
    deviceHdl = static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl);
  }
  const char* ip = UpnpGetServerIpAddress();
  char prefix[128];
  // The prefix must match this server's address and port exactly, so URIs from other servers are
  // rejected.
  std::snprintf(prefix, sizeof prefix, "http://%s:%d%s/", ip ? ip : "",
                static_cast<int>(UpnpGetServerPort(deviceHdl)), kLocalPath);
  size_t n = std::strlen(prefix);
  if (std::strncmp(uri, prefix, n) != 0) return nullptr;
  const char* p = uri + n;
  uint32_t token = 0, updateId = 0, id = 0;
  // The token and the update id are each read up to a '/'. The segment start is remembered because
  // pcUrl must equal the whole rest. For 12.mp3 the id parsed up to '.' is 12, and the entry's
  // pcUrl must be exactly 12.mp3.
  if (!DlnaParseDecimal(p, '/', &token) || !DlnaParseDecimal(p, '/', &updateId)) return nullptr;
  const char* segment = p;
  // A stale reset token rejects URLs from an earlier run, and an id above 0x7FFFFFFF would not fit
  // the int entry id.
  if (!DlnaParseDecimal(p, '.', &id) || token != ulDlnaResetToken.load() || id > 0x7FFFFFFF) return nullptr;
  // The lock is held until return, so the entry stays in place while its full path is copied.
  std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
  DlnaDmsEntry* entry = DlnaDmsFindPrivateEntry(static_cast<int>(id));
  if (entry == nullptr || entry->ulUpdateId != updateId || entry->pcUrl == nullptr ||
      std::strcmp(entry->pcUrl, segment) != 0 || entry->fullpath == nullptr)
    return nullptr;
  // Heap copy that the caller frees.
  return strdup(entry->fullpath);
}
