#pragma once

// The system's now-playing information: what the lock screen and the
// desktop's media controls show about the audio playing now. A dictionary of
// the property names below; an empty one clears it.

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

class NowPlayingInfoCenter {
 public:
  static NowPlayingInfoCenter& defaultCenter() {
    return AppContext::lasting<NowPlayingInfoCenter>([] { return new NowPlayingInfoCenter; });
  }
  void setNowPlayingInfo(Dictionary info) {
    std::lock_guard lk(m_);
    info_ = std::move(info);
    ++updates_;
  }
  Dictionary nowPlayingInfo() const {
    std::lock_guard lk(m_);
    return info_;
  }
  int updateCount() const {
    std::lock_guard lk(m_);
    return updates_;
  }

 private:
  mutable std::mutex m_;
  Dictionary info_;
  int updates_ = 0;
};

}  // namespace platform::media
