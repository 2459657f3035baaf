/*
 * Supplies the photo list's items, its empty-state text and its strip action. Remote devices
 * return the provider's image list. The phone looks among the children of folder "1" for a group
 * and returns that group's children.
 */
#include "Castora/DLNA/UI/MediaView/ImageViewController.h"

#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/foundation/LocalizedStrings.h"

MediaItems ImageViewController::getMediaData(const Query& query) {
  const auto& p = query.provider;
  if (query.deviceID != 0) {
    auto images = p->getImagesInfo();
    return MediaItems(images.begin(), images.end());
  }
  // The provider's folder is set twice: first to "1" to list its children, then to the first child
  // whose groupType is "16", whose children become the result. With no such child the list is
  // empty.
  p->setFolderId("1");
  for (auto& child : p->getChildrenByFolderId()) {
    if (child->groupType() == "16") {
      p->setFolderId(child->_id());
      return p->getChildrenByFolderId();
    }
  }
  return {};
}

std::string ImageViewController::getNoDataTiptext() {
  // The empty text depends on the device: device 0 gets its own message.
  return platform::localized(device_ID() == 0 ? "NO_CAMERA_MEDIA" : "NO_PICTURE");
}

void ImageViewController::bottomViewClick() {
  MediaViewControllerFactory factory(device_ID());
  // The folder screen is built for this list's current device and pushed.
  GlobalVariable::pushViewController(factory.createFolderViewController(), true);
}
