/*
 * Marks the row of the item now playing in a music or video list. While the list is visible it
 * observes six player notifications, whose names are built from side, kind and event, and handles
 * them on the main loop. Each notification resolves to a play-list entry or to none.
 * setPlayingInfo matches that entry by URL against the shown items of the list's kind to find an
 * index, and updatePlayStatus moves the mark from the previously marked cell to that row.
 * decorateCell applies the mark again as rows are reused, and picking hides the mark until picking
 * ends.
 */
#include "Castora/DLNA/UI/MediaView/PlayingMarkViewController.h"

#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/Log/ZVLog.h"
#include "platform/runtime/OnMain.h"

using namespace ui;

namespace {
const char* const kPlayingMarkTag = "MediaViewController";
}

// For example, side "Local", a video list and event "PlayItemChange" give
// "LocalVideoPlayItemChangeNotification".
std::string PlayingMarkViewController::name(const char* side, const char* event) const {
  return std::string(side) + (audio_ ? "Audio" : "Video") + event + "Notification";
}

bool PlayingMarkViewController::isKind(const std::shared_ptr<DLNAInfo>& i) const {
  return audio_ ? dynamic_cast<const DLNAAudioInfo*>(i.get()) != nullptr
                : dynamic_cast<const DLNAVideoInfo*>(i.get()) != nullptr;
}

std::shared_ptr<PlayingInfo> PlayingMarkViewController::currentPlaying() {
  return audio_ ? playManager_->getCurrentPlayingAudioInfo() : playManager_->getCurrentPlayingVideoInfo();
}

std::shared_ptr<PlayListItemInfo> PlayingMarkViewController::currentPlayingItem() { return currentPlaying_; }

void PlayingMarkViewController::viewDidLoad() {
  MediaViewController::viewDidLoad();
  // No row counts as marked until a play entry has been matched against loaded items.
  currentPlayIndex_ = -1;
}

void PlayingMarkViewController::viewWillAppear(bool animated) {
  MediaViewController::viewWillAppear(animated);
  // Marks the playing row at once, because notifications posted while the list was hidden were not
  // observed.
  notifyTableViewUpdate();
  addPlayChangeListener();
}

void PlayingMarkViewController::viewWillDisappear(bool animated) {
  MediaViewController::viewWillDisappear(animated);
  removePlayChangeListener();
}

void PlayingMarkViewController::addPlayChangeListener() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Any earlier registration is dropped first, so a second appearance does not register every name
  // twice.
  center.removeObserver(observer_.get());
  std::weak_ptr<PlayingMarkViewController> weak = std::static_pointer_cast<PlayingMarkViewController>(shared_from_this());
  auto handler = platform::mainLoopHandler(weak, &PlayingMarkViewController::handleNotification);
  for (auto [side, event] : {std::pair{"Local", "PlayItemChange"}, std::pair{"remote", "PlayItemChange"},
                             std::pair{"Local", "PlayStateChange"}, std::pair{"remote", "PlayStateChange"},
                             std::pair{"remote", "PlayError"}, std::pair{"remote", "Preempted"}}) {
    center.addObserver(observer_, name(side, event), handler);
  }
}

void PlayingMarkViewController::removePlayChangeListener() {
  platform::NotificationCenter::defaultCenter().removeObserver(observer_.get());
}

void PlayingMarkViewController::notifyTableViewUpdate() {
  auto playing = currentPlaying();
  updatePlayingStatusByPlayInfo(playing ? playing->mediaInfo : nullptr);
}

void PlayingMarkViewController::updatePlayingStatusByPlayInfo(const std::shared_ptr<PlayListItemInfo>& entry) {
  setPlayingInfo(entry);
  updatePlayStatus();
}

void PlayingMarkViewController::setPlayingInfo(const std::shared_ptr<PlayListItemInfo>& entry) {
  // The entry is remembered before matching and cleared again below when no shown item has the
  // same URL.
  currentPlaying_ = entry;
  if (!entry) return;
  auto items = dlnaInfoArray();
  int count = 0;
  bool found = false;
  if (items) {
    for (auto& i : *items) {
      // Only items of this list's kind are counted: if the shown items are A (video), B (not
      // video) and C (video), and C's URL plays, a video list's index is 1.
      if (!isKind(i)) continue;
      if (static_cast<DLNAMediaInfo*>(i.get())->url() == entry->url()) {
        found = true;
        break;
      }
      ++count;
    }
  }
  if (!found) {
    // Not in this list: no row to mark.
    currentPlaying_.reset();
    currentPlayIndex_ = -1;
  } else {
    currentPlayIndex_ = count;
  }
}

void PlayingMarkViewController::updatePlayStatus() {
  // The previously marked cell is always cleared first, even when the same row is marked again
  // below.
  auto old = currentPlayingCell_.lock();
  if (auto* row = dynamic_cast<IMediaViewCell*>(old.get())) row->hidePlayingStatus();
  if (!currentPlaying_) return;
  // When no cell comes back, nothing is marked here; decorateCell marks the row when it is
  // displayed.
  auto cell = currentPlayIndex_ >= 0 ? tableView()->cellForRowAtIndexPath({0, currentPlayIndex_}) : nullptr;
  currentPlayingCell_ = cell;
  // While picking, the row is neither scrolled to nor marked, but the cell is still remembered so
  // endPicking can mark it.
  if (!isInPickingStatues_ && cell) {
    tableView()->scrollToRowAtIndexPath({0, currentPlayIndex_}, TableScrollPosition::Middle, true);
    if (auto* row = dynamic_cast<IMediaViewCell*>(cell.get())) row->showPlayingStatus();
  }
}

void PlayingMarkViewController::decorateCell(TableViewCell& cell, IndexPath) {
  auto* row = dynamic_cast<IMediaViewCell*>(&cell);
  if (!row) return;
  auto item = row->getItemMediaInfo();
  // Rows are matched by URL rather than by index, so a reused cell that now shows another item
  // loses the mark.
  if (currentPlaying_ && item && item->url() == currentPlaying_->url()) {
    auto old = currentPlayingCell_.lock();
    if (old && old.get() != &cell) {
      if (auto* o = dynamic_cast<IMediaViewCell*>(old.get())) o->hidePlayingStatus();
    }
    // The cell is held weakly, so a released cell leaves no mark to clear.
    currentPlayingCell_ = std::static_pointer_cast<TableViewCell>(cell.shared_from_this());
    if (!isInPickingStatues_) row->showPlayingStatus();
  } else {
    row->hidePlayingStatus();
  }
}

void PlayingMarkViewController::startPicking() {
  MediaViewController::startPicking();
  // The pick marks take over the row; the playing cell stays remembered so endPicking can restore
  // its mark.
  if (auto* row = dynamic_cast<IMediaViewCell*>(currentPlayingCell_.lock().get())) row->hidePlayingStatus();
  isEdit_ = true;
}

void PlayingMarkViewController::endPicking() {
  MediaViewController::endPicking();
  auto cell = currentPlayingCell_.lock();
  if (auto* row = dynamic_cast<IMediaViewCell*>(cell.get())) {
    auto item = row->getItemMediaInfo();
    auto playing = currentPlayingItem();
    // The URL is checked again because the remembered cell may now show another item.
    if (item && playing && item->url() == playing->url()) row->showPlayingStatus();
  }
  isEdit_ = false;
}

void PlayingMarkViewController::handleNotification(const platform::Notification& n) {
  ZVLog::debug(kPlayingMarkTag, true, __func__, __LINE__, "%s %s", className(), n.name.c_str());
  const int* v = n.info<int>(kNotificationValueKey);
  // A missing value reads as 0.
  int value = v ? *v : 0;
  auto markCurrent = [this](bool mark) {
    auto playing = currentPlaying();
    updatePlayingStatusByPlayInfo(mark && playing ? playing->mediaInfo : nullptr);
  };
  const std::string& nm = n.name;
  if (nm == name("Local", "PlayItemChange") || nm == name("remote", "PlayItemChange")) {
    // Values -2 and -3 leave the current mark as it is.
    if (value == -2 || value == -3) return;
    // The first letter of the name tells the local play list from the remote one.
    auto list = nm[0] == 'L' ? playManager_->getLocalPlayList() : playManager_->getRemotePlayList();
    // An index outside the chosen play list is ignored; for example, value 5 on a list of 5
    // entries.
    if (!list || value < 0 || value >= static_cast<int>(list->size())) return;
    updatePlayingStatusByPlayInfo((*list)[value]);
  } else if (nm == name("Local", "PlayStateChange")) {
    auto playing = currentPlaying();
    // A local state change is ignored while the current item's device id is not "0", which is the
    // case the log calls remote.
    if (playing && playing->deviceId != "0") {
      ZVLOG_DEBUG(kPlayingMarkTag, std::string(audio_ ? "Remote audio state change, discard" : "Remote video state change, discard"));
      return;
    }
    // Local states 2 and 3 keep the current item marked; any other state clears the mark.
    markCurrent(value == 2 || value == 3);
  } else if (nm == name("remote", "PlayStateChange")) {
    auto playing = currentPlaying();
    if (playing && playing->deviceId == "0") {
      ZVLOG_DEBUG(kPlayingMarkTag, std::string(audio_ ? "Local audio state change, discard" : "Local video state change, discard"));
      return;
    }
    // Remote states 1, 2 and 3 keep the current item marked; any other state clears the mark.
    markCurrent(value == 1 || value == 2 || value == 3);
  } else if (nm == name("remote", "PlayError")) {
    // A play error with value 0 marks the current item again; any other value clears the mark.
    markCurrent(value == 0);
  } else if (nm == name("remote", "Preempted")) {
    // Preemption always clears the mark.
    updatePlayingStatusByPlayInfo(nullptr);
  }
}
