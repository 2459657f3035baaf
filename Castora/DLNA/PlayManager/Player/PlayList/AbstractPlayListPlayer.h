#pragma once

// The common base of the phone's and a renderer's play-list players: a list
// played one item at a time through a single-item player.
//
// - The screens' play, pause, resume, seek, stop and volume operations become
//   requests posted to the player's own message loop and guarded by a 15 s
//   time-out on the main run loop; each outcome is reported once, as an error
//   event, and only while it still concerns the current index and is the
//   newest request of its kind.
// - Events of the single-item player are passed on on the thread they came
//   from; automatic continuation follows the play mode. A list whose every
//   item failed in a row stops after that round with the last error instead
//   of starting over.
// - Locks: the player's lock (recursive) around sending and the guarded
//   fields; a request's lock inside it; the list's lock innermost. Listeners
//   are always called with none of these held.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Castora/DLNA/MessageHandler/MessageHandler.h"
#include "Castora/DLNA/PlayManager/Player/BasePlayer/IMediaPlayerProtocol.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/PlayList.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/PlayRequest.h"
#include "platform/foundation/Value.h"

class AbstractPlayListPlayer : public IMediaPlayerProtocol,
                               public MediaPlayerListenerProtocol,
                               public DMRPreemptedListenerProtocol,
                               public DMRVolumeUpdateListenerProtocol,
                               public MessageHandleProtocol,
                               public std::enable_shared_from_this<AbstractPlayListPlayer> {
 public:
  static constexpr int kRequestTimeoutMs = 15000;
  // Every player's request time-out from now on (hosts that test against a
  // frozen renderer shorten it); kRequestTimeoutMs until set.
  static void setRequestTimeoutMs(int ms);
  static int requestTimeoutMs();

  ~AbstractPlayListPlayer() override;

  // List operations.
  int setPlayList(std::shared_ptr<PlayListItems> list, int startIndex);
  int updatePlayList(std::shared_ptr<PlayListItems> list);
  std::shared_ptr<PlayListItems> getPlayList();
  void setPlayMode(int mode);
  int getPlayMode();
  void setAutoPlayNext(bool on) { mAutoPlayNext_ = on; }
  bool getAutoPlayNext() const { return mAutoPlayNext_; }
  int getPlayingIndex();
  std::shared_ptr<PlayListItemInfo> getPlayingItem();
  std::shared_ptr<PlayingInfo> getPlayInfo();
  // Plays an index (index, start position in seconds) or the current index.
  int play(int index, int startPosition);
  int play(int startPosition);
  int playNext();
  int playPre();
  int stopPlay() { return stop(false); }

  // IMediaPlayerProtocol.
  int getBufferPercent() override;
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
  int stop(bool stopSyncOnly) override;
  void setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& listener) override;
  void setMediaPlayerListListener(const std::shared_ptr<MediaPlayerListListenerProtocol>& listener);
  void setDMRPreemptedListener(const std::shared_ptr<DMRPreemptedListenerProtocol>& listener);
  void setDMRVolumeUpdateListener(const std::shared_ptr<DMRVolumeUpdateListenerProtocol>& listener);

  // Events of the single-item player.
  void onPlayStateChanged(int state, IMediaPlayerProtocol* player) override;
  void onPlayError(int code, const MediaPlayError& error, IMediaPlayerProtocol* player) override;
  void onPlayFinish(int reason, IMediaPlayerProtocol* player) override;
  void onPlayPositionChanged(int position, int duration, IMediaPlayerProtocol* player) override;
  void onSeekComplete(IMediaPlayerProtocol* player) override;
  void onPlayerChanged(IMediaPlayerProtocol* player) override;
  void onSetVolumeComplete(IMediaPlayerProtocol* player) override;
  void onDMRPreempted(IMediaPlayerProtocol* player) override;
  void onDMRVolumeUpdate(int volume, IMediaPlayerProtocol* player) override;

  // Requests (answer 0; the outcome comes as an error event).
  int sendPlayRequest(int startPosition, int index, int afterDelay);
  int sendSeekRequest(int position);
  int sendStopRequest(bool stopSyncOnly);
  int sendSetVolumeRequest(int volume);
  int sendRequest(int type);  // 2 pause, 3 resume
  void handleMessage(const std::shared_ptr<Message>& msg) override;
  void notifyErrorEventByRequest(const std::shared_ptr<BaseRequest>& request, int errCode);
  bool isLastSameTypeRequest(const std::shared_ptr<BaseRequest>& request);
  void notifyErrorEventByRequestType(int type, int errCode);
  virtual std::optional<std::string> getErrorString(int code, int extraCode);
  void notifyErrorEvent(int code, const std::optional<std::string>& description);
  void startMessageHandler();
  void stopMessageHandler();

  // Checks before a request: 0 allowed, else the code that forbids it.
  virtual int checkCanPlay() { return 0; }
  virtual int checkCanSeek() { return checkCanPlay(); }
  virtual int checkCanPause() { return checkCanPlay(); }
  virtual int checkCanResume() { return checkCanPlay(); }
  virtual int checkCanStop() { return 0; }
  virtual int checkCanSetVolume() { return checkCanPlay(); }

  // Dormant paths (nothing registers for them): media server down, Wi-Fi down.
  void doDMSDown(int deviceId);
  void doWifiDown();

  // The message loop now in use (tests).
  std::shared_ptr<MessageHandler> messageHandler();
  // The single-item player, if any (tests).
  std::shared_ptr<IMediaPlayerProtocol> singleItemPlayer();
  // The dictionary last handed to the now-playing centre (tests).
  platform::Dictionary nowPlayingInfo();
  // Runs the background work of the player (history, now-playing) here
  // instead of on the global background queue (tests: synchronous).
  void setBackgroundRunner(std::function<void(std::function<void()>)> runner);

 protected:
  AbstractPlayListPlayer() = default;
  // Starts the message loop and makes the list (after construction).
  void init();

  virtual int createPlayer() { return 0; }
  // A play request has been queued (under the player's lock).
  virtual void playRequested() {}
  virtual void setPlayerListener();
  virtual void removePlayerListener();

  int doRealPlay(int startPosition, int index);
  int doRealPause();
  int doRealResume();
  int doRealSeek(int position);
  int doRealStop(bool stopSyncOnly);
  int doRealSetVolume(int volume);
  void autoPlayNext();
  void addPlayHistory(const std::shared_ptr<PlayListItemInfo>& item);
  bool isPlayingLocalAudio();
  void setNowPlayingInfo(int duration, int position, std::shared_ptr<DLNAAudioInfo> audio);
  void clearNowPlayingInfo();
  void runInBackground(std::function<void()> task);
  void startTimerOutChecker(const std::shared_ptr<BaseRequest>& request, int timeOutMS);
  void timeoutTask(const std::shared_ptr<BaseRequest>& request);
  std::shared_ptr<MediaPlayerListenerProtocol> playerListener();
  std::shared_ptr<MediaPlayerListListenerProtocol> listListener();

  std::recursive_mutex m_;
  std::shared_ptr<IMediaPlayerProtocol> mPlayer_;
  PlayList mPlayList_;
  std::shared_ptr<PlayingInfo> mPlayingInfo_ = std::make_shared<PlayingInfo>();
  std::string mDeviceId_ = "0";
  bool deviceChanged_ = false;
  std::atomic<bool> mAutoPlayNext_{true};
  std::atomic<int> mCurrentPlayMediaType_{0};
  std::atomic<int> mCurrentPlayMediaDeviceId_{-1};
  std::shared_ptr<PlayListItemInfo> mCurrentPlayItemInfo_;
  int mCurrentPlayIndex_ = 0;
  bool isNowPlayinginfoSet_ = false;
  platform::Dictionary nowPlayinginfo_;
  std::atomic<int> mPlayState_{0};
  // Items that failed in a row since the last one that played.
  std::atomic<int> failedInRow_{0};

  std::weak_ptr<MediaPlayerListenerProtocol> playerDelegate_;
  std::weak_ptr<MediaPlayerListListenerProtocol> playerListDelegaget_;
  std::weak_ptr<DMRPreemptedListenerProtocol> DMRPreemptedDelegate_;
  std::weak_ptr<DMRVolumeUpdateListenerProtocol> DMRVolumeUpdateDelegate_;

 private:
  int queueRequest(const std::shared_ptr<BaseRequest>& r, std::shared_ptr<BaseRequest>* latest);

  std::shared_ptr<MessageHandler> mMsgHandler_;
  // The newest request of each kind and the newest timer of each type. A leaf
  // lock: reporting reads them under a request's lock.
  std::mutex requestsM_;
  std::shared_ptr<BaseRequest> mPlayRequest_, mSeekRequest_, mSetVolumeRequest_, mStopRequest_;
  std::shared_ptr<platform::Timer> checkTimers_[7];
  std::function<void(std::function<void()>)> backgroundRunner_;
};
