/*
 * Plays a playlist through one single-item player (`mPlayer_`), turning facade calls into queued
 * requests and the player's events into listener reports. Each facade call first runs its
 * `checkCan*` gate, then builds a request that `queueRequest` posts to the message handler with a
 * time-out timer. `handleMessage` carries it out through a `doReal*` method.
 * `notifyErrorEventByRequest` reports the outcome once per request, and only for the latest
 * request of its kind on the current index. The player's `on*` callbacks update the play state,
 * advance through the list, hold back position and volume reports while a seek or volume change is
 * pending, and fill the now-playing centre for local audio. `m_` guards the player, listeners and
 * current item, and is taken again by calls made under it (`sendPlayRequest` into `queueRequest`),
 * so it has to allow re-entry on one thread; `requestsM_` guards the latest-request slots and
 * `checkTimers_`, and is always taken after `m_` when both are held.
 */
#include "Castora/DLNA/PlayManager/Player/PlayList/AbstractPlayListPlayer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/ImageManager/ZVImage.h"
#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"

static const char* const kAbstractPlayerTag = "AbstractPlayListPlayer";

namespace {
// Formats the request type and its address into an 80-byte buffer; `snprintf` cuts off anything
// longer, so a log line never overruns it.
std::string describe(const BaseRequest& r) {
  char text[80];
  std::snprintf(text, sizeof text, "<Request type:%d %p>", r.requestType.load(), static_cast<const void*>(&r));
  return text;
}

// The players' request time-out, a lasting setting of the process.
struct RequestTimeout {
  // Atomic so that the setter and readers on any thread need no lock.
  std::atomic<int> ms{AbstractPlayListPlayer::kRequestTimeoutMs};
};
std::atomic<int>& requestTimeout() {
  // The holder comes from `AppContext::lasting`; the lambda builds it when a new one is needed,
  // and every player reads and writes this same field.
  return platform::AppContext::lasting<RequestTimeout>([] { return new RequestTimeout; }).ms;
}
}  // namespace

// Only timers started after this call use the new value: `startTimerOutChecker` gets
// `requestTimeoutMs()` at queue time, so timers already running keep their delay.
void AbstractPlayListPlayer::setRequestTimeoutMs(int ms) { requestTimeout() = ms; }

int AbstractPlayListPlayer::requestTimeoutMs() { return requestTimeout(); }

void AbstractPlayListPlayer::init() {
  // The handler is made with `shared_from_this()`, so `init` may only run once a `shared_ptr` owns
  // the player. Device id "0" is what `isPlayingLocalAudio` takes for the phone itself. -1 marks
  // no list yet, which `doWifiDown` does not treat as the phone's media.
  startMessageHandler();
  mDeviceId_ = "0";
  mAutoPlayNext_ = true;
  mCurrentPlayMediaDeviceId_ = -1;
}

AbstractPlayListPlayer::~AbstractPlayListPlayer() {
  char text[64];
  std::snprintf(text, sizeof text, "<AbstractPlayListPlayer %p> dealloc", static_cast<void*>(this));
  // Logged at error level so the teardown shows in filtered logs. Timers hold only weak pointers,
  // so one that fires after this point finds no player and does nothing.
  ZVLOG_ERROR(kAbstractPlayerTag, "%s", text);
  if (mMsgHandler_) mMsgHandler_->destroyMessageHandler();
  std::lock_guard lk(requestsM_);
  for (auto& t : checkTimers_)
    if (t) t->invalidate();
}

// ---- listeners ----

std::shared_ptr<MediaPlayerListenerProtocol> AbstractPlayListPlayer::playerListener() {
  // Listeners are kept weakly. The strong copy returned here is null once the listener is gone,
  // and callers invoke it after `m_` is released.
  std::lock_guard lk(m_);
  return playerDelegate_.lock();
}

std::shared_ptr<MediaPlayerListListenerProtocol> AbstractPlayListPlayer::listListener() {
  std::lock_guard lk(m_);
  return playerListDelegaget_.lock();
}

void AbstractPlayListPlayer::setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& l) {
  std::lock_guard lk(m_);
  // Only a weak reference is kept, so the caller must keep the listener alive for reports to reach
  // it.
  playerDelegate_ = l;
}
void AbstractPlayListPlayer::setMediaPlayerListListener(const std::shared_ptr<MediaPlayerListListenerProtocol>& l) {
  std::lock_guard lk(m_);
  playerListDelegaget_ = l;
}
void AbstractPlayListPlayer::setDMRPreemptedListener(const std::shared_ptr<DMRPreemptedListenerProtocol>& l) {
  std::lock_guard lk(m_);
  DMRPreemptedDelegate_ = l;
}
void AbstractPlayListPlayer::setDMRVolumeUpdateListener(const std::shared_ptr<DMRVolumeUpdateListenerProtocol>& l) {
  std::lock_guard lk(m_);
  DMRVolumeUpdateDelegate_ = l;
}

void AbstractPlayListPlayer::setPlayerListener() {
  // `mPlayer_` is copied under `m_` and registered outside it, so a player that locks itself or
  // calls straight back does not run with `m_` held. Registering `this` needs shared ownership.
  std::shared_ptr<IMediaPlayerProtocol> p;
  {
    std::lock_guard lk(m_);
    p = mPlayer_;
  }
  if (p) p->setMediaPlayerListener(shared_from_this());
}

void AbstractPlayListPlayer::removePlayerListener() {
  std::shared_ptr<IMediaPlayerProtocol> p;
  {
    std::lock_guard lk(m_);
    p = mPlayer_;
  }
  if (p) p->setMediaPlayerListener(nullptr);
}

void AbstractPlayListPlayer::setBackgroundRunner(std::function<void(std::function<void()>)> runner) {
  // Replaces the default background queue, for example in tests; passing an empty function
  // restores the global background queue.
  std::lock_guard lk(m_);
  backgroundRunner_ = std::move(runner);
}

void AbstractPlayListPlayer::runInBackground(std::function<void()> task) {
  // The runner is copied under the lock and invoked outside it, so a runner that executes the task
  // inline can re-enter the player.
  std::function<void(std::function<void()>)> runner;
  {
    std::lock_guard lk(m_);
    runner = backgroundRunner_;
  }
  if (runner) {
    runner(std::move(task));
  } else {
    platform::DispatchQueue::global(platform::QueuePriority::Background).async(std::move(task));
  }
}

// ---- list ----

int AbstractPlayListPlayer::setPlayList(std::shared_ptr<PlayListItems> list, int startIndex) {
  // The media type comes from the first item of the list as `mPlayList_` stored it, the device id
  // from the first item of the list passed in. Either is -1 when the list is null or empty, or
  // when its first item has no media info. The failure count restarts for the new list; no play is
  // started here.
  int rc = mPlayList_.setPlayList(list, startIndex);
  auto stored = mPlayList_.getPlayList();
  auto first = stored && !stored->empty() ? (*stored)[0] : nullptr;
  mCurrentPlayMediaType_ = first && first->mediaInfo ? first->mediaInfo->getType() : -1;
  auto given = list && !list->empty() ? (*list)[0] : nullptr;
  mCurrentPlayMediaDeviceId_ = given && given->mediaInfo ? given->mediaInfo->deviceId() : -1;
  failedInRow_ = 0;
  return rc;
}

int AbstractPlayListPlayer::updatePlayList(std::shared_ptr<PlayListItems> list) {
  // A null or empty list clears the playlist instead of being stored, and counts as success.
  if (!list || list->empty()) {
    mPlayList_.clearPlayList();
    return 0;
  }
  int rc = mPlayList_.updatePlayList(list);
  auto current = mPlayList_.getPlayingItem();
  std::lock_guard lk(m_);
  // If the playing item after the update has the same URL as the current one, the current item and
  // index follow it. Example: the item at index 3 moves to 1, so `mCurrentPlayIndex_` goes from 3
  // to 1 and the now-playing queue index stays right. A different URL leaves both unchanged.
  if (current && mCurrentPlayItemInfo_ && current->url() == mCurrentPlayItemInfo_->url()) {
    int index = mPlayList_.getCurrentPlayingIndex();
    ZVLOG_DEBUG(kAbstractPlayerTag, "Afeter Update playlist playingindex:%d->%d", mCurrentPlayIndex_, index);
    mCurrentPlayItemInfo_ = current;
    mCurrentPlayIndex_ = index;
  }
  return rc;
}

std::shared_ptr<PlayListItems> AbstractPlayListPlayer::getPlayList() { return mPlayList_.getPlayList(); }
void AbstractPlayListPlayer::setPlayMode(int mode) { mPlayList_.setPlayMode(mode); }
int AbstractPlayListPlayer::getPlayMode() { return mPlayList_.getPlayMode(); }
int AbstractPlayListPlayer::getPlayingIndex() { return mPlayList_.getCurrentPlayingIndex(); }
std::shared_ptr<PlayListItemInfo> AbstractPlayListPlayer::getPlayingItem() { return mPlayList_.getPlayingItem(); }

std::shared_ptr<PlayingInfo> AbstractPlayListPlayer::getPlayInfo() {
  // Fills and returns the same shared `mPlayingInfo_` on every call, so every caller holds one
  // object that later calls overwrite.
  std::lock_guard lk(m_);
  mPlayingInfo_->mediaInfo = mCurrentPlayItemInfo_;
  mPlayingInfo_->deviceId = mDeviceId_;
  mPlayingInfo_->playMode = mPlayList_.getPlayMode();
  mPlayingInfo_->playState = mPlayState_;
  return mPlayingInfo_;
}

// ---- operations for the facade ----

int AbstractPlayListPlayer::play(int index, int startPosition) {
  // A nonzero gate code is reported as a play error: the state becomes stopped, and the text is
  // empty unless the code equals the failed or time-out code. The list listener hears of the new
  // index before the playlist moves to it. A return of 0 means only that the request was queued.
  int check = checkCanPlay();
  if (check != 0) {
    ZVLOG_ERROR(kAbstractPlayerTag, "Can not play now:%d", check);
    notifyErrorEventByRequestType(PlayerCommandPlay, check);
    return -1;
  }
  if (auto l = listListener()) l->onPlayItemChange(index, this);
  mPlayList_.setCurrentPlayingIndex(index);
  sendPlayRequest(startPosition, index, 0);
  return 0;
}

int AbstractPlayListPlayer::play(int startPosition) {
  // Replays the playlist's current index from the given position.
  int check = checkCanPlay();
  if (check != 0) {
    ZVLOG_ERROR(kAbstractPlayerTag, "Can not play now:%d", check);
    notifyErrorEventByRequestType(PlayerCommandPlay, check);
    return -1;
  }
  sendPlayRequest(startPosition, getPlayingIndex(), 0);
  return 0;
}

int AbstractPlayListPlayer::playNext() {
  int check = checkCanPlay();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandPlay, check);
    return -1;
  }
  // The listener hears of the index even when it is `PlayIndexEnd`; then nothing is queued and the
  // call still answers 0. A chosen step restarts the failure count.
  int index = mPlayList_.getOrdlyNextPlayIndex(true);
  if (auto l = listListener()) l->onPlayItemChange(index, this);
  if (index == PlayIndexEnd) return 0;
  failedInRow_ = 0;
  sendPlayRequest(0, index, 0);
  return 0;
}

int AbstractPlayListPlayer::playPre() {
  int check = checkCanPlay();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandPlay, check);
    return -1;
  }
  // Same as `playNext` but backwards: `PlayIndexNoPrevious` is passed to the listener, and no
  // request is queued for it.
  int index = mPlayList_.getOrdlyPrePlayIndex(true);
  if (auto l = listListener()) l->onPlayItemChange(index, this);
  if (index == PlayIndexNoPrevious) return 0;
  failedInRow_ = 0;
  sendPlayRequest(0, index, 0);
  return 0;
}

void AbstractPlayListPlayer::autoPlayNext() {
  int check = checkCanPlay();
  if (check != 0) {
    ZVLOG_ERROR(kAbstractPlayerTag, "Can not auto play next:%d", check);
    notifyErrorEventByRequestType(PlayerCommandPlay, check);
    return;
  }
  // Unlike `playNext`, uses the play-mode order and leaves the failure count alone, which is how
  // `onPlayError` counts failed items in a row. At the end of the list it reports completion, with
  // no item change.
  int index = mPlayList_.getNextPlayIndex(true);
  if (index == PlayIndexEnd) {
    if (auto l = listListener()) l->onPlayListComplete(this);
    return;
  }
  if (auto l = listListener()) l->onPlayItemChange(index, this);
  sendPlayRequest(0, index, 0);
}

int AbstractPlayListPlayer::pause() {
  // Gated on the state last set by `onPlayStateChanged`: outside Playing it does nothing and
  // answers 0, with no request and no report.
  if (mPlayState_ != MediaPlayStatePlaying) return 0;
  int check = checkCanPause();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandPause, check);
    return -1;
  }
  return sendRequest(PlayerCommandPause);
}

int AbstractPlayListPlayer::resume() {
  // Likewise: it answers 0 with no request unless the state is Paused.
  if (mPlayState_ != MediaPlayStatePaused) return 0;
  int check = checkCanResume();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandResume, check);
    return -1;
  }
  return sendRequest(PlayerCommandResume);
}

int AbstractPlayListPlayer::seekTo(int position) {
  int check = checkCanSeek();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandSeek, check);
    return -1;
  }
  // Negative positions are sent as 0.
  return sendSeekRequest(position < 0 ? 0 : position);
}

int AbstractPlayListPlayer::stop(bool stopSyncOnly) {
  int check = checkCanStop();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandStop, check);
    return -1;
  }
  return sendStopRequest(stopSyncOnly);
}

int AbstractPlayListPlayer::setVolume(int volume) {
  int check = checkCanSetVolume();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandSetVolume, check);
    return -1;
  }
  return sendSetVolumeRequest(volume);
}

int AbstractPlayListPlayer::setMute(bool mute) {
  int check = checkCanSetVolume();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandSetVolume, check);
    return -1;
  }
  auto p = singleItemPlayer();
  // Mute skips the queue and the time-out: it calls the player at once, and a failure is reported
  // as a set-volume error.
  if (!p) return -1;
  int rc = p->setMute(mute);
  if (rc != 0) notifyErrorEventByRequestType(PlayerCommandSetVolume, MediaPlayErrorPlayerFailed);
  return rc;
}

int AbstractPlayListPlayer::play(int startPosition, const std::optional<std::string>& url,
                                 const std::optional<std::string>& metadata) {
  int check = checkCanPlay();
  if (check != 0) {
    notifyErrorEventByRequestType(PlayerCommandPlay, check);
    return -1;
  }
  // Plays a bare URL straight on the player, bypassing the playlist, the queue and the time-out.
  auto p = singleItemPlayer();
  if (!p) return -1;
  int rc = p->play(startPosition, url, metadata);
  if (rc != 0) notifyErrorEventByRequestType(PlayerCommandPlay, MediaPlayErrorPlayerFailed);
  return rc;
}

int AbstractPlayListPlayer::reSyncWithDMR() {
  auto p = singleItemPlayer();
  return p ? p->reSyncWithDMR() : -1;
}

std::shared_ptr<IMediaPlayerProtocol> AbstractPlayListPlayer::singleItemPlayer() {
  std::lock_guard lk(m_);
  return mPlayer_;
}

int AbstractPlayListPlayer::getPlayState() {
  // Answers 0 when no player exists, whatever `mPlayState_` holds.
  if (!singleItemPlayer()) return 0;
  return mPlayState_;
}

int AbstractPlayListPlayer::getPlayPosition() {
  std::shared_ptr<IMediaPlayerProtocol> p;
  {
    std::lock_guard lk(m_);
    // While a seek is pending (`mSeekRequest_` set until `onSeekComplete`), its target is returned
    // instead of the player's position, so the shown position does not jump back.
    std::lock_guard rk(requestsM_);
    if (auto seek = std::dynamic_pointer_cast<SeekRequest>(mSeekRequest_)) return seek->playTime;
    p = mPlayer_;
  }
  return p ? p->getPlayPosition() : -1;
}

int AbstractPlayListPlayer::getDuration() {
  auto p = singleItemPlayer();
  return p ? p->getDuration() : 0;
}
int AbstractPlayListPlayer::getBufferPercent() {
  auto p = singleItemPlayer();
  return p ? p->getBufferPercent() : 0;
}
int AbstractPlayListPlayer::getVolume() {
  auto p = singleItemPlayer();
  return p ? p->getVolume() : -1;
}
std::optional<std::string> AbstractPlayListPlayer::getPlayingDeviceId() {
  auto p = singleItemPlayer();
  return p ? p->getPlayingDeviceId() : std::nullopt;
}
std::optional<std::string> AbstractPlayListPlayer::getPlayingUrl() {
  auto p = singleItemPlayer();
  return p ? p->getPlayingUrl() : std::nullopt;
}

void AbstractPlayListPlayer::setPlayingDeviceId(const std::optional<std::string>& deviceId) {
  // A missing id or the current id is ignored. A change restarts the message handler under `m_`
  // and tells the player outside it. `deviceChanged_` is set but not read here.
  if (!deviceId) return;
  std::shared_ptr<IMediaPlayerProtocol> p;
  {
    std::lock_guard lk(m_);
    if (mDeviceId_ == *deviceId) return;
    mDeviceId_ = *deviceId;
    deviceChanged_ = true;
    stopMessageHandler();
    startMessageHandler();
    p = mPlayer_;
  }
  if (p) p->setPlayingDeviceId(deviceId);
}

// ---- requests ----

std::shared_ptr<MessageHandler> AbstractPlayListPlayer::messageHandler() {
  std::lock_guard lk(m_);
  return mMsgHandler_;
}

void AbstractPlayListPlayer::startMessageHandler() {
  std::lock_guard lk(m_);
  // Needs shared ownership of the player, as in `init`.
  mMsgHandler_ = MessageHandler::initWithHandler(shared_from_this());
}

void AbstractPlayListPlayer::stopMessageHandler() {
  std::lock_guard lk(m_);
  if (mMsgHandler_) mMsgHandler_->destroyMessageHandler();
  mMsgHandler_.reset();
}

int AbstractPlayListPlayer::sendPlayRequest(int startPosition, int index, int /*afterDelay*/) {
  // The delay argument is unused. `playingIndex` is the target index, so the outcome is reported
  // only if the playlist still stands on that index when the play finishes. `playRequested()` runs
  // under `m_` before queueing.
  std::lock_guard lk(m_);
  auto r = std::make_shared<PlayRequest>();
  r->playIndex = index;
  r->startPlayTime = startPosition;
  r->playingIndex = index;
  playRequested();
  return queueRequest(r, &mPlayRequest_);
}

int AbstractPlayListPlayer::sendSeekRequest(int position) {
  // Records the current index, so a seek that completes after the user has moved to another item
  // stays silent.
  std::lock_guard lk(m_);
  auto r = std::make_shared<SeekRequest>();
  r->playTime = position;
  r->playingIndex = getPlayingIndex();
  return queueRequest(r, &mSeekRequest_);
}

int AbstractPlayListPlayer::sendStopRequest(bool stopSyncOnly) {
  std::lock_guard lk(m_);
  auto r = std::make_shared<StopRequest>();
  r->stopSyncOnly = stopSyncOnly;
  r->playingIndex = getPlayingIndex();
  return queueRequest(r, &mStopRequest_);
}

int AbstractPlayListPlayer::sendSetVolumeRequest(int volume) {
  std::lock_guard lk(m_);
  auto r = std::make_shared<SetVolumeRequest>();
  r->volume = volume;
  r->playingIndex = getPlayingIndex();
  return queueRequest(r, &mSetVolumeRequest_);
}

int AbstractPlayListPlayer::sendRequest(int type) {
  // Pause and resume keep no latest slot, so `isLastSameTypeRequest` always counts them as the
  // latest.
  std::lock_guard lk(m_);
  auto r = std::make_shared<BaseRequest>(type);
  r->playingIndex = getPlayingIndex();
  return queueRequest(r, nullptr);
}

// A newer request of a kind replaces the queued one; the newest is kept in
// `latest` for the reports, and every request gets its time-out.
int AbstractPlayListPlayer::queueRequest(const std::shared_ptr<BaseRequest>& r, std::shared_ptr<BaseRequest>* latest) {
  // The latest slot is set before the message is sent, so a handler that finishes at once already
  // sees this request as the latest. Restarting the type's timer in `startTimerOutChecker` also
  // cancels the time-out of the request removed from the queue. Always answers 0; the outcome only
  // comes through the listener.
  std::lock_guard lk(m_);
  int type = r->requestType;
  if (mMsgHandler_) mMsgHandler_->removeMessages(type);
  if (latest) {
    std::lock_guard rk(requestsM_);
    *latest = r;
  }
  if (mMsgHandler_) mMsgHandler_->sendMessage(MessageHandler::obtainMessage(type, std::shared_ptr<BaseRequest>(r)));
  startTimerOutChecker(r, requestTimeoutMs());
  return 0;
}

// Time-outs run on the main loop, which always runs, whatever thread sent
// the request (a player event may send one from a worker thread).
void AbstractPlayListPlayer::startTimerOutChecker(const std::shared_ptr<BaseRequest>& request, int timeOutMS) {
  // The timer is stored in the request while `request->lock` is held, and
  // `notifyErrorEventByRequest` takes the same lock. A request handled at once therefore waits
  // until its timer exists, and then cancels it. Types 1 to 6 also have a slot in `checkTimers_`
  // whose older timer is cancelled; other types keep their timer only in the request.
  if (!request) return;
  std::weak_ptr<AbstractPlayListPlayer> weak = weak_from_this();
  std::weak_ptr<BaseRequest> weakRequest = request;
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard rl(request->lock);
    timer = platform::Timer::schedule(
        std::chrono::milliseconds(timeOutMS), false,
        [weak, weakRequest](platform::Timer&) {
          auto self = weak.lock();
          auto r = weakRequest.lock();
          if (self && r) self->timeoutTask(r);
        },
        platform::RunLoop::main());
    request->timer = timer;
  }
  int type = request->requestType;
  if (type >= 1 && type <= 6) {
    std::shared_ptr<platform::Timer> old;
    {
      std::lock_guard rk(requestsM_);
      old = std::exchange(checkTimers_[type], timer);
    }
    if (old) old->invalidate();
  }
}

void AbstractPlayListPlayer::timeoutTask(const std::shared_ptr<BaseRequest>& request) {
  // Goes through the same once-only path as a handled request, so a time-out after the result, or
  // a result after the time-out, is dropped by `requestHandled`.
  ZVLog::error(kAbstractPlayerTag, true, __func__, __LINE__,
               "Time out excute:" + describe(*request) + " playindex:" + std::to_string(request->playingIndex.load()));
  notifyErrorEventByRequest(request, MediaPlayErrorTimeout);
}

void AbstractPlayListPlayer::handleMessage(const std::shared_ptr<Message>& msg) {
  // Runs on the message handler's thread. A missing or wrongly typed request returns without any
  // report. The DMS-down and Wi-Fi-down commands carry no request and report nothing here.
  auto request = std::static_pointer_cast<BaseRequest>(msg->obj());
  int rc;
  switch (msg->command()) {
    case PlayerCommandPlay: {
      auto r = std::dynamic_pointer_cast<PlayRequest>(request);
      if (!r) return;
      rc = doRealPlay(r->startPlayTime, r->playIndex);
      break;
    }
    case PlayerCommandPause:
      if (!request) return;
      rc = doRealPause();
      break;
    case PlayerCommandResume:
      if (!request) return;
      rc = doRealResume();
      break;
    case PlayerCommandSeek: {
      auto r = std::dynamic_pointer_cast<SeekRequest>(request);
      if (!r) return;
      rc = doRealSeek(r->playTime);
      break;
    }
    case PlayerCommandStop: {
      auto r = std::dynamic_pointer_cast<StopRequest>(request);
      if (!r) return;
      rc = doRealStop(r->stopSyncOnly);
      break;
    }
    case PlayerCommandSetVolume: {
      auto r = std::dynamic_pointer_cast<SetVolumeRequest>(request);
      if (!r) return;
      rc = doRealSetVolume(r->volume);
      break;
    }
    case PlayerCommandDMSDown:
      doDMSDown(msg->arg1());
      return;
    case PlayerCommandWifiDown:
      doWifiDown();
      return;
    default:
      return;
  }
  // Any nonzero result from a `doReal*` call is reported as a player failure; 0 is reported as
  // success.
  notifyErrorEventByRequest(request, rc == 0 ? 0 : MediaPlayErrorPlayerFailed);
}

void AbstractPlayListPlayer::notifyErrorEventByRequest(const std::shared_ptr<BaseRequest>& request, int errCode) {
  // Each request is reported at most once. Whichever comes first, the result or the time-out,
  // cancels the timer and marks the request handled. Example: a seek queued on index 2 finishes
  // after the user moved to index 3, so it is marked handled and stays silent. The UI call is made
  // after `request->lock` is released.
  if (!request) return;
  bool notify = false;
  {
    std::lock_guard rl(request->lock);
    if (request->requestHandled) return;
    if (request->timer) request->timer->invalidate();
    request->timer.reset();
    const char* word = errCode == MediaPlayErrorPlayerFailed ? "failed" : errCode == MediaPlayErrorTimeout ? "timeout" : "success";
    int current = getPlayingIndex();
    ZVLog::error(kAbstractPlayerTag, true, __func__, __LINE__,
                 "Exceute " + describe(*request) + " " + word + " playindex:" +
                     std::to_string(request->playingIndex.load()) + " currentindex:" + std::to_string(current));
    if (request->playingIndex == current && isLastSameTypeRequest(request)) {
      ZVLOG_ERROR(kAbstractPlayerTag, "Notify ui %s", word);
      notify = true;
    } else {
      ZVLOG_ERROR(kAbstractPlayerTag, "Not current playindex %s ,not notify ui", word);
    }
    request->requestHandled = true;
  }
  if (notify) notifyErrorEventByRequestType(request->requestType, errCode);
}

bool AbstractPlayListPlayer::isLastSameTypeRequest(const std::shared_ptr<BaseRequest>& request) {
  // A null request counts as the latest. Types with no slot (pause, resume) fall through as latest
  // too.
  if (!request) return true;
  bool last = true;
  {
    std::lock_guard rk(requestsM_);
    switch (request->requestType) {
      case PlayerCommandPlay: last = request == mPlayRequest_; break;
      case PlayerCommandSeek: last = request == mSeekRequest_; break;
      case PlayerCommandSetVolume: last = request == mSetVolumeRequest_; break;
      case PlayerCommandStop: last = request == mStopRequest_; break;
      default: break;
    }
  }
  ZVLOG_DEBUG(kAbstractPlayerTag, "%s the last player request", last ? "Is" : "Is not");
  return last;
}

void AbstractPlayListPlayer::notifyErrorEventByRequestType(int type, int errCode) {
  // A successful play sends `MediaPlayErrorRequestDone`; a failed play first sets the state to
  // stopped. Success of any other type is silent, and unknown types report nothing.
  int code;
  if (type == PlayerCommandPlay) {
    if (errCode == 0) {
      notifyErrorEvent(MediaPlayErrorRequestDone, std::nullopt);
      return;
    }
    mPlayState_ = MediaPlayStateStopped;
    code = MediaPlayErrorPlay;
  } else if (errCode == 0) {
    return;
  } else {
    switch (type) {
      case PlayerCommandPause: code = MediaPlayErrorPause; break;
      case PlayerCommandResume: code = MediaPlayErrorResume; break;
      case PlayerCommandSeek: code = MediaPlayErrorSeek; break;
      case PlayerCommandStop: code = MediaPlayErrorStop; break;
      case PlayerCommandSetVolume: code = MediaPlayErrorSetVolume; break;
      default: return;
    }
  }
  notifyErrorEvent(code, getErrorString(code, errCode));
}

std::optional<std::string> AbstractPlayListPlayer::getErrorString(int code, int extraCode) {
  static const char* const failed[] = {"PLAY_FAILED", "SEEK_FAILED", "PAUSE_FAILED",
                                       "RESUME_FAILED", "SET_VOLUME_FAILED", "STOP_FAILED"};
  static const char* const timeout[] = {"PLAY_TIMEOUT", "SEEK_TIMEOUT", "PAUSE_TIMEOUT",
                                        "RESUME_TIMEOUT", "SET_VOLUME_TIMEOUT", "STOP_TIMEOUT"};
  // Rows are `MediaPlayErrorPlay - code`, so the six codes from Play down to Stop must run
  // consecutively in the order of the arrays. Example: `MediaPlayErrorPlay` gives row 0, the PLAY
  // text. An extra code other than failed or time-out gives no text.
  if (code > MediaPlayErrorPlay || code < MediaPlayErrorStop) return std::nullopt;
  int row = MediaPlayErrorPlay - code;
  if (extraCode == MediaPlayErrorPlayerFailed) return platform::localized(failed[row]);
  if (extraCode == MediaPlayErrorTimeout) return platform::localized(timeout[row]);
  return std::nullopt;
}

void AbstractPlayListPlayer::notifyErrorEvent(int code, const std::optional<std::string>& description) {
  // With no listener the error is dropped.
  auto l = playerListener();
  if (!l) return;
  l->onPlayError(code, MediaPlayErrorMake(code, description), this);
}

// ---- carrying out ----

int AbstractPlayListPlayer::doRealPlay(int startPosition, int index) {
  ZVLOG_DEBUG(kAbstractPlayerTag, "doRealPlay in index:%d position:%d", index, startPosition);
  // A negative start on the index already playing is taken as done and counts as success;
  // otherwise a negative start plays from 0.
  if (startPosition < 0) {
    if (index == mPlayList_.getCurrentPlayingIndex()) {
      ZVLOG_DEBUG(kAbstractPlayerTag, "play the same media, no need to call play action");
      return 0;
    }
    startPosition = 0;
  }
  // `createPlayer()` runs first; if it leaves no player, -1 is returned and reported as a play
  // failure.
  createPlayer();
  std::shared_ptr<IMediaPlayerProtocol> p;
  std::shared_ptr<PlayListItemInfo> item;
  {
    std::lock_guard lk(m_);
    // Cleared so that the first position report of the new item fills the now-playing info again.
    isNowPlayinginfoSet_ = false;
    p = mPlayer_;
    if (!p) return -1;
    // A negative index reads item 0. The current item and index are copied from the playlist for
    // later reports.
    item = mPlayList_.getPlayListItemByIndex(index < 0 ? 0 : index);
    mCurrentPlayItemInfo_ = mPlayList_.getPlayingItem();
    mCurrentPlayIndex_ = mPlayList_.getCurrentPlayingIndex();
  }
  std::optional<std::string> url, metadata;
  if (item && item->mediaInfo) {
    url = item->mediaInfo->url();
    metadata = item->mediaInfo->getMetaData();
  }
  // A missing item or media info plays with no URL or metadata, and the player answers for that.
  int rc = p->play(startPosition, url, metadata);
  if (rc == 0) {
    std::weak_ptr<AbstractPlayListPlayer> weak = weak_from_this();
    // History is written off this thread, and only if the player still exists by then.
    runInBackground([weak, item] {
      if (auto self = weak.lock()) self->addPlayHistory(item);
    });
    ZVLOG_DEBUG(kAbstractPlayerTag, "doRealPlay success out");
  }
  return rc;
}

int AbstractPlayListPlayer::doRealPause() {
  // Each `doReal*` forwards to the player and answers -1 when there is none, which `handleMessage`
  // reports as a failure.
  auto p = singleItemPlayer();
  return p ? p->pause() : -1;
}
int AbstractPlayListPlayer::doRealResume() {
  auto p = singleItemPlayer();
  return p ? p->resume() : -1;
}
int AbstractPlayListPlayer::doRealSeek(int position) {
  auto p = singleItemPlayer();
  return p ? p->seekTo(position) : -1;
}
int AbstractPlayListPlayer::doRealStop(bool stopSyncOnly) {
  auto p = singleItemPlayer();
  return p ? p->stop(stopSyncOnly) : -1;
}
int AbstractPlayListPlayer::doRealSetVolume(int volume) {
  auto p = singleItemPlayer();
  return p ? p->setVolume(volume) : -1;
}

void AbstractPlayListPlayer::addPlayHistory(const std::shared_ptr<PlayListItemInfo>& item) {
  // Only audio items enter the history.
  if (!item || !item->mediaInfo || item->mediaInfo->getType() != DLNAMediaTypeAudio) return;
  ZVLog::debug(kAbstractPlayerTag, true, __func__, __LINE__, "Add audio play history:" + item->mediaInfo->url());
  AudioPlayHistoryManager::getInstence().addAudioPlayHistory(item->mediaInfo->url());
}

void AbstractPlayListPlayer::doDMSDown(int deviceId) {
  // Acts only when play is allowed and the lost server is the one the list came from. It reports
  // the error and clears the list, but does not call stop on the player.
  if (checkCanPlay() != 0 || mCurrentPlayMediaDeviceId_ != deviceId) return;
  ZVLOG_DEBUG(kAbstractPlayerTag, "Dms:%d down, clear playlist and stop play", deviceId);
  notifyErrorEvent(MediaPlayErrorDMSDown, std::nullopt);
  mPlayList_.clearPlayList();
}

void AbstractPlayListPlayer::doWifiDown() {
  // Any other id, including -1 for no list, reports the loss and clears the list.
  if (mCurrentPlayMediaDeviceId_ == 0) return;  // the phone's own media
  ZVLOG_DEBUG(kAbstractPlayerTag, "Wifi down, clear playlist and stop play");
  notifyErrorEvent(MediaPlayErrorNoWifi, std::nullopt);
  mPlayList_.clearPlayList();
}

// ---- events of the single-item player ----

void AbstractPlayListPlayer::onPlayStateChanged(int state, IMediaPlayerProtocol*) {
  // This state gates `pause` and `resume`. Reaching Playing restarts the failure count.
  mPlayState_ = state;
  if (state == MediaPlayStatePlaying) failedInRow_ = 0;
  if (auto l = playerListener()) l->onPlayStateChanged(state, this);
}

void AbstractPlayListPlayer::onPlayError(int code, const MediaPlayError& error, IMediaPlayerProtocol*) {
  if (code == MediaPlayErrorPlayerFailed) {
    // Example with 3 items: the first two failures in a row each play the next item, and the third
    // gives 3 >= 3 and stops. An empty list stops at the first failure. The listener hears the
    // error in every case.
    int failed = ++failedInRow_;
    int count = mPlayList_.count();
    if (failed >= count) {
      // Every item failed in a row: starting over would fail forever.
      ZVLOG_ERROR(kAbstractPlayerTag, "Every item of the list failed, stop auto play");
      failedInRow_ = 0;
      mPlayState_ = MediaPlayStateStopped;
    } else {
      ZVLOG_DEBUG(kAbstractPlayerTag, "Play error, auto play next");
      autoPlayNext();
    }
  }
  if (auto l = playerListener()) l->onPlayError(code, error, this);
}

void AbstractPlayListPlayer::onPlayFinish(int, IMediaPlayerProtocol*) {
  // A renderer reports no state when its item ends: without this the player
  // would go on counting as playing (and a tap would attach to it) after the
  // last item, while the renderer stands stopped.
  if (mPlayList_.getNextPlayIndex(false) == PlayIndexEnd) {
    mPlayState_ = MediaPlayStateStopped;
    if (auto l = listListener()) l->onPlayListComplete(this);
    return;
  }
  // Without auto-advance the state is set to stopped before the listener hears the finish.
  if (!mAutoPlayNext_) mPlayState_ = MediaPlayStateStopped;
  if (auto l = playerListener()) l->onPlayFinish(0, this);
  if (mAutoPlayNext_) {
    ZVLOG_DEBUG(kAbstractPlayerTag, "Auto Play next");
    autoPlayNext();
  }
}

void AbstractPlayListPlayer::onPlayPositionChanged(int position, int duration, IMediaPlayerProtocol*) {
  bool fill = false;
  std::shared_ptr<DLNAAudioInfo> audio;
  {
    std::lock_guard lk(m_);
    {
      std::lock_guard rk(requestsM_);
      // Reports are dropped until `onSeekComplete` clears the pending seek.
      if (mSeekRequest_) {
        ZVLOG_DEBUG(kAbstractPlayerTag, "Play postion before last seek time not nofiry ui");
        return;
      }
    }
    failedInRow_ = 0;
    // The now-playing info is filled once per item. The first report that finds the flag clear
    // starts the fill for local audio, and the background task sets the flag.
    if (!isNowPlayinginfoSet_) {
      if (isPlayingLocalAudio()) {
        fill = true;
        audio = std::dynamic_pointer_cast<DLNAAudioInfo>(mCurrentPlayItemInfo_->mediaInfo);
      }
    }
  }
  if (auto l = playerListener()) l->onPlayPositionChanged(position, duration, this);
  bool set;
  {
    std::lock_guard lk(m_);
    // Read again after the listener call, because the background fill may have finished meanwhile.
    set = isNowPlayinginfoSet_;
  }
  if (set) return;
  if (fill) {
    ZVLOG_DEBUG(kAbstractPlayerTag, "Playing audio set now playinginfo to ios playing center");
    std::weak_ptr<AbstractPlayListPlayer> weak = weak_from_this();
    runInBackground([weak, duration, position, audio] {
      if (auto self = weak.lock()) self->setNowPlayingInfo(duration, position, audio);
    });
  } else {
    // For anything other than local audio the flag is never set, so every report clears the
    // now-playing info again.
    clearNowPlayingInfo();
  }
}

void AbstractPlayListPlayer::onSeekComplete(IMediaPlayerProtocol*) {
  // Clears the pending seek so position reports flow again. This also runs when no seek was
  // pending, and then changes nothing else.
  std::optional<int> target;
  std::shared_ptr<DLNAAudioInfo> audio;
  {
    std::lock_guard lk(m_);
    {
      std::lock_guard rk(requestsM_);
      if (auto seek = std::dynamic_pointer_cast<SeekRequest>(mSeekRequest_)) target = seek->playTime.load();
      mSeekRequest_.reset();
    }
    if (isPlayingLocalAudio()) audio = std::dynamic_pointer_cast<DLNAAudioInfo>(mCurrentPlayItemInfo_->mediaInfo);
  }
  // The elapsed time shown is the seek target, not a position read from the player.
  if (audio && target) {
    int duration = getDuration();
    int position = *target;
    std::weak_ptr<AbstractPlayListPlayer> weak = weak_from_this();
    runInBackground([weak, duration, position, audio] {
      if (auto self = weak.lock()) self->setNowPlayingInfo(duration, position, audio);
    });
  }
}

void AbstractPlayListPlayer::onSetVolumeComplete(IMediaPlayerProtocol*) {
  // Ends the quiet period that `onDMRVolumeUpdate` keeps while a volume change is pending.
  std::lock_guard rk(requestsM_);
  mSetVolumeRequest_.reset();
}

void AbstractPlayListPlayer::onPlayerChanged(IMediaPlayerProtocol*) {
  if (auto l = playerListener()) l->onPlayerChanged(this);
}

void AbstractPlayListPlayer::onDMRPreempted(IMediaPlayerProtocol*) {
  std::shared_ptr<DMRPreemptedListenerProtocol> l;
  {
    std::lock_guard lk(m_);
    l = DMRPreemptedDelegate_.lock();
  }
  if (l) l->onDMRPreempted(this);
}

void AbstractPlayListPlayer::onDMRVolumeUpdate(int volume, IMediaPlayerProtocol*) {
  std::shared_ptr<DMRVolumeUpdateListenerProtocol> l;
  {
    std::lock_guard lk(m_);
    {
      std::lock_guard rk(requestsM_);
      // Renderer volume reports are dropped while a set-volume request is pending, so the control
      // does not flick back to the old level.
      if (mSetVolumeRequest_) {
        ZVLOG_DEBUG(kAbstractPlayerTag, "Volume before last set volume not nofiry ui");
        return;
      }
    }
    l = DMRVolumeUpdateDelegate_.lock();
  }
  if (l) l->onDMRVolumeUpdate(volume, this);
}

// ---- now playing ----

bool AbstractPlayListPlayer::isPlayingLocalAudio() {
  std::lock_guard lk(m_);
  // True only for an audio item, in the Playing state, on device "0".
  return mCurrentPlayItemInfo_ && std::dynamic_pointer_cast<DLNAAudioInfo>(mCurrentPlayItemInfo_->mediaInfo) &&
         mPlayState_ == MediaPlayStatePlaying && mDeviceId_ == "0";
}

void AbstractPlayListPlayer::clearNowPlayingInfo() {
  // An empty dictionary removes what the centre shows; it does not touch `isNowPlayinginfoSet_`.
  platform::media::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo({});
}

platform::Dictionary AbstractPlayListPlayer::nowPlayingInfo() {
  std::lock_guard lk(m_);
  return nowPlayinginfo_;
}

// The artwork is found (and downloaded) before the player's lock is taken.
void AbstractPlayListPlayer::setNowPlayingInfo(int duration, int position, std::shared_ptr<DLNAAudioInfo> audio) {
  namespace pm = platform::media;
  // With no audio item the centre is cleared and the flag stays as it was.
  if (!audio) {
    std::lock_guard lk(m_);
    clearNowPlayingInfo();
    return;
  }
  std::optional<std::string> artist;
  ZVImagePtr picture;
  if (audio->isLocal()) {
    // `strtoull` with base 0 reads decimal, 0x hex or leading-0 octal. An id it cannot parse
    // becomes 0.
    std::uint64_t id = std::strtoull(audio->_id().c_str(), nullptr, 0);
    auto library = pm::MediaLibrary::shared();
    auto music = library ? library->musicItem(id) : std::nullopt;
    // An item the library lacks still sets the flag, so later position reports do not retry for
    // this item.
    if (!music) {
      ZVLOG_ERROR(kAbstractPlayerTag, "Cannot find relevant audio media info, not set playinginfo");
      std::lock_guard lk(m_);
      isNowPlayinginfoSet_ = true;
      return;
    }
    if (!music->artist.empty()) artist = music->artist;
    auto bytes = library->artworkBytes(id);
    // Library artwork bytes are decoded into an image; empty bytes leave the artwork out.
    if (!bytes.empty()) picture = decodeImage(std::string(bytes.begin(), bytes.end()));
  } else {
    if (!audio->artist().empty()) artist = audio->artist();
    if (!audio->albumartUri().empty()) {
      picture = ImageManager::getInstance()->getRemoteImageWithUrl(audio->albumartUri());
    }
  }
  std::lock_guard lk(m_);
  // Set under the lock just before the dictionary is built, which is the flag
  // `onPlayPositionChanged` reads again.
  isNowPlayinginfoSet_ = true;
  platform::Dictionary info;
  if (!audio->title().empty()) info[pm::MPMediaItemPropertyTitle] = platform::Value(audio->title());
  if (artist) info[pm::MPMediaItemPropertyArtist] = platform::Value(*artist);
  if (picture) {
    platform::Dictionary art;
    art["width"] = platform::Value(picture->width);
    art["height"] = platform::Value(picture->height);
    // The artwork is stored as its width, height and raw RGBA bytes.
    art["rgba"] = platform::Value(platform::Data(picture->rgba));
    info[pm::MPMediaItemPropertyArtwork] = platform::Value(std::move(art));
  }
  info[pm::MPMediaItemPropertyPlaybackDuration] = platform::Value(static_cast<std::int64_t>(duration));
  info[pm::MPNowPlayingInfoPropertyElapsedPlaybackTime] = platform::Value(static_cast<std::int64_t>(position));
  // Queue index and count come from the current index and the playlist size at this moment; the
  // rate is always 1.
  info[pm::MPNowPlayingInfoPropertyPlaybackQueueIndex] = platform::Value(static_cast<std::int64_t>(mCurrentPlayIndex_));
  info[pm::MPNowPlayingInfoPropertyPlaybackQueueCount] = platform::Value(static_cast<std::int64_t>(mPlayList_.count()));
  info[pm::MPNowPlayingInfoPropertyPlaybackRate] = platform::Value(static_cast<std::int64_t>(1));
  // A copy is kept for `nowPlayingInfo()` before the dictionary is moved into the centre.
  nowPlayinginfo_ = info;
  pm::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::move(info));
}
