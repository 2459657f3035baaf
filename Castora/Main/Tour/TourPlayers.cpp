// The players' stops: from the media home's phone lists a photo, a song and a
// video are dragged up to the renderer (rygel's, in the run command); each
// player screen is pictured while the renderer plays, the song is pulled back
// to the phone and pictured there, and each player is left with its return
// button; last, the recently played songs. The player notifications print as
// event lines on the way.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/VideoMediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaView/FirstMediaItem.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Main/Tour/TourContext.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MoviePlayer.h"
#include "platform/ui/Controls.h"

namespace {

// Player notifications seen so far: name, value and detail when they are numbers.
class Seen {
 public:
  Seen() {
    platform::NotificationCenter::defaultCenter().addObserver(token_, "", [this](const platform::Notification& n) {
      if (n.name.find("Notification") == std::string::npos) return;
      const int* value = n.info<int>(kNotificationValueKey);
      const int* detail = n.info<int>(kNotificationValueDetailKey);
      Line line{n.name, value ? *value : -1000, detail ? *detail : -1000};
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(line);
    });
  }
  ~Seen() { platform::NotificationCenter::defaultCenter().removeObserver(token_.get()); }
  bool has(const std::string& name, int value) {
    std::lock_guard<std::mutex> g(m_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return l.name == name && l.value == value; });
  }
  // A position report that carries the item's duration.
  bool hasDuration(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return l.name == name && l.detail > 0; });
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    lines_.clear();
  }

 private:
  struct Line {
    std::string name;
    int value, detail;
  };
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::mutex m_;
  std::vector<Line> lines_;
};

MainMediaViewController* playersMediaHome() {
  auto* root = dynamic_cast<CastoraRootViewController*>(CastoraMainViewController::mainViewInstance());
  return root ? dynamic_cast<MainMediaViewController*>(root->currentController.get()) : nullptr;
}

// One drag-up: the tab, a press held past the long-press time (the push
// overlay shows), the finger moved up; after the 0.8 s flight the player is on
// top while the renderer reports `playing` (a state, or 0 on the error
// channel for a photo). `kind` is "Image", "Audio" or "Video".
bool dragUpAndPicture(TourContext& tour, Seen& seen, const std::string& tab,
                      const std::shared_ptr<BaseUIViewController>& page, const std::string& screen,
                      const std::string& kind) {
  if (!tour.tapId("home.tab." + tab, 0.8)) return false;
  auto at = firstMediaItemPoint(page);
  if (!at) {
    tour.fail("no phone item on the " + tab + " page");
    return false;
  }
  seen.clear();
  auto& d = tour.driver();
  d.touchDown(*at);
  tour.advance(0.6);
  d.touchMove({at->x, at->y - 10});
  tour.advance(0.1);
  tour.screenshot("MainMediaViewController");
  d.touchMove({at->x, at->y - 30});
  d.touchUp({at->x, at->y - 30});
  tour.advance(1.0);
  if (!tour.expectTop(screen)) return false;
  bool image = kind == "Image";
  std::string side = "remote" + kind;
  if (!tour.waitForPeer([&] { return image ? seen.has(side + "PlayErrorNotification", 0)
                                           : seen.has(side + "PlayStateChangeNotification", 2); },
                        120)) {
    tour.fail(screen + ": the renderer never played");
  }
  // The renderer's first position report brings the duration. The music
  // player's mode toast of a first opening has gone after 2.5 s; the other
  // players hide their bars after 2 s.
  if (!image) tour.waitFor([&] { return seen.hasDuration(side + "PlayPositionUpdateNotification"); }, 10);
  tour.advance(kind == "Audio" ? 2.5 : 0.5);
  tour.screenshot(screen);
  return true;
}

// Recently played, from the foot of the phone's music page: the songs played
// above are listed.
void recentlyPlayed(TourContext& tour, MainMediaViewController& home) {
  if (!tour.waitFor([] { return AudioPlayHistoryManager::getInstence().getAudioPlayHistoryCount() > 0; }, 10)) {
    tour.fail("no song in the play history");
  }
  if (!tour.tapId("home.tab.Music", 0.8)) return;
  ui::View* foot = nullptr;
  for (ui::View* v : tour.driver().findAll([](ui::View& v) { return v.accessibilityIdentifier() == "menu.bottom"; })) {
    if (ui::Driver::isOnScreen(v)) foot = v;
  }
  if (!foot || !tour.driver().tap(foot)) {
    tour.fail("no recently played row on the music page");
    return;
  }
  tour.advance(0.8);
  tour.waitFor([] { return MediaViewController::loadsInFlight() == 0; }, 10);
  tour.advance(0.5);
  tour.screenshot("AudioPlayHistoryViewController");
  if (home.navigationController() && GlobalVariable::topViewController().get() != &home) tour.tapId("bar.back", 0.8);
}

}  // namespace

void tourPlayers(TourContext& tour) {
  if (CastoraMainViewController::isSubviewShowing()) {
    CastoraMainViewController::backHome();
    tour.advance(0.8);
  }
  Seen seen;
  if (!tour.waitFor([] { return !DeviceManager::getInstance()->dmrDictionary().empty(); }, 40)) {
    tour.fail("no renderer came up");
    return;
  }
  tour.waitFor(
      [] {
        auto browser = MediaBrowser::getInstance();
        return browser->isLocalMediaBrowseFinish(1) && browser->isLocalMediaBrowseFinish(2) &&
               browser->isLocalMediaBrowseFinish(4);
      },
      30);
  if (!tour.tapId("menu_castoraMenu", 1.0)) return;
  MainMediaViewController* home = playersMediaHome();
  if (!home) {
    tour.fail("the media sharing item did not open the media home");
    return;
  }
  if (ui::View* tip = home->helpView()) {
    tour.driver().tap(ui::Driver::centerOf(tip));
    tour.advance(0.3);
  }
  tour.waitFor([] { return MediaViewController::loadsInFlight() == 0; }, 20);
  tour.advance(0.5);

  // A photo: the viewer pushes the page that comes to rest; the renderer takes it.
  if (dragUpAndPicture(tour, seen, "Picture", home->imageShowController(), "ImageMediaPlayViewController",
                       "Image")) {
    tour.tapId("return");
  }
  // A song: pictured on the renderer, then pulled back to the phone and pictured there.
  if (dragUpAndPicture(tour, seen, "Music", home->musicShowController(), "AudioMediaPlayerViewController",
                       "Audio")) {
    seen.clear();
    // On a renderer this button pulls back; a short song may have ended there
    // and come back by itself already.
    auto player = std::dynamic_pointer_cast<MediaPlayerViewController>(GlobalVariable::topViewController());
    if (player && !player->isLocal()) tour.tapId("push");
    if (!tour.waitFor([&] { return seen.has("LocalAudioPlayStateChangeNotification", 2); }, 20)) {
      tour.fail("the phone did not take the song back");
    }
    tour.waitFor([&] { return seen.hasDuration("LocalAudioPlayPositionUpdateNotification"); }, 10);
    tour.advance(0.5);
    tour.screenshot("AudioMediaPlayerViewController");
    tour.tapId("return");
    MediaPlayManager::getInstance()->localStop();
  }
  // A video on the renderer; leaving the screen leaves the renderer playing.
  if (dragUpAndPicture(tour, seen, "Video", home->videoShowController(), "VideoMediaPlayerViewController",
                       "Video")) {
    tour.tapId("return");
    MediaPlayManager::getInstance()->remoteStop(false);
    // The stop runs on the player's queue: until it is through, a tap on the
    // same video opens the renderer's player again, as for a video still on.
    if (!tour.waitFor([] {
          auto playing = MediaPlayManager::getInstance()->getPlayingInfo();
          return std::none_of(playing.begin(), playing.end(), [](auto& p) { return p && p->deviceId != "0"; });
        }, 20)) {
      tour.fail("the renderer's video did not stop");
    }
  }
  // A video tapped on the phone plays there: its picture in the player.
  tour.advance(1.0);
  if (auto at = firstMediaItemPoint(home->videoShowController())) {
    tour.driver().tap(*at);
    // The player opens once the renderer's stop above has come back to the
    // main loop: a busy machine takes longer than any fixed pause.
    std::shared_ptr<VideoMediaPlayerViewController> player;
    tour.waitFor(
        [&] {
          player = std::dynamic_pointer_cast<VideoMediaPlayerViewController>(GlobalVariable::topViewController());
          return player && player->isLocal();
        },
        20);
    if (player && player->isLocal()) {
      auto picture = [&] {
        auto* view = player->movieView();
        auto movie = view ? view->player.lock() : nullptr;
        return movie && movie->picture();
      };
      if (!tour.waitFor(picture, 20)) tour.fail("the phone's video player shows no picture");
      tour.advance(0.1);
      tour.screenshot("VideoMediaPlayerViewController");
      tour.tapId("return");
      MediaPlayManager::getInstance()->localStop();
    } else {
      tour.fail("a tapped phone video did not open the phone's player");
    }
  }
  tour.advance(1.0);
  recentlyPlayed(tour, *home);
  tour.tapId("home.more", 0.8);
}
