#pragma once

// The play launcher: the one place where a tapped or pushed media item becomes
// playback. It wraps the list in play-list entries, decides whether to start
// the item or re-attach to what already plays, picks the side (the phone, the
// renderer where this kind of media plays now, or one the user chooses),
// hands list, index, device and mode to the playback facade and opens the
// matching player screen. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/PlayList.h"
#include "Castora/DLNA/UI/MediaPlayer/DMRListPopupWindow.h"

class MediaPlayManager;
namespace ui {
class ViewController;
}

// Starts the caller's push animation; answers the seconds to wait before the
// player screen is pushed (the lists' drag-up answers 0.8).
using PushAnimateBlock = std::function<double()>;

using MediaInfoList = std::vector<std::shared_ptr<DLNAMediaInfo>>;

class MediaPlayUtil : public DMRListPopupWindowDelegate, public std::enable_shared_from_this<MediaPlayUtil> {
 public:
  // The current context's (AppContext); every call also clears the
  // menu-push flag.
  static std::shared_ptr<MediaPlayUtil> getInstance();

  // A tap (mode -1 keeps the current mode, 3 random play). No items: the
  // now-playing button.
  void runMediaPlayer(const std::optional<MediaInfoList>& items, int startIndex, int playMode);
  // A push: asks the chooser for a renderer; the rest follows its answer.
  void runMediaPlayerWithPushAnimate(const std::optional<MediaInfoList>& items, int startIndex, int playMode,
                                     bool showDMRListForce, PushAnimateBlock block);
  void dmrSelected(const std::shared_ptr<DLNADeviceInfo>& device) override;

  bool isMenuPushButton() const { return isMenuPushButton_; }
  void setIsMenuPushButton(bool on) { isMenuPushButton_ = on; }

  // The steps, each on its own.
  void getCurrentClickInfo(const std::optional<MediaInfoList>& items, int startIndex, int playMode);
  static std::shared_ptr<DLNAMediaInfo> getCurrentItem(const std::optional<MediaInfoList>& items, int index);
  static std::shared_ptr<PlayListItems> makePlayItemList(const MediaInfoList& items);
  static std::string getCurrentDeviceId(const std::shared_ptr<DLNADeviceInfo>& device);
  void getReadyToPlayInfo();
  void setLocalPlayerInfo();
  void setRemotePlayerInfo();
  void pushToDMR(PushAnimateBlock block, bool showDMRListForce);
  std::shared_ptr<ui::ViewController> getPlayViewController(const std::shared_ptr<DLNAMediaInfo>& item, int index,
                                                            const std::string& deviceId);
  void jumpToPlayController(PushAnimateBlock block);
  void pushController(const std::shared_ptr<ui::ViewController>& vc);

  // The decision over what plays now (`playing`: the phone's entry first,
  // then the renderer's). Pure, so it can be checked on its own.
  struct Decision {
    int readyToPlayIndex = -1;
    std::string readyToPlayDeviceId;
    int playMode = -1;
    bool needSetPlayerInfo = false;
    bool stopLocal = false;
    std::shared_ptr<DLNAMediaInfo> item;  // T after the decision (the playing item for the now-playing button)
  };
  static Decision decide(const std::vector<std::shared_ptr<PlayingInfo>>& playing,
                         const std::shared_ptr<DLNAMediaInfo>& item, int index,
                         const std::optional<std::string>& deviceId, int playMode);

  // The request as recorded and decided (tests).
  const std::shared_ptr<PlayListItems>& currentPlayItemList() const { return currentPlayItemList_; }
  const std::shared_ptr<DLNAMediaInfo>& currentMediaInfo() const { return currentMediaInfo_; }
  int currentIndex() const { return currentIndex_; }
  const std::optional<std::string>& currentDeviceId() const { return currentDeviceId_; }
  int currentPlayMode() const { return currentPlayMode_; }
  int readyToPlayIndex() const { return readyToPlayIndex_; }
  const std::string& readyToPlayDeviceId() const { return readyToPlayDeviceId_; }
  bool needSetPlayerInfo() const { return needSetPlayerInfo_; }
  DMRListPopupWindow* dmrListPopup() const { return dmrListPopup_.get(); }
  bool hasPendingPushAnimateBlock() const { return static_cast<bool>(pushAnimateBlock_); }

 private:
  MediaPlayUtil();
  std::shared_ptr<MediaPlayManager> manager();

  std::shared_ptr<MediaPlayManager> mediaPlayManager_;
  std::shared_ptr<DMRListPopupWindow> dmrListPopup_;
  PushAnimateBlock pushAnimateBlock_;
  std::shared_ptr<PlayListItems> currentPlayItemList_;
  std::shared_ptr<DLNAMediaInfo> currentMediaInfo_;
  int currentIndex_ = -1;
  std::optional<std::string> currentDeviceId_;
  int currentPlayMode_ = -1;
  int readyToPlayIndex_ = -1;
  std::string readyToPlayDeviceId_ = "0";
  bool needSetPlayerInfo_ = false;
  bool isMenuPushButton_ = false;
};
