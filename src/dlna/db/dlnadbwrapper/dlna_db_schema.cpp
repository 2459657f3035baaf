/*
 * Defines the database schema as text: the table names by enum index, one CREATE TABLE per table,
 * the search view that unions eleven kinds of object into one sixteen-column row, and the extra
 * indexes per table, each served by an accessor taking the table index. Two more accessors parse
 * kCreateView itself, once each through function-local statics: one rewrites every union branch
 * into a named WITH subquery whose FROM starts at the kind's own table, the other lists each
 * branch's Class filter. Both depend on the view's exact spelling: " union " between branches,
 * "FROM DLNAObjectTable o, ", " WHERE ", and "b.Class LIKE '" or "b.Class = '".
 */
#include "dlna/db/dlnadbwrapper/dlna_db_schema.h"

#include <cstring>
#include <vector>

// Each entry repeats its enum value beside its name; the order matches kCreate, which is indexed
// by the same values, and the last entry names the view.
const DlnaDBName g_DLNADBNames[DLNA_DB_TABLE_COUNT] = {
    {DLNA_OBJECT_TABLE, "DLNAObjectTable"},
    {DLNA_OBJECT_BASE_PROPERTIES_TABLE, "DLNAObjectBasePropertiesTable"},
    {DLNA_ITEMS_ALL_TABLE, "DLNAItemsALLTable"},
    {DLNA_CONTAINER_ALL_TABLE, "DLNAContainerALLTable"},
    {DLNA_VIDEO_ITEM_TABLE, "DLNAVideoItemTable"},
    {DLNA_REREZODUZ_VIDEO_ITEM_TABLE, "DLNARerezoDuzVideoItemTable"},
    {DLNA_IMAGE_ITEM_TABLE, "DLNAImageItemTable"},
    {DLNA_REREZODUZ_IMAGE_ITEM_TABLE, "DLNARerezoDuzImageItemTable"},
    {DLNA_AUDIO_ITEM_TABLE, "DLNAAudioItemTable"},
    {DLNA_REREZODUZ_AUDIO_ITEM_TABLE, "DLNARerezoDuzAudioItemTable"},
    {DLNA_GENRE_CONTAINER_TABLE, "DLNAGenreContainerTable"},
    {DLNA_PERSON_CONTAINER_TABLE, "DLNAPersonContainerTable"},
    {DLNA_ALBUM_CONTAINER_TABLE, "DLNAAlbumContainerTable"},
    {DLNA_MUSIC_ALBUM_CONTAINER_TABLE, "DLNAMusicAlbumContainerTable"},
    {DLNA_REREZODUZ_ID_RELATION_TABLE, "DLNARerezoDuzIDRelationTable"},
    {DLNA_SEARCH_IMAGE_VIDEO_TABLE, "DLNASearchImageVideoTable"},
    {DLNA_SEARCH_AUDIO_TABLE, "DLNASearchAudioTable"},
    {DLNA_VIDEO_BROADCAST_ITEM_TABLE, "DLNAVideoBroadcastItemTable"},
    {DLNA_MOVIE_ITEM_TABLE, "DLNAMovieItemTable"},
    {DLNA_EPG_ITEM_TABLE, "DLNAEpgItemTable"},
    {DLNA_CHANNEL_GROUP_TABLE, "DLNAChannelGroupTable"},
    {DLNA_EPG_CONTAINER_TABLE, "DLNAEpgContainerTable"},
    {DLNA_DOWNLOAD_ITEM_TABLE, "DLNADownloadItemTable"},
    {DLNA_PVR_ITEM_TABLE, "DLNAPVRItemTable"},
    {DLNA_MEDIA_EXTEND_INFO_TABLE, "DLNAMediaExtendInfoTable"},
    {DLNA_SEARCH_ITEMS_OBJECT_VIEW, "DLNASearchItemsObjectView"},
};

// Appended to each dependent CREATE, it closes the column list and ties the row to its
// DLNAObjectTable row, so deleting an object removes these rows too when SQLite enforces foreign
// keys. DLNAObjectTable and DLNAMediaExtendInfoTable close their own lists and carry no such key.
#define FK ", FOREIGN KEY (ObjectId) REFERENCES DLNAObjectTable (ObjectId) ON DELETE CASCADE)"

namespace {
// One CREATE per table in g_DLNADBNames order, 25 statements for 26 names; the view, last among
// the names, has no entry here and comes from kCreateView.
const char* const kCreate[DLNA_DB_TABLE_COUNT - 1] = {
    "CREATE TABLE DLNAObjectTable (ObjectId INTEGER PRIMARY KEY, ParentId INTEGER NOT NULL, "
    "ReferenceID INTEGER NOT NULL, TargetTableType TEXT NOT NULL)",

    "CREATE TABLE DLNAObjectBasePropertiesTable (ObjectId INTEGER PRIMARY KEY, Title TEXT NOT NULL, "
    "Class TEXT NOT NULL, Restricted INTEGER DEFAULT 0, UploadInprogress INTEGER DEFAULT 0, "
    "IsShared INTEGER DEFAULT 1" FK,

    "CREATE TABLE DLNAItemsALLTable (ObjectId INTEGER PRIMARY KEY, ObjectUpdateId INTEGER NOT NULL, "
    "UpdateCount INTEGER NOT NULL, TargetTableType TEXT NOT NULL" FK,

    "CREATE TABLE DLNAContainerALLTable (ObjectId INTEGER PRIMARY KEY, ObjectUpdateId INTEGER NOT NULL, "
    "ContainerUpdateId INTEGER NOT NULL, ChildCount INTEGER NOT NULL, "
    "TotalDeletedChildCount INTEGER NOT NULL, TargetTableType TEXT DEFAULT NULL, "
    "ConnectedPort TEXT DEFAULT NULL" FK,

    "CREATE TABLE DLNAVideoItemTable (ObjectId INTEGER PRIMARY KEY, Description TEXT, Actor TEXT, "
    "Director TEXT, Publisher TEXT, Language TEXT, Genre TEXT, TargetTableType TEXT NOT NULL" FK,

    "CREATE TABLE DLNARerezoDuzVideoItemTable (ObjectId INTEGER PRIMARY KEY, VideoURI TEXT NOT NULL, "
    "Size LONG, Width INTEGER, Height INTEGER, Duration TEXT, DateTaken TEXT, ThumbnailsURI TEXT, "
    "Album TEXT, MimeType TEXT NOT NULL, Bitrate INTEGER, ColorDepth INTEGER, "
    "NrAudioChannels INTEGER" FK,

    "CREATE TABLE DLNAImageItemTable (ObjectId INTEGER PRIMARY KEY, Description TEXT, Date TEXT, "
    "TargetTableType TEXT NOT NULL" FK,

    "CREATE TABLE DLNARerezoDuzImageItemTable (ObjectId INTEGER PRIMARY KEY, MimeType TEXT, "
    "Width INTEGER, Height INTEGER, Size LONG, PhotoURI TEXT NOT NULL, DateTaken TEXT, Album TEXT, "
    "ThumbnailsURI TEXT, ColorDepth INTEGER" FK,

    "CREATE TABLE DLNAAudioItemTable (ObjectId INTEGER PRIMARY KEY, Description TEXT, Genre TEXT, "
    "Language TEXT, Publisher TEXT, TargetTableType TEXT NOT NULL" FK,

    "CREATE TABLE DLNARerezoDuzAudioItemTable (ObjectId INTEGER PRIMARY KEY, MimeType TEXT, "
    "MusicURI TEXT, Size LONG, Duration TEXT, DateAdded TEXT, ThumbnailsURI TEXT, Album TEXT, "
    "LyricURI TEXT, Artist TEXT, DateModified TEXT, Year TEXT, Copyright TEXT, Composer TEXT, "
    "Bitrate INTEGER, SampleRate TEXT, NrAudioChannels INTEGER, EntertainmentURI TEXT" FK,

    "CREATE TABLE DLNAGenreContainerTable (ObjectId INTEGER PRIMARY KEY, Genre TEXT, "
    "Description TEXT" FK,

    "CREATE TABLE DLNAPersonContainerTable (ObjectId INTEGER PRIMARY KEY, Language TEXT, "
    "Genre TEXT" FK,

    "CREATE TABLE DLNAAlbumContainerTable (ObjectId INTEGER PRIMARY KEY, Date TEXT, Description TEXT, "
    "TargetTableType TEXT" FK,

    "CREATE TABLE DLNAMusicAlbumContainerTable (ObjectId INTEGER PRIMARY KEY, Artist TEXT, "
    "Genre TEXT" FK,

    "CREATE TABLE DLNARerezoDuzIDRelationTable (ObjectId INTEGER, Id TEXT NOT NULL, "
    "MediaType TEXT NOT NULL, PRIMARY KEY (Id, MediaType)" FK,

    "CREATE TABLE DLNASearchImageVideoTable (ObjectId INTEGER, DlnaDay INTEGER, Title TEXT, "
    "ObjectUpdateId INTEGER" FK,

    "CREATE TABLE DLNASearchAudioTable (ObjectId INTEGER, DlnaDay INTEGER, Title TEXT, "
    "ObjectUpdateId INTEGER" FK,

    "CREATE TABLE DLNAVideoBroadcastItemTable (ObjectId INTEGER PRIMARY KEY, Id TEXT NOT NULL, "
    "ChannelNr INTEGER NOT NULL, ChannelName TEXT NOT NULL, ChannelIcon TEXT NOT NULL, "
    "ChannelId INTEGER NOT NULL, ChannelIdType TEXT NOT NULL, VideoUri TEXT NOT NULL, "
    "MimeType TEXT NOT NULL, ChannelGroupId INTEGER, ResContentSource INTEGER NOT NULL, "
    "ResProgramRating INTEGER, Recordable INTEGER, ResIPTVContentId TEXT, ResIPTVUserId TEXT, "
    "Price TEXT, PriceCurrency TEXT" FK,

    "CREATE TABLE DLNAMovieItemTable (ObjectId INTEGER PRIMARY KEY, Id TEXT NOT NULL, "
    "ChannelId INTEGER NOT NULL, ChannelName TEXT NOT NULL, VideoUri TEXT NOT NULL, "
    "MimeType TEXT NOT NULL, ScheduledStartTime TEXT, ScheduledEndTime TEXT, ScheduledDuration TEXT, "
    "ProgramTitle Text NOT NULL, ResContentSource INTEGER, ResProgramRating INTEGER, "
    "ResIPTVContentId TEXT, ResIPTVUserId TEXT" FK,

    "CREATE TABLE DLNAEpgItemTable (ObjectId INTEGER PRIMARY KEY, Id TEXT NOT NULL, "
    "ChannelNr INTEGER NOT NULL, ChannelName TEXT NOT NULL, ChannelId INTEGER NOT NULL, "
    "ChannelIdTYPE TEXT NOT NULL, ProgramTitle TEXT NOT NULL, ProgramId TEXT NOT NULL, "
    "ResContentSource INTEGER NOT NULL, ResProgramRating INTEGER NOT NULL, "
    "ResPlayState INTEGER NOT NULL, VideoUri TEXT NOT NULL, MimeType TEXT NOT NULL, "
    "Recordable INTEGER, ScheduledStartTime TEXT, ScheduledEndTime TEXT, Description TEXT, "
    "ThumbnailsUri TEXT, EpgProviderName TEXT, ResIPTVContentId TEXT, ResIPTVUserId TEXT, "
    "Genre TEXT, Artist TEXT, Actor TEXT, Director TEXT, Publisher TEXT, Language TEXT, "
    "Price TEXT, PriceCurrency TEXT" FK,

    "CREATE TABLE DLNAChannelGroupTable (ObjectId INTEGER PRIMARY KEY, ChannelGroupId INTEGER NOT NULL, "
    "ChannelGroupName TEXT, ChannelGroupNameId TEXT, DlnaContainerType TEXT NOT NULL" FK,

    "CREATE TABLE DLNAEpgContainerTable (ObjectId INTEGER PRIMARY KEY, ChannelNr INTEGER NOT NULL, "
    "ChannelName TEXT NOT NULL, ChannelId INTEGER NOT NULL, ChannelIdType TEXT NOT NULL" FK,

    "CREATE TABLE DLNADownloadItemTable (ObjectId INTEGER PRIMARY KEY, Id INTEGER NOT NULL, "
    "AppMetadata TEXT NOT NULL, ProgramTitle Text NOT NULL, XDMRType Text NOT NULL, FilePath TEXT, "
    "Size BIGINT, Bitrate INTEGER, Duration TEXT, MimeType TEXT NOT NULL, XContentId TEXT, "
    "XDatetime TEXT NOT NULL, XUserId TEXT, XProgramRating TEXT" FK,

    "CREATE TABLE DLNAPVRItemTable (ObjectId INTEGER PRIMARY KEY, Id INTEGER NOT NULL, FilePath TEXT, "
    "Size BIGINT, Duration TEXT, MimeType TEXT NOT NULL, Bitrate INTEGER, ScheduleId TEXT NOT NULL, "
    "RecordType TEXT, ChannelKey TEXT, ParentScheduleId TEXT, CreateTime TEXT NOT NULL, "
    "StartTime TEXT, EndTime TEXT, ContentSource INTEGER NOT NULL, ContentId TEXT, UserId TEXT, "
    "ProgramRating TEXT, ContentType INTEGER, ExtendInfo TEXT, State INTEGER" FK,

    "CREATE TABLE DLNAMediaExtendInfoTable (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ObjectId INTEGER NOT NULL, ExtendType INTEGER NOT NULL, ExtendValue1 Text, ExtendValue2 Text, "
    "ExtendValue3 Text, ExtendValue4 Text, ExtendValue5 Text)",
};

// One branch per searchable kind; unfilled columns are NULL, State -1.
#define NO_EXTRA "NULL, NULL, NULL, "
// Eleven branches joined by " union ", which both parsers below split on; the first branch's
// aliases name the sixteen columns and every other branch lists its values in the same order.
// UNION also drops duplicate rows. Reference branches join the properties and kind tables on
// o.ReferenceID, so a reference shows its target's title, class and date under its own ObjectId
// and update id. MediaType is 1, 2, 32, 4, 16, 64, 8 or 128 by branch, and State is -1 everywhere
// except the PVR branch.
const char kCreateView[] =
    "CREATE VIEW DLNASearchItemsObjectView AS "
    // 1 audio items
    "SELECT o.ObjectId AS ObjectId, o.ReferenceID AS ReferenceID, b.Title AS Title, "
    "b.Class AS class, i.ObjectUpdateId AS ObjectUpdateId, a.DateAdded AS DlnaDay, "
    "NULL AS ChannelNr, NULL AS ScheduledStartTime, NULL AS ResPlayState, 1 AS MediaType, "
    "NULL AS ScheduledEndTime, -1 AS State, NULL AS ParentScheduleId, NULL AS ScheduleId, "
    "NULL AS ContentId, NULL AS RecordType "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNARerezoDuzAudioItemTable a WHERE b.ObjectId = o.ObjectId AND i.ObjectId = o.ObjectId "
    "AND a.ObjectId = o.ObjectId AND b.Class LIKE 'object.item.audioItem%' "
    "union "
    // 2 audio references
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, a.DateAdded, "
    NO_EXTRA "1, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNARerezoDuzAudioItemTable a WHERE b.ObjectId = o.ReferenceID AND i.ObjectId = o.ObjectId "
    "AND a.ObjectId = o.ReferenceID AND b.Class LIKE 'object.item.audioItem%' "
    "union "
    // 3 video items
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, v.DateTaken, "
    NO_EXTRA "2, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNARerezoDuzVideoItemTable v WHERE b.ObjectId = o.ObjectId AND i.ObjectId = o.ObjectId "
    "AND v.ObjectId = o.ObjectId AND b.Class LIKE 'object.item.videoItem' "
    "union "
    // 4 video references
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, v.DateTaken, "
    NO_EXTRA "2, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNARerezoDuzVideoItemTable v WHERE b.ObjectId = o.ReferenceID AND i.ObjectId = o.ObjectId "
    "AND v.ObjectId = o.ReferenceID AND b.Class LIKE 'object.item.videoItem' "
    "union "
    // 5 channels
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, NULL, "
    "c.ChannelNr, NULL, NULL, 32, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNAVideoBroadcastItemTable c WHERE b.ObjectId = o.ObjectId AND i.ObjectId = o.ObjectId "
    "AND c.ObjectId = o.ObjectId AND b.Class LIKE 'object.item.videoItem.videoBroadcast' "
    "union "
    // 6 image items
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, m.Date, "
    NO_EXTRA "4, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNAImageItemTable m WHERE b.ObjectId = o.ObjectId AND i.ObjectId = o.ObjectId "
    "AND m.ObjectId = o.ObjectId AND b.Class LIKE 'object.item.imageItem%' "
    "union "
    // 7 image references
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, m.Date, "
    NO_EXTRA "4, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNAImageItemTable m WHERE b.ObjectId = o.ReferenceID AND i.ObjectId = o.ObjectId "
    "AND m.ObjectId = o.ReferenceID AND b.Class LIKE 'object.item.imageItem%' "
    "union "
    // 8 EPG items
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, e.ScheduledStartTime, "
    "e.ChannelNr, e.ScheduledStartTime, e.ResPlayState, 16, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNAEpgItemTable e WHERE b.ObjectId = o.ObjectId AND i.ObjectId = o.ObjectId "
    "AND e.ObjectId = o.ObjectId AND b.Class = 'object.item.epgItem' "
    "union "
    // 9 containers
    "SELECT c.ObjectId, o.ReferenceID, b.Title, b.Class, c.ObjectUpdateId, NULL, "
    NO_EXTRA "64, NULL, -1, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAContainerALLTable c "
    "WHERE b.ObjectId = o.ObjectId AND c.ObjectId = o.ObjectId "
    "AND b.Class LIKE 'object.container%' "
    "union "
    // 10 PVR items
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, NULL, "
    "NULL, p.StartTime, NULL, 8, p.EndTime, p.State, p.ParentScheduleId, p.ScheduleId, "
    "p.ContentId, p.RecordType "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNAPVRItemTable p WHERE b.ObjectId = o.ObjectId AND i.ObjectId = o.ObjectId "
    "AND p.ObjectId = o.ObjectId AND b.Class LIKE 'object.item.pvr%' "
    "union "
    // 11 download items
    "SELECT o.ObjectId, o.ReferenceID, b.Title, b.Class, i.ObjectUpdateId, NULL, "
    NO_EXTRA "128, NULL, -1 AS state, NULL, NULL, NULL, NULL "
    "FROM DLNAObjectTable o, DLNAObjectBasePropertiesTable b, DLNAItemsALLTable i, "
    "DLNADownloadItemTable d WHERE b.ObjectId = o.ObjectId AND i.ObjectId = o.ObjectId "
    "AND d.ObjectId = o.ObjectId AND b.Class LIKE 'object.item.download%'";

// Indexes for the lookups by parent, by reference and for the cascades of the
// tables whose ObjectId is not their key. Their names are not among the 26.
const char* const kObjectIdx[] = {
    "CREATE INDEX DLNAObjectTableParentIdIdx ON DLNAObjectTable (ParentId)",
    "CREATE INDEX DLNAObjectTableReferenceIDIdx ON DLNAObjectTable (ReferenceID)", nullptr};
// Serves reads that order or filter objects by Title.
const char* const kBaseIdx[] = {
    "CREATE INDEX DLNAObjectBasePropertiesTableTitleIdx ON DLNAObjectBasePropertiesTable (Title)",
    nullptr};
const char* const kRelationIdx[] = {
    "CREATE INDEX DLNARerezoDuzIDRelationTableObjectIdIdx ON DLNARerezoDuzIDRelationTable (ObjectId)",
    nullptr};
const char* const kSearchIVIdx[] = {
    "CREATE INDEX DLNASearchImageVideoTableObjectIdIdx ON DLNASearchImageVideoTable (ObjectId)", nullptr};
const char* const kSearchAudioIdx[] = {
    "CREATE INDEX DLNASearchAudioTableObjectIdIdx ON DLNASearchAudioTable (ObjectId)", nullptr};
const char* const kExtendIdx[] = {
    "CREATE INDEX DLNAMediaExtendInfoTableObjectIdIdx ON DLNAMediaExtendInfoTable (ObjectId)", nullptr};
// The empty list for tables without extra indexes, so DlnaDBIndexStatements never answers NULL.
const char* const kNone[] = {nullptr};
}  // namespace

const char* DlnaDBCreateStatement(int index) {
  if (index < 0 || index >= DLNA_DB_TABLE_COUNT) return nullptr;
  // kCreate holds one entry fewer than the table count and is indexed directly, so this relies on
  // the view's index being the last one; every other valid index then falls inside kCreate.
  if (index == DLNA_SEARCH_ITEMS_OBJECT_VIEW) return kCreateView;
  return kCreate[index];
}

// Each answer is a NULL-terminated list of CREATE INDEX statements for the table at that index; a
// caller runs entries until it meets the NULL.
const char* const* DlnaDBIndexStatements(int index) {
  switch (index) {
    case DLNA_OBJECT_TABLE: return kObjectIdx;
    case DLNA_OBJECT_BASE_PROPERTIES_TABLE: return kBaseIdx;
    case DLNA_REREZODUZ_ID_RELATION_TABLE: return kRelationIdx;
    case DLNA_SEARCH_IMAGE_VIDEO_TABLE: return kSearchIVIdx;
    case DLNA_SEARCH_AUDIO_TABLE: return kSearchAudioIdx;
    case DLNA_MEDIA_EXTEND_INFO_TABLE: return kExtendIdx;
    // Any other index, including one out of range, gets the empty list.
    default: return kNone;
  }
}

namespace {
// A branch joins the object table first, then the others; read on its own it
// starts from its kind's own table instead (most kinds have few rows or none)
// and reaches the object, its properties and its item row by their keys.
std::string KindTableFirst(const std::string& branch) {
  static const char kFrom[] = "FROM DLNAObjectTable o, ";
  const std::size_t from = branch.find(kFrom);
  const std::size_t where = branch.find(" WHERE ", from);
  // A branch without the expected FROM prefix or WHERE comes back unchanged; searching from npos
  // also yields npos, so a missing FROM is caught by the second test too.
  if (from == std::string::npos || where == std::string::npos) return branch;
  std::vector<std::string> tables;
  // The table list is the text between the prefix and " WHERE ", for example
  // "DLNAObjectBasePropertiesTable b, DLNAContainerALLTable c" for the container branch.
  const std::string list = branch.substr(from + sizeof kFrom - 1, where - from - (sizeof kFrom - 1));
  // Splits on ", " so each entry keeps its alias; in every branch of kCreateView the last entry is
  // the kind's own table.
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(", ", at);
    tables.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  // Example: for the audio-item branch the list is b, i, a, and the result reads FROM
  // DLNARerezoDuzAudioItemTable a CROSS JOIN DLNAObjectTable o CROSS JOIN
  // DLNAObjectBasePropertiesTable b CROSS JOIN DLNAItemsALLTable i, followed by the unchanged
  // WHERE.
  std::string out = branch.substr(0, from);
  out += "FROM ";
  out += tables.back();
  // SQLite keeps the left-to-right order of CROSS JOIN operands, so the kind table is scanned
  // first and the others are reached by key; a plain comma list would leave the order to the
  // planner.
  out += " CROSS JOIN DLNAObjectTable o";
  for (std::size_t i = 0; i + 1 < tables.size(); ++i) {
    out += " CROSS JOIN ";
    out += tables[i];
  }
  // The WHERE text, leading space included, is kept as is, so the join conditions still tie every
  // table to o.
  out.append(branch, where, std::string::npos);
  return out;
}
}  // namespace

// Builds, once, a WITH clause of branches k0 to k10 from kCreateView, and on every call stores the
// branch count in *count when count is non-null; the returned reference stays valid for the
// program's life.
const std::string& DlnaDBSearchViewBranches(int* count) {
  // Set by the initializer below, which runs only on the first call; later calls read the count it
  // left.
  static int branches = 0;
  static const std::string with = [] {
    // Naming the columns in each subquery gives every branch the view's column names, since only
    // the first branch's SELECT aliases them.
    static const char kColumns[] =
        "(ObjectId, ReferenceID, Title, class, ObjectUpdateId, DlnaDay, ChannelNr, ScheduledStartTime, "
        "ResPlayState, MediaType, ScheduledEndTime, State, ParentScheduleId, ScheduleId, ContentId, RecordType)";
    const std::string view = kCreateView;
    const std::string separator = " union ";
    std::string out = "WITH ";
    // Skips "CREATE VIEW DLNASearchItemsObjectView AS "; the first " AS " in the text is the
    // view's own, before any column alias.
    std::size_t at = view.find(" AS ") + 4;
    for (;;) {
      std::size_t end = view.find(separator, at);
      // branches serves as both the subquery number and the separator flag, so k0 gets no leading
      // comma.
      if (branches > 0) out += ", ";
      out += 'k';
      out += std::to_string(branches++);
      out += kColumns;
      out += " AS (";
      // Result shape: WITH k0(ObjectId, ..., RecordType) AS (SELECT ... FROM
      // DLNARerezoDuzAudioItemTable a CROSS JOIN ...), k1(...) AS (...), continuing up to k10.
      out += KindTableFirst(view.substr(at, end == std::string::npos ? std::string::npos : end - at));
      out += ')';
      if (end == std::string::npos) break;
      at = end + separator.size();
    }
    return out;
  }();
  if (count) *count = branches;
  return with;
}

// Lists, in branch order, each branch's class filter as a pair: true for LIKE or false for =, and
// the quoted pattern.
const std::vector<std::pair<bool, std::string>>& DlnaDBSearchViewBranchClasses() {
  static const std::vector<std::pair<bool, std::string>> classes = [] {
    std::vector<std::pair<bool, std::string>> out;
    const std::string view = kCreateView;
    const std::string separator = " union ";
    // Unlike the WITH builder, this starts at 0, so the first branch still carries the CREATE VIEW
    // prefix; only its filter is read, so the prefix is ignored.
    for (std::size_t at = 0;;) {
      const std::size_t end = view.find(separator, at);
      const std::string branch = view.substr(at, end == std::string::npos ? std::string::npos : end - at);
      // LIKE is tried first and the loop stops at the first match; a branch with neither form
      // would add no entry and shift later entries against k0 to k10, but every branch of
      // kCreateView has one, giving eleven entries.
      for (const char* test : {"b.Class LIKE '", "b.Class = '"}) {
        const std::size_t p = branch.find(test);
        if (p == std::string::npos) continue;
        const std::size_t from = p + std::strlen(test);
        // test[8] is 'L' only in "b.Class LIKE '" and '=' in the other form. Examples: branch 1
        // gives (true, "object.item.audioItem%") and branch 8 gives (false,
        // "object.item.epgItem"), the pattern ending at the next quote.
        out.emplace_back(test[8] == 'L', branch.substr(from, branch.find('\'', from) - from));
        break;
      }
      if (end == std::string::npos) break;
      at = end + separator.size();
    }
    return out;
  }();
  return classes;
}
