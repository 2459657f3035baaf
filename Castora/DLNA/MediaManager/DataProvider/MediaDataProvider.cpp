/*
 * Lists one device's media through its retriever. While an operation runs, each listed record is
 * stamped with its pick status from the current OperationList. Title filtering uses
 * searchCondition_ when it is set. Folder calls use folderId_, which the caller sets first. Ranked
 * title-search results are ordered by rank and are not stamped.
 */
#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"

#include <algorithm>

#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/OperationList.h"

namespace {
template <typename List>
List Picked(List records) {
  MediaDataProvider::setPickStatusInOperation(records);
  return records;
}

template <typename To, typename From>
void Append(To& to, const From& from) {
  to.insert(to.end(), from.begin(), from.end());
}
}  // namespace

MediaDataProvider::MediaDataProvider(std::shared_ptr<IDataRetriever> retriever) : retriever_(std::move(retriever)) {}

void MediaDataProvider::applyPickStatus(const std::shared_ptr<DLNAInfo>& record) {
  // The operation is reached when needed, never while it is being made (its
  // trees make providers of their own).
  auto ops = OperationList::getInstence();
  // Outside an operation (state 0), records keep the picked value the retriever gave them.
  if (record && ops->operationState()) record->setPicked(ops->getPickedStatusByDlnaInfo(record));
}

AudioList MediaDataProvider::getAudioInfo() {
  return Picked(searchCondition_ ? retriever_->getAudioByTitle(*searchCondition_) : retriever_->getAudioInfo());
}

ImageList MediaDataProvider::getImagesInfo() {
  return Picked(searchCondition_ ? retriever_->getImageByTitle(*searchCondition_) : retriever_->getImagesInfo());
}

VideoList MediaDataProvider::getVideoInfo() {
  return Picked(searchCondition_ ? retriever_->getVideoByTitle(*searchCondition_) : retriever_->getVideoInfo());
}

// The order is subfolders, images, audio, video; getChildrenCountByFolderId sums the same four
// kinds.
InfoList MediaDataProvider::getChildrenByFolderId() {
  InfoList out;
  Append(out, retriever_->getFolderChildrenByFolderId(folderId_));
  Append(out, retriever_->getImageChildrenByFolderId(folderId_));
  Append(out, retriever_->getAudioChildrenByFolderId(folderId_));
  Append(out, retriever_->getVideoChildrenByFolderId(folderId_));
  return Picked(std::move(out));
}

MediaList MediaDataProvider::rank(MediaList records, const std::string& condition) {
  // Records sort by (position of the condition in the title, title length). An empty title keys as
  // (0,0) and sorts first; a title without the condition gets npos and sorts last. For "ab": "ab"
  // (0,2), "abc" (0,3), "xab" (1,3). The stable sort keeps retriever order among equal keys.
  auto key = [&](const std::shared_ptr<DLNAMediaInfo>& r) {
    const std::string& title = r->title();
    if (title.empty()) return std::pair<std::size_t, std::size_t>{0, 0};
    return std::pair<std::size_t, std::size_t>{title.find(condition), title.size()};
  };
  std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return records;
}

MediaList MediaDataProvider::getAllMediaInfo() {
  if (!searchCondition_) return {};
  return rank(retriever_->getAllMediaByTitle(*searchCondition_), *searchCondition_);
}

MediaList MediaDataProvider::getLocalMediaInfo() {
  if (!searchCondition_) return {};
  return rank(retriever_->getLocalMediaByTitle(*searchCondition_), *searchCondition_);
}

MediaList MediaDataProvider::getRemoteMediaInfo() {
  if (!searchCondition_) return {};
  return rank(retriever_->getRemoteMediaByTitle(*searchCondition_), *searchCondition_);
}

int MediaDataProvider::getAudioCount() { return retriever_->getAudioCount(); }
int MediaDataProvider::getImageCount() { return retriever_->getImageCount(); }
int MediaDataProvider::getVideoCount() { return retriever_->getVideoCount(); }

// The folder is chosen from deviceId_ alone, which every constructor except
// RemoteMediaDataProvider(int) leaves at 0.
int MediaDataProvider::getFolderCount() { return retriever_->getFolderCountByFolderId(deviceId_ == 0 ? "1" : "0"); }

int MediaDataProvider::getFolderCountByFolderId() { return retriever_->getFolderCountByFolderId(folderId_); }

int MediaDataProvider::getChildrenCountByFolderId() {
  return retriever_->getFolderCountByFolderId(folderId_) + retriever_->getImageChildrenCountByFolderId(folderId_) +
         retriever_->getVideoChildrenCountByFolderId(folderId_) + retriever_->getAudioChildrenCountByFolderId(folderId_);
}

AudioList MediaDataProvider::getPreferentialAudioInfo() { return Picked(retriever_->getPreferentialAudioInfo()); }
ImageList MediaDataProvider::getPreferentialImagesInfo() { return Picked(retriever_->getPreferentialImagesInfo()); }
VideoList MediaDataProvider::getPreferentialVideoInfo() { return Picked(retriever_->getPreferentialVideoInfo()); }

InfoList MediaDataProvider::getPreferentialChildrenInfoByFolderId() {
  return Picked(retriever_->getPreferentialChildrenInfoByFolderId(folderId_));
}

MediaList MediaDataProvider::getPreferentialMediaInfoBytitle() {
  // Unlike the ranked searches, a missing condition is passed on as an empty string instead of
  // returning nothing.
  return Picked(retriever_->getPreferentialMediaInfoBytitle(searchCondition_.value_or("")));
}

MediaList MediaDataProvider::getPreferentialLocalMediaInfoBytitle() {
  return Picked(retriever_->getPreferentialLocalMediaInfoBytitle(searchCondition_.value_or("")));
}

MediaList MediaDataProvider::getPreferentialRemoteMediaInfoBytitle() {
  return Picked(retriever_->getPreferentialRemoteMediaInfoBytitle(searchCondition_.value_or("")));
}

// Each type code is handled on its own, so a combined value such as 3 falls to 0 rather than
// summing.
int MediaDataProvider::getMediaCountByDate(int bucket, int mediaType) {
  switch (mediaType) {
    case 1: return retriever_->getImageCountByDate(bucket);
    case 2: return retriever_->getAudioCountByDate(bucket);
    case 4: return retriever_->getVideoCountByDate(bucket);
    default: return 0;
  }
}

// deviceId_ stays 0, so getFolderCount counts folder "1".
LocalMediaDataProvider::LocalMediaDataProvider() : MediaDataProvider(std::make_shared<LocalDataRetriever>()) {}

RemoteMediaDataProvider::RemoteMediaDataProvider() : MediaDataProvider(std::make_shared<RemoteDataRetriever>(0)) {}

RemoteMediaDataProvider::RemoteMediaDataProvider(int deviceId)
    : MediaDataProvider(std::make_shared<RemoteDataRetriever>(deviceId)) {
  // Keeps deviceId_ in step with the retriever's device.
  setDevice_ID(deviceId);
}
