// Browse and Search read in sessions on read connections of their own; what a
// session reads must be exactly what the same reads under the lock give.

#include <future>
#include <optional>
#include <thread>
#include <sstream>

#include "db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

namespace {

std::string Str(const DlnaStringS& s) {
  // A null buffer reads as "<null>" so it differs from an empty text; otherwise exactly ulLen
  // bytes are read and no terminator is needed.
  return s.pucBuf ? std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen) : "<null>";
}

// The fields every kind shares, and the kind's own texts that Browse writes.
std::string Describe(DlnaDBResult* r) {
  std::ostringstream out;
  out << r->RecordType << ":";
  // Only the first record of the result is described.
  void* rec = static_cast<void**>(r->ResultInstances)[0];
  // A generic lambda, since every metadata kind names these fields alike; its order matches the
  // expected string in ObjectRecordsMatchTheirRows.
  auto common = [&](auto* m) {
    out << m->iObjectId << "/" << m->iParentId << "/" << m->iRefId << "/" << Str(m->stTitle) << "/" << Str(m->stClass)
        << "/" << m->iIsShared << "/" << m->iRestricted << "/" << m->iUploadInprogress;
  };
  switch (r->RecordType) {
    case DLNA_RECORD_IMAGE_ITEM: {
      auto* m = static_cast<DlnaImageItemMetaData*>(rec);
      common(m);
      out << "/" << Str(m->stPhotoURI) << "/" << Str(m->stDateTaken) << "/" << m->llSize;
      break;
    }
    case DLNA_RECORD_AUDIO_ITEM: {
      auto* m = static_cast<DlnaAudioItemMetaData*>(rec);
      common(m);
      out << "/" << Str(m->stAlbum) << "/" << Str(m->stGenre) << "/" << Str(m->stArtist) << "/" << Str(m->stMusicURI);
      break;
    }
    case DLNA_RECORD_VIDEO_ITEM: {
      auto* m = static_cast<DlnaVideoItemMetaData*>(rec);
      common(m);
      out << "/" << Str(m->stVideoURI) << "/" << m->ulSubTitleCount;
      break;
    }
    case DLNA_RECORD_SIMPLE_CONTAINER: {
      auto* m = static_cast<DlnaSimpleContainerMetaData*>(rec);
      common(m);
      out << "/" << m->iChildCount << "/" << m->iContainerUpdateID;
      break;
    }
    case DLNA_RECORD_ALBUM_CONTAINER: {
      auto* m = static_cast<DlnaAlbumContainerMetaData*>(rec);
      common(m);
      out << "/" << m->iChildCount;
      break;
    }
    case DLNA_RECORD_GENRE_CONTAINER: {
      auto* m = static_cast<DlnaGenreContainerMetaData*>(rec);
      common(m);
      out << "/" << m->iChildCount << "/" << Str(m->stGenre);
      break;
    }
    case DLNA_RECORD_PERSON_CONTAINER: {
      auto* m = static_cast<DlnaPersonContainerMetaData*>(rec);
      common(m);
      out << "/" << m->iChildCount;
      break;
    }
    default:
      // ObjectRecordsMatchTheirRows skips records printed as 'other'.
      out << "other";
  }
  return out.str();
}

void Free(DlnaDBResult* r) {
  // Null is skipped so callers can pass a page or record that was never filled.
  if (r == nullptr) return;
  DlnaDBFreeResult(r);
  free(r);
}

// Every container's pages of children with each child's record, walked from
// the root, as lines.
std::vector<std::string> Walk(bool inSession) {
  std::optional<DlnaDBReadSession> session;
  // The session, if any, stays open for the whole walk and ends when the optional goes out of
  // scope.
  if (inSession) session.emplace();
  std::vector<std::string> out;
  // Depth first from object 0 using a stack, with pages of 3 so most containers take several
  // pages.
  std::vector<int32_t> todo{0};
  while (!todo.empty()) {
    const int32_t id = todo.back();
    todo.pop_back();
    for (uint32_t start = 0;; start += 3) {
      uint32_t total = 0;
      DlnaDBResult* page = nullptr;
      const DlnaRetCode rc = DlnaDBGetDirectChildIds(id, start, 3, &total, &page);
      out.push_back(std::to_string(id) + "@" + std::to_string(start) + " rc " + std::to_string(rc) + " of " +
                    std::to_string(total));
      // Paging a container stops on an error, a null page or an empty page, and the line for that
      // last page is still recorded.
      if (rc != 0 || page == nullptr || page->ResultCount == 0) {
        Free(page);
        break;
      }
      const auto* ids = static_cast<const int32_t*>(page->ResultInstances);
      for (uint32_t i = 0; i < page->ResultCount; ++i) {
        DlnaDBResult* meta = nullptr;
        if (DlnaDBGetMetadata(ids[i], &meta) != 0) {
          out.push_back(std::to_string(ids[i]) + " failed");
        } else {
          out.push_back(Describe(meta));
          // Types at or after DLNA_RECORD_CHANNEL_GROUP_CONTAINER are treated as containers and
          // queued for walking.
          if (meta->RecordType >= DLNA_RECORD_CHANNEL_GROUP_CONTAINER) todo.push_back(ids[i]);
        }
        Free(meta);
      }
      Free(page);
    }
  }
  return out;
}

// Every page shape of one container's children (offsets within, at and past
// the end; counts 0, 1, some, more than the page cap) as lines.
std::vector<std::string> Pages(int32_t id) {
  std::vector<std::string> out;
  for (uint32_t start : {0u, 1u, 2u, 5u, 11u, 24u, 25u, 26u, 40u, 1000u}) {
    for (uint32_t count : {0u, 1u, 3u, 10u, 200u}) {
      uint32_t total = 0;
      DlnaDBResult* page = nullptr;
      const DlnaRetCode rc = DlnaDBGetDirectChildIds(id, start, count, &total, &page);
      std::string line = std::to_string(start) + "+" + std::to_string(count) + " rc " + std::to_string(rc) + " of " +
                         std::to_string(total) + ":";
      // A page may come back without instances; then only rc and total are recorded.
      if (page != nullptr && page->ResultInstances != nullptr)
        for (uint32_t i = 0; i < page->ResultCount; ++i)
          line += " " + std::to_string(static_cast<const int32_t*>(page->ResultInstances)[i]);
      Free(page);
      out.push_back(line);
    }
  }
  return out;
}

// TotalMatches and pages of one Search (offsets within, at and past the end).
std::vector<std::string> SearchPages(const DlnaDBSearchCondition& condition, const DlnaDmsSortInfo& sort) {
  std::vector<std::string> out;
  uint32_t total = 0;
  // The existence check is recorded too, so it is compared between session and locked reads.
  out.push_back("check " + std::to_string(DlnaDmsCheckForObjectExist(0)));
  out.push_back("total " + std::to_string(DlnaDmsDBSearchTotalMatch(&condition, &total)) + " " +
                std::to_string(total));
  for (uint32_t start : {0u, 3u, 11u, 12u, 30u}) {
    for (uint32_t count : {0u, 1u, 4u, 500u}) {
      int32_t* ids = nullptr;
      uint32_t n = 0;
      std::string line = std::to_string(start) + "+" + std::to_string(count) + " rc " +
                         std::to_string(DlnaDmsDBSearchNSortData(&ids, &n, &sort, &condition, start, count)) + ":";
      for (uint32_t i = 0; i < n; ++i) line += " " + std::to_string(ids[i]);
      // The id array is released with free, and a null array when nothing came back is harmless.
      free(ids);
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace

TEST_F(DbTest, ReadSessionReadsWhatTheLockedReadsGive) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  // 12 photos and 12 tracks with alternating dates, albums and artists give containers that span
  // several pages.
  for (int i = 0; i < 12; ++i) {
    DlnaDBPhotoItemInfo photo{};
    photo.stMimeType = S("http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01");
    photo.stPhotoURI = S("/share/p" + std::to_string(i) + ".jpg");
    photo.stDate = S(i % 2 ? "2013-10-15" : "2012-01-01");
    photo.llSize = 1000 + i;
    ASSERT_EQ(AddItem(110, folder, "p" + std::to_string(i), &photo, nullptr), 0);
    ASSERT_EQ(AddMusic(folder, "s" + std::to_string(i), i % 3 ? "al" : "bum", "g", "a" + std::to_string(i % 2)), 0);
  }
  ASSERT_EQ(AddVideo(folder, "v"), 0);

  const std::vector<std::string> locked = Walk(false);
  // More than 60 lines, so the walk reached the items and not just the roots.
  EXPECT_GT(locked.size(), 60u);
  EXPECT_EQ(Walk(true), locked);

  DlnaDBSearchCondition audio;
  audio.Compare(DlnaSearchColumn::Class, DlnaSearchOp::Like, std::string("object.item.audioItem%"));
  const DlnaDmsSortInfo byTitle{0, 1, 0, 1};
  auto search = [&](bool inSession) {
    std::optional<DlnaDBReadSession> session;
    if (inSession) session.emplace();
    uint32_t total = 0;
    // Checked against object 7, the folder's parent.
    EXPECT_EQ(DlnaDmsCheckForObjectExist(7), 0);
    EXPECT_EQ(DlnaDmsDBSearchTotalMatch(&audio, &total), 0);
    int32_t* ids = nullptr;
    uint32_t n = 0;
    // Start 2, count 10: ten ids plus the total appended below give the 11 entries checked.
    EXPECT_EQ(DlnaDmsDBSearchNSortData(&ids, &n, &byTitle, &audio, 2, 10), 0);
    std::vector<int32_t> out(ids, ids + n);
    free(ids);
    // The total is appended so one comparison covers both the ids and the count.
    out.push_back(static_cast<int32_t>(total));
    return out;
  };
  const std::vector<int32_t> lockedSearch = search(false);
  EXPECT_EQ(lockedSearch.size(), 11u);
  EXPECT_EQ(search(true), lockedSearch);
}

TEST_F(DbTest, ReadSessionSeesFinishedAddsOnlyAndNests) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  auto children = [&] {
    uint32_t total = 0;
    DlnaDBResult* page = nullptr;
    EXPECT_EQ(DlnaDBGetDirectChildIds(folder, 0, 10, &total, &page), 0);
    Free(page);
    return total;
  };
  {
    DlnaDBReadSession outer;
    DlnaDBReadSession inner;  // reads on the outer session's connection
    // The folder is still empty at this point.
    EXPECT_EQ(children(), 0u);
  }
  // An add in progress is not seen by a session open beside it; the add is
  // released once that session ends.
  {
    std::promise<void> open, added;
    // The reader opens its session first, then waits for the add inside the savepoint before it
    // counts.
    std::thread reader([&] {
      DlnaDBReadSession session;
      open.set_value();
      added.get_future().wait();
      EXPECT_EQ(children(), 0u);
    });
    open.get_future().wait();
    // The savepoint is taken only once the reader's session is open; Result reports whether it
    // started.
    DlnaDBSavepoint sp;
    ASSERT_EQ(sp.Result(), 0);
    ASSERT_EQ(AddVideo(folder, "v"), 0);
    added.set_value();
    // The reader is joined, ending its session, before Commit is called.
    reader.join();
    ASSERT_EQ(sp.Commit(), 0);
  }
  DlnaDBReadSession session;
  // A session opened after the commit sees the one video.
  EXPECT_EQ(children(), 1u);
}

// Read sessions keep a container's children and a Search's matches for the
// state of the file they read: every page shape, read again in the same and
// in later sessions, is what the locked reads give, and a change (an add, a
// retitled child that moves in the order, an unshared child) is seen at once.
TEST_F(DbTest, KeptAnswersMatchLockedReadsAndFollowChanges) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  std::vector<uint32_t> photos;
  for (int i = 0; i < 10; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(AddPhoto(folder, "p" + std::to_string(i), &id), 0);
    photos.push_back(id);
    ASSERT_EQ(AddMusic(folder, "s" + std::to_string(i), i % 3 ? "al" : "bum", "g", "a" + std::to_string(i % 2)), 0);
  }
  ASSERT_EQ(AddVideo(folder, "v"), 0);
  DlnaDBSearchCondition audio;
  // Audio items that are not references, ReferenceID -1.
  audio.Compare(DlnaSearchColumn::Class, DlnaSearchOp::Like, std::string("object.item.audioItem%"))
      .And()
      .Compare(DlnaSearchColumn::ReferenceID, DlnaSearchOp::Eq, int64_t{-1});
  DlnaDBSearchCondition any;
  any.Compare(DlnaSearchColumn::Class, DlnaSearchOp::Like, std::string("object.item%"));
  const DlnaDmsSortInfo byTitle{0, 1, 0, 1}, byDateDown{1, 0, 0, 0};

  // The locked answers are taken first, then each read is repeated within and across two sessions,
  // so a kept answer must still equal the locked one.
  auto compare = [&](const char* step) {
    SCOPED_TRACE(step);
    const std::vector<std::string> locked = Pages(static_cast<int32_t>(folder));
    const std::vector<std::string> lockedRoot = Pages(0);
    const std::vector<std::string> lockedAudio = SearchPages(audio, byTitle);
    const std::vector<std::string> lockedAny = SearchPages(any, byDateDown);
    for (int round = 0; round < 2; ++round) {
      DlnaDBReadSession session;
      EXPECT_EQ(Pages(static_cast<int32_t>(folder)), locked);
      EXPECT_EQ(Pages(static_cast<int32_t>(folder)), locked);
      EXPECT_EQ(Pages(0), lockedRoot);
      EXPECT_EQ(SearchPages(audio, byTitle), lockedAudio);
      EXPECT_EQ(SearchPages(any, byDateDown), lockedAny);
      EXPECT_EQ(SearchPages(audio, byTitle), lockedAudio);
    }
    // The folder's locked pages are returned so each step can be shown to differ from the one
    // before.
    return locked;
  };
  const std::vector<std::string> first = compare("as added");
  EXPECT_EQ(Walk(true), Walk(false));

  // The new track changes the folder's total, so its pages differ.
  ASSERT_EQ(AddMusic(folder, "s99", "al", "g", "a0"), 0);
  const std::vector<std::string> added = compare("after an add");
  EXPECT_NE(added, first);
  {
    // The edit runs as raw SQL under gMetaDataMutex, not through the add helpers, so only the
    // file's content changes.
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    // Two equal titles: the object id orders them.
    ASSERT_TRUE(DlnaDBExec(("UPDATE DLNAObjectBasePropertiesTable SET Title = 'a' WHERE ObjectId IN (" +
                            std::to_string(photos.back()) + ", " + std::to_string(photos[3]) + ")")
                               .c_str(),
                           "retitle"));
  }
  const std::vector<std::string> retitled = compare("after a retitle");
  EXPECT_NE(retitled, added);
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    // Unsharing the first photo must change the folder's pages.
    ASSERT_TRUE(DlnaDBExec(("UPDATE DLNAObjectBasePropertiesTable SET IsShared = 0 WHERE ObjectId = " +
                            std::to_string(photos.front()))
                               .c_str(),
                           "unshare"));
  }
  EXPECT_NE(compare("after an unshare"), retitled);
}

// Every object's record, read in a session, carries the fields the separate
// reads of its object, item and properties rows give (a reference shows its
// target's properties); objects whose rows are missing fail as those reads did.
TEST_F(DbTest, ObjectRecordsMatchTheirRows) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(AddPhoto(folder, "p" + std::to_string(i)), 0);
    ASSERT_EQ(AddMusic(folder, "s" + std::to_string(i), "al", "g", "a"), 0);
  }
  ASSERT_EQ(AddVideo(folder, "v"), 0);
  uint32_t broken = 0;
  ASSERT_EQ(AddPhoto(folder, "broken", &broken), 0);
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    // Foreign keys are off only around the delete, so the item row can go while the object row
    // stays.
    ASSERT_TRUE(DlnaDBExec("PRAGMA foreign_keys = OFF", "keys"));
    // This leaves a photo object with no item row, the case that must fail below.
    ASSERT_TRUE(DlnaDBExec(("DELETE FROM DLNAItemsALLTable WHERE ObjectId = " + std::to_string(broken)).c_str(), "x"));
    // The lowest item gets Restricted 0 and UploadInprogress 1, so those fields are compared on at
    // least one non-default value.
    ASSERT_TRUE(DlnaDBExec("UPDATE DLNAObjectBasePropertiesTable SET Restricted = 0, UploadInprogress = 1 "
                           "WHERE ObjectId = (SELECT MIN(ObjectId) FROM DLNAItemsALLTable)",
                           "flags"));
    ASSERT_TRUE(DlnaDBExec("PRAGMA foreign_keys = ON", "keys"));
  }
  // For a reference, the properties and the item count come from its target through the CASE on
  // ReferenceID.
  const Rows rows = Q(
      "SELECT o.ObjectId, o.ParentId, o.ReferenceID, o.TargetTableType, "
      "(SELECT COUNT(*) FROM DLNAItemsALLTable i WHERE i.ObjectId = CASE WHEN o.ReferenceID != -1 THEN "
      "o.ReferenceID ELSE o.ObjectId END), b.Title, b.Class, b.IsShared, "
      "b.Restricted, b.UploadInprogress FROM DLNAObjectTable o LEFT JOIN DLNAObjectBasePropertiesTable b "
      "ON b.ObjectId = CASE WHEN o.ReferenceID != -1 THEN o.ReferenceID ELSE o.ObjectId END ORDER BY o.ObjectId");
  // More than 30 objects, counting the root containers and the references.
  ASSERT_GT(rows.size(), 30u);
  DlnaDBReadSession session;
  int failed = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0]);
    DlnaDBResult* meta = nullptr;
    const DlnaRetCode rc = DlnaDBGetMetadata(std::stoi(r[0]), &meta);
    // An object whose TargetTableType names the items table but which has no item row must fail.
    if (r[3] == "DLNAItemsALLTable" && r[4] == "0") {
      EXPECT_NE(rc, 0);
      ++failed;
    } else {
      ASSERT_EQ(rc, 0);
      const std::string expected = r[0] + "/" + r[1] + "/" + r[2] + "/" + r[5] + "/" + r[6] + "/" + r[7] + "/" +
                                   r[8] + "/" + r[9];
      const std::string got = Describe(meta);
      // Kinds that Describe prints as 'other' are checked only for a successful read.
      if (got.find("other") == std::string::npos) {
        // Only the shared fields after the type prefix are compared; each kind's own fields follow
        // outside this check.
        EXPECT_EQ(got.substr(got.find(':') + 1, expected.size()), expected);
      }
    }
    Free(meta);
  }
  // The broken photo must be among the failures.
  EXPECT_GE(failed, 1);
}
