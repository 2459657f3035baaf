/*
 * Lists the provider's children of its current folder, leaving out those whose group type is "16".
 * A tap on a media item plays through the base class, and a tap on a folder pushes a detail list
 * for that folder. Picked folders are replaced by their children, found by pointing the provider
 * at each folder in turn and then restoring the folder it showed.
 */
#include "Castora/DLNA/UI/MediaView/OtherImageFolderViewController.h"

#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/foundation/LocalizedStrings.h"

MediaItems OtherImageFolderViewController::getMediaData(const Query& query) {
  MediaItems out;
  for (auto& child : query.provider->getChildrenByFolderId()) {
    if (child->groupType() != "16") out.push_back(child);
  }
  return out;
}

std::string OtherImageFolderViewController::getNoDataTiptext() { return platform::localized("NO_OTHER_ALBUM"); }

bool OtherImageFolderViewController::clickItem(const MediaItemsPtr& items, int index, bool picking) {
  info_ = (*items)[index];
  if (dynamic_cast<DLNAMediaInfo*>(info_.get())) return MediaViewController::clickItem(items, index, picking);
  // While picking, a folder tap does nothing and reports the tap as not handled.
  if (picking) return false;
  MediaViewControllerFactory factory(device_ID());
  GlobalVariable::pushViewController(factory.createDetailFolderViewController(info_), true);
  return true;
}

MediaItems OtherImageFolderViewController::getPickedDLNAItems() {
  MediaItems out;
  // The provider's folder id is borrowed to list each picked folder's children and put back at the
  // end, so later loads still read the shown folder.
  auto p = dataProvider_;
  std::string shown = p->folderId();
  for (auto& i : MediaViewController::getPickedDLNAItems()) {
    if (dynamic_cast<DLNAFolderInfo*>(i.get())) {
      p->setFolderId(i->_id());
      for (auto& photo : p->getChildrenByFolderId()) out.push_back(photo);
    } else {
      out.push_back(i);
    }
  }
  p->setFolderId(shown);
  return out;
}
