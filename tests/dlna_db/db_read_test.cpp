// Metadata reads, paged children and resource lookups.

#include "db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"

namespace {
// Converts exactly ulLen bytes, so the text need not be terminated. A null buffer becomes
// "<null>", which lets assertions tell an absent text apart from an empty one: compare stAlbum ""
// with a subtitle language of "<null>".
std::string T(const DlnaStringS& s) {
  return s.pucBuf ? std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen) : "<null>";
}

// Owns a read result for the test.
struct Read {
  DlnaDBResult* res = nullptr;
  DlnaRetCode rc;
  // rc and res are kept apart because a failed read can still hand back a result that must be
  // released (see the bad read below), while a missing object leaves res null.
  explicit Read(int32_t id) { rc = DlnaDBGetMetadata(id, &res); }
  // Release takes two steps: DlnaDBFreeResult for the record contents, then free for the
  // DlnaDBResult block itself. Nothing is released when the read produced no result.
  ~Read() {
    if (res) {
      DlnaDBFreeResult(res);
      free(res);
    }
  }
  // Treats ResultInstances as an array of record pointers and casts the first one to the type the
  // caller names. Nothing checks that R matches, so callers assert RecordType first, and res must
  // be non-null.
  template <typename R>
  R* Rec() const {
    return static_cast<R*>(static_cast<void**>(res->ResultInstances)[0]);
  }
};

// Unlike a metadata read, ResultInstances here is a flat int32_t array of ResultCount child ids,
// so it is copied directly. A failure and an empty page both return an empty vector, and only the
// optional rc tells them apart.
std::vector<int32_t> Page(int32_t id, uint32_t start, uint32_t count, uint32_t* total, DlnaRetCode* rc = nullptr) {
  DlnaDBResult* res = nullptr;
  DlnaRetCode r = DlnaDBGetDirectChildIds(id, start, count, total, &res);
  if (rc) *rc = r;
  std::vector<int32_t> ids;
  if (res) {
    EXPECT_EQ(res->RecordType, DLNA_RECORD_CHILD_ID_LIST);
    auto* p = static_cast<int32_t*>(res->ResultInstances);
    ids.assign(p, p + res->ResultCount);
    DlnaDBFreeResult(res);
    free(res);
  }
  return ids;
}

// Takes a returned heap text.
std::string ReadStr(char* p) {
  // Takes ownership of the returned heap text and frees it; null maps to "<null>" so every lookup
  // compares as a plain string.
  std::string out = p ? p : "<null>";
  free(p);
  return out;
}
}  // namespace

TEST_F(DbTest, ItemRecordsAndReferences) {
  uint32_t folder = 0, photo = 0, track = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  ASSERT_EQ(AddPhoto(folder, "p.jpg", &photo), 0);
  ASSERT_EQ(AddMusic(folder, "song", "alb", "pop", "ann", &track), 0);

  Read img(static_cast<int32_t>(photo));
  ASSERT_EQ(img.rc, 0);
  ASSERT_EQ(img.res->RecordType, DLNA_RECORD_IMAGE_ITEM);
  auto* i = img.Rec<DlnaImageItemMetaData>();
  EXPECT_EQ(i->iObjectId, static_cast<int32_t>(photo));
  EXPECT_EQ(i->iParentId, static_cast<int32_t>(folder));
  // A plain item reports a reference id of -1, while a reference (below) reports its target's
  // object id.
  EXPECT_EQ(i->iRefId, -1);
  EXPECT_EQ(i->iIsShared, 1);
  EXPECT_EQ(T(i->stTitle), "p.jpg");
  EXPECT_EQ(T(i->stClass), "object.item.imageItem.photo");
  EXPECT_EQ(T(i->stPhotoURI), "/share/p.jpg");
  EXPECT_EQ(T(i->stAlbum), "");
  EXPECT_EQ(i->llSize, 1234);

  // A reference reads with its own id and parent and its target's fields.
  const std::string ref = Q1("SELECT ObjectId FROM DLNAObjectTable WHERE ParentId = 20 AND ReferenceID = " +
                             std::to_string(track));
  // The reference to the track is found under container 20; it must read with its own id and
  // parent but the track's title, URI and genre.
  Read r(std::stoi(ref));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.res->RecordType, DLNA_RECORD_AUDIO_ITEM);
  auto* a = r.Rec<DlnaAudioItemMetaData>();
  EXPECT_EQ(a->iObjectId, std::stoi(ref));
  EXPECT_EQ(a->iParentId, 20);
  EXPECT_EQ(a->iRefId, static_cast<int32_t>(track));
  EXPECT_EQ(T(a->stTitle), "song");
  EXPECT_EQ(T(a->stMusicURI), "/share/song.mp3");
  EXPECT_EQ(T(a->stGenre), "pop");
  // 5000000000 is larger than 32 bits can hold, so the size has to survive the read as a 64-bit
  // value.
  EXPECT_EQ(a->llSize, 5000000000LL);
  EXPECT_EQ(T(a->stLyricURI), "");

  // An image without its mandatory Album cannot be read; an audio row with
  // every column NULL reads as empty texts.
  Shell(file_, "UPDATE DLNARerezoDuzImageItemTable SET Album = NULL;"
               "UPDATE DLNARerezoDuzAudioItemTable SET MimeType = NULL, Album = NULL, Size = NULL;");
  // The image read fails with rc 1 yet returns a result; Read's destructor still releases it.
  Read bad(static_cast<int32_t>(photo));
  EXPECT_EQ(bad.rc, 1);
  EXPECT_NE(bad.res, nullptr);  // the failed fill is the caller's to release
  // With NULL columns the audio read still succeeds: NULL Album gives an empty text rather than a
  // null buffer, and NULL Size gives 0.
  Read nulls(static_cast<int32_t>(track));
  ASSERT_EQ(nulls.rc, 0);
  EXPECT_EQ(T(nulls.Rec<DlnaAudioItemMetaData>()->stAlbum), "");
  EXPECT_EQ(nulls.Rec<DlnaAudioItemMetaData>()->llSize, 0);

  // Missing objects and container references are not read.
  Read missing(4242);
  EXPECT_EQ(missing.rc, 1);
  EXPECT_EQ(missing.res, nullptr);
  // DlnaDBAddRecords writes the new reference's object id back into cref.ulObjectId, which the
  // read below uses; a reference to a container yields rc 1 and no result.
  DlnaDBFolderRefInfo cref{folder, 0};
  void* rows[] = {&cref};
  DlnaDBInput in{1, rows};
  ASSERT_EQ(DlnaDBAddRecords(107, 11, &in), 0);
  Read cr(static_cast<int32_t>(cref.ulObjectId));
  EXPECT_EQ(cr.rc, 1);
  EXPECT_EQ(cr.res, nullptr);
}

TEST_F(DbTest, ContainerRecords) {
  // Set before the folder is added so the storage folder reports "sd-card"; the root's connected
  // port stays a null buffer.
  strcpy(g_acConnectedPort, "sd-card");
  uint32_t folder = 0, video = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  ASSERT_EQ(AddMusic(folder, "song", "alb", "pop", "ann"), 0);

  Read root(0);
  ASSERT_EQ(root.rc, 0);
  ASSERT_EQ(root.res->RecordType, DLNA_RECORD_SIMPLE_CONTAINER);
  auto* rc = root.Rec<DlnaSimpleContainerMetaData>();
  EXPECT_EQ(rc->iChildCount, 8);
  EXPECT_EQ(rc->iObjectUpdateID, 9);
  EXPECT_EQ(rc->iParentId, -1);
  EXPECT_EQ(rc->stConnectedPort.pucBuf, nullptr);
  Read storage(static_cast<int32_t>(folder));
  ASSERT_EQ(storage.rc, 0);
  EXPECT_EQ(T(storage.Rec<DlnaSimpleContainerMetaData>()->stConnectedPort), "sd-card");
  EXPECT_EQ(storage.Rec<DlnaSimpleContainerMetaData>()->iChildCount, 1);

  // Ids 5 and 6 are fixed containers of the fixture database, a channel group and the EPG root;
  // each has its own record type.
  Read group(5);
  ASSERT_EQ(group.rc, 0);
  ASSERT_EQ(group.res->RecordType, DLNA_RECORD_CHANNEL_GROUP_CONTAINER);
  auto* g = group.Rec<DlnaChannelGroupContainerMetaData>();
  EXPECT_EQ(g->iChannelGroupId, 0);
  EXPECT_EQ(T(g->stChannelGroupName), "RootChannelGroup");
  EXPECT_EQ(T(g->stChannelGroupNameId), "Root");
  EXPECT_EQ(T(g->stDlnaContainerType), "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"");
  Read epg(6);
  ASSERT_EQ(epg.rc, 0);
  ASSERT_EQ(epg.res->RecordType, DLNA_RECORD_EPG_CONTAINER);
  auto* e = epg.Rec<DlnaEpgContainerMetaData>();
  EXPECT_EQ(e->iChannelNr, -1);
  EXPECT_EQ(T(e->stChannelId), "-1");
  EXPECT_EQ(T(e->stChannelName), "EpgRootContainer");
  EXPECT_EQ(T(e->stChannelIdType), "DIGITAL");

  // Exactly one track was added, so containers 21, 22 and 23 each hold one child: its album, genre
  // and person container. The person container carries the genre text as well.
  const int32_t album = std::stoi(Q1("SELECT ObjectId FROM DLNAObjectTable WHERE ParentId = 21"));
  Read al(album);
  ASSERT_EQ(al.rc, 0);
  ASSERT_EQ(al.res->RecordType, DLNA_RECORD_ALBUM_CONTAINER);
  EXPECT_EQ(T(al.Rec<DlnaAlbumContainerMetaData>()->stTitle), "alb");
  EXPECT_EQ(al.Rec<DlnaAlbumContainerMetaData>()->iChildCount, 1);
  Read ge(std::stoi(Q1("SELECT ObjectId FROM DLNAObjectTable WHERE ParentId = 22")));
  ASSERT_EQ(ge.res->RecordType, DLNA_RECORD_GENRE_CONTAINER);
  EXPECT_EQ(T(ge.Rec<DlnaGenreContainerMetaData>()->stGenre), "pop");
  Read pe(std::stoi(Q1("SELECT ObjectId FROM DLNAObjectTable WHERE ParentId = 23")));
  ASSERT_EQ(pe.res->RecordType, DLNA_RECORD_PERSON_CONTAINER);
  EXPECT_EQ(T(pe.Rec<DlnaPersonContainerMetaData>()->stGenre), "pop");

  // A photo album's date text reads as its leading number.
  DlnaDBPhotoAlbumInfo info{S("Holiday"), S(""), S("2013-06-01")};
  void* rows[] = {&info};
  DlnaDBInput in{1, rows};
  // For the date text "2013-06-01", iDate becomes 2013: only the leading number is kept.
  ASSERT_EQ(DlnaDBAddRecords(108, 11, &in), 0);
  Read pa(std::stoi(Q1("SELECT ObjectId FROM DLNAObjectBasePropertiesTable WHERE Title = 'Holiday'")));
  ASSERT_EQ(pa.rc, 0);
  EXPECT_EQ(pa.Rec<DlnaAlbumContainerMetaData>()->iDate, 2013);

  // Subtitles come back in row order with NULL texts left NULL.
  ASSERT_EQ(AddVideo(folder, "v", &video), 0);
  // Two subtitle rows (ExtendType 1) are added; the second has a NULL language, which must come
  // back as a null buffer, not as empty text, in insertion order.
  Shell(file_, "INSERT INTO DLNAMediaExtendInfoTable (ObjectId, ExtendType, ExtendValue1, ExtendValue2) VALUES (" +
                   std::to_string(video) + ", 1, 'en_US', '/s/en.srt'), (" + std::to_string(video) +
                   ", 1, NULL, '/s/x.srt');");
  Read vr(static_cast<int32_t>(video));
  ASSERT_EQ(vr.rc, 0);
  auto* v = vr.Rec<DlnaVideoItemMetaData>();
  ASSERT_EQ(v->ulSubTitleCount, 2u);
  EXPECT_EQ(T(v->pstSubTitleList[0].stLanguage), "en_US");
  EXPECT_EQ(T(v->pstSubTitleList[1].stLanguage), "<null>");
  EXPECT_EQ(T(v->pstSubTitleList[1].stSubTitleUri), "/s/x.srt");
}

TEST_F(DbTest, PagedChildren) {
  uint32_t big = 0, small = 0, total = 0;
  ASSERT_EQ(AddFolder(7, "big", &big), 0);
  for (int i = 0; i < 150; ++i) {
    char name[32];
    // Names are added from p149 down to p000, so title order is the reverse of insertion order.
    snprintf(name, sizeof name, "p%03d.jpg", 149 - i);
    ASSERT_EQ(AddPhoto(big, name), 0);
  }
  // A count of 0 and a count of 500 both give 100 ids: a page is capped at 100. Start 100 returns
  // the remaining 50, and total stays 150.
  std::vector<int32_t> first = Page(static_cast<int32_t>(big), 0, 0, &total);
  EXPECT_EQ(total, 150u);
  EXPECT_EQ(first.size(), 100u);
  EXPECT_EQ(Page(static_cast<int32_t>(big), 0, 500, &total).size(), 100u);
  std::vector<int32_t> rest = Page(static_cast<int32_t>(big), 100, 0, &total);
  EXPECT_EQ(rest.size(), 50u);
  // Title order: the first page starts with p000, added last.
  EXPECT_EQ(Q1("SELECT Title FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(first[0])),
            "p000.jpg");
  EXPECT_EQ(Q1("SELECT Title FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(rest.back())),
            "p149.jpg");
  // Photo_All holds the references, in their targets' title order, with their own ids.
  std::vector<int32_t> all = Page(10, 0, 3, &total);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(Q1("SELECT b.Title FROM DLNAObjectTable o JOIN DLNAObjectBasePropertiesTable b ON b.ObjectId = "
               "o.ReferenceID WHERE o.ObjectId = " + std::to_string(all[0])),
            "p000.jpg");

  // Five children, two unshared: counted, skipped, and the start skips rows shared or not.
  ASSERT_EQ(AddFolder(7, "small", &small), 0);
  uint32_t ids[5];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(AddPhoto(small, std::string(1, char('a' + i)), &ids[i]), 0);
  Shell(file_, "UPDATE DLNAObjectBasePropertiesTable SET IsShared = 0 WHERE ObjectId IN (" + std::to_string(ids[1]) +
                   "," + std::to_string(ids[3]) + ");");
  // total counts all five children, but the list omits the two unshared ones. Start 3 skips rows
  // a, b and c regardless of sharing, then d is unshared, leaving only e (ids[4]).
  EXPECT_EQ(Page(static_cast<int32_t>(small), 0, 0, &total),
            (std::vector<int32_t>{int32_t(ids[0]), int32_t(ids[2]), int32_t(ids[4])}));
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(Page(static_cast<int32_t>(small), 3, 0, &total), (std::vector<int32_t>{int32_t(ids[4])}));
  // A reference to an unshared target is left out too.
  std::vector<int32_t> refs = Page(10, 0, 3, &total);
  // 155 is 150 photo references plus 5 from the small folder. Titles a, c and e sort before "p…",
  // and the references to b and d are dropped because their targets are unshared.
  EXPECT_EQ(total, 155u);
  ASSERT_EQ(refs.size(), 3u);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(Q1("SELECT ReferenceID FROM DLNAObjectTable WHERE ObjectId = " + std::to_string(refs[k])),
              std::to_string(ids[2 * k]));
  // Start equal to the count: an empty page; beyond it: a failure.
  DlnaRetCode rc;
  // Start 5 equals the child count and yields an empty page with rc 0; start 6 is past it and
  // fails.
  EXPECT_TRUE(Page(static_cast<int32_t>(small), 5, 0, &total, &rc).empty());
  EXPECT_EQ(rc, 0);
  Page(static_cast<int32_t>(small), 6, 0, &total, &rc);
  EXPECT_EQ(rc, 1);
  // No children: count 0 and no list; a missing container fails.
  uint32_t empty = 0;
  ASSERT_EQ(AddFolder(7, "empty", &empty), 0);
  // Preset to 99 to prove the call overwrites total with 0 for an empty container.
  total = 99;
  EXPECT_TRUE(Page(static_cast<int32_t>(empty), 0, 0, &total, &rc).empty());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(total, 0u);
  Page(4242, 0, 0, &total, &rc);
  EXPECT_EQ(rc, 1);
  // For these children the call returns 1 for the unshared ids[1] and 0 for the shared ids[0].
  EXPECT_EQ(DlnaIsDirectChildShared(static_cast<int32_t>(ids[1])), 1);
  EXPECT_EQ(DlnaIsDirectChildShared(static_cast<int32_t>(ids[0])), 0);
}

TEST_F(DbTest, ResourceLookups) {
  // A captureless lambda converts to the plain function pointer the global expects; its address
  // appears in the stored LyricURI checked below.
  auto ip = []() -> const char* { return "10.0.0.2"; };
  g_pfnDlnaDmsServerIpAddress = ip;
  uint32_t folder = 0, shown = 0, hidden = 0, track = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  ASSERT_EQ(AddPhoto(folder, "shown.jpg", &shown), 0);
  ASSERT_EQ(AddPhoto(folder, "hidden.jpg", &hidden), 0);
  std::string lrc = "/share/song.lrc";
  DlnaStringS lyric{reinterpret_cast<unsigned char*>(lrc.data()), static_cast<uint32_t>(lrc.size())};
  // The lyric path is set only around this one add, so only this track gets a lyric row. It is
  // cleared right after, before the local lrc it points into goes out of scope.
  DlnaDmsLyricPath() = &lyric;
  ASSERT_EQ(AddMusic(folder, "song", "a", "g", "r", &track), 0);
  DlnaDmsLyricPath() = nullptr;
  Shell(file_, "UPDATE DLNAObjectBasePropertiesTable SET IsShared = 0 WHERE ObjectId = " + std::to_string(hidden) + ";");

  EXPECT_EQ(ReadStr(DlnaDBGetItemUri(static_cast<int32_t>(shown), nullptr)), "/share/shown.jpg");
  EXPECT_EQ(ReadStr(DlnaDBGetItemThumbnailUri(static_cast<int32_t>(shown))), "/thumb/shown.jpg.png");
  EXPECT_EQ(ReadStr(DlnaDBGetItemMimeType(static_cast<int32_t>(shown))),
            "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01");
  // Unshared: no path and no thumbnail, but its protocolInfo.
  EXPECT_EQ(ReadStr(DlnaDBGetItemUri(static_cast<int32_t>(hidden), nullptr)), "<null>");
  EXPECT_EQ(ReadStr(DlnaDBGetItemThumbnailUri(static_cast<int32_t>(hidden))), "<null>");
  EXPECT_NE(ReadStr(DlnaDBGetItemMimeType(static_cast<int32_t>(hidden))), "<null>");
  // Containers and missing objects have none of the three.
  for (int32_t id : {0, 7, 4242}) {
    EXPECT_EQ(ReadStr(DlnaDBGetItemUri(id, nullptr)), "<null>");
    EXPECT_EQ(ReadStr(DlnaDBGetItemMimeType(id)), "<null>");
    EXPECT_EQ(ReadStr(DlnaDBGetItemThumbnailUri(id)), "<null>");
  }
  // A reference serves its target's file.
  const std::string ref = Q1("SELECT ObjectId FROM DLNAObjectTable WHERE ParentId = 10 AND ReferenceID = " +
                             std::to_string(shown));
  EXPECT_EQ(ReadStr(DlnaDBGetItemUri(std::stoi(ref), nullptr)), "/share/shown.jpg");

  // Lyric rows by their Id, only while the track is shared.
  EXPECT_EQ(Q1("SELECT LyricURI FROM DLNARerezoDuzAudioItemTable WHERE ObjectId = " + std::to_string(track)),
            "http://10.0.0.2:0/upnp/service/lyric/0");
  // The stored LyricURI ends in lyric row id 0, so lookup 0 returns the file path and id 1 finds
  // nothing. Once the track is unshared, id 0 returns nothing as well.
  EXPECT_EQ(ReadStr(DlnaDBGetItemSubTitleOrLyricUri(0)), "/share/song.lrc");
  EXPECT_EQ(ReadStr(DlnaDBGetItemSubTitleOrLyricUri(1)), "<null>");
  Shell(file_, "UPDATE DLNAObjectBasePropertiesTable SET IsShared = 0 WHERE ObjectId = " + std::to_string(track) + ";");
  EXPECT_EQ(ReadStr(DlnaDBGetItemSubTitleOrLyricUri(0)), "<null>");

  // Cutting protocolInfo texts.
  struct Cut {
    const char* in;
    const char* mime;
    const char* profile;
  };
  // Fields are split on colons. For "http-get:*:text/srt:DLNA.ORG_OP=01", the content type is the
  // third field, "text/srt", and the profile is everything after the third colon. A rtsp text gets
  // no content type, a semicolon inside the content type is kept, and a text without colons gets
  // neither.
  const Cut cuts[] = {
      {"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01", "image/jpeg", "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01"},
      {"http-get:*:text/srt:DLNA.ORG_OP=01", "text/srt", "DLNA.ORG_OP=01"},
      {"rtsp:*:video/mp4:x", "<null>", "x"},
      {"http-get:*:", "<null>", ""},
      {"no colon", "<null>", "<null>"},
      {"http-get:*:audio/L16;rate=44100:", "audio/L16;rate=44100", ""},
  };
  for (const Cut& c : cuts) {
    EXPECT_EQ(ReadStr(DlnaDBMimeGetProtoContentType(c.in)), c.mime) << c.in;
    EXPECT_EQ(ReadStr(DlnaDBMimeGetProfileType(c.in)), c.profile) << c.in;
  }
  // A null protocolInfo yields null from both cutters.
  EXPECT_EQ(DlnaDBMimeGetProtoContentType(nullptr), nullptr);
  EXPECT_EQ(DlnaDBMimeGetProfileType(nullptr), nullptr);
}
