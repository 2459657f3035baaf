#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtilLauncher.h"

#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtil.h"

namespace {

// Media items only (a folder row cannot play); the start index moves with
// the rows dropped before it. No rows at all: the now-playing request;
// rows but none playable: nothing to do.
std::optional<MediaInfoList> mediaOnly(const MediaPlayLauncher::Items& items, int& startIndex) {
  if (items.empty()) return std::nullopt;
  MediaInfoList media;
  media.reserve(items.size());
  int shifted = startIndex;
  for (std::size_t i = 0; i < items.size(); i++) {
    if (auto m = std::dynamic_pointer_cast<DLNAMediaInfo>(items[i])) {
      media.push_back(std::move(m));
    } else if (static_cast<int>(i) < startIndex) {
      shifted--;
    }
  }
  startIndex = shifted;
  return media;
}

}  // namespace

const std::shared_ptr<MediaPlayUtil>& MediaPlayUtilLauncher::util() {
  if (!util_) util_ = MediaPlayUtil::getInstance();
  return util_;
}

void MediaPlayUtilLauncher::setIsMenuPushButton(bool on) { util()->setIsMenuPushButton(on); }

void MediaPlayUtilLauncher::runMediaPlayer(const Items& items, int startIndex, int playMode) {
  auto media = mediaOnly(items, startIndex);
  if (media && media->empty()) return;
  util()->runMediaPlayer(media, startIndex, playMode);
}

void MediaPlayUtilLauncher::runMediaPlayerWithPushAnimate(const Items& items, int startIndex, int playMode,
                                                          bool showDMRListForce, PushAnimateBlock block) {
  auto media = mediaOnly(items, startIndex);
  if (media && media->empty()) return;
  util()->runMediaPlayerWithPushAnimate(media, startIndex, playMode, showDMRListForce, std::move(block));
}

void installMediaPlayUtilLauncher() { MediaPlayLauncher::setInstance(std::make_shared<MediaPlayUtilLauncher>()); }
