/*
 * Per-context facade over two playlist players, one for the phone and one for the renderer, each
 * made through an injectable maker and given this object as its listener. Commands are forwarded
 * to the current player, answering -1 when there is none. The players' events come back through
 * the on... callbacks and are turned into named notifications by a table indexed by side, media
 * type and event number. Changing the renderer's device id swaps in a new remote player and
 * replays the stored auto-play, mode and playlist into it.
 */
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"

#include <cstdio>

#include "Castora/DLNA/PlayManager/Player/PlayList/LocalPlayListPlayer.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"
#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"

const char* const kNotificationValueKey = "notificationValue";
const char* const kNotificationValueDetailKey = "notificationValueDetail";

namespace {
const char* const kTag = "MediaPlayManager";

std::string Name(const void* p) {
  char b[48];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// One column of the table: event number -> name.
std::map<std::string, std::string> Column(const char* prefix, const char* kind, bool phone) {
  // Keys are decimal strings because findNotification looks events up with std::to_string; keys 4
  // and 6 share one name. Column("remote", "Audio", false) holds keys 1 to 8, for example "7" →
  // remoteAudioPreemptedNotification and "8" → remoteAudioVolumeUpdateNotification. Image columns
  // drop "2" and, for the renderer, "8"; phone columns get "9" under a fixed name with no prefix.
  std::string p = std::string(prefix) + kind;
  std::map<std::string, std::string> c = {
      {"1", p + "PlayStateChangeNotification"}, {"3", p + "PlayErrorNotification"},
      {"4", p + "PlayCompleteNotification"},    {"5", p + "PlayItemChangeNotification"},
      {"6", p + "PlayCompleteNotification"},
  };
  bool image = std::string(kind) == "Image";
  if (!image) c["2"] = p + "PlayPositionUpdateNotification";
  if (phone) {
    c["9"] = "localPlayerChangedNotification";
  } else {
    c["7"] = p + "PreemptedNotification";
    if (!image) c["8"] = p + "VolumeUpdateNotification";
  }
  return c;
}
}  // namespace

std::shared_ptr<MediaPlayManager> MediaPlayManager::getInstance() {
  return platform::AppContext::current()->service<MediaPlayManager>([] { return create(); });
}

std::shared_ptr<MediaPlayManager> MediaPlayManager::create(PlayerMaker local, PlayerMaker remote) {
  // make_shared comes first and makePlayers second, because the players are handed
  // shared_from_this(), which needs an owning shared_ptr and so cannot run inside the constructor.
  auto facade = std::make_shared<MediaPlayManager>(std::move(local), std::move(remote));
  facade->makePlayers();
  return facade;
}

MediaPlayManager::MediaPlayManager(PlayerMaker local, PlayerMaker remote)
    : localMaker_(std::move(local)), remoteMaker_(std::move(remote)) {
  // Phone images have no notifications at all.
  table_[0][1] = Column("Local", "Audio", true);
  table_[0][2] = Column("Local", "Video", true);
  // The renderer image column has no position or volume entries, so those events from a renderer
  // showing photos post nothing.
  table_[1][0] = Column("remote", "Image", false);
  table_[1][1] = Column("remote", "Audio", false);
  table_[1][2] = Column("remote", "Video", false);
}

void MediaPlayManager::makePlayers() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto self = shared_from_this();
  // An empty maker falls back to the real player's create(). A maker that returns null leaves the
  // phone side without a player, and the local calls then return -1, null or nothing.
  mLocalPlayer_ = localMaker_ ? localMaker_() : LocalPlayListPlayer::create();
  if (mLocalPlayer_) {
    mLocalPlayer_->setMediaPlayerListener(self);
    mLocalPlayer_->setMediaPlayerListListener(self);
    mLocalPlayer_->setDMRVolumeUpdateListener(self);
    // The phone player is identified by device id "0"; the renderer's id is set later by
    // setRemotePlayDeviceId.
    mLocalPlayer_->setPlayingDeviceId(std::string("0"));
  }
  mRemotePlayer_ = makeRemotePlayer();
}

// Takes no lock itself; both callers hold lock_ while it runs. Unlike the phone player, this one
// also gets the preempted listener, and no device id is given here.
std::shared_ptr<AbstractPlayListPlayer> MediaPlayManager::makeRemotePlayer() {
  auto p = remoteMaker_ ? remoteMaker_() : RemotePlayListPlayer::create();
  if (!p) return p;
  auto self = shared_from_this();
  p->setMediaPlayerListener(self);
  p->setMediaPlayerListListener(self);
  p->setDMRVolumeUpdateListener(self);
  p->setDMRPreemptedListener(self);
  return p;
}

std::shared_ptr<AbstractPlayListPlayer> MediaPlayManager::localPlayer() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return mLocalPlayer_;
}

std::shared_ptr<AbstractPlayListPlayer> MediaPlayManager::remotePlayer() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return mRemotePlayer_;
}

int MediaPlayManager::mediaTypeOf(const std::shared_ptr<PlayListItems>& list) {
  // An empty list, a null first item or an item without media info reads as 0, which is
  // DLNAMediaTypeImage; only the first item decides the type of the whole list.
  if (!list || list->empty() || !list->front() || !list->front()->mediaInfo) return 0;
  return list->front()->mediaInfo->getType();
}

// Phone side.

std::shared_ptr<platform::media::MoviePlayer> MediaPlayManager::getLocalPlayer() {
  auto p = std::dynamic_pointer_cast<LocalPlayListPlayer>(localPlayer());
  return p ? p->getPlayer() : nullptr;
}

int MediaPlayManager::setLocalPlayList(std::shared_ptr<PlayListItems> list, int startIndex) {
  auto p = localPlayer();
  if (!p || !list || list->empty()) return -1;
  // The type is recorded before the list is handed over, since the play-mode calls and the event
  // lookup read it.
  mLocalMediType_ = mediaTypeOf(list);
  p->setPlayList(std::move(list), startIndex);
  return -1;
}

std::shared_ptr<PlayListItems> MediaPlayManager::getLocalPlayList() {
  auto p = localPlayer();
  return p ? p->getPlayList() : nullptr;
}

int MediaPlayManager::updateLocalPlayList(std::shared_ptr<PlayListItems> list) {
  auto p = localPlayer();
  return p ? p->updatePlayList(std::move(list)) : -1;
}

void MediaPlayManager::setLocalPlayMode(int mode) {
  auto p = localPlayer();
  if (!p) return;
  // Anything but music is forced to ordered play whatever mode is asked; for music, -1 leaves both
  // the stored mode and the player untouched.
  if (mLocalMediType_ != DLNAMediaTypeAudio) {
    p->setPlayMode(MediaPlayModeOrdered);
    return;
  }
  if (mode == -1) return;
  mLocalAudioPlayMode_ = mode;
  p->setPlayMode(mode);
}

int MediaPlayManager::getLocalPlayMode() {
  auto p = localPlayer();
  if (!p) return -1;
  // For music the stored mode is answered rather than the player's, so it reflects the last mode
  // set here.
  return mLocalMediType_ == DLNAMediaTypeAudio ? mLocalAudioPlayMode_.load() : p->getPlayMode();
}

void MediaPlayManager::setLocalAutoPlayNext(bool on) {
  if (auto p = localPlayer()) p->setAutoPlayNext(on);
}

// Reads the player under lock_ through the accessor, then calls it with no lock held; the return
// inside the do-while leaves the calling method, giving the fallback when no player exists.
#define FORWARD(side, call, fallback) \
  do {                                \
    auto p = side();                  \
    return p ? p->call : (fallback);  \
  } while (0)

int MediaPlayManager::getLocalCurrentPlayIndex() { FORWARD(localPlayer, getPlayingIndex(), -1); }
int MediaPlayManager::localPlay(int index, int startTime) { FORWARD(localPlayer, play(index, startTime), -1); }
int MediaPlayManager::localPlay(int value) { FORWARD(localPlayer, play(value), -1); }
int MediaPlayManager::localPlayPre() { FORWARD(localPlayer, playPre(), -1); }
int MediaPlayManager::localPlayNext() { FORWARD(localPlayer, playNext(), -1); }
int MediaPlayManager::localPause() { FORWARD(localPlayer, pause(), -1); }
int MediaPlayManager::localResume() { FORWARD(localPlayer, resume(), -1); }
int MediaPlayManager::localStop() { FORWARD(localPlayer, stop(false), -1); }
int MediaPlayManager::localSeek(int seconds) { FORWARD(localPlayer, seekTo(seconds), -1); }
int MediaPlayManager::localSetVolume(int volume) { FORWARD(localPlayer, setVolume(volume), -1); }
int MediaPlayManager::localGetVolume() { FORWARD(localPlayer, getVolume(), -1); }
int MediaPlayManager::localSetMute(bool mute) { FORWARD(localPlayer, setMute(mute), -1); }
int MediaPlayManager::localGetDuration() { FORWARD(localPlayer, getDuration(), -1); }
int MediaPlayManager::localGetPosition() { FORWARD(localPlayer, getPlayPosition(), -1); }
int MediaPlayManager::localGetPlayState() { FORWARD(localPlayer, getPlayState(), -1); }

std::vector<std::shared_ptr<DLNAInfo>> MediaPlayManager::getLocalImagePlayList() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return mImageArry_;
}

void MediaPlayManager::setLocalImagePlayList(std::vector<std::shared_ptr<DLNAInfo>> images) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  mImageArry_ = std::move(images);
}

// Renderer side.

int MediaPlayManager::setRemotePlayList(std::shared_ptr<PlayListItems> list, int startIndex) {
  auto p = remotePlayer();
  if (!p || !list || list->empty()) return -1;
  mRemoteMediType_ = mediaTypeOf(list);
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Kept so that a replacement remote player can be given the same list and start index.
    mRemotePlaylist_ = list;
    mRemotePlayStartIndex_ = startIndex;
  }
  p->setPlayList(std::move(list), startIndex);
  return -1;
}

std::shared_ptr<PlayListItems> MediaPlayManager::getRemotePlayList() {
  auto p = remotePlayer();
  return p ? p->getPlayList() : nullptr;
}

int MediaPlayManager::updateRemotePlayList(std::shared_ptr<PlayListItems> list) {
  auto p = remotePlayer();
  return p ? p->updatePlayList(std::move(list)) : -1;
}

void MediaPlayManager::setRemotePlayDeviceId(const std::optional<std::string>& deviceId) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // A nullopt id, or no remote player, changes nothing. Ids "A" then "B" replace the player; "A"
  // then "A", or a first id with none stored, only pass the id on.
  if (!deviceId || !mRemotePlayer_) return;
  if (mRemoteDeviceId_ && *mRemoteDeviceId_ != *deviceId) {
    // The old player is not stopped: it goes on without listeners until the
    // next replacement releases it.
    auto old = mRemotePlayer_;
    old->setMediaPlayerListener(nullptr);
    old->setMediaPlayerListListener(nullptr);
    old->setDMRVolumeUpdateListener(nullptr);
    old->setDMRPreemptedListener(nullptr);
    mPreRemotePlayer_ = old;
    mRemoteDeviceId_.reset();
    mRemotePlayer_ = makeRemotePlayer();
    // Settings are replayed into the new player in this order: auto-play, then mode, then the
    // stored list. setRemotePlayList takes lock_ again, which the recursive mutex allows; an empty
    // stored list returns -1 before reaching the player.
    setRemoteAutoPlayNext(mRemoteAutoPlayNext_);
    setRemotePlayMode(mRemotePlayMode_);
    setRemotePlayList(mRemotePlaylist_, mRemotePlayStartIndex_);
  }
  mRemoteDeviceId_ = deviceId;
  // The id goes to the current player, which after a swap is the new one.
  mRemotePlayer_->setPlayingDeviceId(deviceId);
}

void MediaPlayManager::setRemotePlayMode(int mode) {
  auto p = remotePlayer();
  if (!p) return;
  int result = MediaPlayModeOrdered;
  // The same forcing as on the phone side, except that -1 for music still applies the stored audio
  // mode to the player; the result is kept in mRemotePlayMode_ for the replay on a device change.
  if (mRemoteMediType_ == DLNAMediaTypeAudio) {
    if (mode != -1) mRemoteAudioPlayMode_ = mode;
    result = mRemoteAudioPlayMode_;
  }
  p->setPlayMode(result);
  mRemotePlayMode_ = result;
}

int MediaPlayManager::getRemotePlayMode() {
  auto p = remotePlayer();
  if (!p) return -1;
  return mRemoteMediType_ == DLNAMediaTypeAudio ? mRemoteAudioPlayMode_.load() : p->getPlayMode();
}

void MediaPlayManager::setRemoteAutoPlayNext(bool on) {
  // Stored even when there is no player, so a later replacement receives it.
  mRemoteAutoPlayNext_ = on;
  if (auto p = remotePlayer()) p->setAutoPlayNext(on);
}

int MediaPlayManager::getRemoteCurrentPlayIndex() { FORWARD(remotePlayer, getPlayingIndex(), -1); }
int MediaPlayManager::remotePlay(int index, int startTime) { FORWARD(remotePlayer, play(index, startTime), -1); }
int MediaPlayManager::remotePlay(int value) { FORWARD(remotePlayer, play(value), -1); }
int MediaPlayManager::remotePlayPre() { FORWARD(remotePlayer, playPre(), -1); }
int MediaPlayManager::remotePlayNext() { FORWARD(remotePlayer, playNext(), -1); }
int MediaPlayManager::remotePause() { FORWARD(remotePlayer, pause(), -1); }
int MediaPlayManager::remoteResume() { FORWARD(remotePlayer, resume(), -1); }
int MediaPlayManager::remoteStop(bool stopSyncOnly) { FORWARD(remotePlayer, stop(stopSyncOnly), -1); }
int MediaPlayManager::remoteSeek(int seconds) { FORWARD(remotePlayer, seekTo(seconds), -1); }
int MediaPlayManager::remoteSetVolume(int volume) { FORWARD(remotePlayer, setVolume(volume), -1); }
int MediaPlayManager::remoteGetVolume() { FORWARD(remotePlayer, getVolume(), -1); }
int MediaPlayManager::remoteGetDuration() { FORWARD(remotePlayer, getDuration(), -1); }
int MediaPlayManager::remoteGetPosition() { FORWARD(remotePlayer, getPlayPosition(), -1); }
int MediaPlayManager::remoteGetPlayState() { FORWARD(remotePlayer, getPlayState(), -1); }
int MediaPlayManager::remoteSetMute(bool mute) { FORWARD(remotePlayer, setMute(mute), -1); }
int MediaPlayManager::reSyncWithDMR() { FORWARD(remotePlayer, reSyncWithDMR(), -1); }

#undef FORWARD

// Questions.

bool MediaPlayManager::isLocalPlaying(const std::shared_ptr<AbstractPlayListPlayer>& p) {
  // Buffering counts as playing on the phone; paused does not.
  if (!p) return false;
  int s = p->getPlayState();
  return s == MediaPlayStatePlaying || s == MediaPlayStateBuffering;
}

bool MediaPlayManager::isLocalPlayingOrPause(const std::shared_ptr<AbstractPlayListPlayer>& p) {
  if (!p) return false;
  int s = p->getPlayState();
  // Here paused counts but buffering does not.
  return s == MediaPlayStatePlaying || s == MediaPlayStatePaused;
}

bool MediaPlayManager::isRemotePlaying(const std::shared_ptr<AbstractPlayListPlayer>& p) {
  // On the renderer any state but stopped counts, paused and buffering included.
  return p && p->getPlayState() != MediaPlayStateStopped;
}

bool MediaPlayManager::isPlaying() { return isLocalPlaying(localPlayer()) || isRemotePlaying(remotePlayer()); }

std::vector<std::shared_ptr<PlayingInfo>> MediaPlayManager::getPlayingInfo() {
  std::vector<std::shared_ptr<PlayingInfo>> out;
  auto l = localPlayer(), r = remotePlayer();
  if (isLocalPlaying(l)) {
    if (auto i = l->getPlayInfo()) out.push_back(i);
  }
  if (isRemotePlaying(r)) {
    if (auto i = r->getPlayInfo()) out.push_back(i);
  }
  return out;
}

std::shared_ptr<PlayingInfo> MediaPlayManager::getCurrentPlayingAudioInfo() {
  auto l = localPlayer(), r = remotePlayer();
  // When both sides play music, the renderer's item wins.
  if (mRemoteMediType_ == DLNAMediaTypeAudio && isRemotePlaying(r)) return r->getPlayInfo();
  if (mLocalMediType_ == DLNAMediaTypeAudio && isLocalPlaying(l)) return l->getPlayInfo();
  return nullptr;
}

std::shared_ptr<PlayingInfo> MediaPlayManager::getCurrentPlayingVideoInfo() {
  auto l = localPlayer(), r = remotePlayer();
  if (mRemoteMediType_ == DLNAMediaTypeVideo && isRemotePlaying(r)) return r->getPlayInfo();
  if (mLocalMediType_ == DLNAMediaTypeVideo && isLocalPlaying(l)) return l->getPlayInfo();
  return nullptr;
}

std::shared_ptr<PlayingInfo> MediaPlayManager::getLocalPlayAudioInfo() {
  auto l = localPlayer();
  return l && mLocalMediType_ == DLNAMediaTypeAudio ? l->getPlayInfo() : nullptr;
}

std::shared_ptr<PlayingInfo> MediaPlayManager::getLocalPlayInfo() {
  auto l = localPlayer();
  return isLocalPlayingOrPause(l) ? l->getPlayInfo() : nullptr;
}

std::shared_ptr<PlayingInfo> MediaPlayManager::getRemotePlayingInfo() {
  auto r = remotePlayer();
  return isRemotePlaying(r) ? r->getPlayInfo() : nullptr;
}

std::shared_ptr<PlayingInfo> MediaPlayManager::getRemotePlayingAudioInfo() {
  auto info = getRemotePlayingInfo();
  // Unlike getCurrentPlayingAudioInfo, the type comes from the item itself rather than from the
  // recorded list type.
  if (!info || !info->mediaInfo || !info->mediaInfo->mediaInfo) return nullptr;
  return info->mediaInfo->mediaInfo->getType() == DLNAMediaTypeAudio ? info : nullptr;
}

// Events to notifications.

bool MediaPlayManager::isLocalPlayer(IMediaPlayerProtocol* player) {
  auto l = localPlayer();
  // Identity test on the IMediaPlayerProtocol view of the phone player; any other pointer, null
  // included, is treated as the renderer.
  return l && player == static_cast<IMediaPlayerProtocol*>(l.get());
}

int MediaPlayManager::getMediaTypeByPlayer(IMediaPlayerProtocol* player) {
  return isLocalPlayer(player) ? mLocalMediType_.load() : mRemoteMediType_.load();
}

std::optional<std::string> MediaPlayManager::findNotification(IMediaPlayerProtocol* player, int event,
                                                              int mediaType) {
  // Folder type 3, or anything outside 0..2, yields nothing. Example: event 7 from the renderer
  // while mRemoteMediType_ is audio looks up key "7" in table_[1][1] and gives
  // remoteAudioPreemptedNotification; the same event from the phone finds no key.
  if (!player || mediaType < 0 || mediaType > 2) return std::nullopt;
  const auto& column = table_[isLocalPlayer(player) ? 0 : 1][mediaType];
  auto it = column.find(std::to_string(event));
  if (it == column.end()) return std::nullopt;
  return it->second;
}

void MediaPlayManager::postNotification(const std::optional<std::string>& name, std::shared_ptr<void> object,
                                        platform::UserInfo userInfo) {
  // A lookup that found nothing posts nothing, so unmapped events are dropped here.
  if (!name) return;
  platform::NotificationCenter::defaultCenter().post(*name, std::move(object), std::move(userInfo));
}

void MediaPlayManager::postNotificationOnMainThread(const std::optional<std::string>& name,
                                                    std::shared_ptr<void> object, platform::UserInfo userInfo) {
  if (platform::RunLoop::isMainThread()) {
    postNotification(name, std::move(object), std::move(userInfo));
    return;
  }
  // Off the main thread, the name, object and user info are captured by value and posted later on
  // the main run loop.
  platform::RunLoop::main().post([name, object, userInfo] { postNotification(name, object, userInfo); });
}

void MediaPlayManager::post(IMediaPlayerProtocol* player, int event, platform::UserInfo userInfo) {
  // Posts synchronously on whichever thread the player calls back on; the media type comes from
  // the side that sent the event.
  postNotification(findNotification(player, event, getMediaTypeByPlayer(player)), nullptr, std::move(userInfo));
}

void MediaPlayManager::onPlayStateChanged(int state, IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onPlayStateChanged: state:%d player:%s", state, Name(player).c_str());
  post(player, MediaPlayEventState, {{kNotificationValueKey, state}});
}

void MediaPlayManager::onPlayError(int code, const MediaPlayError& error, IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onPlayError: reason:%d error:%s player:%s", code,
              error ? error->description.c_str() : "(null)", Name(player).c_str());
  platform::UserInfo info{{kNotificationValueKey, code}};
  // The detail key is added only when an error object is present; the code is always sent.
  if (error) info[kNotificationValueDetailKey] = *error;
  post(player, MediaPlayEventError, std::move(info));
}

void MediaPlayManager::onPlayFinish(int reason, IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onPlayFinish: reason:%d player:%s", reason, Name(player).c_str());
  // The finish reason is only logged; finish posts false, while onPlayListComplete posts true
  // under the same key.
  post(player, MediaPlayEventFinish, {{kNotificationValueKey, false}});
}

void MediaPlayManager::onPlayPositionChanged(int position, int duration, IMediaPlayerProtocol* player) {
  post(player, MediaPlayEventPosition, {{kNotificationValueKey, position}, {kNotificationValueDetailKey, duration}});
}

void MediaPlayManager::onPlayerChanged(IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onPlayerChanged: player:%s", Name(player).c_str());
  post(player, MediaPlayEventPlayerChanged, {});
}

void MediaPlayManager::onPlayListComplete(IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onPlayListComplete:player:%s", Name(player).c_str());
  post(player, MediaPlayEventListComplete, {{kNotificationValueKey, true}});
}

void MediaPlayManager::onPlayItemChange(int index, IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onPlayItemChange: index:%d player:%s", index, Name(player).c_str());
  post(player, MediaPlayEventItemChange, {{kNotificationValueKey, index}});
}

void MediaPlayManager::onDMRPreempted(IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onDMRPreempted:player:%s", Name(player).c_str());
  post(player, MediaPlayEventPreempted, {});
}

void MediaPlayManager::onDMRVolumeUpdate(int volume, IMediaPlayerProtocol* player) {
  ZVLOG_DEBUG(kTag, "onDMRVolumeUpdate: player:%s", Name(player).c_str());
  post(player, MediaPlayEventVolume, {{kNotificationValueKey, volume}});
}
