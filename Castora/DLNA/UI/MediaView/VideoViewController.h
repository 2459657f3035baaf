#pragma once

// The video list of the phone or a media server, the playing video marked.

#include "Castora/DLNA/UI/MediaView/PlayingMarkViewController.h"

class VideoViewController : public PlayingMarkViewController {
 public:
  const char* className() const override { return "VideoViewController"; }

 protected:
  friend class MediaViewController;
  VideoViewController() : PlayingMarkViewController(false) {}
  MediaItems getMediaData(const Query& query) override {
    auto v = query.provider->getVideoInfo();
    return MediaItems(v.begin(), v.end());
  }
  std::string getNoDataTiptext() override;
};
