#pragma once

// How the media lists and menus start playback: the play launcher's calls
// they make, behind an interface so the screens do not link the players. The
// application installs the launcher in its context at start-up; until then
// the calls go to a launcher that only logs them.

#include <functional>
#include <memory>
#include <vector>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"

class MediaPlayLauncher {
 public:
  // Runs once a renderer is chosen; answers the delay (seconds) before the
  // player screen opens.
  using PushAnimateBlock = std::function<double()>;
  using Items = std::vector<std::shared_ptr<DLNAInfo>>;

  virtual ~MediaPlayLauncher() = default;
  virtual void setIsMenuPushButton(bool on) = 0;
  // Play mode -1 keeps the current mode; no items and index -1 open the
  // player of what plays now.
  virtual void runMediaPlayer(const Items& items, int startIndex, int playMode) = 0;
  virtual void runMediaPlayerWithPushAnimate(const Items& items, int startIndex, int playMode, bool showDMRListForce,
                                             PushAnimateBlock block) = 0;

  static std::shared_ptr<MediaPlayLauncher> getInstance();
  // Null restores the logging launcher.
  static void setInstance(std::shared_ptr<MediaPlayLauncher> launcher);
};
