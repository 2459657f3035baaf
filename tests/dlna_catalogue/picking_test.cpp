// Data providers (lists, counts, searches, ranking, pick marks) and the
// picked-media tree with the picking operation: whole and partial folders.

#include <gtest/gtest.h>

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/OperationList.h"
#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"
#include "platform/runtime/AppContext.h"

namespace {

using Cols = std::map<std::string, SqlValue>;

// Builds one row for `table` and inserts it. `device_id` is set last, so it overrides any value in
// `cols`; device 0 is the phone and 5 the server.
void Put(const std::string& table, int device, Cols cols) {
  SqlObject o;
  o.setTableName(table);
  cols["device_id"] = static_cast<std::int64_t>(device);
  o.setColumnValues(std::move(cols));
  DataPersistencer().insertSqlObject(o);
}

// Media rows get the url "u:" plus the id, and the id as title when none is given. For example, a1
// gets title "a1", url "u:a1" and parent "A", which is the "a1|a1|u:a1|A" the archiving test
// expects.
void Media(const std::string& table, int device, const std::string& id, const std::string& parent,
           const std::string& title = "") {
  Put(table, device, {{"item_id", id}, {"url", "u:" + id}, {"title", title.empty() ? id : title}, {"parent_id", parent}});
}

// Phone: albums A (a1, a2) and B (b1, b2 and subfolder B1 with c1) under "1",
// songs under "2". Server 5: folder s (x, y) and folder t under "0".
class PickingTest : public ::testing::Test {
 protected:
  platform::AppContext::Scope context_;  // a catalogue of the test's own

  void SetUp() override {
    // The three top folders under "0" give the phone's photos their parent "1" and its songs their
    // parent "2".
    for (auto [id, title] : {std::pair{"1", "Image"}, {"2", "Audio"}, {"3", "Video"}}) {
      Put("Folder", 0, {{"item_id", id}, {"title", title}, {"parent_id", "0"}});
    }
    Put("Folder", 0, {{"item_id", "A"}, {"title", "Album A"}, {"parent_id", "1"}});
    Put("Folder", 0, {{"item_id", "B"}, {"title", "Album B"}, {"parent_id", "1"}});
    // B1 is a folder inside B, so B holds a subfolder besides its files; several picking tests
    // rely on this.
    Put("Folder", 0, {{"item_id", "B1"}, {"title", "Inner"}, {"parent_id", "B"}});
    Media("Image", 0, "a1", "A");
    Media("Image", 0, "a2", "A");
    Media("Image", 0, "b1", "B");
    Media("Image", 0, "b2", "B");
    Media("Image", 0, "c1", "B1");
    // The title "ab" makes m1 a hit for the searches "a" and "ab" in the ranking test.
    Media("Audio", 0, "m1", "2", "ab");
    // v1 is a video filed in B, which makes B's children four (B1, b1, b2, v1) and its folders
    // one.
    Media("Video", 0, "v1", "B", "clip");
    Put("Folder", 5, {{"item_id", "s"}, {"title", "Server folder"}, {"parent_id", "0"}});
    Put("Folder", 5, {{"item_id", "t"}, {"title", "Other"}, {"parent_id", "0"}});
    Media("Audio", 5, "x", "s");
    Media("Audio", 5, "y", "s");
  }
  // Folders are looked up through the per-device retriever, with device 0 for the phone's own
  // folders.
  static std::shared_ptr<DLNAInfo> Folder(const std::string& id, int device = 0) {
    return RemoteDataRetriever(device).getFolderInfoByItemId(id);
  }
  static std::shared_ptr<DLNAInfo> Image(const std::string& id) { return LocalDataRetriever().getImagesInfoByItemId(id); }
  static std::shared_ptr<DLNAInfo> Audio(const std::string& id, int device) {
    return RemoteDataRetriever(device).getAudioInfoByItemId(id);
  }
  // Keeps the list's order, so the comparisons below check the order too.
  static std::vector<std::string> Ids(const InfoList& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i->_id());
    return out;
  }
  // Gives the ids of the listed files in the picked directory keyed by `dir`, or nothing when that
  // folder has no directory.
  static std::vector<std::string> Files(const FileCollectionTree& tree, const std::string& dir) {
    std::vector<std::string> out;
    auto it = tree.pickedDlnaInfos().find(dir);
    if (it != tree.pickedDlnaInfos().end())
      for (const auto& [id, f] : it->second->files) out.push_back(id);
    return out;
  }
};

TEST_F(PickingTest, ProvidersListChildrenCountFoldersAndSearch) {
  LocalMediaDataProvider phone;
  phone.setFolderId("1");
  EXPECT_EQ(Ids(phone.getChildrenByFolderId()), (std::vector<std::string>{"A", "B"}));
  phone.setFolderId("B");
  EXPECT_EQ(Ids(phone.getChildrenByFolderId()), (std::vector<std::string>{"B1", "b1", "b2", "v1"}));
  EXPECT_EQ(phone.getChildrenCountByFolderId(), 4);
  EXPECT_EQ(phone.getFolderCountByFolderId(), 1);
  phone.setFolderId("2");
  EXPECT_EQ(Ids(phone.getChildrenByFolderId()), (std::vector<std::string>{"m1"}));
  // A and B are the only folders under "1"; B1 sits one level deeper.
  EXPECT_EQ(phone.getFolderCount(), 2) << "photo albums";
  RemoteMediaDataProvider server(5);
  EXPECT_EQ(server.device_ID(), 5);
  // s and t are the server's folders under "0".
  EXPECT_EQ(server.getFolderCount(), 2) << "server top level";
  EXPECT_EQ(server.getAudioCount(), 2);
  phone.setFolderId("nowhere");
  EXPECT_TRUE(phone.getChildrenByFolderId().empty());
  EXPECT_EQ(phone.getChildrenCountByFolderId(), 0);

  // A condition, even a blank, turns the lists into title searches.
  EXPECT_EQ(phone.getImagesInfo().size(), 5u);
  // Titles default to ids, so "a" matches only a1 and a2 among the five photos.
  phone.setSearchCondition("a");
  auto found = phone.getImagesInfo();
  EXPECT_EQ(Ids(InfoList(found.begin(), found.end())), (std::vector<std::string>{"a1", "a2"}));
  // No title holds a space, so the blank condition finds nothing instead of listing everything.
  phone.setSearchCondition(" ");
  EXPECT_TRUE(phone.getImagesInfo().empty());
  phone.setSearchCondition(std::nullopt);
  EXPECT_TRUE(phone.getAllMediaInfo().empty());
  EXPECT_EQ(phone.getMediaCountByDate(0, 8), 0);
  EXPECT_EQ(phone.getMediaCountByDate(-1, 1), 0);
}

TEST_F(PickingTest, SearchResultsRankByPositionThenLength) {
  MediaList records;
  for (const char* t : {"xab", "abc", "ab", "", "zz", "Ab"}) {
    auto r = std::make_shared<DLNAAudioInfo>();
    r->setTitle(t);
    records.push_back(r);
  }
  std::vector<std::string> order;
  // Traced: "ab" and "abc" match at position 0 and rank by length, 2 before 3, then "xab" at
  // position 1. The empty title is expected ahead of them, and the two titles without "ab" keep
  // their input order at the end.
  for (const auto& r : MediaDataProvider::rank(records, "ab")) order.push_back(r->title());
  // Case-sensitive: "Ab" and "zz" do not contain it and keep their order last.
  EXPECT_EQ(order, (std::vector<std::string>{"", "ab", "abc", "xab", "zz", "Ab"}));

  LocalMediaDataProvider phone;
  phone.setSearchCondition("a");
  auto all = phone.getLocalMediaInfo();
  // All three hits match "a" at position 0 with length 2, so position and length alone do not
  // order them; the test expects a1 first and "ab" last.
  ASSERT_EQ(all.size(), 3u);  // m1 "ab", a1, a2
  EXPECT_EQ(all[0]->title(), "a1");
  EXPECT_EQ(all[2]->title(), "ab");
}

TEST_F(PickingTest, SinglePicksMakeWholeFoldersOnlyWithoutSubfolders) {
  FileCollectionTree tree;
  tree.addDlnaInfo(Image("a1"));
  // Status 0 means part of the folder is picked, 1 means all of it and -1 means none. Here a1 is
  // one of A's two children, giving 0; a2 completes it, giving 1.
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Folder("A")), 0);
  tree.addDlnaInfo(Image("a2"));
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Folder("A")), 1);
  EXPECT_EQ(tree.pickedDlnaInfos().at("A")->path, "Album A");

  for (const char* id : {"b1", "b2"}) tree.addDlnaInfo(Image(id));
  tree.addDlnaInfo(LocalDataRetriever().getVideoInfoByItemId("v1"));
  // b1, b2 and v1 are all picked, but B1 is a fourth child that is not, so B stays partial.
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Folder("B")), 0) << "the subfolder counts as a child";
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Image("b2")), 1);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Image("c1")), -1);

  // The first entry of a file stays.
  auto first = tree.pickedDlnaInfos().at("B")->files.at("b1");
  // Adding b1 again leaves the stored record in place instead of replacing it.
  tree.addDlnaInfo(Image("b1"));
  EXPECT_EQ(tree.pickedDlnaInfos().at("B")->files.at("b1"), first);

  // Pick-none over media items unpicks each one's whole folder.
  tree.removeDlnaInfoArray({Image("a1"), Image("b2")});
  EXPECT_TRUE(tree.pickedDlnaInfos().empty());
}

TEST_F(PickingTest, UnpickingFromAWholeFolderListsTheRestAndPicksSubfoldersWhole) {
  FileCollectionTree tree;
  tree.addDlnaInfo(Folder("B"));
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Image("b1")), 1);
  // Unpicking from a whole folder turns it into a listed partial directory: the remaining files
  // are listed and subfolder B1 becomes whole, which covers c1.
  tree.removeDlnaInfo(Image("b1"));
  EXPECT_EQ(Files(tree, "B"), (std::vector<std::string>{"b2", "v1"}));
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Folder("B")), 0);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Folder("B1")), 1);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Image("c1")), 1);
  tree.removeDlnaInfo(Image("b2"));
  tree.removeDlnaInfo(LocalDataRetriever().getVideoInfoByItemId("v1"));
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(Folder("B")), -1) << "last file gone: no directory";
  EXPECT_EQ(tree.pickedDlnaInfos().count("B"), 0u);

  // Unknown folder: a placeholder directory found again by the file's parent.
  auto stray = std::make_shared<DLNAImageInfo>();
  stray->set_id("s1");
  stray->setParentld("gone");
  tree.addDlnaInfo(stray);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(stray), 1) << "a placeholder of 0 children counts as whole";
  EXPECT_EQ(tree.pickedDlnaInfos().at("gone")->path, "");

  // Counts are cached until cleared.
  FileCollectionTree cached;
  cached.addDlnaInfo(Image("a1"));
  Media("Image", 0, "a3", "A");
  cached.addDlnaInfo(Image("a2"));
  EXPECT_EQ(cached.getPickedStatusByDlnaInfo(Folder("A")), 1) << "stale count of 2";
  cached.clearCache();
  cached.addDlnaInfo(Image("a1"));
  EXPECT_EQ(cached.getPickedStatusByDlnaInfo(Folder("A")), 0);
}

TEST_F(PickingTest, OperationStatesBackupRestoreAndProviderMarks) {
  auto ops = OperationList::getInstence();
  // Operation state 0 is idle and 1 is editing. While idle, adds are dropped and providers leave
  // the pick marks at 0.
  ops->addDlnaInfo(Image("a1"));  // idle: ignored
  EXPECT_TRUE(ops->operationTree()->pickedDlnaInfos().empty());
  LocalMediaDataProvider phone;
  phone.setFolderId("A");
  EXPECT_EQ(phone.getChildrenByFolderId()[0]->picked(), 0) << "idle: marks untouched";

  ops->startOperation();
  ops->addDlnaInfo(Image("a1"));
  // While editing, the provider marks each child from the operation tree: a1 picked (1), a2 not
  // (-1).
  auto children = phone.getChildrenByFolderId();
  EXPECT_EQ(children[0]->picked(), 1);
  EXPECT_EQ(children[1]->picked(), -1);
  // The backup is a separate tree, so a2 added afterwards leaves it at one file. Restore then
  // makes the backup the live tree, and a2 reads as unpicked again.
  ops->backup();
  EXPECT_NE(ops->backupOperationTree(), ops->operationTree());
  EXPECT_EQ(ops->backupOperationTree()->pickedDlnaInfos().at("A")->files.at("a1"),
            ops->operationTree()->pickedDlnaInfos().at("A")->files.at("a1"))
      << "file records are shared";
  ops->addDlnaInfo(Image("a2"));
  EXPECT_EQ(ops->backupOperationTree()->pickedDlnaInfos().at("A")->files.size(), 1u);
  ops->restore();
  EXPECT_EQ(ops->operationTree(), ops->backupOperationTree());
  EXPECT_EQ(ops->getPickedStatusByDlnaInfo(Image("a2")), -1);

  ops->startOperation();  // while editing: picks dropped, still editing
  EXPECT_EQ(ops->operationState(), 1);
  EXPECT_TRUE(ops->operationTree()->pickedDlnaInfos().empty());
  ops->endOperation();
  EXPECT_EQ(ops->operationState(), 0);
  // After endOperation, backup followed by restore leaves the live tree and the backup as
  // different objects.
  ops->backup();
  ops->restore();
  EXPECT_NE(ops->operationTree(), ops->backupOperationTree());
}

TEST_F(PickingTest, OperationBoundToAServerCountsAndListsThatServersRows) {
  auto ops = OperationList::getInstence();
  ops->startOperation();
  ops->setDeviceID(5);
  ops->addDlnaInfo(Audio("x", 5));
  // Bound to device 5, statuses count server 5's rows: s has x and y, so x alone gives 0 and both
  // give 1.
  EXPECT_EQ(ops->getPickedStatusByDlnaInfo(Folder("s", 5)), 0);
  ops->addDlnaInfo(Audio("y", 5));
  EXPECT_EQ(ops->getPickedStatusByDlnaInfo(Folder("s", 5)), 1);
  ops->removeDlnaInfo(Folder("s", 5));
  ops->addDlnaInfo(Folder("s", 5));
  // Re-picking s whole and then dropping x lists only y. The empty arrays that follow change
  // nothing, so one directory remains.
  ops->removeDlnaInfo(Audio("x", 5));
  EXPECT_EQ(Files(*ops->operationTree(), "s"), (std::vector<std::string>{"y"}));
  ops->addDlnaInfoArray({});
  ops->removeDlnaInfoArray({});
  EXPECT_EQ(ops->operationTree()->pickedDlnaInfos().size(), 1u);
}

TEST_F(PickingTest, PickedRecordsSurviveKeyedArchiving) {
  // The picked-record classes are registered before archiving, and the round trip must keep each
  // file's id, title, url and parent.
  registerPickedRecordClasses();
  FileCollectionTree tree;
  tree.addDlnaInfo(Image("a1"));
  auto dir = tree.pickedDlnaInfos().at("A");
  auto back = std::dynamic_pointer_cast<DLNADirectory>(
      platform::KeyedArchiver::unarchive(platform::KeyedArchiver::archivedData(dir)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->description(), dir->description());
  ASSERT_EQ(back->files.count("a1"), 1u);
  EXPECT_EQ(back->files.at("a1")->description(), "a1|a1|u:a1|A");
  // The clone holds the same file records as the original.
  auto copy = dir->clone();
  EXPECT_EQ(copy->files.at("a1"), dir->files.at("a1"));
}

}  // namespace
