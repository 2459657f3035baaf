#include "Castora/DLNA/UI/MediaView/Factory/BaseMediaViewControllerBuilder.h"

#include "Castora/DLNA/FileManager/FileCollection/OperationList.h"
#include "Castora/DLNA/UI/MediaView/AudioPlayHistoryViewController.h"
#include "Castora/DLNA/UI/MediaView/AudioViewController.h"
#include "Castora/DLNA/UI/MediaView/ImageViewController.h"
#include "Castora/DLNA/UI/MediaView/OtherImageFolderViewController.h"
#include "Castora/DLNA/UI/MediaView/VideoViewController.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Application.h"

using namespace ui;

BaseMediaViewControllerBuilder::BaseMediaViewControllerBuilder(int deviceID) : device_ID_(deviceID) {
  if (deviceID != 0) dataProvider_ = std::make_shared<RemoteMediaDataProvider>(deviceID);
  else dataProvider_ = std::make_shared<LocalMediaDataProvider>();
}

std::shared_ptr<BaseUIViewController> BaseMediaViewControllerBuilder::buildViewController() {
  auto host = buildBaseView();
  auto list = buildContentController();
  auto table = list->tableView();
  table->setTableHeaderView(std::make_shared<View>(Rect{0, 0, list->view()->frame().width(), 8}));
  addContentViewInBaseView(host, list);
  buildMediaViewMenu(host, list);
  OperationList::getInstence().setDeviceID(device_ID_);
  return host;
}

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

void BaseMediaViewControllerBuilder::addContentViewInBaseView(const std::shared_ptr<BaseUIViewController>& host,
                                                              const std::shared_ptr<MediaViewController>& list) {
  host->addChildViewController(list);
  host->tableViewController = list;
  Rect screen = Application::shared().screenBounds();
  host->view()->setFrame(screen);
  list->view()->setFrame({0, 0, screen.width(), screen.height()});
  host->view()->addSubview(list->viewShared());
}

void BaseMediaViewControllerBuilder::parkTopBar(const std::shared_ptr<MediaViewMenuController>& menu,
                                                const std::shared_ptr<BaseUIViewController>& host,
                                                const std::shared_ptr<MediaViewController>& list) {
  if (auto bar = menu->navigationBar()) {
    Rect f = bar->frame();
    bar->setFrame({0, -f.height(), f.width(), f.height()});
    bar->leftButton()->setHidden(true);
  }
  host->menuViewController = menu;
  list->setNavigationBar(menu->navigationBar());
}

void BaseMediaViewControllerBuilder::makeMenu(const std::shared_ptr<MediaViewMenuController>& menu,
                                              const std::shared_ptr<BaseUIViewController>& host,
                                              const std::shared_ptr<MediaViewController>& list,
                                              const std::string& title) {
  auto bar = menu->navigationBar();
  if (bar) bar->rightButton()->setHidden(true);
  host->menuViewController = menu;
  list->setNavigationBar(bar);
  if (bar) bar->titleLabel()->setText(title);
  list->setTitleString(title);
}

// Photos.

std::shared_ptr<MediaViewController> ImageViewControllerBuilder::buildContentController() {
  auto list = MediaViewController::initWithsViewStyle<ImageViewController>(MediaViewController::kGridStyle, device_ID_);
  list->setMediaType(MediaEventImage);
  return list;
}

std::shared_ptr<MediaViewMenuController> ImageViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  if (device_ID_ == 0) {
    menu->buildLocalImageMenu();
    menu->bottomView()->label()->setText(platform::localized("OTHER_ALBUMS"));
  } else {
    menu->buildRemoteImageMenu();
  }
  parkTopBar(menu, host, list);
  return menu;
}

// Videos.

std::shared_ptr<MediaViewController> VideoViewControllerBuilder::buildContentController() {
  auto list = MediaViewController::initWithsViewStyle<VideoViewController>(MediaViewController::kListStyle, device_ID_);
  list->setMediaType(MediaEventVideo);
  return list;
}

std::shared_ptr<MediaViewMenuController> VideoViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  if (device_ID_ == 0) menu->buildLocalVideoMenu();
  else menu->buildRemoteVideoMenu();
  parkTopBar(menu, host, list);
  return menu;
}

// Music.

std::shared_ptr<MediaViewController> AudioViewControllerBuilder::buildContentController() {
  auto list = MediaViewController::initWithsViewStyle<AudioViewController>(MediaViewController::kListStyle, device_ID_);
  list->setMediaType(MediaEventAudio);
  list->setSortType(2);
  return list;
}

std::shared_ptr<MediaViewMenuController> AudioViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  if (device_ID_ == 0) {
    menu->buildLocalAudioMenu();
    menu->bottomView()->label()->setText(platform::localized("AUDIO_LPAY_HISTORY"));
    menu->bottomView()->icon()->setImage(ui::Image::icon("history", ui::Color::rgb(0, 170, 45), {28, 28}));
  } else {
    menu->buildRemoteAudioMenu();
  }
  parkTopBar(menu, host, list);
  return menu;
}

// Play history.

std::shared_ptr<MediaViewController> AudioPlayHistoryControllerBulider::buildContentController() {
  auto list = MediaViewController::initWithsViewStyle<AudioPlayHistoryViewController>(MediaViewController::kListStyle,
                                                                                      device_ID_);
  list->setMediaType(MediaEventPlayHistory);
  list->setSortType(1);
  return list;
}

std::shared_ptr<MediaViewMenuController> AudioPlayHistoryControllerBulider::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  menu->buildAudioPlayHistoryMenu();
  std::string title = platform::localized("AUDIO_LPAY_HISTORY");
  if (auto bar = menu->navigationBar()) {
    bar->titleLabel()->setText(title);
    bar->rightButton()->setHidden(true);
  }
  list->setTitleString(title);
  host->menuViewController = menu;
  list->setNavigationBar(menu->navigationBar());
  return menu;
}

void AudioPlayHistoryControllerBulider::addContentViewInBaseView(const std::shared_ptr<BaseUIViewController>& host,
                                                                 const std::shared_ptr<MediaViewController>& list) {
  host->addChildViewController(list);
  host->tableViewController = list;
  Rect screen = Application::shared().screenBounds();
  host->view()->setFrame(screen);
  list->view()->setFrame({0, 44, screen.width(), screen.height() - 44});
  host->view()->addSubview(list->viewShared());
  list->setListNavigationItem(&host->navigationItem());
}

// Albums.

std::shared_ptr<MediaViewController> FolderViewControllerBuilder::buildContentController() {
  int style = device_ID_ == 0 && dataProvider_->folderId() != "1" ? MediaViewController::kGridStyle
                                                                  : MediaViewController::kListStyle;
  auto list = MediaViewController::initWithsViewStyle<OtherImageFolderViewController>(style, device_ID_);
  list->setMediaType(MediaEventImage);
  list->dataProvider()->setFolderId(dlnaInfo_ ? dlnaInfo_->_id() : "1");
  return list;
}

std::shared_ptr<MediaViewMenuController> FolderViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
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

void FolderViewControllerBuilder::addContentViewInBaseView(const std::shared_ptr<BaseUIViewController>& host,
                                                           const std::shared_ptr<MediaViewController>& list) {
  host->addChildViewController(list);
  host->tableViewController = list;
  Rect screen = Application::shared().screenBounds();
  host->view()->setFrame(screen);
  list->view()->setFrame({0, 44, screen.width(), screen.height() - 44});
  host->view()->addSubview(list->viewShared());
}

std::shared_ptr<MediaViewMenuController> MediaItemPickerViewControllerBuilder::buildMediaViewMenu(
    const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list) {
  auto menu = BaseMediaViewControllerBuilder::buildMediaViewMenu(host, list);
  menu->buildPickMediaItemMenu();
  return menu;
}
