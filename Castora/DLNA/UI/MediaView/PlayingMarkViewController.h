#pragma once

// The music and video lists: the row of the item that plays (on the phone or
// on a renderer) shows the playing mark, following the player notifications
// (posted on the players' threads; handled on the main loop).

#include <memory>
#include <string>

#include "Castora/DLNA/PlayManager/Player/PlayList/PlayList.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "platform/foundation/NotificationCenter.h"

class PlayingMarkViewController : public MediaViewController {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void startPicking() override;
  void endPicking() override;

  // Main thread only, as is everything below.
  void updatePlayingStatusByPlayInfo(const std::shared_ptr<PlayListItemInfo>& entry);
  void handleNotification(const platform::Notification& n);
  int currentPlayIndex() const { return currentPlayIndex_; }
  std::shared_ptr<PlayListItemInfo> currentPlayingItem();
  ui::TableViewCell* currentPlayingCell() const { return currentPlayingCell_.lock().get(); }

 protected:
  // Audio (music list) or video.
  explicit PlayingMarkViewController(bool audio) : audio_(audio) {}
  void notifyTableViewUpdate() override;
  void decorateCell(ui::TableViewCell& cell, ui::IndexPath ip) override;
  void addPlayChangeListener();
  void removePlayChangeListener();

 private:
  void setPlayingInfo(const std::shared_ptr<PlayListItemInfo>& entry);
  void updatePlayStatus();
  std::shared_ptr<PlayingInfo> currentPlaying();
  bool isKind(const std::shared_ptr<DLNAInfo>& i) const;
  std::string name(const char* side, const char* event) const;

  bool audio_;
  bool isEdit_ = false;
  std::shared_ptr<PlayListItemInfo> currentPlaying_;
  int currentPlayIndex_ = -1;
  std::weak_ptr<ui::TableViewCell> currentPlayingCell_;
  std::shared_ptr<int> observer_ = std::make_shared<int>(0);
};
