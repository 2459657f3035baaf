#include "Castora/DLNA/UI/Menu/MediaPlayLauncher.h"

#include <mutex>

#include "Castora/Log/ZVLog.h"

namespace {
class LoggingLauncher : public MediaPlayLauncher {
 public:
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

std::mutex gLock;
std::shared_ptr<MediaPlayLauncher> gLauncher;
}  // namespace

std::shared_ptr<MediaPlayLauncher> MediaPlayLauncher::getInstance() {
  std::lock_guard<std::mutex> g(gLock);
  if (!gLauncher) gLauncher = std::make_shared<LoggingLauncher>();
  return gLauncher;
}

void MediaPlayLauncher::setInstance(std::shared_ptr<MediaPlayLauncher> launcher) {
  std::lock_guard<std::mutex> g(gLock);
  gLauncher = std::move(launcher);
}
