/*
 * Builds the phone's play-list player around a LocalMediaPlayer (the singleton unless one is
 * passed in) and keeps a copy of that player's movie player, refreshed on each player change, so
 * getPlayer answers under the player's lock.
 */
#include "Castora/DLNA/PlayManager/Player/PlayList/LocalPlayListPlayer.h"

std::shared_ptr<LocalPlayListPlayer> LocalPlayListPlayer::create(std::shared_ptr<LocalMediaPlayer> player) {
  std::shared_ptr<LocalPlayListPlayer> p(new LocalPlayListPlayer());
  p->init();
  p->local_ = player ? std::move(player) : LocalMediaPlayer::getInstance();
  {
    std::lock_guard lk(p->m_);
    p->mPlayer_ = p->local_;
    p->moviePlayer_ = p->local_->getPlayer();
  }
  p->setPlayerListener();
  p->local_->setPlayingDeviceId(std::string("0"));
  return p;
}

std::shared_ptr<platform::media::MoviePlayer> LocalPlayListPlayer::getPlayer() {
  std::lock_guard lk(m_);
  return moviePlayer_;
}

void LocalPlayListPlayer::onPlayerChanged(IMediaPlayerProtocol* player) {
  // Fetched before taking the lock, so m_ is held only for the swap.
  auto movie = local_->getPlayer();
  {
    std::lock_guard lk(m_);
    moviePlayer_ = std::move(movie);
  }
  AbstractPlayListPlayer::onPlayerChanged(player);
}
