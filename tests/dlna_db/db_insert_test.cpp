// Folder, album, reference and item inserts with their counters.

#include "db_fixture.h"

namespace {
const char* Ip() { return "127.0.0.1"; }
int Port(uint32_t) { return 49152; }
}  // namespace

TEST_F(DbTest, StorageFoldersAndCounters) {
  // The connected port is copied into each new container row, as read back below.
  strcpy(g_acConnectedPort, "usb1");
  uint32_t a = 0, again = 0, other = 0;
  ASSERT_EQ(AddFolder(7, "it's", &a), 0);
  // 101 because SetUp seeds the object counter at 100.
  EXPECT_EQ(a, 101u);
  // Object and update counters moved once; the class is noted for the event.
  EXPECT_EQ(pgstDlnaDmsHdl->ulSystemUpdateId, 1u);
  EXPECT_EQ(pgstDlnaDmsHdl->pstUpdateTypeList, std::vector<std::string>{"object.container.storageFolder"});
  EXPECT_EQ(Q("SELECT Title, Class FROM DLNAObjectBasePropertiesTable WHERE ObjectId = 101"),
            (Rows{{"it's", "object.container.storageFolder"}}));
  EXPECT_EQ(Q("SELECT ObjectUpdateId, ContainerUpdateId, ChildCount, TargetTableType, ConnectedPort "
              "FROM DLNAContainerALLTable WHERE ObjectId = 101"),
            (Rows{{"1", "1", "0", "NO_TABLE", "usb1"}}));
  // Rule 120 on the parent after the insert: ContainerUpdateId S, ObjectUpdateId S + 1.
  EXPECT_EQ(Q("SELECT ObjectUpdateId, ContainerUpdateId, ChildCount FROM DLNAContainerALLTable WHERE ObjectId = 7"),
            (Rows{{"2", "1", "1"}}));

  // The same title under the same parent is found again, with nothing moved.
  ASSERT_EQ(AddFolder(7, "it's", &again, 104), DLNA_RET_DB_OBJECT_EXISTS);
  // On a duplicate the out id is the found folder's, and neither the object counter nor the
  // SystemUpdateID moves.
  EXPECT_EQ(again, a);
  EXPECT_EQ(pgstDlnaDmsHdl->ulObjIdCounter, 101u);
  EXPECT_EQ(pgstDlnaDmsHdl->ulSystemUpdateId, 1u);
  // The same title elsewhere is a new folder; titles compare exactly.
  ASSERT_EQ(AddFolder(a, "it's", &other, 105), 0);
  // Under the new folder as parent, the same title is no duplicate.
  EXPECT_NE(other, a);
  // A title that differs only in case makes a new folder.
  ASSERT_EQ(AddFolder(7, "IT'S", nullptr), 0);

  // Counter rules: no lower bound, no row is no error, others are refused.
  EXPECT_EQ(DlnaDBUpdateRecords(120, 9, 0, 0), 0);
  // The fourth argument picks the direction: 1 added a child above, 0 removes one, and here the
  // count reads -1 afterwards.
  EXPECT_EQ(Q1("SELECT ChildCount FROM DLNAContainerALLTable WHERE ObjectId = 9"), "-1");
  EXPECT_EQ(DlnaDBUpdateRecords(121, 9, 0, 0), 0);
  // Rule 121 raises TotalDeletedChildCount, here to 1.
  EXPECT_EQ(Q1("SELECT TotalDeletedChildCount FROM DLNAContainerALLTable WHERE ObjectId = 9"), "1");
  // Object 4242 has no container row, and the update still returns 0.
  EXPECT_EQ(DlnaDBUpdateRecords(120, 4242, 0, 1), 0);
  // Rule 122 is refused with 1.
  EXPECT_EQ(DlnaDBUpdateRecords(122, 9, 0, 1), 1);

  // The SystemUpdateID wraps: the next object's update id is 0.
  pgstDlnaDmsHdl->ulSystemUpdateId = 0xFFFFFFFFu;
  uint32_t wrapped = 0;
  ASSERT_EQ(AddFolder(7, "wrap", &wrapped), 0);
  EXPECT_EQ(Q1("SELECT ObjectUpdateId FROM DLNAContainerALLTable WHERE ObjectId = " + std::to_string(wrapped)), "0");
}

TEST_F(DbTest, ReferenceContainerAndPhotoAlbum) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  // Read after the folder add, so only the reference's own steps are counted.
  const uint32_t before = pgstDlnaDmsHdl->ulSystemUpdateId;
  DlnaDBFolderRefInfo ref{folder, 0};
  void* rows[] = {&ref};
  DlnaDBInput in{1, rows};
  // Rule 107 adds a reference container under parent 11 pointing at folder; its new id comes back
  // in ref.ulObjectId.
  ASSERT_EQ(DlnaDBAddRecords(107, 11, &in), 0);
  // Two steps of the SystemUpdateID; the container has the value between them.
  EXPECT_EQ(pgstDlnaDmsHdl->ulSystemUpdateId, before + 2);
  EXPECT_EQ(Q("SELECT o.ReferenceID, c.ObjectUpdateId, c.ContainerUpdateId FROM DLNAObjectTable o "
              "JOIN DLNAContainerALLTable c USING (ObjectId) WHERE ObjectId = " + std::to_string(ref.ulObjectId)),
            (Rows{{std::to_string(folder), std::to_string(before + 1), std::to_string(before + 1)}}));
  // A reference gets no properties row of its own.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(ref.ulObjectId)),
            "0");
  uint32_t first = ref.ulObjectId;
  // A second reference to the same target under the same parent is a duplicate, and the out id
  // stays at the first one.
  EXPECT_EQ(DlnaDBAddRecords(107, 11, &in), DLNA_RET_DB_OBJECT_EXISTS);
  EXPECT_EQ(ref.ulObjectId, first);

  // The fields are title, description and date, as the check below reads Description 'by the sea'
  // and Date '2013-06-01'.
  DlnaDBPhotoAlbumInfo album{S("Holiday"), S("by the sea"), S("2013-06-01")};
  void* arows[] = {&album};
  DlnaDBInput ain{1, arows};
  // For the photo album, the container row points at DLNAAlbumContainerTable while the album row
  // itself holds NO_TABLE.
  ASSERT_EQ(DlnaDBAddRecords(108, 11, &ain), 0);
  EXPECT_EQ(Q("SELECT b.Class, c.TargetTableType, a.Date, a.Description, a.TargetTableType "
              "FROM DLNAObjectBasePropertiesTable b JOIN DLNAContainerALLTable c USING (ObjectId) "
              "JOIN DLNAAlbumContainerTable a USING (ObjectId) WHERE b.Title = 'Holiday'"),
            (Rows{{"object.container.album.photoAlbum", "DLNAAlbumContainerTable", "2013-06-01", "by the sea",
                   "NO_TABLE"}}));
  EXPECT_EQ(DlnaDBAddRecords(108, 11, &ain), DLNA_RET_DB_OBJECT_EXISTS);
  // A null input is refused with 1.
  EXPECT_EQ(DlnaDBAddRecords(108, 11, nullptr), 1);

  // Unsupported rules write nothing.
  const std::string count = Q1("SELECT count(*) FROM DLNAObjectTable");
  // in still holds the reference row from above; each listed rule, counter rules 120 and 210
  // included, is refused for an add.
  for (int32_t rule : {106, 109, 9, -1, 113, 120, 210}) EXPECT_EQ(DlnaDBAddRecords(rule, 7, &in), 1) << rule;
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable"), count);
}

TEST_F(DbTest, MusicTrackRowsReferencesAndContainers) {
  g_pfnDlnaDmsServerIpAddress = Ip;
  g_pfnDlnaDmsServerPort = Port;
  uint32_t folder = 0, t1 = 0, t2 = 0, t3 = 0;
  ASSERT_EQ(AddFolder(7, "music", &folder, 104), 0);

  // Lyric files found beside the tracks get extension rows 0 and 1.
  std::string lyric = "/share/a.lrc";
  DlnaStringS lyricPath{reinterpret_cast<unsigned char*>(lyric.data()), static_cast<uint32_t>(lyric.size())};
  // Set only around the first two adds, so only t1 and t2 get lyric rows, numbered 0 and 1 in
  // insertion order.
  DlnaDmsLyricPath() = &lyricPath;
  ASSERT_EQ(AddMusic(folder, "Tom & Jerry", "Best <of>", "  R&B ", "Ann", &t1), 0);
  ASSERT_EQ(AddMusic(folder, "Second", "Best <of>", "  R&B ", "Bob", &t2), 0);
  DlnaDmsLyricPath() = nullptr;
  // An empty album and artist and an all-blank genre put this track into the 'Unknown' containers
  // checked below.
  ASSERT_EQ(AddMusic(folder, "Third", "", "   ", "", &t3), 0);

  const std::string id1 = std::to_string(t1);
  // The title is stored XML-escaped, with & becoming &amp;.
  EXPECT_EQ(Q("SELECT Title, Class FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + id1),
            (Rows{{"Tom &amp; Jerry", "object.item.audioItem.musicTrack"}}));
  // The genre is trimmed of surrounding blanks and escaped: '  R&B ' becomes 'R&amp;B'.
  EXPECT_EQ(Q("SELECT Genre, TargetTableType FROM DLNAAudioItemTable WHERE ObjectId = " + id1),
            (Rows{{"R&amp;B", "DLNARerezoDuzAudioItemTable"}}));
  // LyricURI ends in the track's extension row Id, 0 for the first track, and the album's angle
  // brackets are escaped.
  EXPECT_EQ(Q("SELECT Album, Artist, LyricURI, Size, DateAdded FROM DLNARerezoDuzAudioItemTable WHERE ObjectId = " + id1),
            (Rows{{"Best &lt;of&gt;", "Ann", "http://127.0.0.1:49152/upnp/service/lyric/0", "5000000000",
                   "2013-10-15"}}));
  // Lyric rows have ExtendType 2 and keep the raw file path in ExtendValue3.
  EXPECT_EQ(Q("SELECT Id, ExtendType, ExtendValue3 FROM DLNAMediaExtendInfoTable ORDER BY Id"),
            (Rows{{"0", std::to_string(2), "/share/a.lrc"}, {"1", "2", "/share/a.lrc"}}));
  // DlnaDay is year*365 + month*30 + day less 365030; for 2013-10-15 that is 734745 + 300 + 15 -
  // 365030 = 370030.
  EXPECT_EQ(Q("SELECT DlnaDay, Title FROM DLNASearchAudioTable WHERE ObjectId = " + id1),
            (Rows{{std::to_string(2013 * 365 + 10 * 30 + 15 - 365030), "Tom &amp; Jerry"}}));

  // Each track: one reference under Audio_All and one in its album, genre and artist.
  EXPECT_EQ(Q("SELECT ParentId FROM DLNAObjectTable WHERE ReferenceID = " + id1 + " ORDER BY ParentId").size(), 4u);
  // Two tracks share an album and a genre, so those containers count 2, while Ann and Bob each
  // count 1. Rows sort by escaped title within each parent.
  EXPECT_EQ(Q("SELECT b.Title, o.ParentId, c.ChildCount, c.TargetTableType FROM DLNAObjectTable o "
              "JOIN DLNAObjectBasePropertiesTable b USING (ObjectId) JOIN DLNAContainerALLTable c USING (ObjectId) "
              "WHERE o.ParentId IN (21, 22, 23) ORDER BY o.ParentId, b.Title"),
            (Rows{{"Best &lt;of&gt;", "21", "2", "DLNAAlbumContainerTable"},
                  {"Unknown", "21", "1", "DLNAAlbumContainerTable"},
                  {"R&amp;B", "22", "2", "DLNAGenreContainerTable"},
                  {"Unknown", "22", "1", "DLNAGenreContainerTable"},
                  {"Ann", "23", "1", "DLNAPersonContainerTable"},
                  {"Bob", "23", "1", "DLNAPersonContainerTable"},
                  {"Unknown", "23", "1", "DLNAPersonContainerTable"}}));
  // Containers 21 to 23 count their child containers (2 albums, 2 genres, 3 artists), and 20 holds
  // one reference per track, 3.
  EXPECT_EQ(Q("SELECT ObjectId, ChildCount FROM DLNAContainerALLTable WHERE ObjectId IN (20, 21, 22, 23) "
              "ORDER BY ObjectId"),
            (Rows{{"20", "3"}, {"21", "2"}, {"22", "2"}, {"23", "3"}}));
  // The folder's ChildCount is its three tracks.
  EXPECT_EQ(Q1("SELECT ChildCount FROM DLNAContainerALLTable WHERE ObjectId = " + std::to_string(folder)), "3");
  // The 'Unknown' album row also records Unknown as its artist and genre.
  EXPECT_EQ(Q("SELECT Artist, Genre FROM DLNAMusicAlbumContainerTable m JOIN DLNAObjectBasePropertiesTable b "
              "USING (ObjectId) WHERE b.Title = 'Unknown'"),
            (Rows{{"Unknown", "Unknown"}}));
  // One track advances the counters for itself, its four references and each new container.
  EXPECT_EQ(pgstDlnaDmsHdl->pstUpdateTypeList,
            (std::vector<std::string>{"object.container.storageFolder", "object.item.audioItem.musicTrack"}));
  // The track is in the view once as itself and once per reference.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNASearchItemsObjectView WHERE MediaType = 1 AND Title = 'Tom &amp; Jerry'"), "5");
  // ReferenceID -1 marks an object that is not a reference, so the three tracks count 3.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNASearchItemsObjectView WHERE MediaType = 1 AND ReferenceID = -1"), "3");
}

TEST_F(DbTest, PhotoAndVideoItems) {
  uint32_t folder = 0, photo = 0, video = 0, video2 = 0;
  ASSERT_EQ(AddFolder(7, "pics", &folder), 0);
  ASSERT_EQ(AddPhoto(folder, "a&b.jpg", &photo), 0);
  // The photo gets one reference, found by its ReferenceID, under container 10.
  EXPECT_EQ(Q("SELECT o.ParentId, i.TargetTableType, i.UpdateCount FROM DLNAObjectTable o "
              "JOIN DLNAItemsALLTable i USING (ObjectId) WHERE o.ReferenceID = " + std::to_string(photo)),
            (Rows{{"10", "DLNAImageItemTable", "1"}}));
  // URIs and the MIME type are stored as given, ampersand included, unlike the escaped music title
  // above.
  EXPECT_EQ(Q("SELECT PhotoURI, ThumbnailsURI, Size, MimeType FROM DLNARerezoDuzImageItemTable WHERE ObjectId = " +
              std::to_string(photo)),
            (Rows{{"/share/a&b.jpg", "/thumb/a&b.jpg.png", "1234",
                   "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01"}}));
  // During a shared-file update the same file name is the same item, even with
  // its ampersand stored escaped.
  uint32_t again = 0;
  EXPECT_EQ(AddPhoto(folder, "a&b.jpg", &again), DLNA_RET_DB_OBJECT_EXISTS);
  EXPECT_EQ(again, photo);

  // Subtitles given in the record: type 1 rows, the table assigns the Id.
  DlnaDmsSubTitleInfo subs[2] = {{S("/sub/en.srt"), S("en_US")}, {S("/sub/zh.srt"), S("zh_CN")}};
  DlnaDBVideoItemInfo v{};
  v.stMimeType = S("http-get:*:video/mp4:DLNA.ORG_OP=01");
  v.stVideoURI = S("/share/v.mp4");
  v.stThumbnailsURI = S("/thumb/v.gif");
  v.pstSubTitleList = subs;
  v.ulSubTitleCount = 2;
  ASSERT_EQ(AddItem(112, folder, "v", &v, &video), 0);
  EXPECT_EQ(Q("SELECT ExtendType, ExtendValue1, ExtendValue2 FROM DLNAMediaExtendInfoTable WHERE ObjectId = " +
              std::to_string(video) + " ORDER BY Id"),
            (Rows{{"1", "en_US", "/sub/en.srt"}, {"1", "zh_CN", "/sub/zh.srt"}}));
  // A .gif thumbnail is not kept.
  EXPECT_EQ(Q1("SELECT ThumbnailsURI FROM DLNARerezoDuzVideoItemTable WHERE ObjectId = " + std::to_string(video)), "");

  // Subtitle files found beside the video: type 2 rows with their URL.
  g_pfnDlnaDmsServerIpAddress = Ip;
  g_pfnDlnaDmsServerPort = Port;
  // n1 links to n2, so the list yields en_US then zh_CN, the order of the rows checked below.
  DlnaSubTitleNode n2{S("zh_CN"), S("/share/w.zh.srt"), nullptr};
  DlnaSubTitleNode n1{S("en_US"), S("/share/w.en.srt"), &n2};
  DlnaSubTitleList list{&n1, &n2, 2};
  DlnaDmsSubTitleInfoList() = &list;
  ASSERT_EQ(AddVideo(folder, "w", &video2), 0);
  DlnaDmsSubTitleInfoList() = nullptr;
  Rows rows = Q("SELECT Id, ExtendType, ExtendValue1, ExtendValue2, ExtendValue3 FROM DLNAMediaExtendInfoTable "
                "WHERE ObjectId = " + std::to_string(video2) + " ORDER BY Id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "2");
  EXPECT_EQ(rows[0][2], "en_US");
  // The URL ends in that row's own Id, so it is compared against the Id column rather than a fixed
  // number.
  EXPECT_EQ(rows[0][3], "http://127.0.0.1:49152/upnp/service/subtitle/" + rows[0][0]);
  // Found subtitles keep the raw path in ExtendValue3.
  EXPECT_EQ(rows[1][4], "/share/w.zh.srt");
  // Both videos' references go under container 30.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable WHERE ParentId = 30"), "2");
}

TEST_F(DbTest, BoxIdRowsOutsideASharedFileUpdate) {
  // Cleared so the adds take the path used outside a shared-file update, which writes
  // DLNARerezoDuzIDRelationTable rows.
  gbSharedDirInvk = 0;
  uint32_t folder = 0, first = 0;
  ASSERT_EQ(AddFolder(7, "box", &folder), 0);
  ASSERT_EQ(AddMusic(folder, "one", "a", "g", "r", &first), 0);
  // The first music item gets box Id 0 with MediaType 'Music'.
  EXPECT_EQ(Q("SELECT ObjectId, Id, MediaType FROM DLNARerezoDuzIDRelationTable"),
            (Rows{{std::to_string(first), "0", "Music"}}));
  // The same box id and media type again is refused; another media type is not.
  const std::string before = Q1("SELECT count(*) FROM DLNAObjectTable");
  // The second track has a new title and is still refused, so the refusal comes from the repeated
  // box id, not the name.
  EXPECT_EQ(AddMusic(folder, "two", "a", "g", "r"), 1);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable"), before);
  // A photo is another media type, so its box id row is accepted.
  EXPECT_EQ(AddPhoto(folder, "p.jpg"), 0);
}

TEST_F(DbTest, TextsAreBoundIntactAndCheckedAgainstTheirLimits) {
  uint32_t folder = 0, id = 0;
  // Quotes, SQL and control bytes are stored as given.
  const std::string hostile = "x'); DROP TABLE DLNAObjectTable; --\"\t%q%s";
  ASSERT_EQ(AddFolder(7, hostile, &folder), 0);
  // Read back byte for byte: the quote, SQL keywords, tab and %q%s are all intact.
  EXPECT_EQ(Q1("SELECT Title FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(folder)), hostile);
  // The lookup matches the same title exactly, so it is found as a duplicate.
  EXPECT_EQ(AddFolder(7, hostile, nullptr), DLNA_RET_DB_OBJECT_EXISTS);

  // A counted text is read by its length only: a buffer without terminator.
  std::unique_ptr<unsigned char[]> raw(new unsigned char[5]);
  memcpy(raw.get(), "abcde", 5);
  DlnaDBPhotoItemInfo p{};
  // Length 3 of a five-byte buffer, so only 'abc' may be stored.
  p.stPhotoURI = DlnaStringS{raw.get(), 3};
  p.stMimeType = S("m");
  // Length 5 with no terminator after it.
  p.stAlbum = DlnaStringS{raw.get(), 5};
  ASSERT_EQ(AddItem(110, folder, "exact.jpg", &p, &id), 0);
  EXPECT_EQ(Q("SELECT PhotoURI, Album FROM DLNARerezoDuzImageItemTable WHERE ObjectId = " + std::to_string(id)),
            (Rows{{"abc", "abcde"}}));

  // Over-long or malformed texts are refused and write nothing.
  struct Case {
    const char* what;
    std::function<void(DbTest*, DlnaDBPhotoItemInfo&)> set;
  };
  // Each case starts from a valid photo and changes one field, and each add must return 1.
  const Case cases[] = {
      {"title of 256", [](DbTest* t, DlnaDBPhotoItemInfo& q) { q.stTitle = t->S(std::string(256, 't')); }},
      {"mime of 256", [](DbTest* t, DlnaDBPhotoItemInfo& q) { q.stMimeType = t->S(std::string(256, 'm')); }},
      {"uri of 1024", [](DbTest* t, DlnaDBPhotoItemInfo& q) { q.stPhotoURI = t->S(std::string(1024, 'u')); }},
      {"NULL bytes with a length", [](DbTest*, DlnaDBPhotoItemInfo& q) { q.stDate = DlnaStringS{nullptr, 4}; }},
  };
  const std::string count = Q1("SELECT count(*) FROM DLNAObjectTable");
  for (const Case& c : cases) {
    DlnaDBPhotoItemInfo q{};
    q.stPhotoURI = S("/x");
    // set receives this so the lambdas can call S on the fixture.
    c.set(this, q);
    EXPECT_EQ(AddItem(110, folder, "bad.jpg", &q, nullptr), 1) << c.what;
  }
  // A 256-byte name is over the title limit too.
  EXPECT_EQ(AddItem(110, folder, std::string(256, 'n'), &p, nullptr), 1);
  EXPECT_EQ(AddFolder(7, std::string(1024, 'f'), nullptr), 1);
  // A 1024-byte album title is refused by rule 108.
  DlnaDBPhotoAlbumInfo album{S(std::string(1024, 'a')), S(""), S("")};
  void* rows[] = {&album};
  DlnaDBInput in{1, rows};
  EXPECT_EQ(DlnaDBAddRecords(108, 11, &in), 1);
  // None of the refused adds left an object row.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable"), count);
  // A 255-byte title is within the limit.
  DlnaDBPhotoItemInfo ok{};
  ok.stTitle = S(std::string(255, 't'));
  ok.stPhotoURI = S("/ok");
  // 255 passes where 256 failed, so the limit allows 255 bytes.
  EXPECT_EQ(AddItem(110, folder, "ok.jpg", &ok, nullptr), 0);
}
