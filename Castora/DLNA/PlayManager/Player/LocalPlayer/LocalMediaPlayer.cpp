/*
 * Plays single items on the phone by wrapping a platform movie player, which getPlayer makes
 * lazily and playOnMain loads and starts on the main thread. The movie player's notifications come
 * back through a weakly held observer and are turned into MediaPlayState changes, finish reasons
 * and errors for the weakly held listener. While an item plays, a background loop polls the
 * position every half second, reports whole-second changes and completes pending seeks. Two
 * generation counters retire a replaced progress loop and the completion of a superseded seek, so
 * only the newest of each reports.
 */
#include "Castora/DLNA/PlayManager/Player/LocalPlayer/LocalMediaPlayer.h"

#include <cstdio>
#include <cstdlib>

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/RunLoop.h"

using platform::media::MoviePlaybackState;
using platform::media::MovieNotification;
using platform::media::MovieNotificationKind;
using platform::media::MovieFinishReason;

static const char* const kTag = "LocalMediaPlayer";
static const char* const kSeekOperation = "setSeekComplete";

namespace {
// The last whole-second position any progress loop saw; shared across items
// and players for the life of the process (a lasting object).
struct Progress {
  // Starts at -1 so that the first position of 0 or more is always reported; because the value is
  // shared, a new item is not reported until its position differs from the last one seen by any
  // loop.
  std::atomic<int> lastPlayBackTime{-1};
};
std::atomic<int>& lastPlayBackTime() {
  return platform::AppContext::lasting<Progress>([] { return new Progress; }).lastPlayBackTime;
}

// rfind from position 0 can only match at the start, so this tests the prefix alone.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::shared_ptr<LocalMediaPlayer> LocalMediaPlayer::getInstance() {
  // One player per application context, made on the first call.
  return platform::AppContext::current()->service<LocalMediaPlayer>([] { return create(); });
}

std::shared_ptr<LocalMediaPlayer> LocalMediaPlayer::create() {
  return std::shared_ptr<LocalMediaPlayer>(new LocalMediaPlayer());
}

LocalMediaPlayer::~LocalMediaPlayer() {
  char text[64];
  std::snprintf(text, sizeof text, "<LocalMediaPlayer %p> dealloc", static_cast<void*>(this));
  ZVLOG_DEBUG(kTag, "%s", text);
  // Removes every delayed perform aimed at this object, the pending seek fallback included; the
  // stop flag and the generation bump make a running progress loop leave after its current sleep,
  // and clearing the observer stops further movie reports.
  platform::RunLoop::main().cancelPerforms(this);
  timerStopFlag_ = true;
  ++progressGeneration_;
  if (moviePlayer_) moviePlayer_->setObserver(nullptr);
}

std::shared_ptr<MediaPlayerListenerProtocol> LocalMediaPlayer::listener() {
  std::lock_guard lk(m_);
  return currentDelegate_.lock();
}

std::shared_ptr<platform::media::MoviePlayer> LocalMediaPlayer::getPlayer() {
  std::lock_guard lk(m_);
  ZVLOG_DEBUG(kTag, "Create player start");
  if (moviePlayer_) {
    ZVLOG_DEBUG(kTag, "Player already createed");
    return moviePlayer_;
  }
  auto player = platform::media::MoviePlayer::create();
  if (!player) {
    ZVLOG_ERROR(kTag, "Create player failed");
    return nullptr;
  }
  player->setControlStyle(0);
  player->setFullscreen(true);
  player->setAllowsAirPlay(false);
  player->setShouldAutoplay(true);
  // The audio session is always active for playback on this platform.
  std::weak_ptr<LocalMediaPlayer> weak = weak_from_this();
  // The observer keeps only a weak reference, so reports that arrive after this object is gone are
  // dropped.
  player->setObserver([weak](platform::media::MoviePlayer& from, const MovieNotification& n) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lk(self->m_);
      if (self->moviePlayer_.get() != &from) return;  // a dropped player's late report
    }
    self->playerNotification(n);
  });
  moviePlayer_ = std::move(player);
  ZVLOG_DEBUG(kTag, "Create player end");
  return moviePlayer_;
}

int LocalMediaPlayer::destroyPlayer() {
  std::lock_guard lk(m_);
  ZVLOG_DEBUG(kTag, "Destroy player start");
  // stop also ends the progress loop; the observer is cleared before the movie player is released,
  // so the dropped instance cannot reach playerNotification.
  stop(false);
  if (moviePlayer_) moviePlayer_->setObserver(nullptr);
  stopTimerUpdateProgress();
  moviePlayer_.reset();
  currentPlayUrl_.reset();
  ZVLOG_DEBUG(kTag, "Destroy player end");
  return 0;
}

void LocalMediaPlayer::notifyPlayerChanged() {
  std::shared_ptr<MediaPlayerListenerProtocol> l;
  {
    std::lock_guard lk(m_);
    if (!moviePlayer_) return;
    l = currentDelegate_.lock();
  }
  // The listener is called with the lock released, so it may call back into this player.
  if (l) l->onPlayerChanged(this);
}

int LocalMediaPlayer::play(int startPosition, const std::optional<std::string>& url,
                           const std::optional<std::string>& /*metadata*/) {
  // Off the main thread the request is queued to the main thread and the caller sleeps for
  // kPlayHandOverSeconds, then returns 0 whatever playOnMain later returns, including -1.
  if (!platform::RunLoop::isMainThread()) {
    std::weak_ptr<LocalMediaPlayer> weak = weak_from_this();
    platform::RunLoop::main().post([weak, startPosition, url] {
      if (auto self = weak.lock()) self->playOnMain(startPosition, url);
    });
    platform::sleepFor(platform::seconds(kPlayHandOverSeconds));
    return 0;
  }
  return playOnMain(startPosition, url);
}

int LocalMediaPlayer::playOnMain(int startPosition, const std::optional<std::string>& url) {
  std::unique_lock lk(m_);
  if (!moviePlayer_) {
    ZVLOG_ERROR(kTag, "Player not init ,pls create player first");
    return -1;
  }
  if (!url) {
    ZVLOG_ERROR(kTag, "Url is nil");
    return -1;
  }
  // A nonzero start position discards and recreates the movie player and tells the listener
  // through onPlayerChanged with the lock released; a zero start reuses the existing player after
  // stopping it.
  if (startPosition != 0) {
    ZVLOG_DEBUG(kTag, "Url different, startposition not 0,recreate player first");
    destroyPlayer();
    if (!getPlayer()) return -1;
    lk.unlock();
    notifyPlayerChanged();
    lk.lock();
    // Checked again because the player may have been destroyed while the lock was released.
    if (!moviePlayer_) return -1;
  } else {
    moviePlayer_->stop();
  }
  currentPlayUrl_ = url;
  moviePlayer_->setMovieSourceType(1);
  moviePlayer_->setContentURL(*url);
  moviePlayer_->setInitialPlaybackTime(startPosition);
  moviePlayer_->play();
  startTimerUpdateProgress();
  // Resetting the seek target and bumping its generation leaves a pending seek of the previous
  // item nothing to report; duration and position read 0 until DurationAvailable arrives and the
  // progress loop runs.
  seekTime_ = -1;
  ++seekGeneration_;
  currentDuration_ = 0;
  currentPlayPostion_ = 0;
  ZVLog::debug(kTag, true, __func__, __LINE__, "Play " + *url + " success");
  return 0;
}

void LocalMediaPlayer::startTimerUpdateProgress() {
  std::lock_guard lk(m_);
  timerStopFlag_ = false;
  if (!queue_) queue_ = platform::OperationQueue::create("LocalMediaPlayerProgress");
  // While a loop operation exists no second one is started and the generation stays unchanged, so
  // the running loop keeps going.
  if (checkPhotoAlertShowOperation_) return;
  // The loop keeps this generation; stopTimerUpdateProgress or the destructor bumps it, which ends
  // the loop.
  long generation = ++progressGeneration_;
  std::weak_ptr<LocalMediaPlayer> weak = weak_from_this();
  checkPhotoAlertShowOperation_ = queue_->addOperation([weak, generation] {
    if (auto self = weak.lock()) self->updateProgress(generation);
  });
}

void LocalMediaPlayer::stopTimerUpdateProgress() {
  std::lock_guard lk(m_);
  timerStopFlag_ = true;
  ++progressGeneration_;
  // A loop that is already running ends through the flag and generation check that follows its
  // sleep.
  if (checkPhotoAlertShowOperation_) checkPhotoAlertShowOperation_->cancel();
  checkPhotoAlertShowOperation_.reset();
}

void LocalMediaPlayer::updateProgress(long generation) {
  // Without a listener at the start the loop does not run at all.
  if (!listener()) return;
  // A newer loop replaces this one (its generation moves on) instead of
  // running beside it.
  while (true) {
    std::shared_ptr<platform::media::MoviePlayer> movie;
    {
      std::lock_guard lk(m_);
      movie = moviePlayer_;
    }
    if (movie && movie->duration() > 0) {
      // The position is truncated to whole seconds and reported only when it differs from the last
      // one seen: 12.3 s and then 12.8 s both give 12, so half-second polling yields about one
      // report per second.
      int pos = static_cast<int>(movie->currentPlaybackTime());
      if (pos >= 0 && pos != lastPlayBackTime().load()) {
        if (auto l = listener()) l->onPlayPositionChanged(pos, static_cast<int>(movie->duration()), this);
      }
      int target = seekTime_.load();
      // A seek counts as done within one second of its target: a target of 40 accepts positions 39
      // to 41.
      if (target >= 0 && std::abs(pos - target) <= 1) setSeekComplete(seekGeneration_.load());
      lastPlayBackTime() = pos;
      currentPlayPostion_ = pos;
    }
    // Dropped before the sleep, so the loop holds no reference to the movie player while it waits.
    movie.reset();
    platform::sleepFor(platform::seconds(0.5));
    // Checked only after the sleep, so a stop takes up to half a second to end the loop.
    if (timerStopFlag_ || progressGeneration_.load() != generation) break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "<LocalMediaPlayer %p> updateProgress exit", static_cast<void*>(this));
  ZVLOG_DEBUG(kTag, "%s", text);
}

int LocalMediaPlayer::seekTo(int position) {
  std::unique_lock lk(m_);
  if (!moviePlayer_) {
    ZVLOG_ERROR(kTag, "Player not init ,pls create player first");
    return -1;
  }
  // Recording the target and bumping the generation makes the completion of any earlier seek a
  // no-op; this seek completes when the progress loop sees the position near the target or when
  // the fallback fires after kSeekFallbackSeconds, whichever comes first.
  seekTime_ = position;
  ++seekGeneration_;
  moviePlayer_->setCurrentPlaybackTime(position);
  notifySeekCompleteAferDelay(kSeekFallbackSeconds);
  return 0;
}

void LocalMediaPlayer::notifySeekCompleteAferDelay(int seconds) {
  long generation = seekGeneration_.load();
  // A zero delay reports at once, though still only when the captured generation is current.
  if (seconds == 0) {
    setSeekComplete(generation);
    return;
  }
  std::weak_ptr<LocalMediaPlayer> weak = weak_from_this();
  // Keyed by this object and kSeekOperation so that cancelNotifySeekComplete and the destructor
  // can remove it.
  platform::RunLoop::main().performAfter(platform::seconds(seconds), this, kSeekOperation, [weak, generation] {
    if (auto self = weak.lock()) self->setSeekComplete(generation);
  });
}

void LocalMediaPlayer::cancelNotifySeekComplete() {
  ZVLOG_DEBUG(kTag, "Cancel Notify seek complete");
  platform::RunLoop::main().cancelPerforms(this, kSeekOperation);
}

// Reports the seek of `generation` once: the first of the position check and
// the fallback wins, a later one (or one of an older seek) finds nothing
// pending.
void LocalMediaPlayer::setSeekComplete(long generation) {
  std::shared_ptr<MediaPlayerListenerProtocol> l;
  {
    std::lock_guard lk(m_);
    if (generation != seekGeneration_.load() || seekTime_.load() < 0) return;
    ZVLOG_DEBUG(kTag, "Notify seek complete");
    cancelNotifySeekComplete();
    seekTime_ = -1;
    l = currentDelegate_.lock();
  }
  if (l) l->onSeekComplete(this);
}

void LocalMediaPlayer::playerNotification(const MovieNotification& n) {
  auto l = listener();
  // Without a listener every movie notification is dropped, including the duration, which then
  // stays 0.
  if (!l) {
    ZVLOG_ERROR(kTag, "Player delegate is nil, not nitify ui play state");
    return;
  }
  std::shared_ptr<platform::media::MoviePlayer> movie;
  std::optional<std::string> url;
  {
    std::lock_guard lk(m_);
    movie = moviePlayer_;
    url = currentPlayUrl_;
  }
  if (!movie) return;
  switch (n.kind) {
    case MovieNotificationKind::DurationAvailable:
      // The duration feeds getDuration and lets getPlayPosition return the polled position.
      currentDuration_ = static_cast<int>(movie->duration());
      ZVLOG_DEBUG(kTag, "Player duration available:%d", currentDuration_.load());
      break;
    case MovieNotificationKind::NaturalSizeAvailable:
      videoWidth_ = static_cast<float>(movie->naturalWidth());
      videoHeight_ = static_cast<float>(movie->naturalHeight());
      ZVLOG_DEBUG(kTag, "Player videosize available:width:%f height:%f", videoWidth_, videoHeight_);
      break;
    case MovieNotificationKind::PlaybackStateDidChange:
      switch (movie->playbackState()) {
        case MoviePlaybackState::Stopped:
          l->onPlayStateChanged(MediaPlayStateStopped, this);
          break;
        case MoviePlaybackState::Playing:
          l->onPlayStateChanged(MediaPlayStatePlaying, this);
          break;
        case MoviePlaybackState::Paused:
          l->onPlayStateChanged(MediaPlayStatePaused, this);
          break;
        // Any other playback state is not reported.
        default:
          break;
      }
      break;
    case MovieNotificationKind::LoadStateDidChange:
      // Buffering is reported only for stalled loads of URLs starting with "http", which includes
      // "https"; other URLs never report it.
      if ((movie->loadState() & platform::media::kMovieLoadStateStalled) && url && startsWith(*url, "http"))
        l->onPlayStateChanged(MediaPlayStateBuffering, this);
      break;
    case MovieNotificationKind::PlaybackDidFinish:
      if (n.reason == MovieFinishReason::UserExited) {
        // A user exit finishes with reason 4.
        l->onPlayFinish(4, this);
      } else if (n.reason == MovieFinishReason::PlaybackError) {
        stop(false);
        // A load that fails never leaves the stopped state, so the movie
        // player reports no change; the listener took the play for playing.
        l->onPlayStateChanged(MediaPlayStateStopped, this);
        const auto& e = n.error;
        // These two codes of that domain become a format error with its localized text; any other
        // error is passed through unchanged, possibly absent, under MediaPlayErrorPlayerFailed.
        if (e && (e->code == -11828 || e->code == -11800) && e->domain == "MediaPlayerErrorDomain") {
          l->onPlayError(MediaPlayErrorFormat, MediaPlayErrorWithKey(MediaPlayErrorFormat, "SHOW_ERROR_FORMAT_VIDEO_MSG"),
                         this);
        } else {
          l->onPlayError(MediaPlayErrorPlayerFailed, e, this);
        }
      } else if (movie->playbackState() == MoviePlaybackState::Paused) {
        l->onPlayFinish(0, this);
      }
      break;
    case MovieNotificationKind::MediaTypesAvailable:
      break;
  }
}

int LocalMediaPlayer::getPlayState() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) return MediaPlayStateUndetermined;
  auto s = moviePlayer_->playbackState();
  if (s == MoviePlaybackState::Stopped) return MediaPlayStateStopped;
  if (s == MoviePlaybackState::Playing) return MediaPlayStatePlaying;
  if (s == MoviePlaybackState::Paused) return MediaPlayStatePaused;
  // The seeking states report Undetermined even while the load is stalled.
  if (s != MoviePlaybackState::SeekingForward && s != MoviePlaybackState::SeekingBackward &&
      (moviePlayer_->loadState() & platform::media::kMovieLoadStateStalled))
    return MediaPlayStateBuffering;
  return MediaPlayStateUndetermined;
}

int LocalMediaPlayer::getPlayPosition() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) return -1;
  // The position reads 0 until the duration is known to be at least 1 second; after that it is the
  // last value the progress loop wrote.
  if (currentDuration_ < 1) return 0;
  return currentPlayPostion_;
}

int LocalMediaPlayer::getDuration() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) return -1;
  return currentDuration_;
}

// The system music volume from 0.0 to 1.0 is returned as a percent; the int cast truncates, so
// 0.456 gives 45.
int LocalMediaPlayer::getVolume() { return static_cast<int>(platform::media::MusicVolume::volume() * 100.0); }

int LocalMediaPlayer::setVolume(int volume) {
  // The inverse of getVolume: 45 becomes 0.45.
  platform::media::MusicVolume::setVolume(volume / 100.0);
  return 0;
}

int LocalMediaPlayer::setMute(bool) {
  ZVLOG_ERROR(kTag, "Set play mute not implemted yet");
  return 0;
}

int LocalMediaPlayer::pause() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) {
    ZVLOG_ERROR(kTag, "Player not init ,pls create player first");
    return -1;
  }
  moviePlayer_->pause();
  return 0;
}

int LocalMediaPlayer::resume() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) {
    ZVLOG_ERROR(kTag, "Player not init ,pls create player first");
    return -1;
  }
  moviePlayer_->play();
  return 0;
}

int LocalMediaPlayer::stop(bool) {
  std::lock_guard lk(m_);
  if (!moviePlayer_) {
    ZVLOG_ERROR(kTag, "Player not init ,pls create player first");
    return -1;
  }
  // The flag is ignored; stopping also ends the progress loop, which the next playOnMain starts
  // again.
  moviePlayer_->stop();
  stopTimerUpdateProgress();
  return 0;
}

int LocalMediaPlayer::seekForward() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) return -1;
  moviePlayer_->beginSeekingForward();
  return 0;
}

int LocalMediaPlayer::seekBackword() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) return -1;
  moviePlayer_->beginSeekingBackward();
  return 0;
}

int LocalMediaPlayer::endSeeking() {
  std::lock_guard lk(m_);
  if (!moviePlayer_) return -1;
  moviePlayer_->endSeeking();
  return 0;
}

void LocalMediaPlayer::setPlayingDeviceId(const std::optional<std::string>& deviceId) {
  // An absent id leaves the previous one in place.
  if (!deviceId) return;
  std::lock_guard lk(m_);
  mDeviceId_ = *deviceId;
}

std::optional<std::string> LocalMediaPlayer::getPlayingDeviceId() {
  std::lock_guard lk(m_);
  return mDeviceId_;
}

std::optional<std::string> LocalMediaPlayer::getPlayingUrl() {
  std::lock_guard lk(m_);
  return currentPlayUrl_;
}

void LocalMediaPlayer::setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& listener) {
  std::lock_guard lk(m_);
  currentDelegate_ = listener;
}

bool LocalMediaPlayer::isSystemSupportMediaFormat(const std::optional<std::string>& url) {
  if (!url || url->empty()) return false;
  // The match is an exact suffix, with each ending only in all-lower or all-upper case: "a.Mp4"
  // and "a.mp4?x=1" both give false, and a name such as "xmp3" with no dot gives true.
  static const char* const endings[] = {"mp3", "MP3", "wav", "WAV", "aac", "AAC",
                                        "mov", "MOV", "mp4", "MP4", "mpv", "MPV"};
  for (const char* e : endings) {
    std::string end(e);
    if (url->size() >= end.size() && url->compare(url->size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}
