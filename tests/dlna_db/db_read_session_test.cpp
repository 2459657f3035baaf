// Browse and Search read in sessions on read connections of their own; what a
// session reads must be exactly what the same reads under the lock give.

#include <future>
#include <optional>
#include <thread>
#include <sstream>

#include "db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

namespace {

std::string Str(const DlnaStringS& s) {
  return s.pucBuf ? std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen) : "<null>";
}

// The fields every kind shares, and the kind's own texts that Browse writes.
std::string Describe(DlnaDBResult* r) {
  std::ostringstream out;
  out << r->RecordType << ":";
  void* rec = static_cast<void**>(r->ResultInstances)[0];
  auto common = [&](auto* m) {
    out << m->iObjectId << "/" << m->iParentId << "/" << m->iRefId << "/" << Str(m->stTitle) << "/" << Str(m->stClass)
        << "/" << m->iIsShared;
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
      out << "other";
  }
  return out.str();
}

void Free(DlnaDBResult* r) {
  if (r == nullptr) return;
  DlnaDBFreeResult(r);
  free(r);
}

// Every container's pages of children with each child's record, walked from
// the root, as lines.
std::vector<std::string> Walk(bool inSession) {
  std::optional<DlnaDBReadSession> session;
  if (inSession) session.emplace();
  std::vector<std::string> out;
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
          if (meta->RecordType >= DLNA_RECORD_CHANNEL_GROUP_CONTAINER) todo.push_back(ids[i]);
        }
        Free(meta);
      }
      Free(page);
    }
  }
  return out;
}

}  // namespace

TEST_F(DbTest, ReadSessionReadsWhatTheLockedReadsGive) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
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
  EXPECT_GT(locked.size(), 60u);
  EXPECT_EQ(Walk(true), locked);

  DlnaDBSearchCondition audio;
  audio.Compare(DlnaSearchColumn::Class, DlnaSearchOp::Like, std::string("object.item.audioItem%"));
  const DlnaDmsSortInfo byTitle{0, 1, 0, 1};
  auto search = [&](bool inSession) {
    std::optional<DlnaDBReadSession> session;
    if (inSession) session.emplace();
    uint32_t total = 0;
    EXPECT_EQ(DlnaDmsCheckForObjectExist(7), 0);
    EXPECT_EQ(DlnaDmsDBSearchTotalMatch(&audio, &total), 0);
    int32_t* ids = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(DlnaDmsDBSearchNSortData(&ids, &n, &byTitle, &audio, 2, 10), 0);
    std::vector<int32_t> out(ids, ids + n);
    free(ids);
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
    EXPECT_EQ(children(), 0u);
  }
  // An add in progress is not seen by a session open beside it; the add is
  // released once that session ends.
  {
    std::promise<void> open, added;
    std::thread reader([&] {
      DlnaDBReadSession session;
      open.set_value();
      added.get_future().wait();
      EXPECT_EQ(children(), 0u);
    });
    open.get_future().wait();
    DlnaDBSavepoint sp;
    ASSERT_EQ(sp.Result(), 0);
    ASSERT_EQ(AddVideo(folder, "v"), 0);
    added.set_value();
    reader.join();
    ASSERT_EQ(sp.Commit(), 0);
  }
  DlnaDBReadSession session;
  EXPECT_EQ(children(), 1u);
}
