// The shared set: membership as the readers ask it, "sharefiles.plist" as a
// keyed archive that plistutil reads, coalesced saves, and the paced sender.

#include <gtest/gtest.h>
#include <stdio.h>

#include <condition_variable>
#include <fstream>

#include "../support/wait.h"
#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/DLNA/ShareManager/ShareFileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"
#include "share_support.h"

namespace {

using namespace sharetest;
using namespace std::chrono_literals;

// Runs the command through the shell and returns everything it writes to stdout, read in 4096-byte
// blocks until fread gives 0. If popen fails the result is empty, so a later text search simply
// finds nothing.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Records every batch; answers `rc`.
struct Recorder {
  // Guards batches because the sender can be called while a test thread is adding trees. The tests
  // read batches without the lock, once the sender has gone idle or has ended.
  std::mutex m;
  std::vector<FileCollectionTreeList> batches;
  // Every call returns this value. A non-zero value makes ShareNotification count the batch as
  // failed (see RefusedBatchesAreDroppedAndLaterOnesGoOn).
  int rc = 0;
  // The callable captures this, so the Recorder must outlive every ShareNotification holding it;
  // the scoped tests declare it before their block for that reason.
  ShareNotification::Sender sender() {
    return [this](const FileCollectionTreeList& b) {
      std::lock_guard<std::mutex> g(m);
      batches.push_back(b);
      return rc;
    };
  }
};

// Returns a single catalogue row for the photo. For a photo filed in two folders this is the first
// row, e.g. the "roll" row of G in PhotoInTwoAlbumsIsSharedThroughEither.
std::shared_ptr<DLNAImageInfo> Photo(const std::string& id) { return LocalDataRetriever().getImageInfoByURL(PhotoUrl(id)); }

TEST(SharedSet, MembershipAsTheReadersAskIt) {
  platform::AppContext::Scope context;  // the readers' check below ends with the test
  FillCatalogue();
  Recorder rec;
  // 1ms is the pause the sender and the set keep between sends and saves; it is kept short so
  // background work ends quickly.
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 1ms);
  ShareFileManager set(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  auto home = LocalDataRetriever().getFolderByID("home");
  auto trip = LocalDataRetriever().getFolderByID("trip");
  // Home is shared whole, and the single photo A makes trip shared only in part.
  set.addShareMedia(home);
  set.addShareMedia(Photo("A"));

  EXPECT_TRUE(set.isFileShare(home));
  EXPECT_FALSE(set.isFileShare(trip)) << "a folder shared in part";
  // E and F are in home and follow from it being whole; A is picked by itself; B sits in trip but
  // is not picked. Z is not in the catalogue, and the empty URL and the library URL are never in
  // the set.
  struct Case {
    std::string url;
    bool shared;
  } cases[] = {{PhotoUrl("E"), true}, {PhotoUrl("F"), true}, {PhotoUrl("A"), true}, {PhotoUrl("B"), false},
               {PhotoUrl("Z"), false}, {"", false}, {"ipod-library://item/item.mp3?id=7", false}};
  for (const auto& c : cases) EXPECT_EQ(set.isFileShareURL(c.url), c.shared) << c.url;

  // What the readers see: ShareStatus first, then the set (the process-wide
  // one here, filled the same way).
  auto& global = ShareFileManager::getInstence();
  // B goes into the process-wide set, not into `set`, because that is the set the readers' check
  // consults.
  global.addShareMedia(Photo("B"));
  ShareFileManager::installReaderCheck();
  // With ShareStatus false even B, which is in the set, is refused; the check reads this setting
  // before it looks at the set.
  platform::UserDefaults::standard().setBool("ShareStatus", false);
  std::string shareB = Util::convertAssetURLToShareURL(PhotoUrl("B"));
  EXPECT_FALSE(ReaderSupport::sharingAllows(shareB, PhotoUrl("B")));
  platform::UserDefaults::standard().setBool("ShareStatus", true);
  EXPECT_TRUE(ReaderSupport::sharingAllows(shareB, PhotoUrl("B")));
  // C is in no set, so its share URL is refused.
  EXPECT_FALSE(ReaderSupport::sharingAllows(Util::convertAssetURLToShareURL(PhotoUrl("C")), PhotoUrl("C")));
  // The push URL made from C's share URL is allowed even though C is unshared. The result of
  // converShareURLToPushURL is dereferenced, so it must hold a value for a share URL.
  EXPECT_TRUE(ReaderSupport::sharingAllows(*Util::converShareURLToPushURL(Util::convertAssetURLToShareURL(PhotoUrl("C"))),
                                           PhotoUrl("C")))
      << "a push is always allowed";
  // addShareMedia on the global set started a save; waiting lets it finish before the context
  // scope ends.
  EXPECT_TRUE(global.waitIdle(testsupport::kWaitLimit));
}

// A photo in the camera roll and in an album has a row in each; sharing only
// the album (or the photo in it) shares the photo, whichever row comes first.
TEST(SharedSet, PhotoInTwoAlbumsIsSharedThroughEither) {
  FillCatalogue();
  // G is inserted under both roll and zoo, so a URL lookup for it finds two rows.
  Insert({Folder("roll", "Camera Roll"), Folder("zoo", "Zoo"), sharetest::Photo("G", "roll"), sharetest::Photo("G", "zoo"),
          sharetest::Photo("H", "zoo")});
  ASSERT_EQ(LocalDataRetriever().getImageInfosByURL(PhotoUrl("G")).size(), 2u);
  // The single lookup gives the roll row, so the sets below must match G by its URL and not by
  // which row came first.
  ASSERT_EQ(LocalDataRetriever().getImageInfoByURL(PhotoUrl("G"))->parentld(), "roll");
  std::shared_ptr<DLNAImageInfo> inZoo;
  for (auto& row : LocalDataRetriever().getImageInfosByURL(PhotoUrl("G")))
    if (row->parentld() == "zoo") inZoo = row;
  ASSERT_TRUE(inZoo);

  Recorder rec;
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 1ms);
  // Three independent sets share one sender. album shares zoo whole, one shares G's zoo row, and
  // other shares only H, which is in zoo but has a different URL.
  ShareFileManager album(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  album.addShareMedia(LocalDataRetriever().getFolderByID("zoo"));
  ShareFileManager one(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  one.addShareMedia(inZoo);
  ShareFileManager other(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  other.addShareMedia(Photo("H"));
  EXPECT_TRUE(album.isFileShareURL(PhotoUrl("G")));
  EXPECT_TRUE(one.isFileShareURL(PhotoUrl("G")));
  EXPECT_FALSE(other.isFileShareURL(PhotoUrl("G")));
  // Each set saves on its own, so each one is waited on.
  for (auto* set : {&album, &one, &other}) EXPECT_TRUE(set->waitIdle(testsupport::kWaitLimit));
}

TEST(SharedSet, FileIsAKeyedArchiveThatRoundTrips) {
  FillCatalogue();
  Recorder rec;
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 1ms);
  ShareFileManager set(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  set.addShareMedia(LocalDataRetriever().getFolderByID("home"));
  set.addShareMedia(Photo("A"));
  // Saving runs in the background, so waitIdle must return before the file is read.
  ASSERT_TRUE(set.waitIdle(testsupport::kWaitLimit));
  auto file = ShareFileManager::dataFilePath();
  EXPECT_EQ(file.filename(), "sharefiles.plist");

  // An independent reader sees the archive's layout and our texts.
  std::string xml = Capture("plistutil -i '" + file.string() + "' -f xml 2>&1");
  // The archive's layout keys, the class and field names, and the texts set for home and for photo
  // A.
  for (const char* text : {"<key>$archiver</key>", "<key>$top</key>", "DLNADirectory", "DLNAFile", "parentld",
                           "shareUrl", "Assetasset.JPG?id=A??ext=JPG", "<string>Home</string>"}) {
    EXPECT_NE(xml.find(text), std::string::npos) << text << "\n" << xml;
  }
  // plistutil's own binary form of it still loads.
  std::string again = file.string() + ".again";
  // The file is re-encoded as a binary plist into a side file and then renamed over the original,
  // so the load below reads plistutil's own output.
  ASSERT_EQ(system(("plistutil -i '" + file.string() + "' -o '" + again + "' -f bin").c_str()), 0);
  std::filesystem::rename(again, file);

  ShareFileManager fresh(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  ASSERT_TRUE(fresh.loadSavedShareFiles());
  auto map = fresh.snapshot();
  ASSERT_EQ(map.size(), 2u);
  // The whole folder keeps its status and path; trip holds A as its only file.
  EXPECT_EQ(map.at("home")->status, DLNAPickWhole);
  EXPECT_EQ(map.at("home")->path, "Home");
  ASSERT_EQ(map.at("trip")->files.size(), 1u);
  const auto& a = *map.at("trip")->files.begin()->second;
  // description joins the fields with '|': the URL, a time, the URL again, and the parent id trip.
  EXPECT_EQ(a.description(), PhotoUrl("A") + "|2026-01-01 10:00:00|" + PhotoUrl("A") + "|trip");
  EXPECT_EQ(a.shareUrl, "Assetasset.JPG?id=A??ext=JPG");
  // E is not stored as a file; it follows from home being whole.
  EXPECT_TRUE(fresh.isFileShareURL(PhotoUrl("E")));

  // A damaged file leaves the set as it was.
  std::ofstream(file, std::ios::trunc) << "bplist00 broken";
  EXPECT_FALSE(fresh.loadSavedShareFiles());
  EXPECT_EQ(fresh.snapshot().size(), 2u);
}

// Which photos the file on disk shares, as a fresh set reads it.
std::vector<std::string> SharedOnDisk(ShareNotification& notify) {
  std::vector<std::string> ids;
  ShareFileManager fresh(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  // A file that fails to load reads as nothing shared.
  if (!fresh.loadSavedShareFiles()) return ids;
  // Only these five ids are probed, and the result keeps this order.
  for (const char* id : {"A", "B", "C", "E", "F"})
    if (fresh.isFileShareURL(PhotoUrl(id))) ids.push_back(id);
  return ids;
}

TEST(SharedSet, SavesWithinThePauseCoalesceAndOneWaitingIsWrittenWhenTheSetEnds) {
  FillCatalogue();
  // VirtualTime holds the clock, so the 3s pause ends only when time.advance moves it.
  platform::VirtualTime time;
  Recorder rec;
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 1ms);
  {
    // This set keeps 3s between writes.
    ShareFileManager set(notify, std::make_shared<LocalDataRetriever>(), 3s);
    set.addShareMedia(Photo("A"));  // after a quiet spell: written at once
    ASSERT_TRUE(set.waitIdle(testsupport::kWaitLimit));
    ASSERT_EQ(set.writeCount(), 1);
    // These three changes fall within the pause, so they become one write. It holds B and E,
    // because A was removed again.
    set.addShareMedia(Photo("B"));
    set.addShareMedia(Photo("E"));
    set.removeShareMedia(Photo("A"));
    // At 2900ms the pause still holds; the armed run-loop entry fires when the next 100ms take
    // time to 3000ms.
    time.advance(2900ms);
    EXPECT_EQ(set.writeCount(), 1) << "the pause after a write is kept";
    EXPECT_TRUE(platform::RunLoop::main().nextDue().has_value()) << "the end of the pause is armed";
    time.advance(100ms);
    ASSERT_TRUE(set.waitIdle(testsupport::kWaitLimit));
    EXPECT_EQ(set.writeCount(), 2);
    EXPECT_EQ(SharedOnDisk(notify), (std::vector<std::string>{"B", "E"}));

    // Once the pause is over the next save is written at once again.
    time.advance(3s);
    set.addShareMedia(Photo("C"));
    ASSERT_TRUE(set.waitIdle(testsupport::kWaitLimit));
    EXPECT_EQ(set.writeCount(), 3);

    // F falls inside the new pause and waits.
    set.addShareMedia(Photo("F"));
    EXPECT_EQ(set.writeCount(), 3);
  }  // time stands still: the end neither waits for the pause nor drops the save
  // Ending the set wrote the waiting save that included F, without time moving.
  EXPECT_EQ(SharedOnDisk(notify), (std::vector<std::string>{"B", "C", "E", "F"}));
  EXPECT_EQ(platform::RunLoop::main().pendingCount(), 0u) << "the end of the pause was cancelled";
}

TEST(SharedSet, SaveRequestsRacingTheWritersReleaseAreNotLost) {
  FillCatalogue();
  Recorder rec;
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 1ms);
  // With no pause every change asks for a save at once, so requests keep arriving while a write is
  // finishing.
  ShareFileManager set(notify, std::make_shared<LocalDataRetriever>(), 0ms);
  const char* ids[] = {"A", "B", "C", "E", "F"};
  // Ids cycle through five and the rounds alternate add and remove, so each id flips every five
  // rounds. After rounds 30 to 39 only B and E remain shared.
  for (int round = 0; round < 40; ++round) {
    auto p = Photo(ids[round % 5]);
    if (round % 2) set.removeShareMedia(p);
    else set.addShareMedia(p);
  }
  ASSERT_TRUE(set.waitIdle(20s));
  ShareFileManager fresh(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  ASSERT_TRUE(fresh.loadSavedShareFiles());
  // The file must match the in-memory set directory by directory.
  auto want = set.snapshot(), got = fresh.snapshot();
  ASSERT_EQ(got.size(), want.size());
  for (auto& [id, dir] : want) EXPECT_EQ(got.at(id)->description(), dir->description());
}

TEST(ShareSender, RefreshSendsRemovalThenTheSetInOneBatch) {
  FillCatalogue();
  Recorder rec;
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 1ms);
  ShareFileManager set(notify, std::make_shared<LocalDataRetriever>(), 1ms);
  set.addShareMedia(LocalDataRetriever().getFolderByID("home"));
  set.addShareMedia(Photo("A"));
  // A shared folder the catalogue no longer has is sent without it.
  auto gone = std::make_shared<DLNADirectory>();
  gone->_id = "gone";
  gone->path = "Gone";
  gone->status = DLNAPickWhole;
  auto tree = std::make_shared<FileCollectionTree>();
  tree->addDlnaDirectory(gone);
  set.addShareFiles(tree);
  ASSERT_TRUE(notify.waitIdle(testsupport::kWaitLimit));
  // The batches from the adds are cleared so only the refresh batch is checked.
  rec.batches.clear();

  set.mediaUpdated(3, 0xFFFF);  // another device: nothing
  // Only this call produces a batch here.
  set.mediaUpdated(0, 1);
  ASSERT_TRUE(notify.waitIdle(testsupport::kWaitLimit));
  ASSERT_EQ(rec.batches.size(), 1u);
  const auto& batch = rec.batches[0];
  // The refresh is one batch of two trees. First comes a removal (flag 0) naming all three shared
  // directories with no files, then an add (flag 1).
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]->operationFlag(), 0);
  EXPECT_EQ(batch[0]->pickedDlnaInfos().size(), 3u);
  for (auto& [id, dir] : batch[0]->pickedDlnaInfos()) EXPECT_TRUE(dir->files.empty()) << id;
  EXPECT_EQ(batch[1]->operationFlag(), 1);
  const auto& add = batch[1]->pickedDlnaInfos();
  EXPECT_EQ(add.size(), 2u);
  EXPECT_FALSE(add.count("gone"));
  // Home goes out as its two files, E and F, and gone is left out because the catalogue lacks it.
  EXPECT_EQ(add.at("home")->files.size(), 2u) << "a whole folder goes out as its files";
  EXPECT_EQ(add.at("trip")->files.size(), 1u);
  EXPECT_EQ(set.snapshot().at("home")->files.size(), 0u) << "the set itself is not changed by the sender";

  auto records = DLNAApiShare::MapFileCollectionToDlnaDmsShareDir(batch);
  // Three removal directories plus two add directories give five records, one per directory.
  EXPECT_EQ(records->dirs.size(), 5u);
}

TEST(ShareSender, RefusedBatchesAreDroppedAndLaterOnesGoOn) {
  FillCatalogue();
  Recorder rec;
  // A non-zero answer makes every batch count as failed, yet later calls still go out.
  rec.rc = 1004;
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 1ms);
  auto tree = std::make_shared<FileCollectionTree>();
  tree->addDlnaInfo(Photo("E"));
  notify.addShareFile(tree);
  ASSERT_TRUE(notify.waitIdle(testsupport::kWaitLimit));
  // The clone gives the second call a tree object of its own.
  notify.removeShareFile(tree->clone());
  ASSERT_TRUE(notify.waitIdle(testsupport::kWaitLimit));
  EXPECT_EQ(notify.batchesFailed(), notify.batchesSent());
  EXPECT_GE(notify.batchesSent(), 2);

  // The real bridge without a running stack refuses each batch likewise.
  ShareNotification bridge(&DLNAApiShare::DlnaApiDmsUpdateSharedFiles, std::make_shared<LocalDataRetriever>(), 1ms);
  bridge.addShareFile(tree);
  ASSERT_TRUE(bridge.waitIdle(testsupport::kWaitLimit));
  EXPECT_EQ(bridge.batchesFailed(), 1);
}

TEST(ShareSender, TreesWithinThePauseGoInOneBatchAndWaitingOnesGoWhenTheSenderEnds) {
  FillCatalogue();
  platform::VirtualTime time;
  Recorder rec;
  auto tree = [] {
    auto t = std::make_shared<FileCollectionTree>();
    t->addDlnaInfo(Photo("E"));
    return t;
  };
  {
    ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 3s);
    // Nothing was sent in the last 3s, so this tree goes out at once.
    notify.addShareFile(tree());  // after a quiet spell: sent at once
    ASSERT_TRUE(notify.waitIdle(testsupport::kWaitLimit));
    ASSERT_EQ(rec.batches.size(), 1u);
    // Both calls fall inside the pause and are sent together at 3s in call order: the removal,
    // then the add.
    notify.removeShareFile(tree());
    notify.addShareFile(tree());
    time.advance(2900ms);
    EXPECT_EQ(rec.batches.size(), 1u) << "the pause after a call is kept";
    time.advance(100ms);
    ASSERT_TRUE(notify.waitIdle(testsupport::kWaitLimit));
    ASSERT_EQ(rec.batches.size(), 2u);
    ASSERT_EQ(rec.batches[1].size(), 2u);
    EXPECT_EQ(rec.batches[1][0]->operationFlag(), 0);
    EXPECT_EQ(rec.batches[1][1]->operationFlag(), 1);

    // Inside the new pause, so it waits.
    notify.removeShareFile(tree());
    EXPECT_EQ(rec.batches.size(), 2u);
  }  // time stands still: the end neither waits for the pause nor drops the tree
  // Ending the sender sent the waiting removal as a third batch.
  ASSERT_EQ(rec.batches.size(), 3u);
  ASSERT_EQ(rec.batches[2].size(), 1u);
  EXPECT_EQ(rec.batches[2][0]->operationFlag(), 0);
  EXPECT_EQ(platform::RunLoop::main().pendingCount(), 0u) << "the end of the pause was cancelled";
}

TEST(ShareSender, ManyTreesFromManyThreadsAreAllSent) {
  FillCatalogue();
  Recorder rec;
  // Four threads of 25 calls give 100 trees; their batch sizes must add up to exactly 100.
  ShareNotification notify(rec.sender(), std::make_shared<LocalDataRetriever>(), 2ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto tree = std::make_shared<FileCollectionTree>();
        tree->addDlnaInfo(Photo("E"));
        notify.removeShareFile(tree);
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(notify.waitIdle(20s));
  size_t trees = 0;
  for (auto& b : rec.batches) trees += b.size();
  EXPECT_EQ(trees, 100u);
  EXPECT_LT(rec.batches.size(), 100u) << "trees that wait are batched";
}

}  // namespace
