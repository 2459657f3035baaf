// Eight threads add files the way the media server does (folder chain and
// item in the common savepoint) while others read, under the lock and in read
// sessions; afterwards the ids are unique, no row is orphaned and every child
// count is exact.

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

namespace {
constexpr int kWriters = 8;
constexpr int kFilesPerWriter = 1000;

// One file add: /share/w<writer>/d<dir>/<name> under File_System.
DlnaRetCode AddFile(DbInputs* t, int writer, int n, uint32_t* id) {
  DlnaDBSavepoint sp;
  if (sp.Result() != 0) return sp.Result();
  uint32_t parent = 7;
  const std::string parts[] = {"share", "w" + std::to_string(writer), "d" + std::to_string(n % 10)};
  const int kind = n % 3;
  for (const std::string& part : parts) {
    DlnaDBFolderInfo row{const_cast<char*>(part.c_str()), 0, 0};
    void* rows[] = {&row};
    DlnaDBInput in{1, rows};
    DlnaRetCode rc = DlnaDBAddRecords(103 + kind, parent, &in);
    if (rc == 0 && DlnaDBUpdateRecords(120, parent, 0, 1) != 0) return 1;
    if (rc != 0 && rc != DLNA_RET_DB_OBJECT_EXISTS) return rc;
    parent = row.ulObjectId;
  }
  const std::string name = "f" + std::to_string(n);
  DlnaRetCode rc;
  if (kind == 0)
    rc = t->AddPhoto(parent, name + ".jpg", id);
  else if (kind == 1)
    rc = t->AddMusic(parent, name, "album" + std::to_string(n % 7), "genre" + std::to_string(n % 5),
                     "artist" + std::to_string(writer), id);
  else
    rc = t->AddVideo(parent, name, id);
  if (rc != 0) return rc;
  return sp.Commit();
}
}  // namespace

TEST_F(DbTest, ConcurrentAddsAndReads) {
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::vector<uint32_t>> ids(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      DbInputs local;
      for (int n = 0; n < kFilesPerWriter; ++n) {
        uint32_t id = 0;
        if (AddFile(&local, w, n, &id) != 0) {
          ++failures;
          continue;
        }
        ids[w].push_back(id);
      }
    });
  }
  std::atomic<int> reads{0};
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      DlnaDBSearchCondition audio;
      audio.Compare(DlnaSearchColumn::MediaType, DlnaSearchOp::Eq, int64_t{1});
      while (!done) {
        // Two readers read as Browse and Search do, on read connections of
        // their own; the third under the lock.
        std::optional<DlnaDBReadSession> session;
        if (r != 2) session.emplace();
        uint32_t total = 0;
        DlnaDBResult* page = nullptr;
        if (DlnaDBGetDirectChildIds(10 * (r + 1), 0, 20, &total, &page) == 0 && page != nullptr) {
          auto* p = static_cast<int32_t*>(page->ResultInstances);
          for (uint32_t i = 0; i < page->ResultCount; ++i) {
            DlnaDBResult* meta = nullptr;
            if (DlnaDBGetMetadata(p[i], &meta) != 0) ++failures;
            if (meta) {
              DlnaDBFreeResult(meta);
              free(meta);
            }
          }
          DlnaDBFreeResult(page);
          free(page);
        }
        // The count walks the whole view; now and then is enough.
        uint32_t matches = 0;
        if (reads % 16 == 0 && DlnaDmsDBSearchTotalMatch(&audio, &matches) != 0) ++failures;
        session.reset();
        ++reads;
        // Readers pause between rounds so writers are not starved of the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads.load(), 0);
  std::set<uint32_t> unique;
  size_t added = 0;
  for (const auto& v : ids) {
    added += v.size();
    unique.insert(v.begin(), v.end());
  }
  EXPECT_EQ(added, size_t{kWriters * kFilesPerWriter});
  EXPECT_EQ(unique.size(), added);
  // Every id handed out is used once (items, references, folders, music containers).
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable WHERE ObjectId > 100"),
            std::to_string(pgstDlnaDmsHdl->ulObjIdCounter - 100));

  // No orphans: every parent and target exists, every object has its rows.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable o WHERE o.ParentId != -1 AND NOT EXISTS "
               "(SELECT 1 FROM DLNAContainerALLTable c WHERE c.ObjectId = o.ParentId)"),
            "0");
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable o WHERE o.ReferenceID != -1 AND NOT EXISTS "
               "(SELECT 1 FROM DLNAObjectTable t WHERE t.ObjectId = o.ReferenceID)"),
            "0");
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable o WHERE o.ReferenceID = -1 AND NOT EXISTS "
               "(SELECT 1 FROM DLNAObjectBasePropertiesTable b WHERE b.ObjectId = o.ObjectId)"),
            "0");
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable o WHERE NOT EXISTS (SELECT 1 FROM DLNAItemsALLTable i WHERE "
               "i.ObjectId = o.ObjectId) AND NOT EXISTS (SELECT 1 FROM DLNAContainerALLTable c WHERE c.ObjectId = "
               "o.ObjectId)"),
            "0");
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable b WHERE NOT EXISTS "
               "(SELECT 1 FROM DLNAObjectTable o WHERE o.ObjectId = b.ObjectId)"),
            "0");
  EXPECT_EQ(Q1("PRAGMA foreign_key_check"), "<none>");
  // Exact child counts everywhere but the root, which counts only File_System.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAContainerALLTable c WHERE c.ObjectId != 0 AND c.ChildCount != "
               "(SELECT count(*) FROM DLNAObjectTable o WHERE o.ParentId = c.ObjectId)"),
            "0");
  EXPECT_EQ(Q1("SELECT ChildCount FROM DLNAContainerALLTable WHERE ObjectId = 10"),
            std::to_string((kFilesPerWriter + 2) / 3 * kWriters));
  EXPECT_EQ(Shell(file_, "PRAGMA integrity_check;"), "ok\n");
}
