#pragma once

// The phone's music play history, newest first; reloads on every appearance.

#include "Castora/DLNA/UI/MediaView/AudioViewController.h"

class AudioPlayHistoryViewController : public AudioViewController {
 public:
  ~AudioPlayHistoryViewController() override;
  const char* className() const override { return "AudioPlayHistoryViewController"; }
  void viewWillAppear(bool animated) override;

 protected:
  friend class MediaViewController;
  AudioPlayHistoryViewController() = default;
  MediaItems getMediaData(const Query& query) override;
  std::string getNoDataTiptext() override;
};
