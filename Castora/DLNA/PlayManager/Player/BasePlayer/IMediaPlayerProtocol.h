#pragma once

// The single-item player interface and the listener protocols through which
// players report. The push player and the phone player implement
// IMediaPlayerProtocol; the play-list players implement it too and drive a
// single-item player through it. Listeners are held weakly by the players and
// receive the reporting player last (compare it by address; it is alive for
// the call).

#include <memory>
#include <optional>
#include <string>

#include "Castora/DLNA/PlayManager/Player/BasePlayer/MediaPlayDefine.h"

class MediaPlayerListenerProtocol;

class IMediaPlayerProtocol {
 public:
  virtual ~IMediaPlayerProtocol() = default;

  // Buffered share in percent.
  virtual int getBufferPercent() = 0;
  // Seconds; -1 when nothing is playing.
  virtual int getDuration() = 0;
  // "0" is the phone, else a renderer's stack device id as text.
  virtual std::optional<std::string> getPlayingDeviceId() = 0;
  virtual std::optional<std::string> getPlayingUrl() = 0;
  // Seconds; -1 when nothing is playing.
  virtual int getPlayPosition() = 0;
  // A MediaPlayState.
  virtual int getPlayState() = 0;
  virtual int getVolume() = 0;
  // 0 done or nothing to do, -1 failed.
  virtual int pause() = 0;
  // Start position in seconds, URL, DIDL-Lite metadata or none; 0 playing, -1 failed.
  virtual int play(int startPosition, const std::optional<std::string>& url,
                   const std::optional<std::string>& metadata) = 0;
  virtual int resume() = 0;
  // Restarts following what a renderer plays (the phone player: a no-op); 0.
  virtual int reSyncWithDMR() = 0;
  virtual int seekTo(int position) = 0;
  virtual void setPlayingDeviceId(const std::optional<std::string>& deviceId) = 0;
  virtual int setMute(bool mute) = 0;
  virtual int setVolume(int volume) = 0;
  // The flag's meaning is the player's (the phone player ignores it).
  virtual int stop(bool flag) = 0;
  // The one player listener, held weakly; null clears it.
  virtual void setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& listener) = 0;
};

class MediaPlayerListenerProtocol {
 public:
  virtual ~MediaPlayerListenerProtocol() = default;
  // A MediaPlayState.
  virtual void onPlayStateChanged(int state, IMediaPlayerProtocol* player) = 0;
  // A MediaPlayErrorCode and the error value, when there is a text.
  virtual void onPlayError(int code, const MediaPlayError& error, IMediaPlayerProtocol* player) = 0;
  // The push player always passes reason 0.
  virtual void onPlayFinish(int reason, IMediaPlayerProtocol* player) = 0;
  // Position and duration in seconds.
  virtual void onPlayPositionChanged(int position, int duration, IMediaPlayerProtocol* player) = 0;
  virtual void onSeekComplete(IMediaPlayerProtocol* player) = 0;
  // Optional.
  virtual void onPlayerChanged(IMediaPlayerProtocol* /*player*/) {}
  virtual void onSetVolumeComplete(IMediaPlayerProtocol* /*player*/) {}
};

class DMRVolumeUpdateListenerProtocol {
 public:
  virtual ~DMRVolumeUpdateListenerProtocol() = default;
  virtual void onDMRVolumeUpdate(int volume, IMediaPlayerProtocol* player) = 0;
};

class DMRPreemptedListenerProtocol {
 public:
  virtual ~DMRPreemptedListenerProtocol() = default;
  virtual void onDMRPreempted(IMediaPlayerProtocol* player) = 0;
};

// The play-list listener (the playback facade).
class MediaPlayerListListenerProtocol {
 public:
  virtual ~MediaPlayerListListenerProtocol() = default;
  // After the last item of an ordered list.
  virtual void onPlayListComplete(IMediaPlayerProtocol* player) = 0;
  // The player moves to another index (negative index results included).
  virtual void onPlayItemChange(int index, IMediaPlayerProtocol* player) = 0;
};
