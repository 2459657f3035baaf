#pragma once

// The music list of the phone or a media server, sorted by pinyin, the
// playing track marked, with a random-play header.

#include "Castora/DLNA/UI/MediaView/PlayingMarkViewController.h"

class AudioViewController : public PlayingMarkViewController {
 public:
  ~AudioViewController() override;
  const char* className() const override { return "AudioViewController"; }
  // The strip opens the play history (made once and kept).
  void bottomViewClick() override;
  std::shared_ptr<ui::ViewController> recentPlayHistoryController() const { return recentPlayHistoryController_; }

 protected:
  friend class MediaViewController;
  AudioViewController() : PlayingMarkViewController(true) {}
  MediaItems getMediaData(const Query& query) override {
    auto a = query.provider->getAudioInfo();
    return MediaItems(a.begin(), a.end());
  }
  std::string getNoDataTiptext() override;

 private:
  std::shared_ptr<ui::ViewController> recentPlayHistoryController_;
};
