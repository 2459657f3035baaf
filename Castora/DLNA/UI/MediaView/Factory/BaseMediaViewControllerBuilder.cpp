/*
 * Assembles a media screen in one fixed order: a host controller, the list controller inside it,
 * then the list's menu. The subclasses override only the list and menu steps and the list's top
 * offset. Photo, video and music pages share KindViewControllerBuilder and differ only in a Kind,
 * a pair of function pointers that makes the list and fills the menu. Album and play-history
 * builders place the list below the menu's bar and title the menu through makeMenu. Each build
 * finally sets the shared OperationList's device ID to the builder's device.
 */
#include "Castora/DLNA/UI/MediaView/Factory/BaseMediaViewControllerBuilder.h"

#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/OperationList.h"
#include "Castora/DLNA/UI/MediaView/AudioPlayHistoryViewController.h"
#include "Castora/DLNA/UI/MediaView/AudioViewController.h"
#include "Castora/DLNA/UI/MediaView/ImageViewController.h"
#include "Castora/DLNA/UI/MediaView/OtherImageFolderViewController.h"
#include "Castora/DLNA/UI/MediaView/VideoViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Application.h"

using namespace ui;

BaseMediaViewControllerBuilder::BaseMediaViewControllerBuilder(int deviceID) : device_ID_(deviceID) {
  // Device 0 gets the local provider; any other ID gets a remote provider bound to that ID.
  if (deviceID != 0) dataProvider_ = std::make_shared<RemoteMediaDataProvider>(deviceID);
  else dataProvider_ = std::make_shared<LocalMediaDataProvider>();
}

// The list must exist before it is placed in the host, and the menu is made last, on the list
// already placed. The final call overwrites the shared OperationList's device with this builder's
// device.
std::shared_ptr<BaseUIViewController> BaseMediaViewControllerBuilder::buildViewController() {
  auto host = buildBaseView();
  auto list = buildContentController();
  auto table = list->tableView();
  // A blank 8-point header as wide as the list's view is before placeList gives it its screen
  // frame.
  table->setTableHeaderView(std::make_shared<View>(Rect{0, 0, list->view()->frame().width(), 8}));
  addContentViewInBaseView(host, list);
  buildMediaViewMenu(host, list);
  OperationList::getInstence()->setDeviceID(device_ID_);
  return host;
}

// Not virtual: the host's class depends only on whether the device ID is 0.
std::shared_ptr<BaseUIViewController> BaseMediaViewControllerBuilder::buildBaseView() {
  std::shared_ptr<BaseUIViewController> host;
  if (device_ID_ != 0) host = std::make_shared<BaseUIRemoteViewController>(device_ID_);
  else host = std::make_shared<BaseUILocalViewController>();
  host->view()->setBackgroundColor(Color::white(1));
  return host;
}

std::shared_ptr<MediaViewController> BaseMediaViewControllerBuilder::buildContentController() {
  return MediaViewController::initWithsViewStyle<MediaViewController>(MediaViewController::kGridStyle, device_ID_);
}

std::shared_ptr<MediaViewMenuController> BaseMediaViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  return MediaViewMenuController::initWithViews(host, list);
}

double BaseMediaViewControllerBuilder::menuBarBottom() { return GlobalVariable::isIOS7() ? 64 : 44; }

void BaseMediaViewControllerBuilder::addContentViewInBaseView(const std::shared_ptr<BaseUIViewController>& host,
                                                              const std::shared_ptr<MediaViewController>& list) {
  // listTop_ is 0 for the base and Kind builders, so the list fills the screen; the album and
  // history builders start it at menuBarBottom().
  placeList(host, list, listTop_);
}

void BaseMediaViewControllerBuilder::placeList(const std::shared_ptr<BaseUIViewController>& host,
                                               const std::shared_ptr<MediaViewController>& list, double top) {
  host->addChildViewController(list);
  host->tableViewController = list;
  Rect screen = Application::shared().screenBounds();
  host->view()->setFrame(screen);
  // For example, on a 320×568 screen with top 64, the list gets (0, 64, 320, 504).
  list->view()->setFrame({0, top, screen.width(), screen.height() - top});
  host->view()->addSubview(list->viewShared());
}

void BaseMediaViewControllerBuilder::parkTopBar(const std::shared_ptr<MediaViewMenuController>& menu,
                                                const std::shared_ptr<BaseUIViewController>& host,
                                                const std::shared_ptr<MediaViewController>& list) {
  if (auto bar = menu->navigationBar()) {
    Rect f = bar->frame();
    // Moves the bar up by its own height, so its foot sits at y 0 just above the host, and hides
    // its left button.
    bar->setFrame({0, -f.height(), f.width(), f.height()});
    bar->leftButton()->setHidden(true);
  }
  host->menuViewController = menu;
  // The list gets the bar pointer even when it is null.
  list->setNavigationBar(menu->navigationBar());
}

void BaseMediaViewControllerBuilder::makeMenu(const std::shared_ptr<MediaViewMenuController>& menu,
                                              const std::shared_ptr<BaseUIViewController>& host,
                                              const std::shared_ptr<MediaViewController>& list,
                                              const std::string& title) {
  auto bar = menu->navigationBar();
  // Hides the right button and puts the title on both the bar and the list; the list gets the
  // title even with no bar.
  if (bar) bar->rightButton()->setHidden(true);
  host->menuViewController = menu;
  list->setNavigationBar(bar);
  if (bar) bar->titleLabel()->setText(title);
  list->setTitleString(title);
}

// Photos, videos and music.

std::shared_ptr<MediaViewController> KindViewControllerBuilder::buildContentController() {
  // kind_ refers to the Kind given at construction, so that Kind must outlive the builder; the
  // three builders below pass namespace-scope constants.
  return kind_.list(device_ID_);
}

std::shared_ptr<MediaViewMenuController> KindViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  // The base menu first, then the kind's items, then parking its bar.
  kind_.menu(*menu, device_ID_);
  parkTopBar(menu, host, list);
  return menu;
}

namespace {

// Photos: a grid list; only the phone's menu relabels the bottom view with the other-albums text.
const KindViewControllerBuilder::Kind kPhotos = {
    [](int device) -> std::shared_ptr<MediaViewController> {
      auto list = MediaViewController::initWithsViewStyle<ImageViewController>(MediaViewController::kGridStyle, device);
      list->setMediaType(MediaEventImage);
      return list;
    },
    [](MediaViewMenuController& menu, int device) {
      if (device == 0) {
        menu.buildLocalImageMenu();
        menu.bottomView()->label()->setText(platform::localized("OTHER_ALBUMS"));
      } else {
        menu.buildRemoteImageMenu();
      }
    }};

const KindViewControllerBuilder::Kind kVideos = {
    [](int device) -> std::shared_ptr<MediaViewController> {
      auto list = MediaViewController::initWithsViewStyle<VideoViewController>(MediaViewController::kListStyle, device);
      list->setMediaType(MediaEventVideo);
      return list;
    },
    [](MediaViewMenuController& menu, int device) {
      if (device == 0) menu.buildLocalVideoMenu();
      else menu.buildRemoteVideoMenu();
    }};

// Music: a list style with sort type 2; only the phone's menu relabels the bottom view as play
// history and gives it a 28-point history icon in the same green as the registered marks.
const KindViewControllerBuilder::Kind kMusic = {
    [](int device) -> std::shared_ptr<MediaViewController> {
      auto list = MediaViewController::initWithsViewStyle<AudioViewController>(MediaViewController::kListStyle, device);
      list->setMediaType(MediaEventAudio);
      list->setSortType(2);
      return list;
    },
    [](MediaViewMenuController& menu, int device) {
      if (device == 0) {
        menu.buildLocalAudioMenu();
        menu.bottomView()->label()->setText(platform::localized("AUDIO_LPAY_HISTORY"));
        menu.bottomView()->icon()->setImage(ui::Image::icon("history", ui::Color::rgb(0, 170, 45), {28, 28}));
      } else {
        menu.buildRemoteAudioMenu();
      }
    }};

}  // namespace

// Each builder binds its own namespace constant, which lasts as long as the program.
ImageViewControllerBuilder::ImageViewControllerBuilder(int deviceID) : KindViewControllerBuilder(deviceID, kPhotos) {}
VideoViewControllerBuilder::VideoViewControllerBuilder(int deviceID) : KindViewControllerBuilder(deviceID, kVideos) {}
AudioViewControllerBuilder::AudioViewControllerBuilder(int deviceID) : KindViewControllerBuilder(deviceID, kMusic) {}

// Play history.

std::shared_ptr<MediaViewController> AudioPlayHistoryControllerBulider::buildContentController() {
  auto list = MediaViewController::initWithsViewStyle<AudioPlayHistoryViewController>(MediaViewController::kListStyle,
                                                                                      device_ID_);
  list->setMediaType(MediaEventPlayHistory);
  // Sort type 1, unlike the music page's 2.
  list->setSortType(1);
  return list;
}

std::shared_ptr<MediaViewMenuController> AudioPlayHistoryControllerBulider::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  list->setListNavigationItem(&host->navigationItem());  // before the menu is made on it
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  menu->buildAudioPlayHistoryMenu();
  makeMenu(menu, host, list, platform::localized("AUDIO_LPAY_HISTORY"));
  return menu;
}

// Albums.

std::shared_ptr<MediaViewController> FolderViewControllerBuilder::buildContentController() {
  // Grid only on the phone inside an album; the album list itself (builder folder "1") or any
  // remote device gets list style. The style and the menu read the builder's own provider folder,
  // set through setParentFolderID.
  int style = device_ID_ == 0 && dataProvider_->folderId() != "1" ? MediaViewController::kGridStyle
                                                                  : MediaViewController::kListStyle;
  auto list = MediaViewController::initWithsViewStyle<OtherImageFolderViewController>(style, device_ID_);
  list->setMediaType(MediaEventImage);
  // The list's own provider is pointed at the given album, or at "1" when no album was set.
  list->dataProvider()->setFolderId(dlnaInfo_ ? dlnaInfo_->_id() : "1");
  return list;
}

std::shared_ptr<MediaViewMenuController> FolderViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  // Folder "1" gets the album menu titled with the other-albums text; an album gets the image menu
  // for its device, titled with its name or left empty, and loses its bottom view.
  if (dataProvider_->folderId() == "1") {
    menu->buildLocalFolderMenu();
    makeMenu(menu, host, list, platform::localized("OTHER_ALBUMS"));
  } else {
    if (device_ID_ == 0) menu->buildLocalImageMenu();
    else menu->buildRemoteImageMenu();
    makeMenu(menu, host, list, dlnaInfo_ ? dlnaInfo_->name() : std::string());
    if (auto bottom = menu->bottomView()) bottom->removeFromSuperview();
  }
  return menu;
}

// Makes only the pick menu, with no makeMenu, so neither the host's menuViewController nor the
// list's bar is set here. It keeps the album builder's list and its list top.
std::shared_ptr<MediaViewMenuController> MediaItemPickerViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  menu->buildPickMediaItemMenu();
  return menu;
}
