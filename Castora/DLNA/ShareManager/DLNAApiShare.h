#pragma once

// The door to the hidden media server's share functions: picked-media trees
// become the stack's share records, and sharing is switched on and off.
// Class methods on the caller's thread.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/FileCollectionTree.h"
#include "dlna/dms/dlnadms/dlna_dms_share.h"

using FileCollectionTreeList = std::vector<std::shared_ptr<FileCollectionTree>>;

// Share records and the texts and file arrays they point to; valid while the
// object lives.
struct DlnaShareRecords {
  std::vector<DlnaDmsShareDir> dirs;
  std::deque<std::string> texts;
  std::deque<std::vector<DlnaStringS>> files;
};

class DLNAApiShare {
 public:
  // -1 before the stack has started (nothing is sent); else the stack's code.
  static int DlnaApiDmsUpdateSharedFiles(const FileCollectionTreeList& trees);
  // One record per directory, the trees in order, each tree's directories and
  // files in their maps' order; scope always 0 (the listed files only).
  static std::unique_ptr<DlnaShareRecords> MapFileCollectionToDlnaDmsShareDir(const FileCollectionTreeList& trees);
  static int getTotalOperationDirectoryCount(const FileCollectionTreeList& trees);
  // Only while the stack runs; the stack's answer is not looked at.
  static void DlnaApiDmsEnableShare(unsigned char flag);
};
