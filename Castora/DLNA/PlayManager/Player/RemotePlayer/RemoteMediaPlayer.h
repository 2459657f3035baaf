#pragma once

// The push player: plays one item at a time on one renderer. A push sets the
// transport URI, sends Play and Seeks to the start position; from then on the
// player follows the renderer through a SyncManager and turns what it reports
// into listener calls: state, position, finish, abnormal stop, preemption by
// another controller, volume, and seek and volume completion.
//
// Threads: commands come from the play-list player's message thread; value
// changes arrive on the main thread, read failures on a polling thread; the
// listener calls they cause run on that thread. Every listener call is made
// with no lock of the player held, so a listener may call straight back.
// Exchanges with the renderer are serialised by their own lock and never run
// under the state lock, so the main loop's readings, fallbacks and time-outs
// never wait for a renderer that does not answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/PlayManager/Player/BasePlayer/IMediaPlayerProtocol.h"
#include "Castora/DLNA/PlayManager/RemotePlayControl/RemotePlayControl.h"
#include "Castora/DLNA/PlayManager/RemoteSync/SyncManager.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Clock.h"

class RemoteMediaPlayer : public IMediaPlayerProtocol,
                          public DeviceUpDelegate,
                          public DeviceDownDelegate,
                          public WifiStateChangedDelegate,
                          public std::enable_shared_from_this<RemoteMediaPlayer> {
 public:
  // Construction: the player's own command object and its Wi-Fi subscription.
  static std::shared_ptr<RemoteMediaPlayer> create();
  // The current context's player, made on first call (nothing in the application uses it).
  static std::shared_ptr<RemoteMediaPlayer> getInstance();
  ~RemoteMediaPlayer() override;

  // IMediaPlayerProtocol
  int getBufferPercent() override { return 100; }
  int getDuration() override;
  std::optional<std::string> getPlayingDeviceId() override;
  std::optional<std::string> getPlayingUrl() override;
  int getPlayPosition() override;
  int getPlayState() override;
  int getVolume() override;
  int pause() override;
  int play(int startPosition, const std::optional<std::string>& url,
           const std::optional<std::string>& metadata) override;
  int resume() override;
  int reSyncWithDMR() override;
  int seekTo(int position) override;
  void setPlayingDeviceId(const std::optional<std::string>& deviceId) override;
  int setMute(bool mute) override;
  int setVolume(int volume) override;
  // NO: full stop (the renderer is told to stop; a refused Stop answers -1).
  // YES: only stop following; the renderer plays on and commands still reach it.
  int stop(bool flag) override;
  void setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& listener) override;

  void setDMRPreemptedListener(const std::shared_ptr<DMRPreemptedListenerProtocol>& listener);
  void setDMRVolumeUpdateListener(const std::shared_ptr<DMRVolumeUpdateListenerProtocol>& listener);

  // Asks the renderer to prepare a next item; 0 or -1.
  int preloadNextImage(const std::optional<std::string>& url, const std::optional<std::string>& metadata);
  void addDeviceListener();
  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) override;
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) override;
  void wifiStateChanged() override;

  // A "Sync..." notification of the current SyncManager.
  void SyncPlayerNotification(const platform::Notification& notification);

  std::shared_ptr<RemotePlayControl> remoteControl() const { return remoteControl_; }
  bool isFollowing() const;

  RemoteMediaPlayer();

 private:
  std::shared_ptr<DLNAMediaInfo> constructMediaInfo(const std::string& url,
                                                    const std::optional<std::string>& metadata);
  static int convertPlayState(int transportState);
  bool sendStartPosition(int position);
  // A command a renderer refused while loading the item, sent again each time
  // the transport state (read 0.5 s apart, 5 s at most) shows the item
  // loaded: STOPPED, PLAYING or PAUSED (only the last two with untilPlaying).
  bool retryWhenLoaded(bool untilPlaying, const std::function<bool()>& command);
  void startSyncWorker();
  void stopSyncWorker();
  void notifyPlayState(int state);
  void notifyRemotePlayStop();
  void notifyError(int code);
  void notifyLostConnectionWithSTB();
  void notifySeekCompleteAferDelay(int seconds);
  void notifySetVolumeCompleteAferDelay(int seconds);
  void setSeekComplete();
  void setSetVolumeComplete();
  struct Completion;
  static const Completion kSeekCompletion, kVolumeCompletion;
  void completeAfterDelay(const Completion& c, int seconds);
  void complete(const Completion& c);
  void positionChanged(const std::shared_ptr<DLNAPositionInfo>& info);
  void volumeChanged(const std::shared_ptr<DLNAVolumeInfo>& info);
  void transportChanged(const std::shared_ptr<DLNATransportInfo>& info);
  std::shared_ptr<MediaPlayerListenerProtocol> playerListener() const;
  bool pushed() const;

  mutable std::recursive_mutex lock_;
  // Held by a command for all its exchanges with the renderer; taken before
  // lock_, never the other way round.
  std::recursive_mutex exchange_;
  // A push is sending its commands: readings still on their way belong to
  // the push before it.
  bool pushing_ = false;
  std::weak_ptr<MediaPlayerListenerProtocol> playerDelegate_;
  std::weak_ptr<DMRPreemptedListenerProtocol> DMRPreemptedDelegate_;
  std::weak_ptr<DMRVolumeUpdateListenerProtocol> DMRVolumeUpdateDelegate_;
  std::shared_ptr<RemotePlayControl> remoteControl_;
  std::shared_ptr<DLNADeviceInfo> currentDevice_;
  std::optional<std::string> currentDeviceId_;
  std::shared_ptr<SyncManager> syncManager_;
  std::optional<std::string> currentPushUrl_;
  bool isPushSuccess_ = false;
  int currentPostion_ = 0;
  int lastPosition_ = 0;
  int currentDuration_ = 0;
  int currentVolume_ = 0;
  int currentPlayState_ = 0;
  int seekTime_ = -1;
  int setVolumeValue_ = -1;
  // Each seek or volume change, and each completion, takes a new number; a
  // fallback fires only for the number it was armed with, so it can neither
  // complete twice nor complete a later request early.
  std::uint64_t seekGeneration_ = 0;
  std::uint64_t volumeGeneration_ = 0;
  std::optional<platform::TimePoint> firstStopDate_;
  bool playFinish_ = false;
};
