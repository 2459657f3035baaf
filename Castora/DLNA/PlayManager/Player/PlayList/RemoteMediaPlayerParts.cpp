/*
 * Builds the application's push player and a setter that installs, or with nulls clears, its two
 * renderer listeners through a weak pointer, so holding the setter never keeps the player alive.
 */
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"

RemotePlayerParts makeRemoteMediaPlayer() {
  auto player = RemoteMediaPlayer::create();
  std::weak_ptr<RemoteMediaPlayer> weak = player;
  return {player, [weak](const std::shared_ptr<DMRPreemptedListenerProtocol>& preempted,
                         const std::shared_ptr<DMRVolumeUpdateListenerProtocol>& volume) {
            if (auto p = weak.lock()) {
              p->setDMRPreemptedListener(preempted);
              p->setDMRVolumeUpdateListener(volume);
            }
          }};
}
