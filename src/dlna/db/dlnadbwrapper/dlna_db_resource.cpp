// Resource lookups for the web server.

#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_string.h"
#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"

namespace {
// Selects which text ItemLookup answers: the item's resource path, its MIME type (the stored
// protocolInfo) or its thumbnail path.
enum class Field { kPath, kMime, kThumb };

// Answers NULL both for an absent text and for a failed copy; only the failed copy is logged.
char* Copy(const DlnaStringS& s) {
  if (s.pucBuf == nullptr) return nullptr;
  char* p = DlnaHeapCopy(s.pucBuf, s.ulLen);
  if (p == nullptr) DlnaLogError("Memory Allocation Failed in strdup");
  return p;
}

char* CopyText(const char* s, size_t n) { return DlnaHeapCopy(s, n); }

// Fits any of the three item records, since all carry stMimeType, stThumbnailsURI and iIsShared;
// path is the record's own resource-path field, and kind and type only feed the log.
template <typename R>
char* Pick(R* r, Field f, const DlnaStringS& path, const char* kind, int32_t type) {
  // The MIME type is answered whether or not the item is shared, while the paths below need
  // iIsShared to be exactly 1, so any other non-zero value is refused.
  if (f == Field::kMime) {
    if (r->stMimeType.pucBuf == nullptr) {
      DlnaLogError("Mime type is not available or NULLThis should happen,  Record type is %d", type);
      return nullptr;
    }
    return Copy(r->stMimeType);
  }
  const DlnaStringS& s = f == Field::kPath ? path : r->stThumbnailsURI;
  if (s.pucBuf == nullptr || r->iIsShared != 1) {
    DlnaLogError("Either item is not shard OR NULL %s URI,  Record type is %d", kind, type);
    return nullptr;
  }
  return Copy(s);
}

// Holds gMetaDataMutex from the metadata read through the release of its result, so other lockers
// can't touch the result while Pick copies from it; the answer is a separate copy that outlives
// the result.
char* ItemLookup(int32_t objectId, Field f) {
  DlnaDBLock lock(gMetaDataMutex);
  DlnaDBResult* res = nullptr;
  char* out = nullptr;
  if (DlnaDBGetMetadata(objectId, &res) != DLNA_RET_SUCCESS) {
    // Only the MIME lookup logs a failed read; path and thumbnail lookups just answer NULL.
    if (f == Field::kMime) DlnaLogError("Metadata retrival failed for objectId : %d", objectId);
  } else {
    // Item records arrive in ResultKind 0 form, with the record pointer in the first slot.
    void* rec = static_cast<void**>(res->ResultInstances)[0];
    switch (res->RecordType) {
      case DLNA_RECORD_IMAGE_ITEM: {
        auto* r = static_cast<DlnaImageItemMetaData*>(rec);
        out = Pick(r, f, r->stPhotoURI, "Photo", res->RecordType);
        break;
      }
      case DLNA_RECORD_AUDIO_ITEM: {
        auto* r = static_cast<DlnaAudioItemMetaData*>(rec);
        out = Pick(r, f, r->stMusicURI, "Audio", res->RecordType);
        break;
      }
      case DLNA_RECORD_VIDEO_ITEM: {
        auto* r = static_cast<DlnaVideoItemMetaData*>(rec);
        out = Pick(r, f, r->stVideoURI, "Video", res->RecordType);
        break;
      }
      // Containers and set-top-box items are refused here, so every lookup answers NULL for them.
      default: DlnaLogError("Invalid Object , Record type is %d", res->RecordType);
    }
  }
  // DlnaDBGetMetadata can leave a result behind even when it fails, so any non-null result is
  // released, its contents first and then the struct itself.
  if (res != nullptr) {
    DlnaDBFreeResult(res);
    std::free(res);
  }
  return out;
}
}  // namespace

// The web handle is accepted but not read.
char* DlnaDBGetItemUri(int32_t objectId, DlnaWebHdl*) { return ItemLookup(objectId, Field::kPath); }

char* DlnaDBGetItemMimeType(int32_t objectId) { return ItemLookup(objectId, Field::kMime); }

char* DlnaDBGetItemThumbnailUri(int32_t objectId) { return ItemLookup(objectId, Field::kThumb); }

char* DlnaDBMimeGetProtoContentType(const char* protocolInfo) {
  if (protocolInfo == nullptr) {
    DlnaLogError("NULL mimetype passed");
    return nullptr;
  }
  // Example: "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3" has its last ':' at offset 21, so the copy
  // takes offsets 11 to 20, "audio/mpeg"; "http-get:*::x" answers an empty text.
  static constexpr char kPrefix[] = "http-get:*:";
  constexpr size_t kPrefixLen = sizeof kPrefix - 1;
  const char* start = std::strstr(protocolInfo, kPrefix);
  const char* last = std::strrchr(protocolInfo, ':');
  // No prefix, or the prefix's own ':' is the last one: no MIME type.
  if (start == nullptr || last == nullptr || last < protocolInfo + kPrefixLen) return nullptr;
  return CopyText(protocolInfo + kPrefixLen, static_cast<size_t>(last - (protocolInfo + kPrefixLen)));
}

char* DlnaDBMimeGetProfileType(const char* protocolInfo) {
  if (protocolInfo == nullptr) {
    DlnaLogError("NULL mimetype passed");
    return nullptr;
  }
  // The example above answers "DLNA.ORG_PN=MP3"; a text ending in ':' answers an empty text, and
  // one without any ':' answers NULL.
  const char* last = std::strrchr(protocolInfo, ':');
  return last == nullptr ? nullptr : CopyText(last + 1, std::strlen(last + 1));
}

char* DlnaDBGetItemSubTitleOrLyricUri(int32_t extendId) {
  DlnaDBLock lock(gMetaDataMutex);
  // gDlnaDB may be null here, so the log falls back to DLNA_DB_TYPE_NONE.
  if (DlnaDBConnection() == nullptr) {
    DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d",
                 gDlnaDB ? gDlnaDB->enDBType : DLNA_DB_TYPE_NONE);
    return nullptr;
  }
  // Side files are served only while their object is shared.
  DlnaDBStmt st(
      "SELECT e.ExtendValue3 FROM DLNAMediaExtendInfoTable e, DLNAObjectBasePropertiesTable b "
      "WHERE e.Id = ? AND b.ObjectId = e.ObjectId AND b.IsShared = 1");
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return nullptr;
  }
  st.BindAll(extendId);
  // Id is the extend table's key and ObjectId the properties table's key, so at most one row comes
  // back; a missing row, an unshared object and a NULL path all answer NULL.
  if (st.Step() != SQLITE_ROW || st.IsNull(0)) {
    DlnaLogError("No SubTitle Or Lyric Path in DB with Index  %d", extendId);
    return nullptr;
  }
  std::string path = st.Text(0);
  char* out = CopyText(path.data(), path.size());
  if (out == nullptr) DlnaLogError("strdup failed in function %s", __func__);
  return out;
}
