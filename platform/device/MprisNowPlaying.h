#pragma once

// The now-playing centre shown on the desktop's player object: the centre's
// information becomes the player's track (the artwork written as a PNG file
// into a folder of the application's own), its playback state the player's
// status. A dictionary handed over again for the same track tells the desktop
// that the position moved (a completed seek is the only such refresh).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/device/MprisPlayer.h"
#include "platform/foundation/Value.h"
#include "platform/media/NowPlayingInfoCenter.h"

namespace platform {

class MprisNowPlaying {
 public:
  // Observes the default centre from now on, and stops when destroyed.
  MprisNowPlaying(MprisPlayer& player, std::filesystem::path artworkFolder);
  ~MprisNowPlaying();
  MprisNowPlaying(const MprisNowPlaying&) = delete;
  MprisNowPlaying& operator=(const MprisNowPlaying&) = delete;

  // One change of the centre, as its observer hears it.
  void show(const Dictionary& info, media::NowPlayingPlaybackState state, int update);

 private:
  std::string artworkUrl(const Value& artwork);

  MprisPlayer& player_;
  std::filesystem::path folder_;
  std::mutex m_;
  int update_ = -1;
  std::string trackId_;
  std::uint64_t artworkKey_ = 0;
  std::filesystem::path artworkFile_;
};

}  // namespace platform
