#pragma once

// The system's now-playing information: what the lock screen and the
// desktop's media controls show about the audio playing now. A dictionary of
// the property names below; an empty one clears it. Beside it the playback
// state of the phone's own player, which the system movie player reports.
//
// The observer (the desktop's player object) hears every change on the thread
// that made it, one call at a time, each with the values current at its call,
// so the last call always carries the latest values.

#include <functional>
#include <mutex>

#include "platform/foundation/Value.h"
#include "platform/runtime/AppContext.h"

namespace platform::media {

constexpr const char* MPMediaItemPropertyTitle = "title";
constexpr const char* MPMediaItemPropertyArtist = "artist";
constexpr const char* MPMediaItemPropertyArtwork = "artwork";
constexpr const char* MPMediaItemPropertyPlaybackDuration = "playbackDuration";
constexpr const char* MPNowPlayingInfoPropertyElapsedPlaybackTime = "MPNowPlayingInfoPropertyElapsedPlaybackTime";
constexpr const char* MPNowPlayingInfoPropertyPlaybackQueueIndex = "MPNowPlayingInfoPropertyPlaybackQueueIndex";
constexpr const char* MPNowPlayingInfoPropertyPlaybackQueueCount = "MPNowPlayingInfoPropertyPlaybackQueueCount";
constexpr const char* MPNowPlayingInfoPropertyPlaybackRate = "MPNowPlayingInfoPropertyPlaybackRate";

enum class NowPlayingPlaybackState { Unknown = 0, Playing = 1, Paused = 2, Stopped = 3, Interrupted = 4 };

class NowPlayingInfoCenter {
 public:
  // `update` counts the dictionaries handed over: it changes only with the
  // information, not with the state.
  using Observer = std::function<void(const Dictionary& info, NowPlayingPlaybackState state, int update)>;

  static NowPlayingInfoCenter& defaultCenter() {
    return AppContext::lasting<NowPlayingInfoCenter>([] { return new NowPlayingInfoCenter; });
  }
  void setNowPlayingInfo(Dictionary info) {
    {
      std::lock_guard lk(m_);
      info_ = std::move(info);
      ++updates_;
    }
    tell();
  }
  Dictionary nowPlayingInfo() const {
    std::lock_guard lk(m_);
    return info_;
  }
  int updateCount() const {
    std::lock_guard lk(m_);
    return updates_;
  }
  void setPlaybackState(NowPlayingPlaybackState state) {
    {
      std::lock_guard lk(m_);
      if (state_ == state) return;
      state_ = state;
    }
    tell();
  }
  NowPlayingPlaybackState playbackState() const {
    std::lock_guard lk(m_);
    return state_;
  }
  // Null stops the calls; it returns once a call under way has ended.
  void setObserver(Observer observer) {
    std::lock_guard tk(tellM_);
    std::lock_guard lk(m_);
    observer_ = std::move(observer);
  }

 private:
  void tell() {
    std::lock_guard tk(tellM_);
    Observer observer;
    Dictionary info;
    NowPlayingPlaybackState state;
    int update;
    {
      std::lock_guard lk(m_);
      if (!observer_) return;
      observer = observer_;
      info = info_;
      state = state_;
      update = updates_;
    }
    observer(info, state, update);
  }

  mutable std::mutex m_;
  std::mutex tellM_;  // one call of the observer at a time, in order
  Dictionary info_;
  NowPlayingPlaybackState state_ = NowPlayingPlaybackState::Stopped;
  int updates_ = 0;
  Observer observer_;
};

}  // namespace platform::media
