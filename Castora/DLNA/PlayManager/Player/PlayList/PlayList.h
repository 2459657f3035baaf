#pragma once

// A play-list player's list: the items, the index now playing and the play
// mode, with the index rules for automatic continuation and for the next and
// previous buttons. Every operation holds the list's own recursive lock.
// Shuffle goes through rounds: each round plays every item once, in random
// order, and the next round begins with an item other than the last one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/PlayManager/Player/BasePlayer/MediaPlayDefine.h"

// Negative answers of the index rules.
enum PlayIndexResult {
  PlayIndexNoList = -1,
  PlayIndexNoPrevious = -2,
  PlayIndexEnd = -3,
};

// One entry of a list; two entries are the same item when their URLs are equal.
class PlayListItemInfo {
 public:
  PlayListItemInfo() = default;
  explicit PlayListItemInfo(std::shared_ptr<DLNAMediaInfo> info) : mediaInfo(std::move(info)) {}
  std::shared_ptr<DLNAMediaInfo> mediaInfo;
  std::string url() const { return mediaInfo ? mediaInfo->url() : std::string{}; }
};

using PlayListItems = std::vector<std::shared_ptr<PlayListItemInfo>>;

// What a play-list player plays (refreshed in place by the player).
struct PlayingInfo {
  std::shared_ptr<PlayListItemInfo> mediaInfo;
  std::string deviceId;
  int playMode = 0;
  int playState = 0;
};

class PlayList {
 public:
  int setPlayList(std::shared_ptr<PlayListItems> list, int startIndex);
  int updatePlayList(std::shared_ptr<PlayListItems> list);
  int clearPlayList();
  std::shared_ptr<PlayListItems> getPlayList();
  std::shared_ptr<PlayListItemInfo> getPlayingItem();
  std::shared_ptr<PlayListItemInfo> getPlayListItemByIndex(int index);
  void setCurrentPlayingIndex(int index);
  int getCurrentPlayingIndex();
  int getNextPlayIndex(bool update);
  int getPrePlayIndex(bool update);
  int getOrdlyNextPlayIndex(bool update);
  int getOrdlyPrePlayIndex(bool update);
  void setPlayMode(int mode);
  int getPlayMode();
  std::shared_ptr<PlayListItemInfo> getNextItem(bool update);
  std::shared_ptr<PlayListItemInfo> getPreItem(bool update);
  int addPlaylistToTail(const std::shared_ptr<PlayListItems>& items);
  int deletePlayItem(const std::shared_ptr<PlayListItemInfo>& item);
  int deletePlaylist(const PlayListItems& items);
  void changeCurrentPlayIndex(int removedIndex);
  int count();

  // A uniformly random value below `count` (0 when count < 1); tests may
  // replace the source of 32-bit random numbers.
  std::uint32_t generateRandomPlayIndex(int count);
  std::uint32_t generateRandomPlayIndex(int count, int exceptIndex);
  void setRandomSource(std::function<std::uint32_t()> source);

 private:
  int countLocked() const { return mPlayList ? static_cast<int>(mPlayList->size()) : 0; }
  void storeIndex(int index);
  int shuffleIndex(int count, int cur);

  std::recursive_mutex m_;
  int mPlayMode = 0;
  int mCurrentPlayingIndex = 0;
  int mStartPlayIndex = 0;
  std::shared_ptr<PlayListItems> mPlayList;
  std::function<std::uint32_t()> random_;
  // Shuffle plays every item once per round: the items of this round so far.
  std::vector<bool> shuffleSeen_;
};
