#pragma once

// The phone's play-list player: plays its list through the phone player.

#include <memory>

#include "Castora/DLNA/PlayManager/Player/LocalPlayer/LocalMediaPlayer.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/AbstractPlayListPlayer.h"

class LocalPlayListPlayer : public AbstractPlayListPlayer {
 public:
  // Plays through the phone player singleton, or through `player` (tests).
  static std::shared_ptr<LocalPlayListPlayer> create(std::shared_ptr<LocalMediaPlayer> player = nullptr);

  // The movie player object whose view the screens show.
  std::shared_ptr<platform::media::MoviePlayer> getPlayer();
  void onPlayerChanged(IMediaPlayerProtocol* player) override;

 private:
  LocalPlayListPlayer() = default;
  std::shared_ptr<LocalMediaPlayer> local_;
  std::shared_ptr<platform::media::MoviePlayer> moviePlayer_;
};
