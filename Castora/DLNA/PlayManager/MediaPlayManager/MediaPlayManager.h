#pragma once

// The playback facade: one object per application context in front of the phone's
// play-list player and the renderer's. Operations named local... go to the
// phone's, remote... to the renderer's. It remembers each side's media type
// and modes, re-creates the renderer's play-list player when the renderer
// changes (handing it the last list, index, mode and auto-next flag), and
// turns every player event into exactly one notification of a fixed table,
// posted on the thread that reported the event, object none, with the userInfo
// keys "notificationValue" and "notificationValueDetail" (ints; bools for the
// finish and list-complete values; a platform::Error as an error's detail).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Castora/DLNA/PlayManager/Player/PlayList/AbstractPlayListPlayer.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform::media {
class MoviePlayer;
}

extern const char* const kNotificationValueKey;        // "notificationValue"
extern const char* const kNotificationValueDetailKey;  // "notificationValueDetail"

// The event numbers of the table.
enum MediaPlayEvent {
  MediaPlayEventState = 1,
  MediaPlayEventPosition = 2,
  MediaPlayEventError = 3,
  MediaPlayEventFinish = 4,
  MediaPlayEventItemChange = 5,
  MediaPlayEventListComplete = 6,
  MediaPlayEventPreempted = 7,
  MediaPlayEventVolume = 8,
  MediaPlayEventPlayerChanged = 9,
};

class MediaPlayManager : public MediaPlayerListListenerProtocol,
                         public MediaPlayerListenerProtocol,
                         public DMRVolumeUpdateListenerProtocol,
                         public DMRPreemptedListenerProtocol,
                         public std::enable_shared_from_this<MediaPlayManager> {
 public:
  using PlayerMaker = std::function<std::shared_ptr<AbstractPlayListPlayer>()>;

  // The current context's facade (AppContext), made on first use.
  static std::shared_ptr<MediaPlayManager> getInstance();
  // A facade with these play-list player makers (null: the application's);
  // tests put one into their context.
  static std::shared_ptr<MediaPlayManager> create(PlayerMaker local = nullptr, PlayerMaker remote = nullptr);

  // Phone side.
  std::shared_ptr<platform::media::MoviePlayer> getLocalPlayer();
  int setLocalPlayList(std::shared_ptr<PlayListItems> list, int startIndex);
  std::shared_ptr<PlayListItems> getLocalPlayList();
  int updateLocalPlayList(std::shared_ptr<PlayListItems> list);
  void setLocalPlayMode(int mode);
  int getLocalPlayMode();
  void setLocalAutoPlayNext(bool on);
  int getLocalCurrentPlayIndex();
  int localPlay(int index, int startTime);
  int localPlay(int value);
  int localPlayPre();
  int localPlayNext();
  int localPause();
  int localResume();
  int localStop();
  int localSeek(int seconds);
  int localSetVolume(int volume);
  int localGetVolume();
  int localSetMute(bool mute);
  int localGetDuration();
  int localGetPosition();
  int localGetPlayState();
  std::vector<std::shared_ptr<DLNAInfo>> getLocalImagePlayList();
  void setLocalImagePlayList(std::vector<std::shared_ptr<DLNAInfo>> images);

  // Renderer side.
  int setRemotePlayList(std::shared_ptr<PlayListItems> list, int startIndex);
  std::shared_ptr<PlayListItems> getRemotePlayList();
  int updateRemotePlayList(std::shared_ptr<PlayListItems> list);
  void setRemotePlayDeviceId(const std::optional<std::string>& deviceId);
  void setRemotePlayMode(int mode);
  int getRemotePlayMode();
  void setRemoteAutoPlayNext(bool on);
  int getRemoteCurrentPlayIndex();
  int remotePlay(int index, int startTime);
  int remotePlay(int value);
  int remotePlayPre();
  int remotePlayNext();
  int remotePause();
  int remoteResume();
  // YES stops only following the renderer, which plays on; NO stops it too.
  int remoteStop(bool stopSyncOnly);
  int remoteSeek(int seconds);
  int remoteSetVolume(int volume);
  int remoteGetVolume();
  int remoteGetDuration();
  int remoteGetPosition();
  int remoteGetPlayState();
  int remoteSetMute(bool mute);
  int reSyncWithDMR();

  // Questions.
  bool isPlaying();
  std::vector<std::shared_ptr<PlayingInfo>> getPlayingInfo();
  std::shared_ptr<PlayingInfo> getCurrentPlayingAudioInfo();
  std::shared_ptr<PlayingInfo> getCurrentPlayingVideoInfo();
  std::shared_ptr<PlayingInfo> getLocalPlayAudioInfo();
  std::shared_ptr<PlayingInfo> getLocalPlayInfo();
  std::shared_ptr<PlayingInfo> getRemotePlayingInfo();
  std::shared_ptr<PlayingInfo> getRemotePlayingAudioInfo();

  // The play-list players now in use (tests and hosts).
  std::shared_ptr<AbstractPlayListPlayer> localPlayer();
  std::shared_ptr<AbstractPlayListPlayer> remotePlayer();

  // Listener side.
  void onPlayStateChanged(int state, IMediaPlayerProtocol* player) override;
  void onPlayError(int code, const MediaPlayError& error, IMediaPlayerProtocol* player) override;
  void onPlayFinish(int reason, IMediaPlayerProtocol* player) override;
  void onPlayPositionChanged(int position, int duration, IMediaPlayerProtocol* player) override;
  void onSeekComplete(IMediaPlayerProtocol*) override {}
  void onSetVolumeComplete(IMediaPlayerProtocol*) override {}
  void onPlayerChanged(IMediaPlayerProtocol* player) override;
  void onPlayListComplete(IMediaPlayerProtocol* player) override;
  void onPlayItemChange(int index, IMediaPlayerProtocol* player) override;
  void onDMRPreempted(IMediaPlayerProtocol* player) override;
  void onDMRVolumeUpdate(int volume, IMediaPlayerProtocol* player) override;

  // The name of an event for a player, or none.
  std::optional<std::string> findNotification(IMediaPlayerProtocol* player, int event, int mediaType);
  static void postNotification(const std::optional<std::string>& name, std::shared_ptr<void> object,
                               platform::UserInfo userInfo);
  static void postNotificationOnMainThread(const std::optional<std::string>& name, std::shared_ptr<void> object,
                                           platform::UserInfo userInfo);

  MediaPlayManager(PlayerMaker local, PlayerMaker remote);

 private:
  void makePlayers();
  std::shared_ptr<AbstractPlayListPlayer> makeRemotePlayer();
  bool isLocalPlayer(IMediaPlayerProtocol* player);
  int getMediaTypeByPlayer(IMediaPlayerProtocol* player);
  void post(IMediaPlayerProtocol* player, int event, platform::UserInfo userInfo);
  static bool isLocalPlaying(const std::shared_ptr<AbstractPlayListPlayer>& p);
  static bool isLocalPlayingOrPause(const std::shared_ptr<AbstractPlayListPlayer>& p);
  static bool isRemotePlaying(const std::shared_ptr<AbstractPlayListPlayer>& p);
  static int mediaTypeOf(const std::shared_ptr<PlayListItems>& list);

  PlayerMaker localMaker_, remoteMaker_;
  // Guards the making and replacing of the play-list players, renderer
  // selection, the remembered renderer list and the image list.
  std::recursive_mutex lock_;
  std::shared_ptr<AbstractPlayListPlayer> mLocalPlayer_;
  std::shared_ptr<AbstractPlayListPlayer> mRemotePlayer_;
  std::shared_ptr<AbstractPlayListPlayer> mPreRemotePlayer_;
  std::atomic<int> mLocalMediType_{0}, mRemoteMediType_{0};
  std::atomic<int> mLocalAudioPlayMode_{0}, mRemoteAudioPlayMode_{0}, mRemotePlayMode_{0};
  std::shared_ptr<PlayListItems> mRemotePlaylist_;
  int mRemotePlayStartIndex_ = 0;
  std::atomic<bool> mRemoteAutoPlayNext_{false};
  std::optional<std::string> mRemoteDeviceId_;
  std::vector<std::shared_ptr<DLNAInfo>> mImageArry_;
  // [side 0 phone, 1 renderer][media type 0..2] -> event number -> name.
  std::map<std::string, std::string> table_[2][3];
};
