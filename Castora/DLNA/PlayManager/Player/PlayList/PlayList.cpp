/*
 * Holds a play list's items, current index, play mode and shuffle round behind one lock, m_. Index
 * queries choose the next or previous item by play mode and, when asked to update, store the
 * choice through storeIndex, which also marks it in the shuffle round. Methods call each other
 * while holding m_ (getNextItem into getNextPlayIndex), so the same thread must be able to lock m_
 * again. storeIndex, shuffleIndex and changeCurrentPlayIndex take no lock and expect m_ to be
 * held.
 */
#include "Castora/DLNA/PlayManager/Player/PlayList/PlayList.h"

#include <random>

#include "Castora/Log/ZVLog.h"

static const char* const kPlayListTag = "PlayList";

namespace {
// One generator per thread, seeded once; used only while no source has been set with
// setRandomSource.
std::uint32_t systemRandom() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}
}  // namespace

int PlayList::count() {
  std::lock_guard lk(m_);
  return countLocked();
}

// If the list size changed, the shuffle round is reset to the new size. An index outside the list,
// such as -1, is still stored but marks nothing.
void PlayList::storeIndex(int index) {
  mCurrentPlayingIndex = index;
  int n = countLocked();
  if (static_cast<int>(shuffleSeen_.size()) != n) shuffleSeen_.assign(n, false);
  if (index >= 0 && index < n) shuffleSeen_[index] = true;
}

int PlayList::setPlayList(std::shared_ptr<PlayListItems> list, int startIndex) {
  std::lock_guard lk(m_);
  if (!list || list->empty()) {
    ZVLOG_ERROR(kPlayListTag, "Set playlist failed");
    return -1;
  }
  int n = static_cast<int>(list->size());
  mPlayList = std::move(list);
  int index = startIndex;
  // A negative start keeps the current index if it fits the new list, else 0: start -1, current 2,
  // size 5 gives 2. A start past the end gives 0. A null or empty list returns -1 and leaves the
  // old list in place.
  if (index < 0) {
    ZVLOG_ERROR(kPlayListTag, "Playlist startindex invalid:%d", startIndex);
    index = (mCurrentPlayingIndex >= 0 && mCurrentPlayingIndex < n) ? mCurrentPlayingIndex : 0;
  } else if (index >= n) {
    ZVLOG_ERROR(kPlayListTag, "Playlist startindex invalid:%d", startIndex);
    index = 0;
  }
  shuffleSeen_.assign(n, false);
  mStartPlayIndex = index;
  storeIndex(index);
  return 0;
}

int PlayList::updatePlayList(std::shared_ptr<PlayListItems> list) {
  std::lock_guard lk(m_);
  if (!list || list->empty()) return -1;
  std::shared_ptr<PlayListItemInfo> old;
  // Follows the playing item into the new list by URL, taking the first match: playing b at 1, new
  // list c, a, b gives 2. Without a match the old number is kept even past the new end, and
  // getPlayingItem then returns null.
  if (mPlayList && mCurrentPlayingIndex >= 0 && mCurrentPlayingIndex < countLocked())
    old = (*mPlayList)[mCurrentPlayingIndex];
  int index = mCurrentPlayingIndex;
  if (old) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i] && (*list)[i]->url() == old->url()) {
        index = static_cast<int>(i);
        break;
      }
    }
  }
  mPlayList = std::move(list);
  shuffleSeen_.assign(countLocked(), false);
  storeIndex(index);
  return 0;
}

int PlayList::clearPlayList() {
  std::lock_guard lk(m_);
  mPlayList.reset();
  shuffleSeen_.clear();
  mCurrentPlayingIndex = -1;
  return 0;
}

std::shared_ptr<PlayListItems> PlayList::getPlayList() {
  std::lock_guard lk(m_);
  return mPlayList;
}

std::shared_ptr<PlayListItemInfo> PlayList::getPlayingItem() {
  std::lock_guard lk(m_);
  if (!mPlayList || mCurrentPlayingIndex < 0 || mCurrentPlayingIndex >= countLocked()) return nullptr;
  return (*mPlayList)[mCurrentPlayingIndex];
}

std::shared_ptr<PlayListItemInfo> PlayList::getPlayListItemByIndex(int index) {
  std::lock_guard lk(m_);
  if (!mPlayList || index < 0 || index >= countLocked()) return nullptr;
  return (*mPlayList)[index];
}

void PlayList::setCurrentPlayingIndex(int index) {
  std::lock_guard lk(m_);
  storeIndex(index);
}

int PlayList::getCurrentPlayingIndex() {
  std::lock_guard lk(m_);
  // -1 is left by clearPlayList; the start index of the last setPlayList is restored.
  if (mCurrentPlayingIndex == -1) storeIndex(mStartPlayIndex);
  return mCurrentPlayingIndex;
}

void PlayList::setRandomSource(std::function<std::uint32_t()> source) {
  std::lock_guard lk(m_);
  random_ = std::move(source);
}

std::uint32_t PlayList::generateRandomPlayIndex(int count) {
  std::lock_guard lk(m_);
  // Takes the draw modulo count: count 4 and draw 10 give 2.
  if (count < 1) return 0;
  std::uint32_t r = random_ ? random_() : systemRandom();
  return r % static_cast<std::uint32_t>(count);
}

std::uint32_t PlayList::generateRandomPlayIndex(int count, int exceptIndex) {
  std::lock_guard lk(m_);
  std::uint32_t v;
  // Draws again until the result differs; callers return before this when the list has one item,
  // since only 0 could be drawn then.
  do {
    v = generateRandomPlayIndex(count);
  } while (static_cast<int>(v) == exceptIndex);
  return v;
}

// A random item of this round other than `cur`; a new round when every other
// item has played.
int PlayList::shuffleIndex(int count, int cur) {
  // Example: count 4, cur 1, seen 0 and 1 leave 2 and 3 to draw from. Even when update is false,
  // an exhausted round is reset here.
  if (static_cast<int>(shuffleSeen_.size()) != count) shuffleSeen_.assign(count, false);
  std::vector<int> left;
  for (int i = 0; i < count; ++i)
    if (!shuffleSeen_[i] && i != cur) left.push_back(i);
  if (left.empty()) {
    shuffleSeen_.assign(count, false);  // the item now playing belongs to the new round too
    for (int i = 0; i < count; ++i)
      if (i != cur) left.push_back(i);
  }
  return left[generateRandomPlayIndex(static_cast<int>(left.size()))];
}

int PlayList::getNextPlayIndex(bool update) {
  std::lock_guard lk(m_);
  int n = countLocked();
  if (n == 0) return PlayIndexNoList;
  int cur = mCurrentPlayingIndex;
  std::uint32_t last = static_cast<std::uint32_t>(n - 1);
  int candidate;
  switch (mPlayMode) {
    case MediaPlayModeShuffle:
      // One item in shuffle mode returns cur without storing it.
      if (n == 1) return cur;
      candidate = shuffleIndex(n, cur);
      break;
    case MediaPlayModeRepeatOne:
      candidate = cur;
      break;
    case MediaPlayModeOrdered:
      candidate = cur + 1;
      // Ordered mode stops after the last item and stores nothing: size 3, cur 2 gives
      // PlayIndexEnd.
      if (static_cast<std::uint32_t>(candidate) > last) return PlayIndexEnd;
      break;
    default:  // loop
      // The unsigned test sends any cur outside the list to 0, and cur 2 of 3 to 0.
      candidate = static_cast<std::uint32_t>(cur + 1) < static_cast<std::uint32_t>(n) ? cur + 1 : 0;
      break;
  }
  // Clamps repeat-one when cur is outside the list: cur 5 of 3 gives 2, and cur -1, read as a huge
  // unsigned, also gives 2.
  if (static_cast<std::uint32_t>(candidate) > last) candidate = static_cast<int>(last);
  if (update) storeIndex(candidate);
  return candidate;
}

int PlayList::getPrePlayIndex(bool update) {
  std::lock_guard lk(m_);
  int n = countLocked();
  if (n == 0) return PlayIndexNoList;
  int cur = mCurrentPlayingIndex;
  int candidate;
  switch (mPlayMode) {
    case MediaPlayModeShuffle:
      if (n == 1) return cur;
      // Previous in shuffle is any other item at random, outside the shuffle round.
      candidate = static_cast<int>(generateRandomPlayIndex(n, cur));
      break;
    case MediaPlayModeRepeatOne:
      candidate = cur;
      break;
    case MediaPlayModeOrdered:
      if (cur < 1) return PlayIndexNoPrevious;
      candidate = cur - 1;
      break;
    default:
      // Loop mode wraps from 0 or below to the last item: cur 0 of 4 gives 3.
      candidate = cur < 1 ? n - 1 : cur - 1;
      break;
  }
  // Only repeat-one with cur -1 reaches here below zero; it becomes 0.
  if (candidate < 0) candidate = 0;
  if (update) storeIndex(candidate);
  return candidate;
}

int PlayList::getOrdlyNextPlayIndex(bool update) {
  std::lock_guard lk(m_);
  int n = countLocked();
  int cur = mCurrentPlayingIndex;
  int candidate;
  // Repeat-one steps on as loop mode would: cur 2 of 3 gives 0. Any result equal to cur, such as
  // in a one-item list, reports PlayIndexEnd.
  if (mPlayMode == MediaPlayModeRepeatOne) {
    candidate = cur + 1;
    if (n == 0 || static_cast<std::uint32_t>(candidate) > static_cast<std::uint32_t>(n - 1)) candidate = 0;
    if (n == 0) candidate = PlayIndexNoList;
  } else {
    candidate = getNextPlayIndex(false);
  }
  if (candidate == PlayIndexEnd || candidate == cur) return PlayIndexEnd;
  if (candidate == PlayIndexNoList) return PlayIndexNoList;
  if (update) storeIndex(candidate);
  return candidate;
}

int PlayList::getOrdlyPrePlayIndex(bool update) {
  std::lock_guard lk(m_);
  int n = countLocked();
  int cur = mCurrentPlayingIndex;
  int candidate;
  if (mPlayMode == MediaPlayModeRepeatOne) {
    // Repeat-one steps back with wrap: cur 0 of 4 gives 3. PlayIndexNoList and other negative
    // codes pass through unstored.
    int from = cur < 1 ? n : cur;
    candidate = from - 1;
    if (n == 0) candidate = PlayIndexNoList;
  } else {
    candidate = getPrePlayIndex(false);
  }
  if (candidate == PlayIndexNoPrevious || candidate == cur) return PlayIndexNoPrevious;
  if (candidate < 0) return candidate;
  if (update) storeIndex(candidate);
  return candidate;
}

void PlayList::setPlayMode(int mode) {
  std::lock_guard lk(m_);
  // Modes outside 0 to 3, negatives included, become 0. A new round starts, with the current item
  // already marked.
  mPlayMode = static_cast<std::uint32_t>(mode) <= 3 ? mode : 0;
  shuffleSeen_.assign(countLocked(), false);
  if (mCurrentPlayingIndex >= 0 && mCurrentPlayingIndex < countLocked()) shuffleSeen_[mCurrentPlayingIndex] = true;
}

int PlayList::getPlayMode() {
  std::lock_guard lk(m_);
  return mPlayMode;
}

std::shared_ptr<PlayListItemInfo> PlayList::getNextItem(bool update) {
  std::lock_guard lk(m_);
  int i = getNextPlayIndex(update);
  // A negative code yields null; the index is stored only when update is set and the mode's rules
  // allow it.
  return i < 0 ? nullptr : getPlayListItemByIndex(i);
}

std::shared_ptr<PlayListItemInfo> PlayList::getPreItem(bool update) {
  std::lock_guard lk(m_);
  int i = getPrePlayIndex(update);
  return i < 0 ? nullptr : getPlayListItemByIndex(i);
}

int PlayList::addPlaylistToTail(const std::shared_ptr<PlayListItems>& items) {
  std::lock_guard lk(m_);
  // Skips null items and any item whose URL is already present, including one added earlier in the
  // same batch. A null batch still leaves an empty list and returns 0.
  if (!mPlayList) mPlayList = std::make_shared<PlayListItems>();
  if (!items) return 0;
  for (const auto& item : *items) {
    if (!item) continue;
    bool dup = false;
    for (const auto& have : *mPlayList)
      if (have && have->url() == item->url()) dup = true;
    if (!dup) mPlayList->push_back(item);
  }
  return 0;
}

int PlayList::deletePlayItem(const std::shared_ptr<PlayListItemInfo>& item) {
  std::lock_guard lk(m_);
  if (!item || !mPlayList) return -1;
  // Matches by pointer, not URL, and removes only the first match.
  for (std::size_t i = 0; i < mPlayList->size(); ++i) {
    if ((*mPlayList)[i] == item) {
      mPlayList->erase(mPlayList->begin() + static_cast<long>(i));
      changeCurrentPlayIndex(static_cast<int>(i));
      return 0;
    }
  }
  return -1;
}

int PlayList::deletePlaylist(const PlayListItems& items) {
  std::lock_guard lk(m_);
  // Items not found are ignored; the result is always 0.
  for (const auto& item : items) deletePlayItem(item);
  return 0;
}

void PlayList::changeCurrentPlayIndex(int removedIndex) {
  // Removal before the current item shifts it down: current 3, removed 1 gives 2. Removing the
  // current item keeps the number, which then names the following item.
  if (removedIndex < mCurrentPlayingIndex) mCurrentPlayingIndex = std::max(0, mCurrentPlayingIndex - 1);
}
