/*
 * Ties the play-list player to push players: create stores the maker of push players and the Wi-Fi
 * check before init runs, createPlayer installs a made player (and replaces it once after a change
 * of renderer), and the listener methods add the renderer's preemption and volume listeners to the
 * base ones. Error codes of push requests map to localized texts.
 */
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"

#include <utility>

#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"

static const char* const kRemotePlayListTag = "RemotePlayListPlayer";

std::shared_ptr<RemotePlayListPlayer> RemotePlayListPlayer::create() {
  // The default Wi-Fi check counts a missing listener manager as no Wi-Fi.
  return create(makeRemoteMediaPlayer, [] {
    auto wifi = WifiListenerManager::getInstance();
    return wifi && wifi->checkForWIFIConnection();
  });
}

std::shared_ptr<RemotePlayListPlayer> RemotePlayListPlayer::create(PlayerFactory factory, WifiCheck wifi) {
  // Built with new because the constructor is private.
  std::shared_ptr<RemotePlayListPlayer> p(new RemotePlayListPlayer());
  p->factory_ = std::move(factory);
  p->wifi_ = std::move(wifi);
  p->init();
  return p;
}

// Answers MediaPlayErrorNoWifi both when the check fails and when there is no check.
int RemotePlayListPlayer::checkCanPlay() { return wifi_ && wifi_() ? 0 : MediaPlayErrorNoWifi; }

std::optional<std::string> RemotePlayListPlayer::getErrorString(int code, int extraCode) {
  static const char* const failed[] = {"PUSH_FAILED", "STB_SEEK_FAILED", "STB_PAUSE_FAILED",
                                       "STB_RESUME_FAILED", "STB_SET_VOLUME_FAILED", "STB_STOP_FAILED"};
  static const char* const timeout[] = {"PUSH_TIMEOUT", "STB_SEEK_TIMEOUT", "STB_PAUSE_TIMEOUT",
                                        "STB_RESUME_TIMEOUT", "STB_SET_VOLUME_TIMEOUT", "STB_STOP_TIMEOUT"};
  // Only codes from MediaPlayErrorPlay down to MediaPlayErrorStop have texts. The row is the
  // code's distance below MediaPlayErrorPlay, so MediaPlayErrorPlay itself reads row 0
  // (PUSH_FAILED or PUSH_TIMEOUT), and both tables must follow the order of the codes.
  if (code > MediaPlayErrorPlay || code < MediaPlayErrorStop) return std::nullopt;
  int row = MediaPlayErrorPlay - code;
  auto withHint = [](const char* key) { return platform::localizedJoined({key, "CHECK_NETWORK"}); };
  // A refusal by the player gets the bare failure text. A time-out or missing Wi-Fi also asks the
  // user to check the network, and any other extra code has no text.
  if (extraCode == MediaPlayErrorPlayerFailed) return platform::localized(failed[row]);
  if (extraCode == MediaPlayErrorTimeout) return withHint(timeout[row]);
  if (extraCode == MediaPlayErrorNoWifi) return withHint(failed[row]);
  return std::nullopt;
}

// The item a push starts is loading until the renderer itself says it plays
// (or pauses): what the last item did must not count for it, so the screens
// never show playing for a push the renderer then refuses.
void RemotePlayListPlayer::playRequested() { mPlayState_ = MediaPlayStateBuffering; }

// The push player calls its listeners with its own lock held, so its
// listeners are set and cleared here with none of ours held.
int RemotePlayListPlayer::createPlayer() {
  RemotePlayerParts old;
  {
    std::lock_guard lk(m_);
    if (deviceChanged_) {
      deviceChanged_ = false;
      if (mPlayer_) {
        ZVLOG_DEBUG(kRemotePlayListTag, "Remote player change device, remove old device listener first");
        old = std::exchange(parts_, RemotePlayerParts{});
        mPlayer_.reset();
      }
    }
  }
  if (old.player) old.player->setMediaPlayerListener(nullptr);
  if (old.setRendererListeners) old.setRendererListeners(nullptr, nullptr);
  {
    std::lock_guard lk(m_);
    // No player is made while one exists or when there is no maker; the maker then runs with the
    // lock released.
    if (mPlayer_ || !factory_) return 0;
  }
  RemotePlayerParts made = factory_();
  if (!made.player) return 0;
  std::string deviceId;
  {
    std::lock_guard lk(m_);
    // In that case the player just made is dropped without listeners, and only the one already
    // installed keeps them.
    if (mPlayer_) return 0;  // another thread made one meanwhile
    parts_ = made;
    mPlayer_ = made.player;
    deviceId = mDeviceId_;
  }
  // Listeners are set and the device id is passed only after the player is stored, outside the
  // lock.
  setPlayerListener();
  made.player->setPlayingDeviceId(deviceId);
  return 0;
}

void RemotePlayListPlayer::setPlayerListener() {
  AbstractPlayListPlayer::setPlayerListener();
  std::function<void(const std::shared_ptr<DMRPreemptedListenerProtocol>&,
                     const std::shared_ptr<DMRVolumeUpdateListenerProtocol>&)>
      set;
  {
    std::lock_guard lk(m_);
    set = parts_.setRendererListeners;
  }
  if (set) {
    // This object serves as both the preemption listener and the volume listener of the push
    // player.
    auto self = std::static_pointer_cast<RemotePlayListPlayer>(shared_from_this());
    set(self, self);
  }
}

void RemotePlayListPlayer::removePlayerListener() {
  AbstractPlayListPlayer::removePlayerListener();
  std::function<void(const std::shared_ptr<DMRPreemptedListenerProtocol>&,
                     const std::shared_ptr<DMRVolumeUpdateListenerProtocol>&)>
      set;
  {
    std::lock_guard lk(m_);
    set = parts_.setRendererListeners;
  }
  if (set) set(nullptr, nullptr);
}
