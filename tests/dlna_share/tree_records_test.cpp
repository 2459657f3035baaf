// Picked trees over the phone's catalogue and the share records made of them.

#include <gtest/gtest.h>

#include "Castora/DLNA/ShareManager/DLNAApiShare.h"
#include "share_support.h"

namespace {

using namespace sharetest;

// Returns the photo row through its base type, DLNAMediaInfo.
std::shared_ptr<DLNAMediaInfo> PhotoRecord(const std::string& id) {
  return LocalDataRetriever().getImageInfoByURL(PhotoUrl(id));
}

TEST(PickedTree, WholeAndPartialFolders) {
  FillCatalogue();
  FileCollectionTree tree;
  auto home = LocalDataRetriever().getFolderByID("home");
  ASSERT_TRUE(home);
  auto e = PhotoRecord("E"), f = PhotoRecord("F"), a = PhotoRecord("A"), b = PhotoRecord("B"),
       c = PhotoRecord("C");
  ASSERT_TRUE(e && f && a && b && c);

  // One by one, a folder without subfolders becomes whole; one with a
  // subfolder never does.
  tree.addDlnaInfo(e);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(home), DLNAPickPart);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(e), DLNAPickWhole);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(f), DLNAPickNone);
  tree.addDlnaInfo(f);
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(home), DLNAPickWhole);
  // Trip stays partial even with A, B and C all picked, because it has the subfolder sub.
  for (auto& p : {a, b, c}) tree.addDlnaInfo(p);
  auto trip = LocalDataRetriever().getFolderByID("trip");
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(trip), DLNAPickPart);
  EXPECT_EQ(tree.pickedDlnaInfos().at("trip")->path, "Trip");

  // Unpicking one item of a whole folder lists the others and makes the
  // subfolder a whole directory of its own.
  FileCollectionTree whole;
  // Picking the folder itself makes every file in it whole.
  whole.addDlnaInfo(trip);
  EXPECT_EQ(whole.getPickedStatusByDlnaInfo(b), DLNAPickWhole);
  // Removing B turns trip partial and lists A and C in it, while sub becomes a whole directory of
  // its own.
  whole.removeDlnaInfo(b);
  const auto& dir = *whole.pickedDlnaInfos().at("trip");
  EXPECT_EQ(dir.status, DLNAPickPart);
  EXPECT_EQ(dir.files.size(), 2u);
  EXPECT_EQ(whole.getPickedStatusByDlnaInfo(b), DLNAPickNone);
  EXPECT_EQ(whole.getPickedStatusByDlnaInfo(a), DLNAPickWhole);
  ASSERT_TRUE(whole.pickedDlnaInfos().count("sub"));
  EXPECT_EQ(whole.pickedDlnaInfos().at("sub")->status, DLNAPickWhole);

  // The last listed file takes its directory along.
  whole.removeDlnaInfo(a);
  whole.removeDlnaInfo(c);
  EXPECT_FALSE(whole.pickedDlnaInfos().count("trip"));
  EXPECT_EQ(whole.getPickedStatusByDlnaInfo(trip), DLNAPickNone);
}

TEST(PickedTree, UnknownFolderGetsAPlaceholderAndTheFirstEntryStays) {
  FileCollectionTree tree;
  auto orphan = std::make_shared<DLNAImageInfo>();
  orphan->set_id("x");
  orphan->setParentld("nowhere");
  orphan->setTitle("first");
  // An unknown parent gets a placeholder directory keyed by the parent id. The second add with the
  // same id leaves the first entry, titled "first", in place.
  tree.addDlnaInfo(orphan);
  orphan->setTitle("second");
  tree.addDlnaInfo(orphan);
  ASSERT_TRUE(tree.pickedDlnaInfos().count("nowhere"));
  EXPECT_EQ(tree.pickedDlnaInfos().at("nowhere")->files.at("x")->name, "first");
  EXPECT_EQ(tree.getPickedStatusByDlnaInfo(orphan), DLNAPickWhole);

  // A clone copies directories and shares file records.
  auto copy = tree.clone();
  EXPECT_NE(copy->pickedDlnaInfos().at("nowhere"), tree.pickedDlnaInfos().at("nowhere"));
  EXPECT_EQ(copy->pickedDlnaInfos().at("nowhere")->files.at("x"), tree.pickedDlnaInfos().at("nowhere")->files.at("x"));
}

// Each pair gives a directory whose id is "id-" plus its name. A count of 0 makes a whole
// directory with no files; any other count makes a partial one holding that many files, named by
// the directory name plus an index.
std::shared_ptr<FileCollectionTree> TreeOf(int flag, std::vector<std::pair<std::string, int>> dirs) {
  auto tree = std::make_shared<FileCollectionTree>();
  tree->setOperationFlag(flag);
  for (auto& [name, files] : dirs) {
    auto d = std::make_shared<DLNADirectory>();
    d->_id = "id-" + name;
    d->path = name;
    d->status = files ? DLNAPickPart : DLNAPickWhole;
    for (int i = 0; i < files; ++i) {
      auto f = std::make_shared<DLNAFile>();
      f->_id = name + std::to_string(i);
      f->shareUrl = "Assetasset.JPG?id=" + f->_id + "??ext=JPG";
      f->parentld = d->_id;
      d->files[f->_id] = f;
    }
    tree->pickedDlnaInfos()[d->_id] = d;
  }
  return tree;
}

TEST(ShareRecords, OneRecordPerDirectoryInTreeOrder) {
  FileCollectionTreeList trees = {TreeOf(1, {{"Trip", 2}, {"Home", 1}}),
                                  TreeOf(0, {{"A", 0}, {"B", 3}, {"相册 & more", 1}})};
  // 2 directories plus 3 directories make 5.
  EXPECT_EQ(DLNAApiShare::getTotalOperationDirectoryCount(trees), 5);
  auto records = DLNAApiShare::MapFileCollectionToDlnaDmsShareDir(trees);
  ASSERT_EQ(records->dirs.size(), 5u);
  struct Want {
    unsigned flag;
    std::string path;
    unsigned files;
  };
  // Each tree's directories in its map's order (by id).
  std::vector<Want> want = {{1, "/Home", 1}, {1, "/Trip", 2}, {0, "/A", 0}, {0, "/B", 3}, {0, "/相册 & more", 1}};
  for (size_t i = 0; i < want.size(); ++i) {
    const DlnaDmsShareDir& r = records->dirs[i];
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(r.ulOperateFlag, want[i].flag);
    EXPECT_EQ(r.ulOperateScope, 0u) << "only the listed files, never a whole folder";
    EXPECT_EQ(std::string(r.pucDirPath, r.ulDirPathLen), want[i].path);
    // Paths and file names end with a NUL just past their stated length.
    EXPECT_EQ(r.pucDirPath[r.ulDirPathLen], '\0');
    ASSERT_EQ(r.ulFileCount, want[i].files);
    // A directory with no files has no file list at all.
    EXPECT_EQ(r.pstFileList == nullptr, want[i].files == 0);
    for (unsigned k = 0; k < r.ulFileCount; ++k) {
      std::string name(reinterpret_cast<char*>(r.pstFileList[k].pucBuf), r.pstFileList[k].ulLen);
      EXPECT_EQ(name.rfind("Assetasset.JPG?id=", 0), 0u) << name;
      EXPECT_EQ(r.pstFileList[k].pucBuf[r.pstFileList[k].ulLen], '\0');
    }
  }
  // Before the stack runs nothing is sent.
  EXPECT_EQ(DLNAApiShare::DlnaApiDmsUpdateSharedFiles(trees), -1);
  DLNAApiShare::DlnaApiDmsEnableShare(1);  // no stack: nothing happens
}

}  // namespace
