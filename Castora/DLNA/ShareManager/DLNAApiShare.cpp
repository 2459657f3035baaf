/*
 * Hands the app's picked share directories to the DLNA media server stack.
 * MapFileCollectionToDlnaDmsShareDir flattens every tree's picked directories into DlnaDmsShareDir
 * records. Their path and file pointers refer to strings and vectors held in the same returned
 * DlnaShareRecords. DlnaApiDmsUpdateSharedFiles passes those records and their count to the stack,
 * and both entry points do nothing before the stack is initialised.
 */
#include "Castora/DLNA/ShareManager/DLNAApiShare.h"

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "dlna/dms/dlnadms/dlna_dms.h"

int DLNAApiShare::DlnaApiDmsUpdateSharedFiles(const FileCollectionTreeList& trees) {
  // -1 when the stack is not initialised; the stack's own result otherwise.
  if (!DLNAApiCommon::isDLNAStackInited()) return -1;
  auto records = MapFileCollectionToDlnaDmsShareDir(trees);
  // Equals records->dirs.size(): both skip null trees and count each picked directory once.
  int count = getTotalOperationDirectoryCount(trees);
  // records owns every buffer these pointers refer to and is freed when this method returns.
  return ::DlnaApiDmsUpdateSharedFiles(records->dirs.empty() ? nullptr : records->dirs.data(),
                                       static_cast<uint32_t>(count));
}

std::unique_ptr<DlnaShareRecords> DLNAApiShare::MapFileCollectionToDlnaDmsShareDir(const FileCollectionTreeList& trees) {
  auto out = std::make_unique<DlnaShareRecords>();
  // Reserved to the exact count, so the push_backs below never reallocate the array handed to the
  // stack.
  out->dirs.reserve(static_cast<std::size_t>(getTotalOperationDirectoryCount(trees)));
  for (const auto& tree : trees) {
    if (!tree) continue;
    for (const auto& [id, dir] : tree->pickedDlnaInfos()) {
      // Each path gets a leading "/", so "Music/Live" becomes "/Music/Live".
      std::string& path = out->texts.emplace_back("/" + dir->path);
      std::vector<DlnaStringS>& files = out->files.emplace_back();
      for (const auto& [fileId, file] : dir->files) {
        std::string& name = out->texts.emplace_back(file->shareUrl);
        // Each entry points at the stored copy of the share URL with its byte length; no
        // terminator is counted.
        files.push_back({reinterpret_cast<unsigned char*>(name.data()), static_cast<unsigned>(name.size())});
      }
      DlnaDmsShareDir rec{};
      rec.ulOperateFlag = static_cast<uint32_t>(tree->operationFlag());
      // The scope is always 0; only the flag comes from the tree.
      rec.ulOperateScope = 0;
      rec.pucDirPath = path.data();
      rec.ulDirPathLen = static_cast<uint32_t>(path.size());
      // An empty file list passes null with a count of 0.
      rec.pstFileList = files.empty() ? nullptr : files.data();
      rec.ulFileCount = static_cast<uint32_t>(files.size());
      out->dirs.push_back(rec);
    }
  }
  return out;
}

int DLNAApiShare::getTotalOperationDirectoryCount(const FileCollectionTreeList& trees) {
  int n = 0;
  for (const auto& tree : trees) {
    if (tree) n += static_cast<int>(tree->pickedDlnaInfos().size());
  }
  return n;
}

void DLNAApiShare::DlnaApiDmsEnableShare(unsigned char flag) {
  // Does nothing before the stack is initialised.
  if (DLNAApiCommon::isDLNAStackInited()) ::DlnaApiDmsEnableShare(flag);
}
