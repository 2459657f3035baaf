/*
 * Gives out the play launcher stored in the current application context. On first request it
 * creates a fallback that only logs each play or push with its item count, start index and mode.
 * setInstance replaces the context's entry.
 */
#include "Castora/DLNA/UI/Menu/MediaPlayLauncher.h"

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

namespace {
class LoggingLauncher : public MediaPlayLauncher {
 public:
  // The fallback ignores the menu-push flag and never runs the push block it is given.
  void setIsMenuPushButton(bool) override {}
  void runMediaPlayer(const Items& items, int startIndex, int playMode) override {
    ZVLOG_INFO("MediaPlayLauncher", "no launcher: play " + std::to_string(items.size()) + " items from " +
                                        std::to_string(startIndex) + " mode " + std::to_string(playMode));
  }
  void runMediaPlayerWithPushAnimate(const Items& items, int startIndex, int, bool, PushAnimateBlock) override {
    ZVLOG_INFO("MediaPlayLauncher", "no launcher: push " + std::to_string(items.size()) + " items from " +
                                        std::to_string(startIndex));
  }
};
}  // namespace

std::shared_ptr<MediaPlayLauncher> MediaPlayLauncher::getInstance() {
  return platform::AppContext::current()->service<MediaPlayLauncher>([] { return std::make_shared<LoggingLauncher>(); });
}

void MediaPlayLauncher::setInstance(std::shared_ptr<MediaPlayLauncher> launcher) {
  platform::AppContext::current()->put<MediaPlayLauncher>(std::move(launcher));
}
