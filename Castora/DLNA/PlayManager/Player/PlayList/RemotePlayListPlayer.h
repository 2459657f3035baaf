#pragma once

// A renderer's play-list player: plays its list through a push player made on
// the first play request (and again after each change of renderer). Requests
// other than stop need Wi-Fi.

#include <functional>
#include <memory>

#include "Castora/DLNA/PlayManager/Player/PlayList/AbstractPlayListPlayer.h"

// A push player and the setter of its renderer listeners.
struct RemotePlayerParts {
  std::shared_ptr<IMediaPlayerProtocol> player;
  std::function<void(const std::shared_ptr<DMRPreemptedListenerProtocol>&,
                     const std::shared_ptr<DMRVolumeUpdateListenerProtocol>&)>
      setRendererListeners;
};

class RemotePlayListPlayer : public AbstractPlayListPlayer {
 public:
  using PlayerFactory = std::function<RemotePlayerParts()>;
  using WifiCheck = std::function<bool()>;

  static std::shared_ptr<RemotePlayListPlayer> create();
  // Tests: another maker of push players, another Wi-Fi check.
  static std::shared_ptr<RemotePlayListPlayer> create(PlayerFactory factory, WifiCheck wifi);

  int checkCanPlay() override;
  std::optional<std::string> getErrorString(int code, int extraCode) override;

 protected:
  int createPlayer() override;
  void playRequested() override;
  void setPlayerListener() override;
  void removePlayerListener() override;

 private:
  RemotePlayListPlayer() = default;
  PlayerFactory factory_;
  WifiCheck wifi_;
  RemotePlayerParts parts_;
};

// The push player of the application.
RemotePlayerParts makeRemoteMediaPlayer();
