#pragma once

// Connects the media lists' launcher seam to the play launcher: the lists
// hand over rows of any kind, the launcher takes media items only.

#include <memory>

#include "Castora/DLNA/UI/Menu/MediaPlayLauncher.h"

class MediaPlayUtil;

class MediaPlayUtilLauncher : public MediaPlayLauncher {
 public:
  void setIsMenuPushButton(bool on) override;
  void runMediaPlayer(const Items& items, int startIndex, int playMode) override;
  void runMediaPlayerWithPushAnimate(const Items& items, int startIndex, int playMode, bool showDMRListForce,
                                     PushAnimateBlock block) override;

 private:
  // Taken on first use (the playback facade is not up at registration) and
  // kept: fetching the singleton per call would clear the menu-push flag the
  // menu sets just before its push.
  const std::shared_ptr<MediaPlayUtil>& util();

  std::shared_ptr<MediaPlayUtil> util_;
};

// Makes the play launcher the one the media screens call.
void installMediaPlayUtilLauncher();
