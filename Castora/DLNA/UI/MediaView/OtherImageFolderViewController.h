#pragma once

// The phone's albums other than the camera roll (folder "1"), or the photos
// of one album.

#include "Castora/DLNA/UI/MediaView/MediaViewController.h"

class OtherImageFolderViewController : public MediaViewController {
 public:
  const char* className() const override { return "OtherImageFolderViewController"; }
  // Picked albums stand for their photos.
  MediaItems getPickedDLNAItems() override;

 protected:
  friend class MediaViewController;
  OtherImageFolderViewController() = default;
  MediaItems getMediaData(const Query& query) override;
  std::string getNoDataTiptext() override;
  bool clickItem(const MediaItemsPtr& items, int index, bool picking) override;

 private:
  std::shared_ptr<DLNAInfo> info_;
};
