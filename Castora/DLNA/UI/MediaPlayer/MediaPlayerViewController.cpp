/*
 * Runs the shared player screen: it keeps its own copy of the play list, the current index,
 * position, duration, play state and target device, and drives the play facade on either the phone
 * side or a renderer side. initMediaPlayerWithIndex must come before viewWillAppear, because
 * initPlayer fails without a device id and the screen then pops itself. Facade reports reach
 * routeSideNotification through the subclasses and land in the handlePlayer… methods, which update
 * the fields and then call the subclass update hooks. changePlayerDevice hands the list, index,
 * mode and position between the sides, and the chooser popup calls back through dmrSelected.
 */
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayerViewController.h"

#include <cstdio>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerLook.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MoviePlayer.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"

using platform::localized;

namespace {

// The phone's device id (a std::string: assigning the literal trips a
// false -Wrestrict of GCC 12 at -O2).
const std::string kPlayerPhoneDeviceID = "0";

// The system music volume times 100, truncated toward zero; mLocalVolume is kept in this unit.
int musicVolume100() { return static_cast<int>(platform::media::MusicVolume::volume() * 100); }

// Key of the delayed volume-panel hide; cancelVolumeHide drops pending performs by this key
// together with the screen as target.
constexpr const char* kHideVolumeOp = "hideVolumePanel";

// A push the renderer has not yet said it plays: the play button shows play
// (and does nothing) and the text says the item was sent, until the
// renderer's first state report, or the push's failure.
constexpr int kRendererLoading = 3;

// Replaces only the first "%@", or failing that the first "%s", with `name`; a format with neither
// comes back unchanged. Example: "Sent to %@" with "TV" gives "Sent to TV".
std::string formatWithName(const std::string& format, const std::string& name) {
  std::string out = format;
  auto at = out.find("%@");
  if (at == std::string::npos) at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, name);
  return out;
}

// Suffix match, so both sides' notification names route by their common tail; a name shorter than
// the tail never matches.
bool notificationEndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// An Error detail wins over a string detail; with neither, the text is empty.
std::string errorText(const platform::Notification& n) {
  if (auto e = n.info<platform::Error>(kNotificationValueDetailKey)) return e->localizedDescription();
  if (auto s = n.info<std::string>(kNotificationValueDetailKey)) return *s;
  return {};
}

}  // namespace

// Detaches the chooser so it is left with no delegate pointing at this screen.
MediaPlayerViewController::~MediaPlayerViewController() {
  if (dmrListPopWindow) dmrListPopWindow->setDelegate(nullptr);
}

// An empty device id leaves hasDeviceID_ false, so initPlayer fails and the screen pops itself;
// index -1 means attach to whatever that side is playing.
void MediaPlayerViewController::initMediaPlayerWithIndex(int index, const std::string& deviceID) {
  mCurMediaIndex = index;
  mCurPlayerDeviceID = deviceID;
  hasDeviceID_ = !deviceID.empty();
}

std::string MediaPlayerViewController::curPlayerDeviceID() const { return mCurPlayerDeviceID; }

// shared_from_this answers the base type; the cast gives this class so observers and blocks can
// call its members.
std::shared_ptr<MediaPlayerViewController> MediaPlayerViewController::selfShared() {
  return std::static_pointer_cast<MediaPlayerViewController>(shared_from_this());
}

std::shared_ptr<ToastHost> MediaPlayerViewController::toastHost() {
  return std::static_pointer_cast<ToastHost>(selfShared());
}

// An int value is tried before a bool, so a bool true reads as 1; a missing value gives
// `fallback`.
int MediaPlayerViewController::notificationValue(const platform::Notification& n, int fallback) {
  if (auto v = n.info<int>(kNotificationValueKey)) return *v;
  if (auto b = n.info<bool>(kNotificationValueKey)) return *b ? 1 : 0;
  return fallback;
}

// ---- what the video and music screens share ----

std::shared_ptr<MediaPlayManager> MediaPlayerViewController::playManager() const {
  // mPlayerManager is only held between viewWillAppear and viewDidDisappear; outside that window
  // each call fetches the singleton.
  return mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
}

void MediaPlayerViewController::observePlayerNotifications(std::span<const char* const> names) {
  auto& nc = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<MediaPlayerViewController> weak = selfShared();
  for (const char* name : names) {
    // Only the first letter picks the handler side. The screen is held weakly, so a report that
    // reaches the main loop after the screen is gone has nothing to call.
    bool local = name[0] == 'L' || name[0] == 'l';
    // The facade reports on its players' threads: the screen reads its state
    // only once the report has reached the main loop.
    nc.addObserver(playerObserverToken_, name,
                   platform::mainLoopHandler(weak, local ? &MediaPlayerViewController::handleLocalPlayerNotification
                                                         : &MediaPlayerViewController::handleRemotePlayerNotification));
  }
}

// Removes by the same token the observers were added under.
void MediaPlayerViewController::forgetPlayerNotifications(std::span<const char* const> names) {
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (const char* name : names) nc.removeObserver(playerObserverToken_.get(), name);
}

bool MediaPlayerViewController::routeSideNotification(const platform::Notification& n, bool local,
                                                      const char* lastKey, const char* firstKey) {
  // Answers true even for a wrong-side report, so the caller treats it as handled and routes it
  // nowhere else.
  if (local != isLocalPlay) {
    ZVLog::warning(className(), true, local ? "handleLocalPlayerNotification" : "handleRemotePlayerNotification",
                   __LINE__,
                   std::string(local ? "------------程序逻辑有误,在推送播放模式下不应该收到本地播放器消息"
                                     : "------------程序逻辑有误,在本地播放模式下不应该收到远端播放器消息"));
    return true;
  }
  const std::string& name = n.name;
  // Volume and preemption reports are routed only for the remote side; on the local side those
  // names fall through to false.
  if (notificationEndsWith(name, "PlayStateChangeNotification")) handlePlayerStateChangedNotification(n);
  else if (notificationEndsWith(name, "PlayCompleteNotification")) handlePlayerPlayCompleteNotification(n);
  else if (notificationEndsWith(name, "PlayErrorNotification")) handlePlayerPlayErrorNotification(n);
  else if (notificationEndsWith(name, "PlayPositionUpdateNotification")) handlePlayerPositionUpdateNotification(n);
  else if (!local && notificationEndsWith(name, "VolumeUpdateNotification")) handlePlayerVolumeUpdateNotification(n);
  else if (!local && notificationEndsWith(name, "PreemptedNotification")) handlePlayerPreemptedNotification(n);
  else if (notificationEndsWith(name, "PlayItemChangeNotification")) {
    // -3 and -2 are not indexes; any other value goes on as the new item index.
    int v = notificationValue(n);
    if (v == -3) toast(lastKey);
    else if (v == -2) toast(firstKey);
    else handlePlayerItemChangedNotification(n);
  } else {
    // Lets the subclass handle names this router does not know.
    return false;
  }
  return true;
}

std::string MediaPlayerViewController::rendererStateText() const {
  // Playing only as the screen shows it too: the renderer has said so.
  bool playing = mPlayState == 2 && playManager()->remoteGetPlayState() == 2;
  // Example: with mPlayState 2 but the renderer still reporting another state, the load text is
  // shown.
  const char* key = playing ? "PUSH_STATE_SYNC_PLAY_MSG" : "PUSH_STATE_SYNC_LOAD_MSG";
  std::string text = formatWithName(localized(key), mCurPlayerDevice ? mCurPlayerDevice->deviceName() : "");
  // Logs only when the text differs from the previous call's, so repeated refreshes in the same
  // state log once.
  if (text != lastRendererText_) {
    lastRendererText_ = text;
    ZVLog::info(className(), true, __func__, __LINE__, "renderer text: " + text);
  }
  return text;
}

void MediaPlayerViewController::toast(const std::string& key) {
  ToastQueue::shared().showMessageInfo(toastHost(), localized(key));
}

// Example: with mPlayState 0 and a remote side reporting 0, the item restarts at position 0 and
// the state becomes 3. With state 1, or with state 0 while the side still holds the item, it
// resumes. Any other state, such as 3, changes nothing and skips updatePlayState.
int MediaPlayerViewController::togglePlayState() {
  auto pm = playManager();
  int state = mPlayState;
  if (state == 2) {
    if (isLocalPlay) pm->localPause();
    else pm->remotePause();
    mPlayState = 1;
  } else if (state == 0 || state == 1) {
    // A resume moves only a paused player: an item that has ended on this
    // side starts again, or the button would say playing while nothing plays.
    int side = isLocalPlay ? pm->localGetPlayState() : pm->remoteGetPlayState();
    // Set before branching; a remote restart then overrides it with the loading state.
    mPlayState = 2;
    if (state == 0 && side == 0) {
      mCurMediaPosition = 0;
      updatePlayPosition();
      if (isLocalPlay) {
        pm->localPlay(mCurMediaIndex, 0);
      } else {
        pm->remotePlay(mCurMediaIndex, 0);
        mPlayState = kRendererLoading;
      }
    } else if (isLocalPlay) {
      pm->localResume();
    } else {
      pm->remoteResume();
    }
  } else {
    return -1;
  }
  updatePlayState();
  return mPlayState;
}

void MediaPlayerViewController::seekFromSlider(int seconds) {
  auto pm = playManager();
  if (isLocalPlay) pm->localSeek(seconds);
  else pm->remoteSeek(seconds);
  // Clearing the flag lets position reports move the slider again;
  // handlePlayerPositionUpdateNotification drops them while it is set.
  isSeekMediaPosition = false;
}

void MediaPlayerViewController::pushOrPull() {
  if (isLocalPlay) pushCurMedia(false);
  else pullCurMedia();
}

void MediaPlayerViewController::scheduleVolumeHide() {
  std::weak_ptr<MediaPlayerViewController> weak = selfShared();
  // Fires 3 s later on the main loop; the weak hold makes a hide that fires after the screen is
  // gone do nothing.
  platform::RunLoop::main().performAfter(platform::seconds(3), this, kHideVolumeOp, [weak] {
    if (auto s = weak.lock()) s->hideVolumePanel();
  });
}

void MediaPlayerViewController::cancelVolumeHide() { platform::RunLoop::main().cancelPerforms(this, kHideVolumeOp); }

// Must run before showPushTipText, which uses these members unchecked. Layout for a card w wide: a
// 40×40 icon centred at top 12, a three-line label inset 14 at y 58, and a 150×40 button centred
// at y 126. For w = 300 the icon starts at x 130 and the button at x 75.
void MediaPlayerViewController::buildPushTip(ui::View& parent, ui::Rect frame, std::function<void()> push) {
  double w = frame.width();
  // Opaque, and edged so it stands out on the black video screen: the movie
  // area's mark must not show through the text.
  pushTipView = std::make_shared<ui::View>(frame);
  pushTipView->setBackgroundColor(ui::Color::rgb(26, 28, 36));
  pushTipView->setBorder(1, ui::Color::white(1, 0.2));
  pushTipView->setCornerRadius(10);
  pushTipView->setAccessibilityIdentifier("pushTip");
  // The card says what happened and offers the push, one above the other.
  chinesePushTip = std::make_shared<ui::ImageView>(ui::Image::icon("cast", ui::Color::rgb(255, 140, 0), {40, 40}));
  chinesePushTip->setFrame({w / 2 - 20, 12, 40, 40});
  chinesePushTip->setAccessibilityIdentifier("pushTipIcon");
  otherLanPushTip = playerlook::label({14, 58, w - 28, 58}, 15, ui::Color::whiteColor());
  otherLanPushTip->setNumberOfLines(3);
  otherLanPushTip->setAccessibilityIdentifier("pushTipText");
  pushTipButton = playerlook::button({w / 2 - 75, 126, 150, 40}, "", "tipPush", std::move(push));
  pushTipButton->setTitle(localized("PUSH_TO_TV"));
  pushTipButton->setTitleColor(ui::Color::whiteColor());
  pushTipButton->setBackgroundColor(ui::Color::rgb(255, 140, 0));
  pushTipButton->setCornerRadius(6);
  pushTipView->addSubview(chinesePushTip);
  pushTipView->addSubview(otherLanPushTip);
  pushTipView->addSubview(pushTipButton);
  pushTipView->setHidden(true);
  parent.addSubview(pushTipView);
}

// Unhides the card, icon and label together; the text is replaced on each call.
void MediaPlayerViewController::showPushTipText(const char* key) {
  pushTipView->setHidden(false);
  // We ship no picture of the tip for Chinese: every language reads the text.
  chinesePushTip->setHidden(false);
  otherLanPushTip->setHidden(false);
  otherLanPushTip->setText(localized(key));
}

// Looks the id up in a fresh copy of the device manager's renderer map; an id not present, such as
// "0", gives null.
std::shared_ptr<DLNADeviceInfo> MediaPlayerViewController::rendererRecord(const std::string& id) const {
  auto dmrs = DeviceManager::getInstance()->dmrDictionary();
  auto it = dmrs.find(id);
  return it == dmrs.end() ? nullptr : it->second;
}

void MediaPlayerViewController::viewDidLoad() { initView(); }

// Takes the facade before initPlayer, which reads mPlayerManager.
void MediaPlayerViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (!mPlayerManager) mPlayerManager = MediaPlayManager::getInstance();
  // Observed before the start: a push the renderer refuses at once reports
  // before initPlayer has returned.
  addPlayerNotificationHandler();
  // On success the observers stay until viewDidDisappear.
  if (initPlayer()) return;
  removePlayerNotificationHandler();
  ZVLog::error("MediaPlayerViewController", true, __func__, __LINE__, std::string("Player init failure!"));
  // Not while the push that shows us is still under way.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // The pop is posted to the main queue and happens only if the screen is still alive and on top
  // of its navigation stack.
  platform::DispatchQueue::main().async([weak] {
    auto self = weak.lock();
    if (!self || !self->navigationController()) return;
    auto* nav = self->navigationController();
    if (nav->topViewController() == self) nav->popViewController(true);
  });
}

void MediaPlayerViewController::viewDidDisappear(bool animated) {
  // Dropping mPlayerManager sends later playManager() calls to the singleton; the chooser loses
  // its delegate before it is released.
  removePlayerNotificationHandler();
  mPlayerManager.reset();
  if (dmrListPopWindow) dmrListPopWindow->setDelegate(nullptr);
  dmrListPopWindow.reset();
  ViewController::viewDidDisappear(animated);
}

// Picks the side from the device id, loads that side's list, and either attaches or starts. Attach
// (index -1) takes the side's current index, duration, position and state. Otherwise playback
// starts at the given index from 0: the phone is marked playing (2) at once, a renderer is marked
// loading (3) until it reports. Fails on a missing id, an empty list or an index outside the list.
bool MediaPlayerViewController::initPlayer() {
  if (!hasDeviceID_) return false;
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  std::string device = curPlayerDeviceID();
  // "0" is the phone; any other id is a renderer.
  isLocalPlay = device == "0";
  mLocalVolume = musicVolume100();
  bool attach = mCurMediaIndex == -1;
  if (isLocalPlay) {
    mMediaList = pm->getLocalPlayList();
    if (attach) mCurMediaIndex = pm->getLocalCurrentPlayIndex();
  } else {
    mMediaList = pm->getRemotePlayList();
    if (attach) mCurMediaIndex = pm->getRemoteCurrentPlayIndex();
  }
  int index = mCurMediaIndex;
  // Example: a 3-item list with index 3 fails here, before any playback is started.
  if (!mMediaList || mMediaList->empty() || index < 0 || index >= static_cast<int>(mMediaList->size())) return false;
  mCurMediaInfo = (*mMediaList)[static_cast<std::size_t>(index)]->mediaInfo;
  if (isLocalPlay) {
    if (attach) {
      mMediaDuration = pm->localGetDuration();
      mCurMediaPosition = pm->localGetPosition();
      mPlayState = pm->localGetPlayState();
    } else {
      mMediaDuration = 0;
      mCurMediaPosition = 0;
      pm->localPlay(index, 0);
      mPlayState = 2;
    }
    // Read again after the start, which may have changed the system volume.
    mLocalVolume = musicVolume100();
    mPlayMode = pm->getLocalPlayMode();
    mCurPlayerDevice.reset();
    updatePlayerType();
    updateLocalInfoView();
    updatePlayMode();
    updatePlayState();
    updateMediaDuration();
    updatePlayPosition();
    updateVolume(false);
    return true;
  }
  if (attach) {
    mMediaDuration = pm->remoteGetDuration();
    mCurMediaPosition = pm->remoteGetPosition();
    mPlayState = pm->remoteGetPlayState();
  } else {
    mMediaDuration = 0;
    mCurMediaPosition = 0;
    // The renderer must be chosen before remotePlay, which plays on the chosen renderer.
    pm->setRemotePlayDeviceId(device);
    pm->remotePlay(index, 0);
    mPlayState = kRendererLoading;
  }
  mPlayMode = pm->getRemotePlayMode();
  mCurPlayerDevice = rendererRecord(device);
  updatePlayerType();
  updateRemoteInfoView();
  updatePlayMode();
  updatePlayState();
  updateMediaDuration();
  updatePlayPosition();
  return true;
}

// Each recogniser is made once; a repeated call keeps the existing ones. The targets capture a raw
// `this`.
void MediaPlayerViewController::initGesture() {
  if (!mUpGesture) {
    mUpGesture = std::make_shared<ui::SwipeGestureRecognizer>();
    mUpGesture->direction = ui::SwipeUp;
    mUpGesture->addTarget(this, [this](ui::GestureRecognizer& g) { handleSwipeGesture(g); });
  }
  if (!mDownGesture) {
    mDownGesture = std::make_shared<ui::SwipeGestureRecognizer>();
    mDownGesture->direction = ui::SwipeDown;
    mDownGesture->addTarget(this, [this](ui::GestureRecognizer& g) { handleSwipeGesture(g); });
  }
  if (!mTapGesture) {
    mTapGesture = std::make_shared<ui::TapGestureRecognizer>();
    mTapGesture->addTarget(this, [this](ui::GestureRecognizer& g) { handleTapGesture(g); });
  }
}

void MediaPlayerViewController::addPlayerNotificationHandler() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<MediaPlayerViewController> weak = selfShared();
  // Wraps a handler so the observer holds the screen weakly and ignores reports after it is gone.
  auto bind = [weak](void (MediaPlayerViewController::*m)(const platform::Notification&)) {
    return [weak, m](const platform::Notification& n) {
      if (auto self = weak.lock()) ((*self).*m)(n);
    };
  };
  nc.addObserver(selfShared(), kSystemVolumeDidChangeNotification,
                 bind(&MediaPlayerViewController::handleVolumeChangedNotification));
  nc.addObserver(selfShared(), ui::kApplicationDidEnterBackgroundNotification,
                 bind(&MediaPlayerViewController::handleAppDidEnterBackground));
  nc.addObserver(selfShared(), ui::kApplicationWillEnterForegroundNotification,
                 bind(&MediaPlayerViewController::handleAppWillEnterForeground));
  // The system and app-state observers are keyed by this screen; removal below uses the same
  // object's address.
  observing_ = true;
}

void MediaPlayerViewController::removePlayerNotificationHandler() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  const void* key = selfShared().get();
  nc.removeObserver(key, kSystemVolumeDidChangeNotification);
  nc.removeObserver(key, ui::kApplicationDidEnterBackgroundNotification);
  nc.removeObserver(key, ui::kApplicationWillEnterForegroundNotification);
  observing_ = false;
}

// Hand-over.

void MediaPlayerViewController::pushCurMedia(bool force) {
  // A new chooser is built from the current renderer map on each push; the old one's delegate is
  // cleared first so only the latest calls back.
  auto list = DMRListPopupWindow::renderersOf(DeviceManager::getInstance()->dmrDictionary());
  if (dmrListPopWindow) dmrListPopWindow->setDelegate(nullptr);
  dmrListPopWindow = std::make_shared<DMRListPopupWindow>(list, 1);
  dmrListPopWindow->setDelegate(selfShared());
  dmrListPopWindow->showDmrListFromView(shared_from_this(), force);
}

void MediaPlayerViewController::pullCurMedia() { pullMediaToLocal(false); }

void MediaPlayerViewController::dmrSelected(const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device) return;
  // The renderer's numeric id is printed as the string form used by mCurPlayerDeviceID.
  char id[16];
  std::snprintf(id, sizeof id, "%d", static_cast<int>(device->dlnaDeviceID()));
  if (isLocalPlay) {
    // On the phone side, choosing the phone does nothing; on a renderer side, choosing the current
    // renderer does nothing, and choosing "0" reaches pullMediaToDevice, which brings playback
    // back to the phone.
    if (std::string(id) != "0") pushMediaToDevice(id);
  } else if (id != curPlayerDeviceID()) {
    pullMediaToDevice(id);
  }
}

void MediaPlayerViewController::pushMediaToDevice(const std::string& deviceID) {
  // The local player is stopped only when coming from the phone; from pullMediaToDevice the
  // renderer was already stopped.
  bool wasLocal = isLocalPlay;
  mCurPlayerDeviceID = deviceID;
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  if (wasLocal) pm->localStop();
  changePlayerDevice(deviceID);
  updateRemoteInfoView();
}

void MediaPlayerViewController::pullMediaToDevice(const std::string& deviceID) {
  // Renderer to renderer: stop the current one fully, then push to the new one.
  if (deviceID == "0") {
    pullMediaToLocal(false);
    return;
  }
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  pm->remoteStop(false);
  pushMediaToDevice(deviceID);
}

// Switches to the phone first, so local play starts at the current item and position before the
// renderer is stopped; `syncOnly` is passed to remoteStop, true when the renderer was taken away.
void MediaPlayerViewController::pullMediaToLocal(bool syncOnly) {
  mCurPlayerDeviceID = kPlayerPhoneDeviceID;
  changePlayerDevice("0");
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  pm->remoteStop(syncOnly);
  updateLocalInfoView();
}

// Carries the list, index and mode to the target side. The phone plays at once, or, while the app
// is in the background, defers to handleAppWillEnterForeground through needPlayAfterPull. A
// renderer gets auto-next, starts at the current position and shows loading until it reports.
void MediaPlayerViewController::changePlayerDevice(const std::string& deviceID) {
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  if (deviceID == "0") {
    isLocalPlay = true;
    pm->setLocalPlayList(mMediaList, mCurMediaIndex);
    pm->setLocalPlayMode(mPlayMode);
    if (isAppEnterBackground) {
      needPlayAfterPull = true;
    } else {
      pm->localPlay(mCurMediaIndex, mCurMediaPosition);
      needPlayAfterPull = false;
    }
    updatePlayerType();
    updateVolume(false);
    mCurPlayerDevice.reset();
    return;
  }
  isLocalPlay = false;
  pm->setRemotePlayDeviceId(deviceID);
  pm->setRemotePlayList(mMediaList, mCurMediaIndex);
  pm->setRemotePlayMode(mPlayMode);
  pm->setRemoteAutoPlayNext(true);
  pm->remotePlay(mCurMediaIndex, mCurMediaPosition);
  mPlayState = kRendererLoading;
  updatePlayerType();
  updatePlayState();
  mCurPlayerDevice = rendererRecord(deviceID);
}

void MediaPlayerViewController::playPrevMedia() {
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  if (isLocalPlay) pm->localPlayPre();
  else pm->remotePlayPre();
}

void MediaPlayerViewController::playNextMedia() {
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  if (isLocalPlay) pm->localPlayNext();
  else pm->remotePlayNext();
}

void MediaPlayerViewController::handleSwipeGesture(ui::GestureRecognizer& g) {
  auto* swipe = dynamic_cast<ui::SwipeGestureRecognizer*>(&g);
  if (!swipe) return;
  // Up pushes from the phone, down pulls from a renderer; the other combinations are ignored.
  if (swipe->direction == ui::SwipeUp && isLocalPlay) pushCurMedia(false);
  else if (swipe->direction == ui::SwipeDown && !isLocalPlay) pullCurMedia();
}

// Player notifications.

void MediaPlayerViewController::handlePlayerStateChangedNotification(const platform::Notification& n) {
  // Stores every reported state, but repaints the play state only when it changed; a renderer's
  // info view is refreshed on every report.
  int state = notificationValue(n);
  bool changed = state != mPlayState;
  mPlayState = state;
  // A renderer's report also refreshes its text (playing or still loading),
  // which was written before the renderer had said anything.
  if (changed) updatePlayState();
  if (!isLocalPlay) updateRemoteInfoView();
}

void MediaPlayerViewController::handlePlayerPlayCompleteNotification(const platform::Notification& n) {
  // A nonzero value means the whole list has ended, not just one item.
  bool listDone = notificationValue(n) != 0;
  mPlayState = 0;
  updatePlayState();
  if (!listDone) return;
  ToastQueue::shared().showMessageInfo(toastHost(), localized("MEDIA_PLAY_COMPLETE"));
  if (!isLocalPlay) returnToPhoneAfterList();
}

// The list has ended on the renderer: the screen comes back to the phone side
// at the current item, but the phone does not play the rest of it.
void MediaPlayerViewController::returnToPhoneAfterList() {
  // Unlike pullMediaToLocal, nothing is played on the phone: state and position go to 0 and the
  // list is only handed to the local side.
  mCurPlayerDeviceID = kPlayerPhoneDeviceID;
  auto pm = playManager();
  isLocalPlay = true;
  needPlayAfterPull = false;
  pm->setLocalPlayList(mMediaList, mCurMediaIndex);
  pm->setLocalPlayMode(mPlayMode);
  mPlayState = 0;
  mCurMediaPosition = 0;
  updatePlayerType();
  updateVolume(false);
  mCurPlayerDevice.reset();
  // The renderer has stopped by itself: only its following ends.
  pm->remoteStop(true);
  updateLocalInfoView();
  updatePlayState();
  updatePlayPosition();
}

// Shows `text` as a failure toast; a renderer side is then pulled back to the phone and plays
// there.
void MediaPlayerViewController::stopAndPull(const std::string& text) {
  mPlayState = 0;
  updatePlayState();
  ToastQueue::shared().showFaildMessageInfo(toastHost(), text);
  if (!isLocalPlay) pullMediaToLocal(false);
}

// Code 0 is not shown as an error: on a renderer side it rereads the renderer's volume and
// refreshes the info view. -16 shows the push tip only on the first failure for the current item,
// since localFailPlayCnt is reset on each item change. Codes not listed only toast their text.
void MediaPlayerViewController::handlePlayerPlayErrorNotification(const platform::Notification& n) {
  int code = notificationValue(n);
  std::string text = errorText(n);
  switch (code) {
    case 0:
      if (!isLocalPlay) {
        mRemoteVolume = playManager()->remoteGetVolume();
        updateVolume(false);
        updateRemoteInfoView();
      }
      return;
    case -5:
    case -6:
    case -7:
    case -13:
    case -14:
    case -15:
    case -17:
      stopAndPull(text);
      return;
    case -16:
      if (localFailPlayCnt++ == 0) showMediaPushTip();
      return;
    default:
      ToastQueue::shared().showFaildMessageInfo(toastHost(), text);
  }
}

// A negative value or the current index is ignored. An index past the list keeps the old media
// info, but duration and position still reset to 0.
void MediaPlayerViewController::handlePlayerItemChangedNotification(const platform::Notification& n) {
  int index = notificationValue(n, -1);
  if (index < 0 || index == mCurMediaIndex) return;
  localFailPlayCnt = 0;
  mCurMediaIndex = index;
  if (mMediaList && index < static_cast<int>(mMediaList->size())) {
    mCurMediaInfo = (*mMediaList)[static_cast<std::size_t>(index)]->mediaInfo;
  }
  mMediaDuration = 0;
  updateMediaDuration();
  mCurMediaPosition = 0;
  updatePlayPosition();
  if (isLocalPlay) updateLocalInfoView();
  else updateRemoteInfoView();
}

// A changed duration is stored and that report's position is skipped. Example: duration 0, then a
// report of 120 s stores 120 and repaints the duration; only the next report moves the position. A
// new duration of 0 or less is stored without a repaint.
void MediaPlayerViewController::handlePlayerPositionUpdateNotification(const platform::Notification& n) {
  int position = notificationValue(n);
  int duration = mMediaDuration;
  if (auto d = n.info<int>(kNotificationValueDetailKey)) duration = *d;
  if (duration != mMediaDuration) {
    mMediaDuration = duration;
    if (duration > 0) updateMediaDuration();
    return;
  }
  if (isSeekMediaPosition || position == mCurMediaPosition) return;
  mCurMediaPosition = position;
  updatePlayPosition();
}

void MediaPlayerViewController::handlePlayerVolumeUpdateNotification(const platform::Notification& n) {
  // Reports are dropped while the volume control is being dragged, so they do not fight the user's
  // value.
  if (isSeekMediaVolume) return;
  mRemoteVolume = notificationValue(n);
  updateVolume(true);
}

void MediaPlayerViewController::handlePlayerPreemptedNotification(const platform::Notification&) {
  ToastQueue::shared().showFaildMessageInfo(toastHost(), localized("DMR_LOOT_MESSAGE"));
  // The renderer is taken by someone else, so only the following ends (syncOnly) and the phone
  // takes over.
  pullMediaToLocal(true);
}

void MediaPlayerViewController::handleVolumeChangedNotification(const platform::Notification&) {
  // Only the phone side follows the system volume; the value is compared before truncation to an
  // int.
  if (!isLocalPlay) return;
  double v = platform::media::MusicVolume::volume() * 100;
  if (v != mLocalVolume) {
    mLocalVolume = static_cast<int>(v);
    updateVolume(true);
  }
}

void MediaPlayerViewController::handleAppDidEnterBackground(const platform::Notification&) {
  // While set, a pull to the phone defers its play.
  isAppEnterBackground = true;
}

void MediaPlayerViewController::handleAppWillEnterForeground(const platform::Notification&) {
  isAppEnterBackground = false;
  // Plays the item deferred by a pull made in the background, at the kept index and position, once
  // only.
  if (!needPlayAfterPull) return;
  auto pm = mPlayerManager ? mPlayerManager : MediaPlayManager::getInstance();
  pm->localPlay(mCurMediaIndex, mCurMediaPosition);
  needPlayAfterPull = false;
}
