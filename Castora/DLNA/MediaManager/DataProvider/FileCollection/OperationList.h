#pragma once

// The picking operation of the media screens: while the user multi-selects
// (state 1), its tree holds the picks and the data providers mark every record
// with its pick status from it. Outside an operation (state 0) picks and
// backups are ignored. Driven from the main thread; no lock.

#include <cstdint>
#include <memory>

#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/FileCollectionTree.h"

class OperationList {
 public:
  // The current context's operation (AppContext), made on first use.
  static std::shared_ptr<OperationList> getInstence();

  // Starts an operation; while one runs, drops its picks and goes on.
  void startOperation();
  void endOperation();
  // New empty operation and backup trees.
  void finish();

  int getPickedStatusByDlnaInfo(const std::shared_ptr<DLNAInfo>& info);
  void addDlnaInfo(const std::shared_ptr<DLNAInfo>& info);
  void removeDlnaInfo(const std::shared_ptr<DLNAInfo>& info);
  void addDlnaInfoArray(const InfoList& infos);
  void removeDlnaInfoArray(const InfoList& infos);
  // The backup becomes a copy of the picks; restore makes the backup the
  // operation's tree itself.
  void backup();
  void restore();
  // The operation's tree reads device `deviceId` (0 the phone).
  void setDeviceID(int deviceId);

  std::uint8_t operationState() const { return operationState_; }
  void setOperationState(std::uint8_t state) { operationState_ = state; }
  const std::shared_ptr<FileCollectionTree>& operationTree() const { return operationTree_; }
  void setOperationTree(std::shared_ptr<FileCollectionTree> tree) { operationTree_ = std::move(tree); }
  const std::shared_ptr<FileCollectionTree>& backupOperationTree() const { return backupOperationTree_; }

 private:
  OperationList();
  std::uint8_t operationState_ = 0;
  std::shared_ptr<FileCollectionTree> operationTree_;
  std::shared_ptr<FileCollectionTree> backupOperationTree_;
};
