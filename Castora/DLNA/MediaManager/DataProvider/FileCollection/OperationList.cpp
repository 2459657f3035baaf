/*
 * Holds the context's picking operation: a state byte, an operation tree and a backup tree. Edits,
 * backup and restore reach the trees only while the state is 1, while status queries read the
 * operation tree in any state. finish swaps in two new empty trees, each over the phone's reader.
 */
#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/OperationList.h"

#include "platform/runtime/AppContext.h"

std::shared_ptr<OperationList> OperationList::getInstence() {
  return platform::AppContext::current()->service<OperationList>(
      [] { return std::shared_ptr<OperationList>(new OperationList()); });
}

OperationList::OperationList()
    : operationTree_(std::make_shared<FileCollectionTree>()),
      backupOperationTree_(std::make_shared<FileCollectionTree>()) {}

void OperationList::startOperation() {
  // A second start keeps state 1 but discards the picks made so far.
  if (operationState_ == 1) {
    finish();
  } else {
    operationState_ = 1;
  }
}

void OperationList::endOperation() {
  operationState_ = 0;
  finish();
}

void OperationList::finish() {
  operationTree_ = std::make_shared<FileCollectionTree>();
  backupOperationTree_ = std::make_shared<FileCollectionTree>();
}

int OperationList::getPickedStatusByDlnaInfo(const std::shared_ptr<DLNAInfo>& info) {
  return operationTree_->getPickedStatusByDlnaInfo(info);
}

void OperationList::addDlnaInfo(const std::shared_ptr<DLNAInfo>& info) {
  if (operationState_ == 1) operationTree_->addDlnaInfo(info);
}

void OperationList::removeDlnaInfo(const std::shared_ptr<DLNAInfo>& info) {
  if (operationState_ == 1) operationTree_->removeDlnaInfo(info);
}

void OperationList::addDlnaInfoArray(const InfoList& infos) {
  if (operationState_ == 1) operationTree_->addDlnaInfoArray(infos);
}

void OperationList::removeDlnaInfoArray(const InfoList& infos) {
  if (operationState_ == 1) operationTree_->removeDlnaInfoArray(infos);
}

void OperationList::backup() {
  if (operationState_ == 1) backupOperationTree_ = operationTree_->clone();
}

void OperationList::restore() {
  // The backup object itself becomes the tree, so later edits also change the backup until the
  // next backup.
  if (operationState_ == 1) operationTree_ = backupOperationTree_;
}

void OperationList::setDeviceID(int deviceId) {
  // Only the operation tree gets the new reader; the backup keeps its own.
  if (deviceId == 0) {
    operationTree_->setDReader(std::make_shared<LocalDataRetriever>());
  } else {
    operationTree_->setDReader(std::make_shared<RemoteDataRetriever>(deviceId));
  }
}
