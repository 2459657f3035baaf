/*
 * Pushes one item at a time to a DLNA renderer through RemotePlayControl, then follows it: a
 * SyncManager polls the renderer and posts notifications, and these become position, volume,
 * state, finish, preemption and error reports to weakly held listeners. exchange_ serializes the
 * exchanges with the renderer, while lock_ guards the state and is released before listeners are
 * called. While play exchanges, pushing_ makes every reading be discarded, and a successful push
 * resets the readings and starts following. Seek and volume requests complete when a reading
 * reaches the target or else by a delayed call on the main run loop, which a generation counter
 * can void.
 */
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"

#include <cstdio>
#include <cstdlib>

#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"

namespace {
const char* const kTag = "RemoteMediaPlayer";
// Delay after which a seek or volume request completes by itself when no reading confirms it.
constexpr int kCompleteDelaySeconds = 5;
// retryWhenLoaded reads the transport state up to this many times, 0.5 s apart.
constexpr int kSettlePolls = 10;  // 5 s at most
// A reading that names another item within this long of the last matching reading is ignored
// rather than taken for preemption.
constexpr auto kPreemptAfter = std::chrono::seconds(3);
// How long the renderer may read stopped, away from the end of the item, before the stop is
// reported as abnormal.
constexpr auto kAbnormalStopAfter = std::chrono::seconds(7);
// Names of the delayed completion calls; cancelPerforms uses them to withdraw one kind without
// touching the other.
const char* const kSeekFallback = "notifySeekComplete";
const char* const kVolumeFallback = "notifySetVolumeComplete";

// When a renderer last named the pushed item, and how many readings have
// named another since: shared by every push player of a context.
struct MatchRecord {
  std::mutex mutex;
  std::optional<platform::TimePoint> lastMatchDate;
  int mismatchCount = 0;
};
// One record per application context, made on first use.
std::shared_ptr<MatchRecord> Matches() {
  return platform::AppContext::current()->service<MatchRecord>([] { return std::make_shared<MatchRecord>(); });
}

// The notifications observed while following. startSyncWorker and stopSyncWorker add and remove
// exactly these names, so the Wi-Fi observer added by create survives stopSyncWorker.
const char* const kSyncNames[] = {
    SyncTransportValueChangedNotification, SyncPositionValueChangedNotification,
    SyncVolumeValueChangedNotification,    SyncTransportValueFailedNotification,
    SyncPositionValueFailedNotification,   SyncVolumeValueFailedNotification,
};

// True when text ends with tail, e.g. "abcdef" and "def"; a tail longer than the text gives false
// without comparing.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Name(const void* p) {
  char b[48];
  std::snprintf(b, sizeof b, "RemoteMediaPlayer(%p)", p);
  return b;
}
}  // namespace

std::shared_ptr<RemoteMediaPlayer> RemoteMediaPlayer::create() {
  auto player = std::make_shared<RemoteMediaPlayer>();
  std::weak_ptr<RemoteMediaPlayer> weak = player;
  // The Wi-Fi observer holds the player weakly, so it never keeps a player alive; it stays until
  // the destructor removes it.
  platform::NotificationCenter::defaultCenter().addObserver(
      player, kLinkWatchWifiNotification, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->wifiStateChanged();
      });
  return player;
}

std::shared_ptr<RemoteMediaPlayer> RemoteMediaPlayer::getInstance() {
  // One shared player per application context; create makes it on first use.
  return platform::AppContext::current()->service<RemoteMediaPlayer>([] { return create(); });
}

RemoteMediaPlayer::RemoteMediaPlayer() : remoteControl_(std::make_shared<RemotePlayControl>()) {}

RemoteMediaPlayer::~RemoteMediaPlayer() {
  ZVLOG_ERROR(kTag, "%s dealloc", Name(this).c_str());
  auto& center = platform::NotificationCenter::defaultCenter();
  // Removes every observation of this player, the Wi-Fi one included, stops the SyncManager's
  // work, and then withdraws the delayed calls scheduled for this player.
  center.removeObserver(this);
  if (syncManager_) syncManager_->setALLworkStop();
  platform::RunLoop::main().cancelPerforms(this);
}

std::shared_ptr<MediaPlayerListenerProtocol> RemoteMediaPlayer::playerListener() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Listeners are held weakly; an expired one reads as none, and its reports are then skipped.
  return playerDelegate_.lock();
}

void RemoteMediaPlayer::setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& listener) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  playerDelegate_ = listener;
}

void RemoteMediaPlayer::setDMRPreemptedListener(const std::shared_ptr<DMRPreemptedListenerProtocol>& listener) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  DMRPreemptedDelegate_ = listener;
}

void RemoteMediaPlayer::setDMRVolumeUpdateListener(const std::shared_ptr<DMRVolumeUpdateListenerProtocol>& listener) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  DMRVolumeUpdateDelegate_ = listener;
}

void RemoteMediaPlayer::setPlayingDeviceId(const std::optional<std::string>& deviceId) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // A missing id or the id already in use changes nothing, and an id the DeviceManager does not
  // know leaves the old renderer in place.
  if (!deviceId || deviceId == currentDeviceId_) return;
  auto dmrs = DeviceManager::getInstance()->dmrDictionary();
  auto it = dmrs.find(*deviceId);
  if (it == dmrs.end()) {
    ZVLOG_DEBUG(kTag, "Not Found dmr Device %s ", deviceId->c_str());
    return;
  }
  ZVLOG_DEBUG(kTag, "Found dmr Device %s ", deviceId->c_str());
  currentDevice_ = it->second;
  currentDeviceId_ = deviceId;
  remoteControl_->setConnectedDmr(currentDevice_);
}

std::shared_ptr<DLNAMediaInfo> RemoteMediaPlayer::constructMediaInfo(const std::string& url,
                                                                     const std::optional<std::string>& metadata) {
  auto media = std::make_shared<DLNAMediaInfo>();
  // An item without metadata counts as local, and play then converts its URL for pushing.
  media->setIsLocal(!metadata);
  media->setMetaData(metadata);
  media->setUrl(url);
  media->setShareUrl(url);
  media->setSize(0);
  return media;
}

int RemoteMediaPlayer::play(int startPosition, const std::optional<std::string>& url,
                            const std::optional<std::string>& metadata) {
  if (!url) {
    ZVLOG_ERROR(kTag, "url is nil");
    return -1;
  }
  if (startPosition < 0) {
    ZVLOG_ERROR(kTag, "StartPoisition %d invalid", startPosition);
    return -1;
  }
  // exchange_ is held for the whole exchange, so pause, seek and the other commands wait until the
  // push has settled.
  std::lock_guard<std::recursive_mutex> x(exchange_);
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Following stops and pushing_ is set before the renderer is told anything, so readings of the
    // old item cannot be taken for the new one.
    stopSyncWorker();
    pushing_ = true;
  }
  auto media = constructMediaInfo(*url, metadata);
  bool ok = false;
  // SetTransportURI, Play and the start position go out in this order, and a refused Play is
  // retried while the renderer loads. The first failure ends the push with -1; pushing_ is cleared
  // and following stays stopped.
  if (!remoteControl_->setTransportUri(media)) {
    ZVLOG_ERROR(kTag, "Set transporturi failed");
  } else if (!remoteControl_->sendPlay() &&
             !retryWhenLoaded(false, [this] { return remoteControl_->sendPlay(); })) {
    ZVLOG_ERROR(kTag, "Send play failed");
  } else if (!sendStartPosition(startPosition)) {
    ZVLOG_ERROR(kTag, "Send position %d failed", startPosition);
  } else {
    ok = true;
  }
  std::string pushUrl;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    pushing_ = false;
    if (!ok) return -1;
    // currentPushUrl_ must be set before startSyncWorker, which hands it to the SyncManager;
    // notifications are matched against it.
    currentPushUrl_ = media->isLocal() ? Util::converShareURLToPushURL(*url) : url;
    pushUrl = *currentPushUrl_;
    startSyncWorker();
    isPushSuccess_ = true;
    // Readings of the last item are cleared, so neither a finish nor a seek target is judged on
    // them.
    currentPostion_ = currentDuration_ = lastPosition_ = currentVolume_ = currentPlayState_ = 0;
    // A fallback still pending from the last push completes its request later,
    // so the play-list player does not wait for it for ever.
    seekTime_ = setVolumeValue_ = -1;
    firstStopDate_.reset();
    playFinish_ = false;
  }
  // The volume is read after lock_ is released; a failed read still leaves the push successful.
  if (auto volume = remoteControl_->getVolumeInfo()) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    currentVolume_ = volume->currentVolume();
    ZVLOG_DEBUG(kTag, "Play %s success", pushUrl.c_str());
  } else {
    ZVLOG_ERROR(kTag, "get volume from dmr failed");
  }
  return 0;
}

bool RemoteMediaPlayer::pushed() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return isPushSuccess_;
}

bool RemoteMediaPlayer::sendStartPosition(int position) {
  if (remoteControl_->sendPosition(position)) return true;
  // Renderers refuse a Seek while they are still loading the item (rygel
  // answers 701 during TRANSITIONING). The item starts at 0 anyway; for
  // another start, wait until the renderer plays and try once more.
  if (position == 0) {
    ZVLOG_DEBUG(kTag, "Seek to 0 refused, the item starts there");
    return true;
  }
  return retryWhenLoaded(true, [this, position] { return remoteControl_->sendPosition(position); });
}

bool RemoteMediaPlayer::retryWhenLoaded(bool untilPlaying, const std::function<bool()>& command) {
  // Example: a renderer that never reaches a usable state is read 10 times with 9 pauses of 0.5 s,
  // about 4.5 s plus the exchanges, and the method then returns false.
  for (int i = 0; i < kSettlePolls; i++) {
    if (i > 0) platform::sleepFor(platform::seconds(0.5));
    auto t = remoteControl_->getTransportInfo();
    // No transport reply ends the retries at once.
    if (!t) return false;
    // A reply without a return value reads as state -1, which never allows the command.
    int s = t->returnValue() ? t->transportState() : -1;
    // The command is tried only while the renderer plays (1) or is paused (2), and for Play also
    // while it is stopped (0), as convertPlayState maps these states.
    if ((s == 1 || s == 2 || (!untilPlaying && s == 0)) && command()) return true;
    // Given a new item while playing, a renderer goes on with it by itself
    // and refuses Play meanwhile (rygel answers 701): it plays, as asked.
    if (!untilPlaying && s == 1) return true;
  }
  return false;
}

int RemoteMediaPlayer::pause() {
  std::lock_guard<std::recursive_mutex> x(exchange_);
  // With no successful push there is nothing to pause, so the call returns 0 without an exchange;
  // resume, mute, seek and volume do the same.
  if (!pushed()) {
    ZVLOG_DEBUG(kTag, "Not pushing now, no need to pause");
    return 0;
  }
  if (!remoteControl_->sendPause()) {
    ZVLOG_ERROR(kTag, "Send pause failed");
    return -1;
  }
  return 0;
}

int RemoteMediaPlayer::resume() {
  std::lock_guard<std::recursive_mutex> x(exchange_);
  if (!pushed()) {
    ZVLOG_DEBUG(kTag, "Not pushing now, no need to resume");
    return 0;
  }
  // Resuming is a Play sent to the renderer.
  if (!remoteControl_->sendPlay()) {
    ZVLOG_ERROR(kTag, "Send play failed");
    return -1;
  }
  return 0;
}

int RemoteMediaPlayer::setMute(bool mute) {
  std::lock_guard<std::recursive_mutex> x(exchange_);
  if (!pushed()) {
    ZVLOG_DEBUG(kTag, "Not pushing now, no need to mute");
    return 0;
  }
  if (!remoteControl_->sendMute(mute ? 1 : 0)) {
    ZVLOG_ERROR(kTag, "Send mute failed");
    return -1;
  }
  return 0;
}

int RemoteMediaPlayer::seekTo(int position) {
  // A negative position fails without a completion report, unlike a refused position below.
  if (position < 0) {
    ZVLOG_ERROR(kTag, "Play position %d is invalid", position);
    return -1;
  }
  {
    std::lock_guard<std::recursive_mutex> x(exchange_);
    // Without a push the seek succeeds at once and no completion is reported.
    if (!pushed()) {
      ZVLOG_DEBUG(kTag, "Not pushing now, no need to send position now");
      return 0;
    }
    ZVLOG_DEBUG(kTag, "Sending play position %d", position);
    if (remoteControl_->sendPosition(position)) {
      // The target and its fallback together, before any reading can match.
      std::lock_guard<std::recursive_mutex> g(lock_);
      seekTime_ = position;
      notifySeekCompleteAferDelay(kCompleteDelaySeconds);
      return 0;
    }
    ZVLOG_ERROR(kTag, "Send play position failed");
  }
  // A refused seek still completes, outside exchange_, so the listener hears onSeekComplete before
  // the -1.
  setSeekComplete();
  return -1;
}

int RemoteMediaPlayer::setVolume(int volume) {
  {
    std::lock_guard<std::recursive_mutex> x(exchange_);
    if (!pushed()) {
      ZVLOG_DEBUG(kTag, "Not pushing now, no need to set volume");
      return 0;
    }
    ZVLOG_DEBUG(kTag, "Send remote volume:%d", volume);
    if (remoteControl_->sendVolume(volume)) {
      std::lock_guard<std::recursive_mutex> g(lock_);
      setVolumeValue_ = volume;
      notifySetVolumeCompleteAferDelay(kCompleteDelaySeconds);
      return 0;
    }
    ZVLOG_ERROR(kTag, "Send volume failed");
  }
  // As with seek, a refused volume still reports its completion.
  setSetVolumeComplete();
  return -1;
}

int RemoteMediaPlayer::stop(bool flag) {
  // Only a full stop talks to the renderer; stopping the following is also
  // done from the main loop and must not wait for an exchange.
  std::unique_lock<std::recursive_mutex> x(exchange_, std::defer_lock);
  // With flag true only following stops: exchange_ is not taken, and the push URL and
  // isPushSuccess_ stay, so the getters go on answering with the last readings.
  if (!flag) x.lock();
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!isPushSuccess_) {
      ZVLOG_DEBUG(kTag, "Not pushing now, no need to pull");
      return 0;
    }
    ZVLOG_DEBUG(kTag, "Remote stop,flag:%d", flag ? 1 : 0);
    stopSyncWorker();
    if (flag) return 0;
  }
  // The listener hears stopped first, and the push is forgotten before the Stop is sent, so even a
  // refused Stop leaves this player not pushed.
  notifyPlayState(MediaPlayStateStopped);
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    currentPushUrl_.reset();
    isPushSuccess_ = false;
  }
  // A refused Stop is the caller's to report: the renderer may still be playing.
  if (!remoteControl_->sendStop()) {
    ZVLOG_ERROR(kTag, "Send stop failed");
    return -1;
  }
  return 0;
}

int RemoteMediaPlayer::reSyncWithDMR() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // A fresh SyncManager follows the same push URL on the same renderer.
  stopSyncWorker();
  startSyncWorker();
  return 0;
}

int RemoteMediaPlayer::getDuration() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Returns -1 without a push; getPlayState reads 0 then.
  return isPushSuccess_ ? currentDuration_ : -1;
}

int RemoteMediaPlayer::getPlayPosition() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return isPushSuccess_ ? currentPostion_ : -1;
}

int RemoteMediaPlayer::getPlayState() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return isPushSuccess_ ? currentPlayState_ : 0;
}

int RemoteMediaPlayer::getVolume() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return currentVolume_;
}

std::optional<std::string> RemoteMediaPlayer::getPlayingUrl() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return currentPushUrl_;
}

std::optional<std::string> RemoteMediaPlayer::getPlayingDeviceId() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return currentDeviceId_;
}

bool RemoteMediaPlayer::isFollowing() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // True between startSyncWorker and stopSyncWorker, whatever the state of the push.
  return syncManager_ != nullptr;
}

int RemoteMediaPlayer::preloadNextImage(const std::optional<std::string>& url,
                                        const std::optional<std::string>& metadata) {
  if (!url) return -1;
  std::lock_guard<std::recursive_mutex> x(exchange_);
  // Queues the next item on the renderer; this needs no push, only exchange_.
  return remoteControl_->setNextTransportUri(constructMediaInfo(*url, metadata)) ? 0 : -1;
}

void RemoteMediaPlayer::addDeviceListener() {
  // Needs the player to be owned by a shared_ptr; the device callbacks below only log.
  DeviceManager::getInstance()->addDeviceUpListener(shared_from_this());
  DeviceManager::getInstance()->addDeviceDownListener(shared_from_this());
}

void RemoteMediaPlayer::deviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) {
  ZVLOG_DEBUG(kTag, "Device %s up", device ? device->deviceName().c_str() : "(null)");
}

void RemoteMediaPlayer::deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) {
  ZVLOG_DEBUG(kTag, "Device %s down", device ? device->deviceName().c_str() : "(null)");
}

// Following the renderer.

void RemoteMediaPlayer::startSyncWorker() {
  // Called with lock_ already held from play and reSyncWithDMR; the lock is recursive.
  std::lock_guard<std::recursive_mutex> g(lock_);
  // One SyncManager, so one pair of polling threads, per push.
  if (syncManager_) stopSyncWorker();
  // The SyncManager gets the renderer, the control and the push URL it is to follow.
  syncManager_ = SyncManager::initWithDevice(currentDevice_, remoteControl_, currentPushUrl_);
  syncManager_->setAllWorkStart();
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<RemoteMediaPlayer> weak = weak_from_this();
  for (const char* name : kSyncNames) {
    // Each observer holds the player weakly, so notifications for a destroyed player do nothing.
    center.addObserver(shared_from_this(), name, [weak](const platform::Notification& n) {
      if (auto self = weak.lock()) self->SyncPlayerNotification(n);
    });
  }
  ZVLOG_DEBUG(kTag, "start sync worker now");
}

void RemoteMediaPlayer::stopSyncWorker() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : kSyncNames) center.removeObserver(this, name);
  if (syncManager_) {
    syncManager_->setALLworkStop();
    syncManager_.reset();
  }
}

int RemoteMediaPlayer::convertPlayState(int transportState) {
  switch (transportState) {
    // Transport states 0, 1 and 2 map to stopped, playing and paused; any other state gives -1,
    // which transportChanged ignores.
    case 0: return MediaPlayStateStopped;
    case 2: return MediaPlayStatePaused;
    case 1: return MediaPlayStatePlaying;
    default: return -1;
  }
}

void RemoteMediaPlayer::SyncPlayerNotification(const platform::Notification& n) {
  std::optional<std::string> pushUrl;
  bool finished;
  int device = -1;
  {
    // The state is copied under lock_ and the rest runs without it, because the handlers below
    // call listeners.
    std::lock_guard<std::recursive_mutex> g(lock_);
    pushUrl = currentPushUrl_;
    finished = playFinish_;
    // While play exchanges, every reading is discarded.
    if (pushing_) pushUrl.reset();
    if (currentDevice_) device = static_cast<int>(currentDevice_->dlnaDeviceID());
  }
  // After a finish, readings are ignored until the next successful play clears playFinish_.
  if (!playerListener() || finished) {
    ZVLOG_ERROR(kTag, "DLNA play delegate is nil or playfinish");
    return;
  }
  const std::string* url = n.info<std::string>(kSyncUserInfoKey);
  // The same item pushed to another renderer (a player replaced after a
  // hand-over goes on following the old one) is not this push.
  const int* from = n.info<int>(kSyncDeviceKey);
  // The notification's URL must equal the push URL exactly. The renderer id is compared only when
  // the notification carries one and this player's id is not negative.
  if (!url || !pushUrl || *url != *pushUrl || (from && device >= 0 && *from != device)) {
    ZVLOG_ERROR(kTag, "Not current push url's notification, discard");
    return;
  }
  const auto* slot = n.info<std::shared_ptr<DLNAStackInfo>>(kSyncValueKey);
  std::shared_ptr<DLNAStackInfo> value = slot ? *slot : nullptr;
  if (n.name == SyncPositionValueChangedNotification) {
    if (auto p = std::dynamic_pointer_cast<DLNAPositionInfo>(value)) positionChanged(p);
  } else if (n.name == SyncVolumeValueChangedNotification) {
    if (auto v = std::dynamic_pointer_cast<DLNAVolumeInfo>(value)) volumeChanged(v);
  } else if (n.name == SyncTransportValueChangedNotification) {
    if (auto t = std::dynamic_pointer_cast<DLNATransportInfo>(value)) transportChanged(t);
  } else if (n.name == SyncTransportValueFailedNotification || n.name == SyncPositionValueFailedNotification) {
    int state;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      state = currentPlayState_;
    }
    // A failed reading during play is an error that stops following; once the player already reads
    // stopped, it is reported as an abnormal stop instead.
    if (state != MediaPlayStateStopped) {
      notifyError(n.name == SyncTransportValueFailedNotification ? MediaPlayErrorSyncState
                                                                 : MediaPlayErrorSyncPosition);
    } else {
      notifyRemotePlayStop();
    }
  }
}

void RemoteMediaPlayer::positionChanged(const std::shared_ptr<DLNAPositionInfo>& info) {
  std::string pushUrl;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!currentPushUrl_) return;
    pushUrl = *currentPushUrl_;
  }
  const auto now = platform::now();
  // A reading matches when the renderer's track URI ends with the push URL.
  if (EndsWith(info->trackURI(), pushUrl)) {
    {
      auto matches = Matches();
      std::lock_guard<std::mutex> g(matches->mutex);
      // The match record is shared by every player of the context, so one player's match also
      // holds off another player's mismatch for kPreemptAfter.
      matches->lastMatchDate = now;
      matches->mismatchCount = 0;
    }
    bool report = false, seekDone = false;
    int position, duration;
    std::shared_ptr<MediaPlayerListenerProtocol> listener;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      listener = playerDelegate_.lock();
      // A renderer that has unloaded the item at its end still names it but
      // reads 0 of 0; the last real reading decides whether it finished.
      bool unloaded = info->trackDur() <= 0 && currentDuration_ >= 1 &&
                      Util::longTimeStringToSeconds(info->relTime()) == 0;
      // Example: after a last reading of 118 of 120, a reading of 0 of 0 is skipped and the
      // position stays 118. A stopped state then gives |120 - 118| = 2, within 3, so the item
      // counts as finished.
      if (listener && !unloaded) {
        currentPostion_ = static_cast<int>(Util::longTimeStringToSeconds(info->relTime()));
        currentDuration_ = info->trackDur();
        // Only a changed position is reported; a change of duration alone is not.
        if (currentPostion_ != lastPosition_) {
          lastPosition_ = currentPostion_;
          report = true;
        }
      }
      position = currentPostion_;
      duration = currentDuration_;
      // Example: a seek to 60 completes on a reading of 59, 60 or 61; the check runs even when
      // there is no listener.
      seekDone = seekTime_ >= 0 && std::abs(currentPostion_ - seekTime_) <= 1;
    }
    if (report) listener->onPlayPositionChanged(position, duration, this);
    if (seekDone) setSeekComplete();
    return;
  }
  int count;
  std::optional<platform::TimePoint> last;
  {
    auto matches = Matches();
    std::lock_guard<std::mutex> g(matches->mutex);
    last = matches->lastMatchDate;
    // Example: with the last match at 10 s, a mismatch at 12 s is ignored and one at 14 s counts.
    // With no match at all, the first mismatch counts at once.
    if (last && now - *last <= kPreemptAfter) return;
    count = ++matches->mismatchCount;
  }
  auto since = [now](const std::optional<platform::TimePoint>& t) {
    return t ? std::to_string(std::chrono::duration<double>(now - *t).count()) + "s ago" : std::string("(null)");
  };
  ZVLOG_ERROR(kTag, "url diff:%i currentulr:%s goturl:%s currentdate:%s lastsamedate:%s", count, pushUrl.c_str(),
              info->trackURI().c_str(), "now", since(last).c_str());
  ZVLOG_ERROR(kTag, "dmr's preempted");
  // Following stops before anyone hears of it, so a push the listeners start
  // in answer is not stopped by this one's clean-up.
  stop(true);
  std::shared_ptr<DMRPreemptedListenerProtocol> preempted;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    preempted = DMRPreemptedDelegate_.lock();
  }
  if (preempted) preempted->onDMRPreempted(this);
  // Stopped is reported after the preemption listener has been told, and only if a player listener
  // remains.
  notifyPlayState(MediaPlayStateStopped);
}

void RemoteMediaPlayer::volumeChanged(const std::shared_ptr<DLNAVolumeInfo>& info) {
  std::shared_ptr<DMRVolumeUpdateListenerProtocol> listener;
  bool done = false;
  int volume;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Readings of another renderer are dropped, and each reading of this renderer is passed on,
    // changed or not.
    if (!currentDevice_ || info->deviceID() != static_cast<int>(currentDevice_->dlnaDeviceID())) {
      ZVLOG_ERROR(kTag, "Not curent dmr's volume sync, %d's", info->deviceID());
      return;
    }
    currentVolume_ = volume = info->currentVolume();
    listener = DMRVolumeUpdateDelegate_.lock();
    // Example: a volume set to 30 completes on a reading of 29, 30 or 31.
    done = setVolumeValue_ >= 0 && std::abs(currentVolume_ - setVolumeValue_) <= 1;
  }
  if (listener) listener->onDMRVolumeUpdate(volume, this);
  if (done) setSetVolumeComplete();
}

void RemoteMediaPlayer::transportChanged(const std::shared_ptr<DLNATransportInfo>& info) {
  int state = convertPlayState(info->transportState());
  // Unknown transport states change nothing, not even currentPlayState_.
  if (state < 0) return;
  enum { Report, Finish, Abnormal, Nothing } action = Nothing;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    currentPlayState_ = state;
    if (state != MediaPlayStateStopped) {
      firstStopDate_.reset();
      action = Report;
    } else if (currentDuration_ >= 1 && currentPostion_ >= 1 && std::abs(currentDuration_ - currentPostion_) <= 3) {
      ZVLOG_DEBUG(kTag, "Remote play finish");
      firstStopDate_.reset();
      playFinish_ = true;
      action = Finish;
    } else {
      const auto now = platform::now();
      // The first stopped reading away from the end starts the clock; a playing reading or a
      // finish resets it.
      if (!firstStopDate_) {
        firstStopDate_ = now;
        ZVLOG_DEBUG(kTag, "First stop date:%s", "now");
      }
      // Example: with the first stop at 0 s, a stopped reading at 5 s does nothing and one at 8 s
      // makes the stop abnormal; without a listener it never is.
      if (now - *firstStopDate_ > kAbnormalStopAfter && playerDelegate_.lock()) action = Abnormal;
    }
  }
  switch (action) {
    case Report: notifyPlayState(state); break;
    case Finish: {
      // As with preemption: stop following first, then tell the listener.
      stop(true);
      if (auto listener = playerListener()) listener->onPlayFinish(0, this);
      break;
    }
    case Abnormal: notifyRemotePlayStop(); break;
    case Nothing: break;
  }
}

// Reports.

void RemoteMediaPlayer::notifyPlayState(int state) {
  std::shared_ptr<MediaPlayerListenerProtocol> listener;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    listener = playerDelegate_.lock();
    // Without a listener the state is neither stored nor reported.
    if (!listener) return;
    currentPlayState_ = state;
  }
  listener->onPlayStateChanged(state, this);
}

void RemoteMediaPlayer::notifyRemotePlayStop() {
  ZVLOG_DEBUG(kTag, "Remote player stop abnormal");
  // Following stops first, then the error and the stopped state go to the listener, if there is
  // one.
  stop(true);
  if (auto listener = playerListener()) {
    listener->onPlayError(MediaPlayErrorRemoteStopAbnormal,
                          MediaPlayErrorWithKey(MediaPlayErrorRemoteStopAbnormal, "REMOTE_PLAYER_STOP_ABNORMAL"),
                          this);
    notifyPlayState(MediaPlayStateStopped);
  }
}

void RemoteMediaPlayer::notifyError(int code) {
  stop(true);
  if (auto listener = playerListener()) {
    // A code without a message key gets an empty one.
    listener->onPlayError(code, MediaPlayErrorWithKey(code, MediaPlayErrorMessageKey(code).value_or("")), this);
    notifyPlayState(MediaPlayStateStopped);
  }
}

void RemoteMediaPlayer::notifyLostConnectionWithSTB() {
  ZVLOG_DEBUG(kTag, "notifyLostConnectionWithSTB");
  // Following goes on here; wifiStateChanged stops the push afterwards.
  if (auto listener = playerListener()) {
    listener->onPlayError(MediaPlayErrorLostDMR,
                          MediaPlayErrorWithKey(MediaPlayErrorLostDMR, "LOST_CONNECTION_WITH_DMR"), this);
    notifyPlayState(MediaPlayStateStopped);
  }
}

void RemoteMediaPlayer::wifiStateChanged() {
  ZVLOG_DEBUG(kTag, "%s wifiStateChanged", Name(this).c_str());
  // Only a lost connection acts; Wi-Fi coming up changes nothing.
  if (!WifiListenerManager::getInstance()->checkForWIFIConnection()) {
    ZVLOG_DEBUG(kTag, "Wifi down");
    notifyLostConnectionWithSTB();
    auto self = shared_from_this();
    // The full stop waits for exchange_ and talks to the renderer, so it runs on the global queue
    // and the notification's caller does not wait for it; self keeps the player alive until it
    // runs.
    platform::DispatchQueue::global().async([self] { self->stop(false); });
  }
  ZVLOG_DEBUG(kTag, "%s wifiStateChanged exit", Name(this).c_str());
}

// Seek and volume completion.

// Seek and volume complete alike: on the renderer's reading, or by a
// fallback after a delay when no reading comes.
struct RemoteMediaPlayer::Completion {
  const char* fallback;  // name of the delayed call, cancelled by it
  // Raised by each scheduling and each completion; a delayed call acts only if it still sees its
  // own value.
  std::uint64_t RemoteMediaPlayer::*generation;
  int RemoteMediaPlayer::*awaited;  // -1 once complete
  // Listener method called on completion.
  void (MediaPlayerListenerProtocol::*report)(IMediaPlayerProtocol*);
  const char* function;  // what the log names
  const char* notice;
  const char* cancelNotice;
};

// Each entry ties one kind of request to its own fields, fallback name and listener method.
const RemoteMediaPlayer::Completion RemoteMediaPlayer::kSeekCompletion{
    kSeekFallback, &RemoteMediaPlayer::seekGeneration_, &RemoteMediaPlayer::seekTime_,
    &MediaPlayerListenerProtocol::onSeekComplete, "setSeekComplete", "Notify seek complete", "Cancel Notify seek complete"};
const RemoteMediaPlayer::Completion RemoteMediaPlayer::kVolumeCompletion{
    kVolumeFallback, &RemoteMediaPlayer::volumeGeneration_, &RemoteMediaPlayer::setVolumeValue_,
    &MediaPlayerListenerProtocol::onSetVolumeComplete, "setSetVolumeComplete", " Notify set volume complete",
    "Cancel Notify set volume complete"};

void RemoteMediaPlayer::notifySeekCompleteAferDelay(int seconds) { completeAfterDelay(kSeekCompletion, seconds); }
void RemoteMediaPlayer::notifySetVolumeCompleteAferDelay(int seconds) {
  completeAfterDelay(kVolumeCompletion, seconds);
}
void RemoteMediaPlayer::setSeekComplete() { complete(kSeekCompletion); }
void RemoteMediaPlayer::setSetVolumeComplete() { complete(kVolumeCompletion); }

void RemoteMediaPlayer::completeAfterDelay(const Completion& c, int seconds) {
  // A delay of zero or less completes at once.
  if (seconds <= 0) {
    complete(c);
    return;
  }
  std::uint64_t generation;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Example: a seek at 0 s schedules with generation 1 and another at 2 s with generation 2. The
    // call due at 5 s sees 2 and returns, so only the second seek's call can complete.
    generation = ++(this->*c.generation);
  }
  std::weak_ptr<RemoteMediaPlayer> weak = weak_from_this();
  const Completion* which = &c;
  // The call runs on the main run loop and holds the player weakly, so a destroyed player
  // completes nothing.
  platform::RunLoop::main().performAfter(platform::seconds(seconds), this, c.fallback, [weak, generation, which] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::recursive_mutex> g(self->lock_);
      if (self.get()->*which->generation != generation) return;
    }
    self->complete(*which);
  });
}

void RemoteMediaPlayer::complete(const Completion& c) {
  ZVLog::debug(kTag, true, c.function, __LINE__, "%s", c.notice);
  std::shared_ptr<MediaPlayerListenerProtocol> listener;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Pending fallback calls of this kind are withdrawn and the generation is raised, so a call
    // already under way finds a newer value and stops.
    platform::RunLoop::main().cancelPerforms(this, c.fallback);
    ZVLog::debug(kTag, true, c.function, __LINE__, "%s", c.cancelNotice);
    ++(this->*c.generation);
    // Marks nothing as awaited, so later readings no longer complete this kind.
    this->*c.awaited = -1;
    listener = playerDelegate_.lock();
  }
  // The listener is called once per complete, even when nothing was awaited, as after a refused
  // request.
  if (listener) (listener.get()->*c.report)(this);
}
