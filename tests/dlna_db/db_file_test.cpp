// The file: schema as seen from outside, the default tree, open modes.

#include <fstream>
#include <functional>
#include <map>

#include "db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"


// Reads the schema through the sqlite3 shell rather than the library, checking table and view
// names, each column with its declared type, the foreign keys, the view's columns and the index
// count.
TEST_F(DbTest, SchemaFromTheShell) {
  // Names and kinds, exactly: 25 tables, SQLite's sequence table and one view.
  std::string names = Shell(file_, "SELECT type || ':' || name FROM sqlite_master "
                                   "WHERE type IN ('table','view') ORDER BY name;");
  // ORDER BY name compares bytes: "DLNAPVRItemTable" comes before "DLNAPersonContainerTable"
  // because 'V' is below 'e', and sqlite_sequence comes last because lower-case 's' is above 'D'.
  EXPECT_EQ(names,
            "table:DLNAAlbumContainerTable\ntable:DLNAAudioItemTable\ntable:DLNAChannelGroupTable\n"
            "table:DLNAContainerALLTable\ntable:DLNADownloadItemTable\ntable:DLNAEpgContainerTable\n"
            "table:DLNAEpgItemTable\ntable:DLNAGenreContainerTable\ntable:DLNAImageItemTable\n"
            "table:DLNAItemsALLTable\ntable:DLNAMediaExtendInfoTable\ntable:DLNAMovieItemTable\n"
            "table:DLNAMusicAlbumContainerTable\ntable:DLNAObjectBasePropertiesTable\ntable:DLNAObjectTable\n"
            "table:DLNAPVRItemTable\ntable:DLNAPersonContainerTable\ntable:DLNARerezoDuzAudioItemTable\n"
            "table:DLNARerezoDuzIDRelationTable\ntable:DLNARerezoDuzImageItemTable\n"
            "table:DLNARerezoDuzVideoItemTable\ntable:DLNASearchAudioTable\ntable:DLNASearchImageVideoTable\n"
            "view:DLNASearchItemsObjectView\ntable:DLNAVideoBroadcastItemTable\ntable:DLNAVideoItemTable\n"
            "table:sqlite_sequence\n");

  // Columns with their declared types, in order.
  struct Table {
    const char* name;
    // Comma-joined "Name TYPE" pairs in column order, matching what the group_concat query builds.
    const char* columns;
  };
  // One entry for each of the 25 tables; declared types such as LONG and BIGINT are compared as
  // written.
  const Table tables[] = {
      {"DLNAObjectTable", "ObjectId INTEGER,ParentId INTEGER,ReferenceID INTEGER,TargetTableType TEXT"},
      {"DLNAObjectBasePropertiesTable",
       "ObjectId INTEGER,Title TEXT,Class TEXT,Restricted INTEGER,UploadInprogress INTEGER,IsShared INTEGER"},
      {"DLNAItemsALLTable", "ObjectId INTEGER,ObjectUpdateId INTEGER,UpdateCount INTEGER,TargetTableType TEXT"},
      {"DLNAContainerALLTable",
       "ObjectId INTEGER,ObjectUpdateId INTEGER,ContainerUpdateId INTEGER,ChildCount INTEGER,"
       "TotalDeletedChildCount INTEGER,TargetTableType TEXT,ConnectedPort TEXT"},
      {"DLNAVideoItemTable",
       "ObjectId INTEGER,Description TEXT,Actor TEXT,Director TEXT,Publisher TEXT,Language TEXT,Genre TEXT,"
       "TargetTableType TEXT"},
      {"DLNARerezoDuzVideoItemTable",
       "ObjectId INTEGER,VideoURI TEXT,Size LONG,Width INTEGER,Height INTEGER,Duration TEXT,DateTaken TEXT,"
       "ThumbnailsURI TEXT,Album TEXT,MimeType TEXT,Bitrate INTEGER,ColorDepth INTEGER,NrAudioChannels INTEGER"},
      {"DLNAImageItemTable", "ObjectId INTEGER,Description TEXT,Date TEXT,TargetTableType TEXT"},
      {"DLNARerezoDuzImageItemTable",
       "ObjectId INTEGER,MimeType TEXT,Width INTEGER,Height INTEGER,Size LONG,PhotoURI TEXT,DateTaken TEXT,"
       "Album TEXT,ThumbnailsURI TEXT,ColorDepth INTEGER"},
      {"DLNAAudioItemTable", "ObjectId INTEGER,Description TEXT,Genre TEXT,Language TEXT,Publisher TEXT,TargetTableType TEXT"},
      {"DLNARerezoDuzAudioItemTable",
       "ObjectId INTEGER,MimeType TEXT,MusicURI TEXT,Size LONG,Duration TEXT,DateAdded TEXT,ThumbnailsURI TEXT,"
       "Album TEXT,LyricURI TEXT,Artist TEXT,DateModified TEXT,Year TEXT,Copyright TEXT,Composer TEXT,"
       "Bitrate INTEGER,SampleRate TEXT,NrAudioChannels INTEGER,EntertainmentURI TEXT"},
      {"DLNAGenreContainerTable", "ObjectId INTEGER,Genre TEXT,Description TEXT"},
      {"DLNAPersonContainerTable", "ObjectId INTEGER,Language TEXT,Genre TEXT"},
      {"DLNAAlbumContainerTable", "ObjectId INTEGER,Date TEXT,Description TEXT,TargetTableType TEXT"},
      {"DLNAMusicAlbumContainerTable", "ObjectId INTEGER,Artist TEXT,Genre TEXT"},
      {"DLNARerezoDuzIDRelationTable", "ObjectId INTEGER,Id TEXT,MediaType TEXT"},
      {"DLNASearchImageVideoTable", "ObjectId INTEGER,DlnaDay INTEGER,Title TEXT,ObjectUpdateId INTEGER"},
      {"DLNASearchAudioTable", "ObjectId INTEGER,DlnaDay INTEGER,Title TEXT,ObjectUpdateId INTEGER"},
      {"DLNAVideoBroadcastItemTable",
       "ObjectId INTEGER,Id TEXT,ChannelNr INTEGER,ChannelName TEXT,ChannelIcon TEXT,ChannelId INTEGER,"
       "ChannelIdType TEXT,VideoUri TEXT,MimeType TEXT,ChannelGroupId INTEGER,ResContentSource INTEGER,"
       "ResProgramRating INTEGER,Recordable INTEGER,ResIPTVContentId TEXT,ResIPTVUserId TEXT,Price TEXT,"
       "PriceCurrency TEXT"},
      {"DLNAMovieItemTable",
       "ObjectId INTEGER,Id TEXT,ChannelId INTEGER,ChannelName TEXT,VideoUri TEXT,MimeType TEXT,"
       "ScheduledStartTime TEXT,ScheduledEndTime TEXT,ScheduledDuration TEXT,ProgramTitle TEXT,"
       "ResContentSource INTEGER,ResProgramRating INTEGER,ResIPTVContentId TEXT,ResIPTVUserId TEXT"},
      {"DLNAEpgItemTable",
       "ObjectId INTEGER,Id TEXT,ChannelNr INTEGER,ChannelName TEXT,ChannelId INTEGER,ChannelIdTYPE TEXT,"
       "ProgramTitle TEXT,ProgramId TEXT,ResContentSource INTEGER,ResProgramRating INTEGER,ResPlayState INTEGER,"
       "VideoUri TEXT,MimeType TEXT,Recordable INTEGER,ScheduledStartTime TEXT,ScheduledEndTime TEXT,"
       "Description TEXT,ThumbnailsUri TEXT,EpgProviderName TEXT,ResIPTVContentId TEXT,ResIPTVUserId TEXT,"
       "Genre TEXT,Artist TEXT,Actor TEXT,Director TEXT,Publisher TEXT,Language TEXT,Price TEXT,PriceCurrency TEXT"},
      {"DLNAChannelGroupTable",
       "ObjectId INTEGER,ChannelGroupId INTEGER,ChannelGroupName TEXT,ChannelGroupNameId TEXT,DlnaContainerType TEXT"},
      {"DLNAEpgContainerTable", "ObjectId INTEGER,ChannelNr INTEGER,ChannelName TEXT,ChannelId INTEGER,ChannelIdType TEXT"},
      {"DLNADownloadItemTable",
       "ObjectId INTEGER,Id INTEGER,AppMetadata TEXT,ProgramTitle TEXT,XDMRType TEXT,FilePath TEXT,Size BIGINT,"
       "Bitrate INTEGER,Duration TEXT,MimeType TEXT,XContentId TEXT,XDatetime TEXT,XUserId TEXT,XProgramRating TEXT"},
      {"DLNAPVRItemTable",
       "ObjectId INTEGER,Id INTEGER,FilePath TEXT,Size BIGINT,Duration TEXT,MimeType TEXT,Bitrate INTEGER,"
       "ScheduleId TEXT,RecordType TEXT,ChannelKey TEXT,ParentScheduleId TEXT,CreateTime TEXT,StartTime TEXT,"
       "EndTime TEXT,ContentSource INTEGER,ContentId TEXT,UserId TEXT,ProgramRating TEXT,ContentType INTEGER,"
       "ExtendInfo TEXT,State INTEGER"},
      {"DLNAMediaExtendInfoTable",
       "Id INTEGER,ObjectId INTEGER,ExtendType INTEGER,ExtendValue1 TEXT,ExtendValue2 TEXT,ExtendValue3 TEXT,"
       "ExtendValue4 TEXT,ExtendValue5 TEXT"},
  };
  // One shell call for all columns, one for all foreign keys.
  std::string columns = Shell(file_,
                              "SELECT m.name || '=' || group_concat(p.name || ' ' || p.type, ',') FROM sqlite_master m, "
                              "pragma_table_info(m.name) p WHERE m.type = 'table' AND m.name LIKE 'DLNA%' "
                              "GROUP BY m.name ORDER BY m.name;");
  // "table" is a keyword and must be quoted as a column name; each foreign key gives one line of
  // the form "Table=Target ON_DELETE".
  std::string keys = Shell(file_,
                           "SELECT m.name || '=' || f.\\\"table\\\" || ' ' || f.on_delete FROM sqlite_master m, "
                           "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name;");
  std::map<std::string, std::string> expectColumns, expectKeys;
  // Every table but DLNAObjectTable and DLNAMediaExtendInfoTable must have exactly one key, to
  // DLNAObjectTable with CASCADE; a second key would add a line and fail the comparison.
  for (const Table& t : tables) {
    expectColumns[t.name] = t.columns;
    if (std::string(t.name) != "DLNAObjectTable" && std::string(t.name) != "DLNAMediaExtendInfoTable")
      expectKeys[t.name] = "DLNAObjectTable CASCADE";
  }
  std::string wantColumns, wantKeys;
  // std::map iterates in name order, the same order as ORDER BY m.name for these ASCII names, so
  // the joined strings line up.
  for (const auto& [name, cols] : expectColumns) wantColumns += name + "=" + cols + "\n";
  for (const auto& [name, key] : expectKeys) wantKeys += name + "=" + key + "\n";
  EXPECT_EQ(columns, wantColumns);
  EXPECT_EQ(keys, wantKeys);
  // The view's columns are checked by name and order only, since a view's columns carry no
  // declared types.
  EXPECT_EQ(Shell(file_, "SELECT group_concat(name, ',') FROM pragma_table_info('DLNASearchItemsObjectView');"),
            "ObjectId,ReferenceID,Title,class,ObjectUpdateId,DlnaDay,ChannelNr,ScheduledStartTime,ResPlayState,"
            "MediaType,ScheduledEndTime,State,ParentScheduleId,ScheduleId,ContentId,RecordType\n");
  // The lookup indexes are there, under names of their own.
  EXPECT_EQ(Shell(file_, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE '%Idx';"), "7\n");
}

TEST_F(DbTest, DefaultTree) {
  // The joins keep only objects that have both base properties and a container row, so every
  // default object in the list is a container.
  Rows tree = Q(
      "SELECT o.ObjectId, o.ParentId, o.ReferenceID, b.Title, b.Class, c.TargetTableType, c.ObjectUpdateId, "
      "c.ContainerUpdateId, c.ChildCount, c.TotalDeletedChildCount, ifnull(c.ConnectedPort,'-') "
      "FROM DLNAObjectTable o JOIN DLNAObjectBasePropertiesTable b USING (ObjectId) "
      "JOIN DLNAContainerALLTable c USING (ObjectId) ORDER BY o.ObjectId");
  // Photo, Audio and Video count 2, 4 and 3 children, matching the rows below them, while the
  // root's count of 1 differs from its eight children.
  const Rows expected = {
      {"0", "-1", "-1", "root", "object.container", "NO_TABLE", "9", "1", "1", "0", "-"},
      {"1", "0", "-1", "Photo", "object.container", "NO_TABLE", "3", "1", "2", "0", "-"},
      {"2", "0", "-1", "Audio", "object.container", "NO_TABLE", "5", "1", "4", "0", "-"},
      {"3", "0", "-1", "Video", "object.container", "NO_TABLE", "4", "1", "3", "0", "-"},
      {"5", "0", "-1", "ChannelGroup", "object.container.channelGroup", "DLNAChannelGroupTable", "1", "1", "0", "0", "-"},
      {"6", "0", "-1", "EpgRootContainer", "object.container.epgContainer", "DLNAEpgContainerTable", "1", "1", "0", "0", "-"},
      {"7", "0", "-1", "File_System", "object.container", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"8", "0", "-1", "DownloadContainer", "object.container.downloadContainer", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"9", "0", "-1", "PVRContainer", "object.container.pvrContainer", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"10", "1", "-1", "Photo_All", "object.container", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"11", "1", "-1", "Photo_Album", "object.container.album.photoAlbum", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"20", "2", "-1", "Audio_All", "object.container", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"21", "2", "-1", "Audio_Album", "object.container.album.musicAlbum", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"22", "2", "-1", "Audio_Genre", "object.container.genre.musicGenre", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"23", "2", "-1", "Audio_Artist", "object.container.person.musicArtist", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"30", "3", "-1", "Video_All", "object.container", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"31", "3", "-1", "Video_Genre", "object.container.genre.movieGenre", "NO_TABLE", "1", "1", "0", "0", "-"},
      {"32", "3", "-1", "Video_Actor", "object.container.person", "NO_TABLE", "1", "1", "0", "0", "-"},
  };
  EXPECT_EQ(tree, expected);
  // Together with the 18 rows above, this means the default tree holds containers only.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable"), "18");
  EXPECT_EQ(Q("SELECT * FROM DLNAChannelGroupTable"),
            (Rows{{"5", "0", "RootChannelGroup", "Root", "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\""}}));
  EXPECT_EQ(Q("SELECT * FROM DLNAEpgContainerTable"), (Rows{{"6", "-1", "EpgRootContainer", "-1", "DIGITAL"}}));
  // The view shows all 18 default objects, each with MediaType 64.
  EXPECT_EQ(Q1("SELECT count(*) || '/' || sum(MediaType = 64) FROM DLNASearchItemsObjectView"), "18/18");

  // The root's children in title byte order; the root reports 8.
  uint32_t count = 0;
  DlnaDBResult* page = nullptr;
  ASSERT_EQ(DlnaDBGetDirectChildIds(0, 0, 0, &count, &page), 0);
  // The reported total is 8, although the stored ChildCount of the root is 1.
  EXPECT_EQ(count, 8u);
  ASSERT_NE(page, nullptr);
  std::vector<int32_t> ids(static_cast<int32_t*>(page->ResultInstances),
                           static_cast<int32_t*>(page->ResultInstances) + page->ResultCount);
  // Title byte order: Audio(2), ChannelGroup(5), DownloadContainer(8), EpgRootContainer(6),
  // File_System(7), PVRContainer(9), Photo(1), Video(3); "PVRContainer" comes before "Photo"
  // because 'V' is below 'h'.
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 5, 8, 6, 7, 9, 1, 3}));
  DlnaDBFreeResult(page);
  // The caller releases both the contents and the result itself.
  free(page);

  // Running rule 0 again fails at its first insert and changes nothing; the
  // next new object takes id 101.
  EXPECT_EQ(DlnaDBAddRecords(0, 0, nullptr), 1);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable"), "18");
  uint32_t id = 0;
  EXPECT_EQ(AddFolder(7, "share", &id), 0);
  EXPECT_EQ(id, 101u);
}

// Opening is left to each test, so files can be prepared or broken before DlnaCreateDB sees them.
class DbOpenTest : public DbTest {
 public:
  bool OpenOnSetUp() const override { return false; }
  void WriteFile(const std::string& bytes) {
    // Binary mode writes the bytes unchanged and truncates any earlier file.
    std::ofstream(file_, std::ios::binary) << bytes;
  }
  // A valid database with one extra folder, closed again.
  void MakeValidFile() {
    // Kind 0 in new mode builds the default tree; with the counter at 100 the "kept" folder
    // becomes id 101.
    g_stDlnaStackConfig.dbMode = DLNA_DB_MODE_NEW;
    DlnaDmsStateSetCounters(100, 0);
    ASSERT_EQ(DlnaCreateDB(file_.c_str(), 0), 0);
    ASSERT_EQ(AddFolder(7, "kept", nullptr), 0);
    ASSERT_EQ(DlnaDestroyDB(), 0);
  }
};

TEST_F(DbOpenTest, ReuseModeCases) {
  struct Case {
    const char* what;
    std::function<void(DbOpenTest*)> prepare;
    DlnaRetCode expected;
    bool rowsKept;
  };
  // Each case gives the expected return code and whether the "kept" folder must survive.
  const Case cases[] = {
      {"valid file", [](DbOpenTest* t) { t->MakeValidFile(); }, 0, true},
      {"no file", [](DbOpenTest*) {}, DLNA_RET_DB_RECREATED, false},
      {"not a database", [](DbOpenTest* t) { t->WriteFile(std::string(4096, 'x')); }, DLNA_RET_DB_RECREATED, false},
      {"empty file", [](DbOpenTest* t) { t->WriteFile(""); }, DLNA_RET_DB_RECREATED, false},
      {"a table missing",
       [](DbOpenTest* t) {
         t->MakeValidFile();
         Shell(t->file_, "DROP TABLE DLNAPVRItemTable;");
       },
       DLNA_RET_DB_RECREATED, false},
      {"the view missing",
       [](DbOpenTest* t) {
         t->MakeValidFile();
         Shell(t->file_, "DROP VIEW DLNASearchItemsObjectView;");
       },
       DLNA_RET_DB_RECREATED, false},
      {"names only: other columns are accepted",
       [](DbOpenTest* t) {
         // A table replaced by one with a single column x still passes, so reuse checks the names
         // of tables and views only.
         t->MakeValidFile();
         Shell(t->file_, "DROP TABLE DLNAMovieItemTable; CREATE TABLE DLNAMovieItemTable (x);");
       },
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first makes each case start from nothing but what prepare builds.
    std::filesystem::remove(file_);
    c.prepare(this);
    // REUSE is set again for every case, because a recreate switches the mode to NEW.
    g_stDlnaStackConfig.dbMode = DLNA_DB_MODE_REUSE;
    EXPECT_EQ(DlnaCreateDB(file_.c_str(), 0), c.expected);
    // A recreated file carries the default tree; a kept one its rows.
    EXPECT_EQ(g_stDlnaStackConfig.dbMode, c.expected == 0 ? DLNA_DB_MODE_REUSE : DLNA_DB_MODE_NEW);
    // Whatever the case, the 18 default objects exist afterwards.
    EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable WHERE ObjectId < 100"), "18");
    EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE Title = 'kept'"), c.rowsKept ? "1" : "0");
    uint32_t maxId = 0, maxUpdate = 0;
    EXPECT_EQ(DlnaDmsDBGetLatestObjIdCounter(&maxId), 0);
    EXPECT_EQ(DlnaDmsDBGetLatestObjUpdateId(&maxUpdate), 0);
    // 101 is the "kept" folder; after a recreate the highest id is Video_Actor's 32.
    EXPECT_EQ(maxId, c.rowsKept ? 101u : 32u);
    EXPECT_EQ(maxUpdate, 9u);  // the root's, unless a folder add went higher
    // Closing here lets the next case remove the file.
    EXPECT_EQ(DlnaDestroyDB(), 0);
  }
}

TEST_F(DbOpenTest, ModesKindsAndClose) {
  MakeValidFile();
  // An unknown mode is refused and the file stays as it was.
  g_stDlnaStackConfig.dbMode = 2;
  EXPECT_EQ(DlnaCreateDB(file_.c_str(), 0), 1);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE Title = 'kept'"), "1");
  // Kind 1 opens nothing; kind 3 is refused; a NULL path is an invalid parameter.
  g_stDlnaStackConfig.dbMode = DLNA_DB_MODE_NEW;
  EXPECT_EQ(DlnaCreateDB(file_.c_str(), 1), 0);
  EXPECT_EQ(gDlnaDB, nullptr);
  EXPECT_EQ(DlnaCreateDB(file_.c_str(), 3), 1);
  // A null path returns 1000, not the 1 of the other refusals.
  EXPECT_EQ(DlnaCreateDB(nullptr, 0), 1000);
  uint32_t v = 7;
  // With no database open, reading the counter and opening a savepoint both fail with 1.
  EXPECT_EQ(DlnaDmsDBGetLatestObjIdCounter(&v), 1);
  EXPECT_EQ(DlnaDBCreateTransactionwithSavePoint(), 1);
  // New mode drops the old rows; closing twice is fine.
  EXPECT_EQ(DlnaCreateDB(file_.c_str(), 0), 0);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE Title = 'kept'"), "0");
  EXPECT_EQ(DlnaDestroyDB(), 0);
  EXPECT_EQ(DlnaDestroyDB(), 0);
  // A folder that is not writable cannot hold SQLite's temporary files.
  g_stDlnaStackConfig.appPath = dir_ + "/missing";
  EXPECT_EQ(DlnaCreateDB(file_.c_str(), 0), 1);
  EXPECT_EQ(gDlnaDB, nullptr);
}

TEST_F(DbOpenTest, NewModeRemovesALeftoverJournal) {
  MakeValidFile();
  // A crash under synchronous OFF can leave a journal; it must not be replayed
  // into the new file, so it goes with the old one.
  WriteFile(std::string(8192, '\0'));
  std::ofstream(file_ + "-journal", std::ios::binary) << std::string(4096, 'j');
  // The mode is still NEW from MakeValidFile, so this goes through the new-file path.
  ASSERT_EQ(DlnaCreateDB(file_.c_str(), 0), 0);
  EXPECT_FALSE(std::filesystem::exists(file_ + "-journal"));
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable"), "18");
  // A replayed journal would have damaged the new file; the integrity check would show it.
  EXPECT_EQ(Shell(file_, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(DbTest, DropPathDropsTheViewAsAView) {
  // The drop path runs when an old file could not be removed: afterwards all
  // 26 names must be free for the new tables.
  ASSERT_EQ(DlnaDropAllTables(gDlnaDB.get()), 0);
  EXPECT_EQ(Q1("SELECT count(*) FROM sqlite_master WHERE name LIKE 'DLNA%' AND type IN ('table','view')"), "0");
  // Recreation succeeds only if every one of the names was freed, the view among them.
  EXPECT_EQ(DlnaCreateAllTables(gDlnaDB.get()), 0);
  EXPECT_EQ(Q1("SELECT count(*) FROM sqlite_master WHERE type = 'view'"), "1");
}
