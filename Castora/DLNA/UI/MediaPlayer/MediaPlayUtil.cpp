/*
 * Turns a tap, a push or the now-playing button into playback, working in a fixed order.
 * `getCurrentClickInfo` records the request. `getReadyToPlayInfo` runs the pure `decide` against
 * what the facade plays now. Then either the local or remote setters hand over list, index, device
 * and mode, or only what a re-attach needs. Last, `jumpToPlayController` builds the matching
 * screen and pushes it, at once or after the caller's animation delay. A push stops after
 * recording the request and waits for the chooser, whose answer in `dmrSelected` runs the rest
 * with a chosen device.
 */
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtil.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaPlayer/AudioMediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/ImageMediaPlayViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/VideoMediaPlayerViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"

MediaPlayUtil::MediaPlayUtil() : mediaPlayManager_(MediaPlayManager::getInstance()) {}

std::shared_ptr<MediaPlayUtil> MediaPlayUtil::getInstance() {
  // The service is created once per context from this factory; the factory uses `new` because
  // `make_shared` cannot reach the private constructor.
  auto util = platform::AppContext::current()->service<MediaPlayUtil>(
      [] { return std::shared_ptr<MediaPlayUtil>(new MediaPlayUtil()); });
  // Every call clears the flag, so a caller must set it after `getInstance` and before the screen
  // is built, where `getPlayViewController` reads it.
  util->isMenuPushButton_ = false;
  return util;
}

std::shared_ptr<MediaPlayManager> MediaPlayUtil::manager() {
  // The facade may have been replaced (tests); follow the current one.
  mediaPlayManager_ = MediaPlayManager::getInstance();
  return mediaPlayManager_;
}

void MediaPlayUtil::getCurrentClickInfo(const std::optional<MediaInfoList>& items, int startIndex, int playMode) {
  // A new request carries no device, so `decide` follows whatever renderer plays now; only
  // `dmrSelected` sets a device.
  currentDeviceId_.reset();
  // Modes outside -1 to 3 fall back to 0: a mode of 7 becomes 0, while -1 stays -1.
  currentPlayMode_ = playMode >= -1 && playMode <= 3 ? playMode : 0;
  if (items) {
    // An out-of-range start falls back to the first item, so start 5 in a list of 3 gives 0. An
    // empty list gives a null item, which `decide` then treats like the now-playing button.
    int index = startIndex < 0 || startIndex >= static_cast<int>(items->size()) ? 0 : startIndex;
    currentMediaInfo_ = getCurrentItem(items, index);
    currentPlayItemList_ = makePlayItemList(*items);
    currentIndex_ = index;
  } else {
    currentMediaInfo_.reset();
    currentPlayItemList_.reset();
    currentIndex_ = -1;
  }
}

std::shared_ptr<DLNAMediaInfo> MediaPlayUtil::getCurrentItem(const std::optional<MediaInfoList>& items, int index) {
  // Bounds-checks on its own, so it is safe to call without the clamp used above.
  if (!items || items->empty()) return nullptr;
  if (index < 0 || index >= static_cast<int>(items->size())) index = 0;
  return (*items)[static_cast<std::size_t>(index)];
}

std::shared_ptr<PlayListItems> MediaPlayUtil::makePlayItemList(const MediaInfoList& items) {
  auto list = std::make_shared<PlayListItems>();
  list->reserve(items.size());
  // Each entry wraps the same media object, and the items are not copied.
  for (auto& item : items) list->push_back(std::make_shared<PlayListItemInfo>(item));
  return list;
}

std::string MediaPlayUtil::getCurrentDeviceId(const std::shared_ptr<DLNADeviceInfo>& device) {
  // 16 bytes hold any `int` in decimal with its sign. A null device gives "0", which means the
  // phone.
  char id[16];
  std::snprintf(id, sizeof id, "%d", device ? static_cast<int>(device->dlnaDeviceID()) : 0);
  return id;
}

MediaPlayUtil::Decision MediaPlayUtil::decide(const std::vector<std::shared_ptr<PlayingInfo>>& playing,
                                              const std::shared_ptr<DLNAMediaInfo>& item, int index,
                                              const std::optional<std::string>& deviceId, int playMode) {
  Decision d;
  d.playMode = playMode;
  d.item = item;
  // Nothing comparable plays, so the item starts fresh on the requested device, or on the phone
  // when none is given.
  auto nothingPlays = [&] {
    d.readyToPlayIndex = index;
    d.readyToPlayDeviceId = deviceId.value_or("0");
  };
  auto itemOf = [](const std::shared_ptr<PlayingInfo>& p) -> std::shared_ptr<DLNAMediaInfo> {
    return p && p->mediaInfo ? p->mediaInfo->mediaInfo : nullptr;
  };
  if (playing.empty()) {
    nothingPlays();
    return d;
  }
  if (!item) {
    // The now-playing button: the renderer's when both play.
    auto& e = playing.back();
    d.item = itemOf(e);
    d.readyToPlayIndex = -1;
    d.readyToPlayDeviceId = e ? e->deviceId : "0";
    return d;
  }
  std::shared_ptr<PlayingInfo> e;
  // Scans from the back, so a renderer playing the same kind of media wins over the phone.
  for (auto it = playing.rbegin(); it != playing.rend(); ++it) {
    auto playingItem = itemOf(*it);
    if (playingItem && playingItem->getType() == item->getType()) {
      e = *it;
      break;
    }
  }
  if (!e) {
    nothingPlays();
    return d;
  }
  auto playingItem = itemOf(e);
  // `playingItem` is non-null here, because `e` was kept only when `itemOf` gave an item. Items
  // count as the same when they are one object or share a URL.
  bool same = playingItem == item || playingItem->url() == item->url();
  if (same) {
    // Same item, and no device given or the device that plays it: re-attach, where index -1 means
    // do not restart.
    if (!deviceId || *deviceId == e->deviceId) {
      d.readyToPlayIndex = -1;
      d.readyToPlayDeviceId = e->deviceId;
    } else {
      // Same item on another device: restart there with the mode that plays now, and stop the
      // phone unless the target is the phone itself.
      d.readyToPlayIndex = index;
      d.readyToPlayDeviceId = *deviceId;
      d.playMode = e->playMode;
      d.stopLocal = *deviceId != "0";
    }
    // An equal URL in a different object means the facade's list is stale, so the list is handed
    // over again even on a re-attach.
    if (d.readyToPlayIndex == -1 && playingItem != item) d.needSetPlayerInfo = true;
    return d;
  }
  // A different item starts on the side that plays this kind of media now, or on the chosen
  // device.
  if (!deviceId) {
    d.readyToPlayIndex = index;
    d.readyToPlayDeviceId = e->deviceId;
  } else {
    d.readyToPlayIndex = index;
    d.readyToPlayDeviceId = *deviceId;
    d.playMode = e->playMode;
    d.stopLocal = *deviceId != "0";
  }
  return d;
}

void MediaPlayUtil::getReadyToPlayInfo() {
  auto pm = manager();
  auto d = decide(pm->getPlayingInfo(), currentMediaInfo_, currentIndex_, currentDeviceId_, currentPlayMode_);
  needSetPlayerInfo_ = d.needSetPlayerInfo;
  readyToPlayIndex_ = d.readyToPlayIndex;
  readyToPlayDeviceId_ = d.readyToPlayDeviceId;
  currentPlayMode_ = d.playMode;
  // For the now-playing button this replaces the null item with the one playing, so a screen can
  // be built for it.
  currentMediaInfo_ = d.item;
  if (d.stopLocal) pm->localStop();
}

void MediaPlayUtil::setLocalPlayerInfo() {
  auto pm = manager();
  // Images hand over the whole list only, with no index or mode.
  if (currentMediaInfo_ && currentMediaInfo_->getType() == DLNAMediaTypeImage) {
    std::vector<std::shared_ptr<DLNAInfo>> images;
    if (currentPlayItemList_) {
      for (auto& entry : *currentPlayItemList_) images.push_back(entry->mediaInfo);
    }
    pm->setLocalImagePlayList(std::move(images));
    return;
  }
  pm->setLocalPlayList(currentPlayItemList_, readyToPlayIndex_);
  pm->setLocalPlayMode(currentPlayMode_);
}

void MediaPlayUtil::setRemotePlayerInfo() {
  auto pm = manager();
  pm->setRemotePlayList(currentPlayItemList_, readyToPlayIndex_);
  pm->setRemotePlayDeviceId(readyToPlayDeviceId_);
  pm->setRemotePlayMode(currentPlayMode_);
  // The renderer advances through the list on its own.
  pm->setRemoteAutoPlayNext(true);
}

void MediaPlayUtil::runMediaPlayer(const std::optional<MediaInfoList>& items, int startIndex, int playMode) {
  getCurrentClickInfo(items, startIndex, playMode);
  getReadyToPlayInfo();
  bool local = readyToPlayDeviceId_ == "0";
  if (readyToPlayIndex_ != -1) {
    if (local) setLocalPlayerInfo();
    else setRemotePlayerInfo();
  } else {
    auto pm = manager();
    // On a re-attach `readyToPlayIndex_` is -1, so the tapped index goes with the list instead.
    if (needSetPlayerInfo_) {
      if (local) pm->setLocalPlayList(currentPlayItemList_, currentIndex_);
      else pm->setRemotePlayList(currentPlayItemList_, currentIndex_);
    }
    // Mode -1 means keep the mode that plays now, so nothing is set.
    if (currentPlayMode_ != -1) {
      if (local) pm->setLocalPlayMode(currentPlayMode_);
      else pm->setRemotePlayMode(currentPlayMode_);
    }
  }
  jumpToPlayController(nullptr);
}

void MediaPlayUtil::runMediaPlayerWithPushAnimate(const std::optional<MediaInfoList>& items, int startIndex,
                                                  int playMode, bool showDMRListForce, PushAnimateBlock block) {
  // Only records the request; the decision waits for the chooser's answer.
  getCurrentClickInfo(items, startIndex, playMode);
  pushToDMR(std::move(block), showDMRListForce);
}

void MediaPlayUtil::pushToDMR(PushAnimateBlock block, bool showDMRListForce) {
  auto list = DMRListPopupWindow::renderersOf(DeviceManager::getInstance()->dmrDictionary());
  if (dmrListPopup_) dmrListPopup_->setDelegate(nullptr);  // an older chooser answers no one
  dmrListPopup_ = std::make_shared<DMRListPopupWindow>(list, 1);
  dmrListPopup_->setDelegate(shared_from_this());
  pushAnimateBlock_ = std::move(block);
  dmrListPopup_->showDmrListFromView(GlobalVariable::topViewController(), showDMRListForce);
}

void MediaPlayUtil::dmrSelected(const std::shared_ptr<DLNADeviceInfo>& device) {
  // A null answer is ignored, and the animation block stays pending.
  if (!device) return;
  // Setting the device moves `decide` into its branches for a chosen device, which can stop local
  // play.
  currentDeviceId_ = getCurrentDeviceId(device);
  getReadyToPlayInfo();
  setRemotePlayerInfo();
  // One answer, one push: the block is spent here.
  auto block = std::exchange(pushAnimateBlock_, nullptr);
  jumpToPlayController(std::move(block));
}

std::shared_ptr<ui::ViewController> MediaPlayUtil::getPlayViewController(const std::shared_ptr<DLNAMediaInfo>& item,
                                                                        int index, const std::string& deviceId) {
  if (!item) return nullptr;
  switch (item->getType()) {
    case DLNAMediaTypeImage:
      return ImageMediaPlayViewController::create(index, deviceId, isMenuPushButton_);
    case DLNAMediaTypeAudio: {
      auto vc = std::make_shared<AudioMediaPlayerViewController>();
      vc->initMediaPlayerWithIndex(index, deviceId);
      return vc;
    }
    case DLNAMediaTypeVideo: {
      auto vc = std::make_shared<VideoMediaPlayerViewController>();
      vc->initMediaPlayerWithIndex(index, deviceId);
      return vc;
    }
    default:
      return nullptr;
  }
}

void MediaPlayUtil::jumpToPlayController(PushAnimateBlock block) {
  auto vc = getPlayViewController(currentMediaInfo_, readyToPlayIndex_, readyToPlayDeviceId_);
  // With no screen to show, the block never runs, so no animation starts.
  if (!vc) return;
  if (!block) {
    pushController(vc);
    return;
  }
  // The block runs first so its animation starts now; a negative or zero answer pushes on the next
  // turn of the run loop.
  double delay = block();
  // Weak, so the pending push does not keep the launcher alive; if the launcher is gone, nothing
  // is pushed. The screen itself is captured strongly.
  std::weak_ptr<MediaPlayUtil> weak = shared_from_this();
  platform::RunLoop::main().postDelayed(platform::seconds(delay > 0 ? delay : 0), [weak, vc] {
    if (auto self = weak.lock()) self->pushController(vc);
  });
}

void MediaPlayUtil::pushController(const std::shared_ptr<ui::ViewController>& vc) {
  GlobalVariable::pushViewController(vc, true);
}
