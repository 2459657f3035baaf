#pragma once

// The photo list: the phone's camera roll, or every photo of a media server.

#include "Castora/DLNA/UI/MediaView/MediaViewController.h"

class ImageViewController : public MediaViewController {
 public:
  const char* className() const override { return "ImageViewController"; }
  // The strip opens the phone's other albums.
  void bottomViewClick() override;

 protected:
  friend class MediaViewController;
  ImageViewController() = default;
  MediaItems getMediaData(const Query& query) override;
  std::string getNoDataTiptext() override;
};
