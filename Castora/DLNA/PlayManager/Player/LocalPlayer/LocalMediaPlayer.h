#pragma once

// The phone player: one item at a time on the platform's movie player. It
// turns the movie player's notifications into state, finish and error events,
// reports the position from a progress loop every 0.5 s (only when the whole
// second changes) and completes a seek when the position reaches the target
// or after 4 s, whichever comes first, once.
//
// Threads: play() does its work on the main thread (a call from another
// thread is handed over and answers 0 after 2 s); notifications arrive on the
// main thread; positions and seek completions from the progress loop's
// thread. Listener calls are made with no lock of the player held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Castora/DLNA/PlayManager/Player/BasePlayer/IMediaPlayerProtocol.h"
#include "platform/media/MoviePlayer.h"
#include "platform/runtime/OperationQueue.h"

class LocalMediaPlayer : public IMediaPlayerProtocol, public std::enable_shared_from_this<LocalMediaPlayer> {
 public:
  static std::shared_ptr<LocalMediaPlayer> getInstance();
  // Tests: a player of their own.
  static std::shared_ptr<LocalMediaPlayer> create();
  ~LocalMediaPlayer() override;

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
  int reSyncWithDMR() override { return 0; }
  int seekTo(int position) override;
  void setPlayingDeviceId(const std::optional<std::string>& deviceId) override;
  int setMute(bool mute) override;
  int setVolume(int volume) override;
  int stop(bool flag) override;
  void setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& listener) override;

  // The movie player object, created when absent (null when the platform
  // cannot make one).
  std::shared_ptr<platform::media::MoviePlayer> getPlayer();
  int destroyPlayer();
  void notifyPlayerChanged();
  static bool isSystemSupportMediaFormat(const std::optional<std::string>& url);
  int seekForward();
  int seekBackword();
  int endSeeking();

  // The 2 s the hand-over of a play to the main thread blocks its caller.
  static constexpr double kPlayHandOverSeconds = 2.0;
  static constexpr int kSeekFallbackSeconds = 4;

 private:
  LocalMediaPlayer() = default;
  int playOnMain(int startPosition, const std::optional<std::string>& url);
  void playerNotification(const platform::media::MovieNotification& n);
  void startTimerUpdateProgress();
  void stopTimerUpdateProgress();
  void updateProgress(long generation);
  void notifySeekCompleteAferDelay(int seconds);
  void cancelNotifySeekComplete();
  void setSeekComplete(long generation);
  std::shared_ptr<MediaPlayerListenerProtocol> listener();

  std::recursive_mutex m_;
  std::shared_ptr<platform::media::MoviePlayer> moviePlayer_;
  std::string mDeviceId_;
  std::weak_ptr<MediaPlayerListenerProtocol> currentDelegate_;
  std::optional<std::string> currentPlayUrl_;
  std::atomic<bool> timerStopFlag_{false};
  std::atomic<int> seekTime_{-1};
  std::atomic<long> seekGeneration_{0};
  std::atomic<int> currentPlayPostion_{0};
  std::atomic<int> currentDuration_{0};
  std::shared_ptr<platform::Operation> checkPhotoAlertShowOperation_;
  std::shared_ptr<platform::OperationQueue> queue_;
  std::atomic<long> progressGeneration_{0};
  float videoWidth_ = 0, videoHeight_ = 0;
};
