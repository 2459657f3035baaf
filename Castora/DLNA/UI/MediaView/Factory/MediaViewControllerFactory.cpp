/*
 * Builds each media screen for the factory's device by running a fresh builder constructed with
 * deviceID_ and returning the host that buildViewController yields. The folder screens set a
 * parent folder ID or an album on the builder before building. Several screens also hide the
 * host's top and bottom bars after it is built. The factory keeps no state besides the device ID,
 * so one instance can make any number of screens.
 */
#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"

#include "Castora/DLNA/UI/MediaView/Factory/BaseMediaViewControllerBuilder.h"

std::shared_ptr<BaseUIViewController> MediaViewControllerFactory::createImageViewController() {
  return ImageViewControllerBuilder(deviceID_).buildViewController();
}

std::shared_ptr<BaseUIViewController> MediaViewControllerFactory::createVideoViewController() {
  return VideoViewControllerBuilder(deviceID_).buildViewController();
}

std::shared_ptr<BaseUIViewController> MediaViewControllerFactory::createAudioViewController() {
  return AudioViewControllerBuilder(deviceID_).buildViewController();
}

std::shared_ptr<BaseUIViewController> MediaViewControllerFactory::createAudioPlayHistoryViewController() {
  auto host = AudioPlayHistoryControllerBulider(deviceID_).buildViewController();
  // Bar hiding is applied to the returned host after building, not through the builder.
  host->setHideTopAndBottom(true);
  return host;
}

std::shared_ptr<BaseUIViewController> MediaViewControllerFactory::createFolderViewController() {
  FolderViewControllerBuilder builder(deviceID_);
  // The top-level folder screen starts from folder ID "1"; the detail variant below sets an album
  // on the builder instead of a parent ID.
  builder.setParentFolderID("1");
  auto host = builder.buildViewController();
  host->setHideTopAndBottom(true);
  return host;
}

std::shared_ptr<BaseUIViewController> MediaViewControllerFactory::createDetailFolderViewController(
    const std::shared_ptr<DLNAInfo>& album) {
  FolderViewControllerBuilder builder(deviceID_);
  builder.setDLNAInfo(album);
  auto host = builder.buildViewController();
  host->setHideTopAndBottom(true);
  return host;
}

std::shared_ptr<BaseUIViewController> MediaViewControllerFactory::createPickMediaItemViewController(
    const std::string& folderId) {
  MediaItemPickerViewControllerBuilder builder(deviceID_);
  // The picker lists the children of the caller's folderId, and unlike the folder screens its host
  // keeps its top and bottom bars.
  builder.setParentFolderID(folderId);
  return builder.buildViewController();
}
