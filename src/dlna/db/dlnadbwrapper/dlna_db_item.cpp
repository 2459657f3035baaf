// Photo, music and video item inserts with their references, search rows,
// lyric and subtitle rows and box-id rows.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/xml/xml_escape.h"
#include "dlna/common/dlna_helpers.h"
#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_rules.h"

namespace {
// DlnaDBCopyText fails unless the length is below its max. kShort therefore allows at most 255
// characters and kLong at most 1023.
constexpr size_t kShort = 256;
constexpr size_t kLong = 1024;

// Per-kind constants: the base-row class, the class table written into DLNAItemsALLTable, the
// MediaType key of the relation table, the all-items container that gets a reference, and the
// search-table insert. Photo and video share one search table.
struct ItemKind {
  const char* cls;
  const char* classTable;
  const char* mediaType;
  uint32_t allContainer;
  const char* searchTable;
};
const ItemKind kPhoto{"object.item.imageItem.photo", "DLNAImageItemTable", "Photo", DLNA_PHOTO_ALL_CONTAINER_ID,
                      "INSERT INTO DLNASearchImageVideoTable VALUES(?,?,?,?)"};
const ItemKind kMusic{"object.item.audioItem.musicTrack", "DLNAAudioItemTable", "Music",
                      DLNA_AUDIO_ALL_CONTAINER_ID, "INSERT INTO DLNASearchAudioTable VALUES(?,?,?,?)"};
const ItemKind kVideo{"object.item.videoItem", "DLNAVideoItemTable", "Video", DLNA_VIDEO_ALL_CONTAINER_ID,
                      "INSERT INTO DLNASearchImageVideoTable VALUES(?,?,?,?)"};

// Texts of one input record, copied by length and checked against their limits.
class Texts {
 public:
  // The failure is sticky: once one copy fails, every later Take returns false even when its own
  // copy succeeds. Callers chain many Takes and check Ok() once.
  bool Take(const DlnaStringS& s, size_t max, std::string* out) {
    if (!DlnaDBCopyText(s, max, out)) ok_ = false;
    return ok_;
  }
  bool Ok() const { return ok_; }

 private:
  bool ok_ = true;
};

std::string EscapeAmpersands(const std::string& text) {
  return xmltext::Escaped(text, xmltext::Escape::kAmpersands);
}

// Lengths of the row's name and the class record's title; the title is the
// record's when present, else the name.
bool ItemTitle(const DlnaDBItemInfo* row, const DlnaStringS& recordTitle, std::string* title, std::string* name) {
  // The name is measured up to kShort with strnlen, so a name of 256 or more characters fails.
  if (row->pucName != nullptr) {
    size_t len = strnlen(row->pucName, kShort);
    if (len >= kShort) return false;
    name->assign(row->pucName, len);
  }
  // A non-empty record title wins. With ulLen 0 and the name "a.jpg", the title becomes "a.jpg".
  // No title and no name fails.
  if (recordTitle.ulLen != 0) return DlnaDBCopyText(recordTitle, kShort, title);
  if (row->pucName == nullptr) return false;
  *title = *name;
  return true;
}

// 0 go on, 2001 same title under the parent (shared-file update), 1 box id taken.
DlnaRetCode CheckDuplicate(uint32_t parent, DlnaDBItemInfo* row, const std::string& name, const ItemKind& kind,
                           int32_t boxId) {
  // In shared-directory mode duplicates are found by title under the parent, and no check at all
  // is made while gbUploadEntryAdd is set. Otherwise the box id and media type are looked up in
  // the relation table.
  if (gbSharedDirInvk.load() != 0) {
    if (gbUploadEntryAdd != 0) return DLNA_RET_SUCCESS;
    // Titles are stored with their ampersands escaped; compare in that form.
    uint32_t found = 0;
    int hit = DlnaDBFindChildByTitle(parent, EscapeAmpersands(name), &found);
    if (hit < 0) return DLNA_RET_FAILURE;
    if (hit > 0) {
      DlnaLogError("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(found),
                   "DLNAObjectTable");
      // Returns the existing object's id to the caller through the input row.
      row->ulObjectId = found;
      return DLNA_RET_DB_OBJECT_EXISTS;
    }
    return DLNA_RET_SUCCESS;
  }
  DlnaDBStmt st("SELECT ObjectId FROM DLNARerezoDuzIDRelationTable WHERE Id = ? AND MediaType = ?");
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return DLNA_RET_FAILURE;
  }
  // The box id is stored and compared as decimal text, for example 42 becomes "42".
  st.BindAll(std::to_string(boxId), kind.mediaType);
  if (st.Step() == SQLITE_ROW) {
    DlnaLogError("Object %d is already present in DB", boxId);
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

// The last argument is 1 here, where the delete path passes 0 for the same rule.
bool ChildAdded(uint32_t container) {
  if (DlnaDBUpdateRecords(DLNA_DB_RULE_CHILD_COUNT, container, 0, 1) == DLNA_RET_SUCCESS) return true;
  DlnaLogError("Failed to Update in DB, childcount of folder id = %u.", container);
  return false;
}

// Writes the object row with ReferenceID -1, which marks an original. It then writes the base row
// with the escaped title and the DLNAItemsALLTable row carrying the update id and the kind's class
// table.
bool InsertItemCore(uint32_t id, uint32_t parent, const std::string& title, const ItemKind& kind, uint32_t upd) {
  if (!DlnaDBInsertObjectRow(id, parent, -1, "DLNAItemsALLTable") || !DlnaDBInsertBaseRow(id, title, kind.cls))
    return false;
  DlnaDBStmt st("INSERT INTO DLNAItemsALLTable VALUES(?,?,?,?)");
  st.BindAll(id, upd, 1, kind.classTable);
  return DlnaDBRunLogged(st);
}

// The reference gets a fresh id without a changed-class note, and its ReferenceID is the item's
// id. It has no base row: DlnaDmsDBGetObjUpdateId stops at the ReferenceID check before it needs
// one. The container's child count is raised.
bool AddReference(uint32_t item, uint32_t container, const ItemKind& kind) {
  uint32_t ref = 0, upd = 0;
  if (DlnaDBAllocObjectId(nullptr, nullptr, &ref, &upd) != DLNA_RET_SUCCESS) return false;
  if (!DlnaDBInsertObjectRow(ref, container, item, "DLNAItemsALLTable")) return false;
  DlnaDBStmt st("INSERT INTO DLNAItemsALLTable VALUES(?,?,?,?)");
  st.BindAll(ref, upd, 1, kind.classTable);
  return DlnaDBRunLogged(st) && ChildAdded(container);
}

bool AddSearchRow(const ItemKind& kind, uint32_t id, const std::string& date, const std::string& title,
                  uint32_t upd) {
  DlnaDBStmt st(kind.searchTable);
  // The date text is turned into a day value by DlnaGetDlnaDay. The title is the escaped one,
  // matching the base row.
  st.BindAll(id, DlnaGetDlnaDay(date.c_str()), title, upd);
  return DlnaDBRunLogged(st);
}

bool AddRelationRow(const ItemKind& kind, uint32_t id, int32_t boxId) {
  // Relation rows exist only outside shared-directory mode, which is the only mode in which
  // CheckDuplicate reads them.
  if (gbSharedDirInvk.load() != 0) return true;
  DlnaDBStmt st("INSERT INTO DLNARerezoDuzIDRelationTable VALUES(?,?,?)");
  st.BindAll(id, std::to_string(boxId), kind.mediaType);
  return DlnaDBRunLogged(st);
}

// The next extension-row id: MAX(Id)+1, 0 for an empty table.
bool NextExtendId(int64_t* id) {
  // Runs under the same savepoint and mutex as the inserts, so each call sees earlier rows. With a
  // maximum Id of 7, two subtitles get 8 and then 9.
  DlnaDBStmt st("SELECT MAX(Id)+1 FROM DLNAMediaExtendInfoTable");
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return false;
  }
  *id = st.Step() == SQLITE_ROW ? st.Int64(0) : 0;
  return true;
}

// "http://address:port/upnp/service/<kind>/<id>", as the web server serves it.
std::string ResourceUrl(const char* dir, int64_t extendId) {
  // A missing address callback gives an empty host, and a missing port callback gives port 0.
  const char* ip = g_pfnDlnaDmsServerIpAddress ? g_pfnDlnaDmsServerIpAddress() : nullptr;
  uint32_t hdl = 0;
  {
    // The mutex is recursive, so taking it here is allowed while the insert rules already hold it.
    DlnaDBLock lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl) hdl = pgstDlnaDmsHdl->ulDeviceHdl;
  }
  int port = g_pfnDlnaDmsServerPort ? g_pfnDlnaDmsServerPort(hdl) : 0;
  char url[kLong];
  // The port is cut to 16 bits, so 70000 prints as 4464 and -1 as 65535. The URL is truncated to
  // 1023 characters.
  std::snprintf(url, sizeof url, "http://%s:%d%s/%d", ip ? ip : "", static_cast<int>(static_cast<uint16_t>(port)),
                dir, static_cast<int>(extendId));
  return url;
}

// Escapes, trims and defaults one of a track's album, genre and artist texts.
bool MusicField(const DlnaStringS& s, std::string* out) {
  // Copies the text, XML-escapes it into 256 bytes and trims it. An empty result becomes
  // "Unknown", so tracks without an album share the "Unknown" album container.
  std::string raw;
  if (!DlnaDBCopyText(s, kShort, &raw)) return false;
  char escaped[kShort];
  if (DlnaConvertSpecialCharacterToXMLFormat(escaped, sizeof escaped, raw.c_str()) != DLNA_RET_SUCCESS) {
    DlnaLogError("malloc failed in DlnaConvertSpecialCharacterToXMLFormat");
    return false;
  }
  char trimmed[kShort];
  DlnaStringTrim(trimmed, sizeof trimmed, escaped);
  *out = trimmed[0] ? trimmed : "Unknown";
  return true;
}

std::string Thumbnail(const std::string& uri) {
  // A thumbnail URI that fails validation is stored as empty text.
  return DlnaValidateThumbnailURI(uri.c_str()) == 0 ? uri : std::string();
}

DlnaDBItemInfo* ItemRow(DlnaDBInput* input) {
  // Accepts exactly one input row that carries media info; anything else gives nullptr.
  if (input == nullptr || input->ulInputRows != 1 || input->psInputInstances == nullptr) return nullptr;
  auto* row = static_cast<DlnaDBItemInfo*>(input->psInputInstances[0]);
  return row != nullptr && row->pstMediaInfo != nullptr ? row : nullptr;
}

// A music container (album, genre or artist) under its default parent, made
// when missing; the track gets a reference in it.
bool MusicContainer(uint32_t item, uint32_t parent, const std::string& title, const char* cls, const char* table,
                    const std::function<bool(uint32_t)>& classRows) {
  // The music field arrives already XML-escaped by MusicField, and the lookup uses that text as it
  // is.
  uint32_t k = 0;
  int hit = DlnaDBFindChildByTitle(parent, title, &k);
  if (hit < 0) return false;
  if (hit > 0) {
    DlnaLogInfo("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(k), "DLNAObjectTable");
  } else {
    uint32_t upd = 0;
    // A new container gets its own id and update id. Its object row (ReferenceID -1), base row and
    // container row are written, then classRows adds the rows that belong to its class.
    if (DlnaDBAllocObjectId(nullptr, nullptr, &k, &upd) != DLNA_RET_SUCCESS) return false;
    if (!DlnaDBInsertObjectRow(k, parent, -1, "DLNAContainerALLTable") || !DlnaDBInsertBaseRow(k, title, cls) ||
        !DlnaDBInsertContainerRow(k, upd, table, nullptr) || !classRows(k))
      return false;
  }
  // Whether the container was found or created, the track gets a reference in it.
  return AddReference(item, k, kMusic);
}
}  // namespace

DlnaRetCode DlnaDBAddRecordsToMusicItem(uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBItemInfo* row = ItemRow(input);
  if (row == nullptr) return DLNA_RET_FAILURE;
  const auto& m = *static_cast<DlnaDBMusicItemInfo*>(row->pstMediaInfo);
  std::string title, name, mime, uri, duration, added, modified, description, thumb, publisher, language, lyricUri,
      year, copyright, composer, sampleRate, entertainment, album, genre, artist;
  Texts t;
  t.Take(m.stMimeType, kShort, &mime), t.Take(m.stMusicURI, kLong, &uri), t.Take(m.stDuration, kShort, &duration);
  t.Take(m.stDateAdded, kShort, &added), t.Take(m.stDateModified, kShort, &modified);
  t.Take(m.stDescription, kLong, &description), t.Take(m.stThumbnailsURI, kLong, &thumb);
  t.Take(m.stPublisher, kShort, &publisher), t.Take(m.stLanguage, kShort, &language);
  t.Take(m.stLyricURI, kLong, &lyricUri), t.Take(m.stYear, kShort, &year), t.Take(m.stCopyright, kShort, &copyright);
  t.Take(m.stComposer, kShort, &composer), t.Take(m.stSampleRate, kShort, &sampleRate);
  t.Take(m.stEntertainmentURI, kLong, &entertainment);
  std::string lyricPath;
  // There are three lyric cases. With no lyric path object, the record's lyric URI is used. With a
  // path that has a buffer, an extension row is written and a served URL is built. With a path but
  // no buffer, the lyric stays empty.
  const bool lyricRow = DlnaDmsLyricPath() != nullptr && DlnaDmsLyricPath()->pucBuf != nullptr;
  if (lyricRow) t.Take(*DlnaDmsLyricPath(), kLong, &lyricPath);
  if (!t.Ok() || !ItemTitle(row, m.stTitle, &title, &name)) {
    DlnaLogError("input buffer is not enough or output error is encountered");
    return DLNA_RET_FAILURE;
  }
  // The duplicate check runs before the savepoint, so a duplicate or a taken box id writes
  // nothing.
  DlnaRetCode dup = CheckDuplicate(parentId, row, name, kMusic, m.iBoxId);
  if (dup != DLNA_RET_SUCCESS) return dup;

  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  // The music track class is noted as the changed class, and "object.container" is passed as the
  // log class.
  if (DlnaDBAllocObjectId(kMusic.cls, "object.container", &id, &upd) != DLNA_RET_SUCCESS) return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  // The escaped title feeds the base row and the search row, the same form CheckDuplicate compares
  // against.
  const std::string escapedTitle = EscapeAmpersands(title);
  if (!InsertItemCore(id, parentId, escapedTitle, kMusic, upd)) return DLNA_RET_FAILURE;
  if (!MusicField(m.stGenre, &genre) || !MusicField(m.stAlbum, &album) || !MusicField(m.stArtist, &artist))
    return DLNA_RET_FAILURE;
  {
    DlnaDBStmt st("INSERT INTO DLNAAudioItemTable VALUES(?,?,?,?,?,?)");
    st.BindAll(id, description, genre, language, publisher, "DLNARerezoDuzAudioItemTable");
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  std::string lyric;
  if (DlnaDmsLyricPath() == nullptr) {
    lyric = lyricUri;
  } else if (lyricRow) {
    int64_t e = 0;
    if (!NextExtendId(&e)) return DLNA_RET_FAILURE;
    DlnaDBStmt st("INSERT INTO DLNAMediaExtendInfoTable (Id, ObjectId, ExtendType, ExtendValue3) VALUES(?, ?, ?, ?)");
    // The extension row's Id is also the last path part of the lyric URL. For example, Id 8 gives
    // ".../upnp/service/lyric/8".
    st.BindAll(e, id, 2, lyricPath);
    DlnaLogInfo("Query string is : %s", st.Sql().c_str());
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
    lyric = ResourceUrl("/upnp/service/lyric", e);
  }
  {
    DlnaDBStmt st("INSERT INTO DLNARerezoDuzAudioItemTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st.BindAll(id, mime, uri, m.llSize, duration, added, Thumbnail(thumb), album, lyric, artist, modified, year,
               copyright, composer, m.iBitrate, sampleRate, m.iNrAudioChannels, entertainment);
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  if (!ChildAdded(parentId) || !AddSearchRow(kMusic, id, added, escapedTitle, upd) ||
      !AddReference(id, kMusic.allContainer, kMusic))
    return DLNA_RET_FAILURE;
  // The && chain stops at the first failure. Each newly created container is counted once under
  // its default container inside classRows, and the track's reference is counted separately by
  // AddReference.
  bool ok =
      MusicContainer(id, DLNA_AUDIO_ALBUM_CONTAINER_ID, album, "object.container.album.musicAlbum",
                     "DLNAAlbumContainerTable",
                     [&](uint32_t k) {
                       DlnaDBStmt a("INSERT INTO DLNAAlbumContainerTable VALUES(?,?,?,?)");
                       a.BindAll(k, DlnaDBNull{}, description, "DLNAMusicAlbumContainerTable");
                       if (!DlnaDBRunLogged(a) || !ChildAdded(DLNA_AUDIO_ALBUM_CONTAINER_ID)) return false;
                       DlnaDBStmt b("INSERT INTO DLNAMusicAlbumContainerTable VALUES(?,?,?)");
                       b.BindAll(k, artist, genre);
                       return DlnaDBRunLogged(b);
                     }) &&
      MusicContainer(id, DLNA_AUDIO_GENRE_CONTAINER_ID, genre, "object.container.genre.musicGenre",
                     "DLNAGenreContainerTable",
                     [&](uint32_t k) {
                       DlnaDBStmt a("INSERT INTO DLNAGenreContainerTable VALUES(?,?,?)");
                       a.BindAll(k, genre, description);
                       return DlnaDBRunLogged(a) && ChildAdded(DLNA_AUDIO_GENRE_CONTAINER_ID);
                     }) &&
      MusicContainer(id, DLNA_AUDIO_ARTIST_CONTAINER_ID, artist, "object.container.person.musicArtist",
                     "DLNAPersonContainerTable", [&](uint32_t k) {
                       DlnaDBStmt a("INSERT INTO DLNAPersonContainerTable VALUES(?,?,?)");
                       a.BindAll(k, language, genre);
                       return DlnaDBRunLogged(a) && ChildAdded(DLNA_AUDIO_ARTIST_CONTAINER_ID);
                     });
  // The box-id relation row is written last, just before the commit.
  if (!ok || !AddRelationRow(kMusic, id, m.iBoxId)) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

// The first parameter is not used.
DlnaRetCode DlnaDBAddRecordsToPhotoItem(int32_t, uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBItemInfo* row = ItemRow(input);
  if (row == nullptr) return DLNA_RET_FAILURE;
  const auto& m = *static_cast<DlnaDBPhotoItemInfo*>(row->pstMediaInfo);
  std::string title, name, mime, uri, taken, thumb, description, date, album;
  Texts t;
  t.Take(m.stMimeType, kShort, &mime), t.Take(m.stPhotoURI, kLong, &uri), t.Take(m.stDateTaken, kShort, &taken);
  t.Take(m.stThumbnailsURI, kLong, &thumb), t.Take(m.stDescription, kLong, &description);
  t.Take(m.stDate, kShort, &date), t.Take(m.stAlbum, kShort, &album);
  if (!t.Ok() || !ItemTitle(row, m.stTitle, &title, &name)) {
    DlnaLogError("input buffer is not enough or output error is encountered");
    return DLNA_RET_FAILURE;
  }
  DlnaRetCode dup = CheckDuplicate(parentId, row, name, kPhoto, m.iBoxId);
  if (dup != DLNA_RET_SUCCESS) return dup;

  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  // The photo class is passed both as the changed class and as the log class.
  if (DlnaDBAllocObjectId(kPhoto.cls, kPhoto.cls, &id, &upd) != DLNA_RET_SUCCESS) return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  const std::string escapedTitle = EscapeAmpersands(title);
  if (!InsertItemCore(id, parentId, escapedTitle, kPhoto, upd)) return DLNA_RET_FAILURE;
  {
    DlnaDBStmt st("INSERT INTO DLNAImageItemTable VALUES(?,?,?,?)");
    st.BindAll(id, description, date, "DLNARerezoDuzImageItemTable");
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  {
    DlnaDBStmt st("INSERT INTO DLNARerezoDuzImageItemTable VALUES(?,?,?,?,?,?,?,?,?,?)");
    st.BindAll(id, mime, m.iWidth, m.iHeight, m.llSize, uri, taken, album, Thumbnail(thumb), m.iColorDepth);
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  // The photo search row takes stDate, while video takes the date taken and music the date added.
  if (!ChildAdded(parentId) || !AddSearchRow(kPhoto, id, date, escapedTitle, upd) ||
      !AddReference(id, kPhoto.allContainer, kPhoto) || !AddRelationRow(kPhoto, id, m.iBoxId))
    return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDBAddRecordsToVideoItem(uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBItemInfo* row = ItemRow(input);
  if (row == nullptr) return DLNA_RET_FAILURE;
  const auto& m = *static_cast<DlnaDBVideoItemInfo*>(row->pstMediaInfo);
  std::string title, name, mime, uri, genre, duration, taken, description, thumb, album, actor, director, publisher,
      language;
  Texts t;
  t.Take(m.stMimeType, kShort, &mime), t.Take(m.stVideoURI, kLong, &uri), t.Take(m.stGenre, kShort, &genre);
  t.Take(m.stDuration, kShort, &duration), t.Take(m.stDateTaken, kShort, &taken);
  t.Take(m.stDescription, kLong, &description), t.Take(m.stThumbnailsURI, kLong, &thumb);
  t.Take(m.stAlbum, kShort, &album), t.Take(m.stActor, kShort, &actor), t.Take(m.stDirector, kShort, &director);
  t.Take(m.stPublisher, kShort, &publisher), t.Take(m.stLanguage, kShort, &language);
  // Subtitles: the files found beside the video, else those of the record.
  struct Sub {
    std::string language, uri, path;
  };
  std::vector<Sub> subs;
  // List subtitles contribute a language and a file path. Record subtitles contribute a language
  // and a URI.
  const bool fromList = DlnaDmsSubTitleInfoList() != nullptr;
  if (fromList) {
    for (DlnaSubTitleNode* n = DlnaDmsSubTitleInfoList()->pstHead; n != nullptr; n = n->pstNext) {
      Sub s;
      t.Take(n->stLanguage, kShort, &s.language), t.Take(n->stSubTitlePath, kLong, &s.path);
      subs.push_back(std::move(s));
    }
  } else if (m.ulSubTitleCount != 0) {
    // A non-zero count with no list fails before anything is written.
    if (m.pstSubTitleList == nullptr) return DLNA_RET_FAILURE;
    for (uint32_t i = 0; i < m.ulSubTitleCount; ++i) {
      Sub s;
      t.Take(m.pstSubTitleList[i].stLanguage, kShort, &s.language);
      t.Take(m.pstSubTitleList[i].stSubTitleUri, kLong, &s.uri);
      subs.push_back(std::move(s));
    }
  }
  if (!t.Ok() || !ItemTitle(row, m.stTitle, &title, &name)) {
    DlnaLogError("input buffer is not enough or output error is encountered");
    return DLNA_RET_FAILURE;
  }
  DlnaRetCode dup = CheckDuplicate(parentId, row, name, kVideo, m.iBoxId);
  if (dup != DLNA_RET_SUCCESS) return dup;

  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  if (DlnaDBAllocObjectId(kVideo.cls, kVideo.cls, &id, &upd) != DLNA_RET_SUCCESS) return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  const std::string escapedTitle = EscapeAmpersands(title);
  if (!InsertItemCore(id, parentId, escapedTitle, kVideo, upd)) return DLNA_RET_FAILURE;
  {
    DlnaDBStmt st("INSERT INTO DLNAVideoItemTable VALUES(?,?,?,?,?,?,?,?)");
    st.BindAll(id, description, actor, director, publisher, language, genre, "DLNARerezoDuzVideoItemTable");
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  // List subtitles get an explicit Id, type 2 and a served URL built from that Id, with the path
  // kept. Record subtitles let Id default and store type 1 with their own URI.
  for (const Sub& s : subs) {
    if (fromList) {
      int64_t e = 0;
      if (!NextExtendId(&e)) return DLNA_RET_FAILURE;
      DlnaDBStmt st(
          "INSERT INTO DLNAMediaExtendInfoTable (Id, ObjectId, ExtendType, ExtendValue1, ExtendValue2, ExtendValue3) "
          "VALUES(?, ?, ?, ?, ?, ?)");
      st.BindAll(e, id, 2, s.language, ResourceUrl("/upnp/service/subtitle", e), s.path);
      if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
    } else {
      DlnaDBStmt st(
          "INSERT INTO DLNAMediaExtendInfoTable (ObjectId, ExtendType, ExtendValue1, ExtendValue2) VALUES(?, ?, ?, ?)");
      st.BindAll(id, 1, s.language, s.uri);
      if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
    }
  }
  {
    DlnaDBStmt st("INSERT INTO DLNARerezoDuzVideoItemTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st.BindAll(id, uri, m.llSize, m.iWidth, m.iHeight, duration, taken, Thumbnail(thumb), album, mime, m.iBitrate,
               m.iColorDepth, m.iNrAudioChannels);
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  // The shared tail counts the item in its parent, adds the search row, references the item from
  // the all-videos container and records the box id. The first failure leaves the savepoint
  // uncommitted.
  if (!ChildAdded(parentId) || !AddSearchRow(kVideo, id, taken, escapedTitle, upd) ||
      !AddReference(id, kVideo.allContainer, kVideo) || !AddRelationRow(kVideo, id, m.iBoxId))
    return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}
