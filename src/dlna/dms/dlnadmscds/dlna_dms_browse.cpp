// Browse, the capability actions, the feature list and GetSystemUpdateID.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "dlna/common/dlna_strbuff.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_log.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// The text is stored as a pointer, so callers pass string literals; the result is always 1, ready
// to return.
int Fail(DlnaActionEvent* event, int code, const char* text) {
  event->iErrCode = code;
  event->pcErrStr = text;
  return 1;
}

// The running server's SystemUpdateID; false (logged) when it is not up.
bool RunningUpdateId(uint32_t* id) {
  // A state of 1 means the server is running; the id is read under the lock so it is consistent
  // with that check.
  Lock lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1) {
    UpnpLogError("DMS is not init.");
    return false;
  }
  *id = pgstDlnaDmsHdl->ulSystemUpdateId;
  return true;
}

// Frees the record's contents and then the record itself; null is ignored.
void FreeResult(DlnaDBResult* r) {
  if (r == nullptr) return;
  DlnaDBFreeResult(r);
  std::free(r);
}

// Result, NumberReturned, TotalMatches and UpdateID; 1 at the first failure.
int AddAnswer(DlnaActionEvent* event, const char* result, int returned, int total, uint32_t updateId) {
  // 16 bytes hold any 32-bit value with its sign and nul. The four parameters are added in a fixed
  // order, and a failure stops the ones after it.
  char n[16], t[16], u[16];
  std::snprintf(n, sizeof n, "%d", returned);
  std::snprintf(t, sizeof t, "%d", total);
  std::snprintf(u, sizeof u, "%u", updateId);
  if (DlnaAddParamToActionResponse(event, "Result", result) != 0) return 1;
  if (DlnaAddParamToActionResponse(event, "NumberReturned", n) != 0) return 1;
  if (DlnaAddParamToActionResponse(event, "TotalMatches", t) != 0) return 1;
  if (DlnaAddParamToActionResponse(event, "UpdateID", u) != 0) return 1;
  return 0;
}

// Returns 0 when the request has no arguments, otherwise 402 with Fail's 1.
int NoArguments(DlnaActionEvent* event, const char* log) {
  if (DlnaActionArgumentCount(event->pstActionRequest) != 0) {
    UpnpLogError("%s", log);
    return Fail(event, 402, "Invalid Args");
  }
  return 0;
}

// Appends one feature; grows the list when the ids would not fit.
bool AppendFeature(char** list, size_t* size, const char* name, const char* ids) {
  // One feature must fit in 511 characters or it is refused. The list must be nul-terminated, as
  // the calloc in DlnaCreateDmsFeatureList ensures.
  char piece[512];
  int n = std::snprintf(piece, sizeof piece,
                        "<Feature name=\"%s\" version=\"1\">\r\n    <objectIDs>%s</objectIDs>\r\n</Feature>\r\n", name,
                        ids);
  if (n < 0 || static_cast<size_t>(n) >= sizeof piece) return false;
  size_t used = std::strlen(*list);
  if (used + static_cast<size_t>(n) + 1 > *size) {
    // For example, with 900 characters used in a 1024-byte list and a 200-character piece, 1101
    // bytes are needed, so the list grows to 2125.
    size_t grown = used + static_cast<size_t>(n) + 1 + 1024;
    char* p = static_cast<char*>(std::realloc(*list, grown));
    if (p == nullptr) {
      UpnpLogError("realloc pstFeatureList error, return null");
      return false;
    }
    *list = p;
    *size = grown;
  }
  std::memcpy(*list + used, piece, static_cast<size_t>(n) + 1);
  return true;
}
}  // namespace

// Metadata must be one record with a record type from 15 to 31 and a non-null instance pointer.
int DlnaValidateMetadataQueryResult(const DlnaDBResult* result) {
  if (result == nullptr) {
    UpnpLogError("NULL pointer passed");
    return 1;
  }
  if (result->RecordType < 15 || result->RecordType > 31) {
    UpnpLogError("Unexpected RecordType :%d", result->RecordType);
    return 1;
  }
  if (result->ResultCount != 1) {
    UpnpLogError("ResultCount is :%d, It should be 1", static_cast<int>(result->ResultCount));
    return 1;
  }
  if (result->ResultInstances == nullptr) {
    UpnpLogError("ResultInstances is NULL");
    return 1;
  }
  return 0;
}

// An empty result passes before the record type is checked, since an empty folder has nothing to
// validate.
int DlnaValidateDirectChildsQueryResult(const DlnaDBResult* result) {
  if (result == nullptr) {
    UpnpLogError("NULL pointer passed");
    return 1;
  }
  if (result->ResultCount == 0) {
    UpnpLogInfo("Empty Folder Non Need for Validation");
    return 0;
  }
  if (result->RecordType < 15 || result->RecordType > 31) {
    UpnpLogError("Unexpected RecordType :%d", result->RecordType);
    return 1;
  }
  if (result->ResultInstances == nullptr) {
    UpnpLogError("ResultInstances is NULL");
    return 1;
  }
  return 0;
}

// The freed pointers are nulled, so a second call is harmless.
void DlnaDmsFreeBrowseInParam(DlnaDmsBrowseInParam* in) {
  std::free(in->pcSortCriteria);
  std::free(in->pcBrowseFlag);
  std::free(in->pcFilter);
  in->pcSortCriteria = in->pcBrowseFlag = in->pcFilter = nullptr;
}

// The struct is zeroed first, so the frees on the error paths only touch strings that were read.
// flags is changed only when a Filter is present.
int DlnaDmsParseBrowseRequest(DlnaActionEvent* event, DlnaDmsBrowseInParam* in, uint32_t* flags) {
  std::memset(in, 0, sizeof *in);
  SoapActionRequest* req = event->pstActionRequest;
  in->ulStartingIndex = DlnaGetUInt(req, "StartingIndex");
  in->ulRequestedCount = DlnaGetUInt(req, "RequestedCount");
  int idMissing = DlnaGetIntValue(req, "ObjectID", &in->iObjectId);
  in->pcSortCriteria = DlnaGetStr(req, "SortCriteria");
  in->pcBrowseFlag = DlnaGetStr(req, "BrowseFlag");
  in->pcFilter = DlnaGetStr(req, "Filter");
  // A missing Filter is accepted; 0xFFFFFFFF in either count is refused with 402, like a missing
  // BrowseFlag or ObjectID.
  if (in->pcBrowseFlag == nullptr || in->ulStartingIndex == 0xFFFFFFFFu || in->ulRequestedCount == 0xFFFFFFFFu ||
      idMissing != 0) {
    DlnaDmsFreeBrowseInParam(in);
    UpnpLogError(
        "One or More Mandatory Parameters (BrowseFlag, StartingIndex, RequestedCount, ObjectID,Filter) are missing in "
        "the browse request");
    return Fail(event, 402, "Invalid Args");
  }
  // BrowseMetadata needs StartingIndex 0 (601 otherwise); any flag other than the two modes gets
  // 600.
  if (std::strcmp(in->pcBrowseFlag, "BrowseMetadata") == 0) {
    if (in->ulStartingIndex != 0) {
      DlnaDmsFreeBrowseInParam(in);
      return Fail(event, 601, "Argument Value Out of Range");
    }
  } else if (std::strcmp(in->pcBrowseFlag, "BrowseDirectChildren") != 0) {
    DlnaDmsFreeBrowseInParam(in);
    return Fail(event, 600, "Argument Value Invalid");
  }
  if (in->pcFilter != nullptr) DlnaDmsSetFilterSupport(in->pcFilter, flags);
  return 0;
}

// Answers one object with NumberReturned and TotalMatches both 1; the read session closes at the
// end of its block, before the document is built.
int DlnaDmsBrowseMetaData(DlnaActionEvent* event, DlnaDmsBrowseInParam* in, uint32_t flags) {
  uint32_t updateId = 0;
  DlnaDBResult* result = nullptr;
  if (!RunningUpdateId(&updateId)) return 1;
  {
    DlnaDBReadSession read;
    if (DlnaDBGetMetadata(in->iObjectId, &result) != 0) {
      FreeResult(result);
      return Fail(event, 701, "No such object");
    }
  }
  if (DlnaValidateMetadataQueryResult(result) != 0) {
    FreeResult(result);
    return Fail(event, 720, "Cannot process the request");
  }
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) {
    FreeResult(result);
    return Fail(event, 500, "Internal Server Error");
  }
  DlnaDmsDidlOpen(buff);
  DlnaFillObjectBrowseMetadata(buff, result, flags);
  DlnaDmsDidlClose(buff);
  int rc = AddAnswer(event, DlnaStrBuffGetBuff(buff), 1, 1, updateId);
  FreeResult(result);
  DlnaFreeStrBuff(buff);
  return rc;
}

namespace {
// The records of one page, released together.
struct PageRecords {
  // The destructor frees every record on every return, including the early Fail returns inside the
  // read session.
  std::vector<DlnaDBResult*> objects;
  DlnaDBResult* page = nullptr;
  ~PageRecords() {
    for (DlnaDBResult* r : objects) FreeResult(r);
    FreeResult(page);
  }
};
}  // namespace

int DlnaDmsBrowseDirectChildren(DlnaActionEvent* event, DlnaDmsBrowseInParam* in, uint32_t flags) {
  uint32_t updateId = 0;
  uint32_t total = 0;
  PageRecords records;
  // The reads run in one read transaction on this thread's read connection,
  // beside other Browse and Search actions; the records are the caller's
  // copies, so the document is written after it.
  if (!RunningUpdateId(&updateId)) return 1;
  {
    DlnaDBReadSession read;
    // Fetches the page of child ids from StartingIndex for RequestedCount, along with the total
    // number of children.
    if (DlnaDBGetDirectChildIds(in->iObjectId, in->ulStartingIndex, in->ulRequestedCount, &total, &records.page) !=
        0)
      return Fail(event, 701, "No such object");
    // The page is validated only when the folder has children.
    if (total > 0 && DlnaValidateDirectChildsQueryResult(records.page) != 0)
      return Fail(event, 720, "Cannot process the request");
    if (total == 0) UpnpLogInfo("Object -:%d is Empty", in->iObjectId);
    const DlnaDBResult* page = records.page;
    // Objects are read only when StartingIndex is below the total: with 5 children and
    // StartingIndex 5, the answer has NumberReturned 0 and TotalMatches 5.
    if (in->ulStartingIndex < total && page != nullptr && page->ResultInstances != nullptr) {
      const auto* ids = static_cast<const int32_t*>(page->ResultInstances);
      records.objects.reserve(page->ResultCount);
      for (uint32_t i = 0; i < page->ResultCount; ++i) {
        DlnaDBResult* obj = nullptr;
        int code = 0;
        if (DlnaDBGetMetadata(ids[i], &obj) != 0) code = 701;
        else if (DlnaValidateMetadataQueryResult(obj) != 0) code = 720;
        // A failed record is stored before returning, so the destructor frees it too.
        records.objects.push_back(obj);
        if (code != 0)
          return code == 701 ? Fail(event, 701, "No such object") : Fail(event, 720, "Cannot process the request");
      }
    }
  }
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) return Fail(event, 500, "Internal Server Error");
  DlnaDmsDidlOpen(buff);
  for (DlnaDBResult* obj : records.objects) DlnaFillObjectBrowseMetadata(buff, obj, flags);
  DlnaDmsDidlClose(buff);
  // NumberReturned is the number of objects fetched for this page, while TotalMatches is the
  // folder's full child count.
  int rc = AddAnswer(event, DlnaStrBuffGetBuff(buff), static_cast<int>(records.objects.size()),
                     static_cast<int>(total), updateId);
  DlnaFreeStrBuff(buff);
  return rc;
}

// An empty DIDL document with 0 returned and 0 total, plus the current update id; 1 when the
// server is not running.
int DlnaDmsDisabledShareBrowse(DlnaActionEvent* event) {
  DlnaStrBuff* buff = DlnaAllocStrBuff();
  if (buff == nullptr) return Fail(event, 500, "Internal Server Error");
  DlnaDmsDidlOpen(buff);
  uint32_t updateId = 0;
  if (!RunningUpdateId(&updateId)) {
    DlnaFreeStrBuff(buff);
    return 1;
  }
  DlnaDmsDidlClose(buff);
  int rc = AddAnswer(event, DlnaStrBuffGetBuff(buff), 0, 0, updateId);
  DlnaFreeStrBuff(buff);
  return rc;
}

// True when the request was answered here: with no server handle *rc is 1, and with sharing off an
// empty browse is sent. False lets the normal Browse go on. The share state is read under the
// lock, but the empty answer is built after the lock is released.
bool DlnaDmsCdsAnsweredWithoutSharing(DlnaActionEvent* event, int* rc) {
  uint32_t share = 0;
  {
    Lock lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr) {
      UpnpLogInfo("No Directory Has been shared by the DMS");
      *rc = 1;
      return true;
    }
    share = pgstDlnaDmsHdl->ulShareState;
  }
  if (share != 0) return false;
  UpnpLogInfo("No sharing,sending empty browse response");
  *rc = DlnaDmsDisabledShareBrowse(event);
  return true;
}

int DlnaDmsCdsBrowse(DlnaActionEvent* event) {
  int gateRc = 0;
  if (DlnaDmsCdsAnsweredWithoutSharing(event, &gateRc)) return gateRc;
  DlnaDmsBrowseInParam in;
  uint32_t flags = 0;
  // On failure the parser has already set the error and freed the strings.
  if (DlnaDmsParseBrowseRequest(event, &in, &flags) != 0) return 1;
  // Each mode reads in a read session of its own (no lock around the document).
  int rc = std::strcmp(in.pcBrowseFlag, "BrowseMetadata") == 0 ? DlnaDmsBrowseMetaData(event, &in, flags)
                                                               : DlnaDmsBrowseDirectChildren(event, &in, flags);
  DlnaDmsFreeBrowseInParam(&in);
  return rc;
}

int DlnaDmsCdsGetSearchCapabilities(DlnaActionEvent* event) {
  if (NoArguments(event, "GetSearchCapabilities query is with Argument") != 0) return 1;
  // Fixed capability lists, sent only when the request carries no arguments.
  return DlnaAddParamToActionResponse(event, "SearchCaps", "upnp:class,@refID,upnp:objectUpdateID");
}

int DlnaDmsCdsGetSortCapabilities(DlnaActionEvent* event) {
  if (NoArguments(event, "GetSortCapabilities query is with Argument") != 0) return 1;
  return DlnaAddParamToActionResponse(event, "SortCaps", "dc:date,dc:title");
}

int DlnaDmsCdsGetSystemUpdateId(DlnaActionEvent* event) {
  if (NoArguments(event, "GetSystemUpdateId query is with Argument") != 0) return 1;
  uint32_t updateId = 0;
  if (!RunningUpdateId(&updateId)) return 1;
  char id[16];
  std::snprintf(id, sizeof id, "%u", updateId);
  return DlnaAddParamToActionResponse(event, "Id", id);
}

int DlnaDmsCdsGetFeatureList(DlnaActionEvent* event) {
  if (NoArguments(event, "GetFeatureList query is with Argument") != 0) return 1;
  char* list = DlnaCreateDmsFeatureList();
  if (list == nullptr) {
    UpnpLogError("GetFeature out of memory");
    return Fail(event, 603, "Out of Memory");
  }
  int rc = DlnaAddParamToActionResponse(event, "FeatureList", list);
  std::free(list);
  return rc;
}

// Writes a fixed id text; the buffer must hold 128 bytes.
int DlnaCheckSupportTunerFromDB(char* buffer) {
  if (buffer == nullptr) return 1;
  std::snprintf(buffer, 128, "%d", 5);
  return 0;
}

int DlnaCheckSupportEpgFromDB(char* buffer) {
  if (buffer == nullptr) return 1;
  std::snprintf(buffer, 128, "%d", 6);
  return 0;
}

// Builds the TUNER feature and then EPG in a list that starts as 1024 zeroed bytes. Null when any
// allocation or append fails, or when nothing was appended.
char* DlnaCreateDmsFeatureList() {
  size_t size = 1024;
  char* list = static_cast<char*>(std::calloc(size, 1));
  char* tuner = static_cast<char*>(std::calloc(128, 1));
  if (list == nullptr || tuner == nullptr) {
    UpnpLogError("malloc pstFeatureList error, return null");
    std::free(list);
    std::free(tuner);
    return nullptr;
  }
  bool ok = true;
  if (DlnaCheckSupportTunerFromDB(tuner) == 0) ok = AppendFeature(&list, &size, "TUNER", tuner);
  std::free(tuner);
  char* epg = ok ? static_cast<char*>(std::calloc(128, 1)) : nullptr;
  if (ok && epg == nullptr) UpnpLogError("malloc pstFeatureList error, return null");
  // epg is null either after an earlier failure or when its allocation failed, and both cases end
  // the list as failed.
  if (epg == nullptr) ok = false;
  if (ok && DlnaCheckSupportEpgFromDB(epg) == 0) ok = AppendFeature(&list, &size, "EPG", epg);
  std::free(epg);
  if (!ok || list[0] == '\0') {
    std::free(list);
    return nullptr;
  }
  return list;
}
