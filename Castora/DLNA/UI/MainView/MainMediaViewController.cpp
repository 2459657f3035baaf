/*
 * Runs the media home screen. Its top bar holds the menu, the device title with its drop-down, the
 * camera and the play buttons; below it are a three-tab strip over three pages made by the
 * factory, in the order picture, video, music. The device list always starts with the phone,
 * followed by DeviceManager's servers; listener events are posted to the main loop and rebuilt
 * after a delay. The play button follows a background poll that runs while the screen shows. The
 * camera button opens a picker whose capture is saved to the phone library and then pushed to the
 * player.
 */
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "Castora/DLNA/UI/MediaView/Cell/UIUtil.h"
#include "Castora/DLNA/UI/Menu/MediaPlayLauncher.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"

using namespace ui;

namespace {
const char* const kMainMediaTag = "MainMediaViewController";
// The name under which the delayed device-list rebuild is scheduled and cancelled.
const char* const kRebuildOperation = "handleDeviceListChangeEvent";

std::shared_ptr<Button> iconButton(Rect frame, const std::string& icon, const std::string& id) {
  auto b = std::make_shared<Button>(frame);
  // Grey in the normal state, green while highlighted.
  b->setImage(Image::icon(icon, Color::white(0.25), {26, 26}));
  b->setImage(Image::icon(icon, Color::rgb(0, 170, 45), {26, 26}), StateHighlighted);
  b->setAccessibilityIdentifier(id);
  return b;
}
}  // namespace

MainMediaViewController::MainMediaViewController() : ViewController("MainMediaViewController") {
  wantsFullScreenLayout = true;
  // This order sets both the tab order and the order of pages().
  mSubCategoryNameArray = {"Picture", "Video", "Music"};
  UIUtil::registerImages();
}

MainMediaViewController::~MainMediaViewController() {
  // Cancels the pending rebuild scheduled with this as target.
  platform::RunLoop::main().cancelPerforms(this);
}

std::shared_ptr<MainMediaViewController> MainMediaViewController::self() {
  // Needs the controller to be owned by a shared_ptr.
  return std::static_pointer_cast<MainMediaViewController>(shared_from_this());
}

// The screen's "nib": the top area (title bar and tab strip) over the pages.
void MainMediaViewController::loadView() {
  Rect screen = Application::shared().screenBounds();
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(Color::white(1));
  baseView_ = std::make_shared<View>(Rect{0, 0, screen.width(), screen.height()});
  root->addSubview(baseView_);
  contentPageViewScroll_ = std::make_shared<ZVContentScrollerView>(Rect{0, 0, screen.width(), screen.height()});
  baseView_->addSubview(contentPageViewScroll_);
  // Both heights differ by 20 with isIOS7; the tab strip is 52 tall either way.
  double top = GlobalVariable::isIOS7() ? 116 : 96;
  double bar = GlobalVariable::isIOS7() ? 64 : 44;
  // 20 or 0: the bar's buttons sit below that much space.
  double barTop = bar - 44;
  mainTopView_ = std::make_shared<View>(Rect{0, 0, screen.width(), top});
  mainTopView_->setBackgroundColor(Color::white(1));
  baseView_->addSubview(mainTopView_);
  topViewContainer_ = std::make_shared<View>(Rect{0, 0, screen.width(), bar});
  topViewContainer_->setBackgroundColor(Color::rgb(247, 247, 247));
  mainTopView_->addSubview(topViewContainer_);
  moreBtn_ = iconButton({4, barTop, 44, 44}, "menu", "home.more");
  moreBtn_->addTarget(this, TouchUpInside, [this](Control&) { onMoreBtnClick(); });
  topViewContainer_->addSubview(moreBtn_);
  // Narrow enough that the drop-down arrow clears the camera; long server
  // names shrink before they are cut.
  titleLabel_ = std::make_shared<Label>(Rect{52, barTop, 160, 44});
  titleLabel_->setTextAlignment(TextAlignment::Center);
  titleLabel_->setFont(Font::boldSystem(18));
  titleLabel_->adjustsFontSizeToFitWidth = true;
  titleLabel_->minimumFontSize = 13;
  titleLabel_->setTextColor(Color::rgb(41, 41, 41));
  topViewContainer_->addSubview(titleLabel_);
  // Laid over the title; initDropDownBtn sizes it to the text.
  changeTitleBtn_ = std::make_shared<Button>(Rect{52, barTop, 160, 44});
  changeTitleBtn_->setAccessibilityIdentifier("home.devices");
  auto arrow = std::make_shared<ImageView>(Rect{0, 0, 18, 18});
  arrow->setImage(Image::icon("keyboard_arrow_down", Color::white(0.35), {18, 18}));
  // Tag 1 lets initDropDownBtn find the arrow.
  arrow->setTag(1);
  arrow->setUserInteractionEnabled(false);
  changeTitleBtn_->addSubview(arrow);
  changeTitleBtn_->addTarget(this, TouchUpInside, [this](Control&) { onChangeTitleBtnClick(); });
  topViewContainer_->addSubview(changeTitleBtn_);
  cameraBtn_ = iconButton({screen.width() - 84, barTop, 40, 44}, "photo_camera", "home.camera");
  cameraBtn_->addTarget(this, TouchUpInside, [this](Control&) { onCameraBtnClick(); });
  topViewContainer_->addSubview(cameraBtn_);
  playBtn_ = iconButton({screen.width() - 44, barTop, 40, 44}, "play_circle_outline", "home.play");
  playBtn_->addTarget(this, TouchUpInside, [this](Control&) { onPlayBtnClick(); });
  // Shown only once the poll finds something playing.
  playBtn_->setHidden(true);
  topViewContainer_->addSubview(playBtn_);
  subCategoryView_ = std::make_shared<ZVCustomTabScrollView>(Rect{0, bar, screen.width(), top - bar});
  subCategoryView_->setBackgroundColor(Color::white(1));
  mainTopView_->addSubview(subCategoryView_);
  auto line = std::make_shared<View>(Rect{0, top - 0.5, screen.width(), 0.5});
  line->setBackgroundColor(Color::white(0.82));
  mainTopView_->addSubview(line);
  contentViewContainer_ = std::make_shared<View>();
  setView(root);
}

void MainMediaViewController::viewDidLoad() {
  // Sized first, so the control below works with the final base frame.
  adjustView();
  mFixHideControl = std::make_unique<FixTopFullTableControl>(baseView_, mainTopView_);
  mFixHideControl->enableFullTable(true);
  // self() needs shared ownership, so the controller must already be held by a shared_ptr when
  // this runs.
  mFixHideControl->delegate = std::static_pointer_cast<UIHideControlDelegate>(self());
  mDeviceListSheet = std::make_shared<ZVDropActionSheetView>();
  mDeviceListSheet->delegate = std::static_pointer_cast<ZVDropActionSheetViewDelegate>(self());
  mDeviceListSheet->setItemIndecatorImage(Image::named("new_main_checked.png"));
  auto shadow = std::make_shared<ImageView>(Rect{0, 0, topViewContainer_->frame().width(), 4});
  shadow->setImageNamed("new_main_toolbar_header_shadow.png");
  mDeviceListSheet->addSubview(shadow);
  contentPageViewScroll_->setPageScrollDelegate(std::static_pointer_cast<ZVContentScrollerViewDelegate>(self()));
  factory_ = std::make_unique<MediaViewControllerFactory>(0);
  mImageShowController = factory_->createImageViewController();
  mVideoShowController = factory_->createVideoViewController();
  mMusicShowController = factory_->createAudioViewController();
  // Children are added in image, video, music order.
  for (auto& p : pages()) addChildViewController(p);
  contentPageViewScroll_->panGestureRecognizer()->addTarget(this, [this](GestureRecognizer& g) {
    scrollHandlePan(static_cast<PanGestureRecognizer&>(g));
  });
  initView();
}

void MainMediaViewController::adjustView() {
  Rect screen = Application::shared().screenBounds();
  view()->setFrame(screen);
  Rect b = baseView_->frame();
  // The base fills the screen below its own y.
  baseView_->setFrame({b.x(), b.y(), screen.width(), screen.height() - b.y()});
  contentPageViewScroll_->setFrame({0, 0, baseView_->frame().width(), baseView_->frame().height()});
}

std::vector<std::shared_ptr<BaseUIViewController>> MainMediaViewController::pages() const {
  return {mImageShowController, mVideoShowController, mMusicShowController};
}

MediaViewController* MainMediaViewController::listOf(const std::shared_ptr<BaseUIViewController>& page) {
  // Null when there is no page or its list is of another type.
  return page ? dynamic_cast<MediaViewController*>(page->tableViewController.get()) : nullptr;
}

MediaViewMenuController* MainMediaViewController::menuOf(const std::shared_ptr<BaseUIViewController>& page) {
  return page ? dynamic_cast<MediaViewMenuController*>(page->menuViewController.get()) : nullptr;
}

void MainMediaViewController::initView() {
  initTopContainerView(mCurDevice ? mCurDevice->deviceName() : std::string());
  initSubCategoryView();
  initContentPageView();
}

void MainMediaViewController::initTopContainerView(const std::string& name) {
  titleLabel_->setText(name);
  initDropDownBtn();
}

void MainMediaViewController::initDropDownBtn() {
  Rect l = titleLabel_->frame();
  // Measures the title on one line.
  double w = text::measure(titleLabel_->text(), titleLabel_->font(), 0, 1).width;
  double x = std::max(l.x() + (l.width() - w) / 2, l.x());
  // Example: label x 52, width 160, text 100 wide gives x 82 and width 106; text 200 wide gives x
  // 52 and width 166.
  double width = w > l.width() ? l.width() + 6 : w + 6;
  // 10 extra points above and below enlarge the tap area.
  changeTitleBtn_->setFrame({x, l.y() - 10, width, l.height() + 20});
  if (View* arrow = changeTitleBtn_->viewWithTag(1)) {
    // Beside the text, but never past the title's own width.
    double ax = std::min(width, l.maxX() + 2 - x);
    // Centred in the 64-tall button: (64 - 18) / 2 = 23.
    arrow->setFrame({ax, (l.height() + 20 - 18) / 2, 18, 18});
  }
  changeTitleBtn_->setHidden(false);
}

void MainMediaViewController::initSubCategoryView() {
  subCategoryView_->removeAllButtons();
  if (ImageView* focus = subCategoryView_->focusImageView()) focus->setBackgroundColor(Color::rgb(0, 170, 45));
  subCategoryView_->setButtonGap(12);
  subCategoryView_->setCustomDelegate(std::static_pointer_cast<ZVCustomTableScrollViewDelegate>(self()));
  for (const auto& name : mSubCategoryNameArray) {
    auto b = std::make_shared<Button>(Rect{0, 0, 92, 50});
    b->setAccessibilityIdentifier("home.tab." + name);
    auto icon = std::make_shared<ImageView>(Rect{30, 7, 32, 32});
    // A name other than these three gets no icon.
    if (name == "Picture") icon->setImageNamed("new_menu_picture_icon.png");
    else if (name == "Video") icon->setImageNamed("new_menu_video_icon.png");
    else if (name == "Music") icon->setImageNamed("new_menu_music_icon.png");
    icon->setUserInteractionEnabled(false);
    b->addSubview(icon);
    subCategoryView_->addSubButton(b);
  }
  // Keeps the tab that was chosen before.
  subCategoryView_->setButtonSelect(mCurrentSubCategoryIndex);
}

void MainMediaViewController::initContentPageView() {
  contentPageViewScroll_->setPageScrollDelegate(std::static_pointer_cast<ZVContentScrollerViewDelegate>(self()));
  // Page views are cleared and added again in pages() order.
  contentPageViewScroll_->remoAllPageViews();
  double top = GlobalVariable::isIOS7() ? 116 : 96;
  Rect s = contentPageViewScroll_->frame();
  for (auto& page : pages()) {
    page->view()->setFrame({0, 0, s.width(), s.height()});
    if (auto list = page->tableViewController) {
      Rect t = list->view()->frame();
      // Each list starts below the top area, and the full-table control moves it from there.
      list->view()->setFrame({t.x(), top, t.width(), t.height()});
    }
    contentPageViewScroll_->addPageView(page->viewShared());
  }
  contentPageViewScroll_->setSelectPage(mCurrentSubCategoryIndex);
}

// Appearance.

void MainMediaViewController::viewWillAppear(bool) {
  Application::shared().setStatusBarHidden(false);
  if (GlobalVariable::isFirstused("FirstSeePicture")) showFirstUseTip();
  // Set before the poll starts, because the poll only goes on while this is true.
  isDisplaying_ = true;
  asyncCheckIsPlaying();
  auto registry = DeviceManager::getInstance();
  // Added on each appearance and removed by pointer in viewDidDisappear.
  registry->addDeviceUpListener(std::static_pointer_cast<DeviceUpDelegate>(self()));
  registry->addDeviceDownListener(std::static_pointer_cast<DeviceDownDelegate>(self()));
  // The device list is rebuilt before the title reads the current device.
  initDataModel();
  initTopContainerView(mCurDevice ? mCurDevice->deviceName() : std::string());
  for (auto& page : pages()) {
    auto* menu = menuOf(page);
    auto list = page->tableViewController;
    std::shared_ptr<View> bottom;
    // The video page gets no bottom view, so no bottom bar follows its pans.
    if (menu && page != mVideoShowController) bottom = menu->bottomView();
    // A page with no list passes null, which addTopView ignores.
    mFixHideControl->addTopView(nullptr, list ? list->tableView() : nullptr, contentPageViewScroll_, bottom);
    if (menu) menu->delegate = std::static_pointer_cast<MediaViewMenuControllerDelegate>(self());
  }
}

void MainMediaViewController::viewDidAppear(bool) {
  // The pages and the root show the status bar as they appear, after the tip
  // hid it; the tip keeps the whole screen while it is up.
  if (helpView_) Application::shared().setStatusBarHidden(true);
}
void MainMediaViewController::viewWillDisappear(bool) {}

void MainMediaViewController::viewDidDisappear(bool) {
  auto registry = DeviceManager::getInstance();
  registry->removeDeviceUpListener(this);
  registry->removeDeviceDownListener(this);
  // Lists are registered again on the next appearance.
  mFixHideControl->removeAllTableView();
  // The poll stops at its next check.
  isDisplaying_ = false;
}

void MainMediaViewController::viewDidUnload() {
  mSubCategoryNameArray.clear();
  factory_.reset();
  mImageShowController.reset();
  mVideoShowController.reset();
  mMusicShowController.reset();
  helpView_.reset();
}

// Devices.

void MainMediaViewController::initDataModel() {
  mDeviceArray.clear();
  // The phone entry is always first, with ID 0.
  auto phone = std::make_shared<DLNADeviceInfo>();
  phone->setDeviceName(platform::localized("TABBAR_MY_MYPHONE_TITLE"));
  phone->setDlnaDeviceID(0);
  mDeviceArray.push_back(phone);
  auto servers = DeviceManager::getInstance()->dmsDictionary();
  for (auto& [key, d] : servers) mDeviceArray.push_back(d);
  if (mCurDevice) {
    // The current device is kept only while its ID is a server key. A current phone is looked up
    // as "0", so it is replaced by a fresh phone entry and the lists refresh.
    if (!servers.count(std::to_string(mCurDevice->dlnaDeviceID()))) {
      mCurDevice = phone;
      handleCurDeviceChanged(phone);
    }
  } else {
    mCurDevice = phone;
    handleCurDeviceChanged(phone);
  }
}

void MainMediaViewController::loadDeviceListValue(const std::vector<std::shared_ptr<DLNADeviceInfo>>& devices) {
  std::vector<std::string> titles;
  int selected = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    titles.push_back(devices[i]->deviceName());
    // The sheet's selection defaults to 0, the phone; with several matches the last one wins.
    if (mCurDevice && devices[i]->dlnaDeviceID() == mCurDevice->dlnaDeviceID()) selected = static_cast<int>(i);
  }
  mDeviceListSheet->setSelectButtonIndex(selected);
  // With only the phone listed, index 1 becomes the "no device" placeholder, marked as cancel; the
  // click handler ignores it because mDeviceArray holds one entry.
  if (titles.size() == 1) {
    titles.push_back(platform::localized("NO_DLNA_DEVICE"));
    mDeviceListSheet->setCancelButtonIndex(1);
  } else {
    mDeviceListSheet->setCancelButtonIndex(-1);
  }
  mDeviceListSheet->updateItemTitles(titles);
}

void MainMediaViewController::onChangeTitleBtnClick() {
  // The title button toggles the sheet.
  if (mDeviceListSheet->isShowing()) {
    mDeviceListSheet->dismiss();
    return;
  }
  loadDeviceListValue(mDeviceArray);
  // The sheet opens below the title bar's height.
  mDeviceListSheet->showInView(baseView_.get(), topViewContainer_->frame().height());
}

void MainMediaViewController::dropActionSheetClickedButtonAtIndex(ZVDropActionSheetView&, int index) {
  // Out-of-range indices, the placeholder among them, do nothing.
  if (index < 0 || index >= static_cast<int>(mDeviceArray.size())) return;
  auto d = mDeviceArray[index];
  // Picking the current device again changes nothing.
  if (d != mCurDevice) handleCurDeviceChanged(d);
}

void MainMediaViewController::handleCurDeviceChanged(const std::shared_ptr<DLNADeviceInfo>& device) {
  mCurDevice = device;
  titleLabel_->setText(device->deviceName());
  initDropDownBtn();
  for (auto& page : pages()) {
    // All three lists reload for the new device ID.
    if (auto* list = listOf(page)) list->refreshDataByDeviceID(static_cast<int>(device->dlnaDeviceID()));
  }
}

void MainMediaViewController::deviceAdded(const std::shared_ptr<DLNADeviceInfo>&) {
  // The event may arrive off the main thread; it is posted there against a weak reference.
  platform::postToMain(weak_from_this(), [](ViewController& vc) {
    static_cast<MainMediaViewController&>(vc).scheduleDeviceListChange();
  });
}

void MainMediaViewController::deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& device) {
  platform::postToMain(weak_from_this(), [device](ViewController& vc) {
    auto& me = static_cast<MainMediaViewController&>(vc);
    if (device && me.mCurDevice && device->dlnaDeviceID() == me.mCurDevice->dlnaDeviceID() &&
        !me.mDeviceArray.empty()) {
      ZVLog::info(kMainMediaTag, true, "deviceRemoved", __LINE__, "设备 %s 下线", device->deviceName().c_str());
      me.mCurDevice = me.mDeviceArray.front();
      me.handleCurDeviceChanged(me.mCurDevice);
    }
    me.scheduleDeviceListChange();
  });
}

void MainMediaViewController::scheduleDeviceListChange() {
  auto& loop = platform::RunLoop::main();
  // Each event cancels the pending rebuild and starts the delay again, so a burst of events yields
  // a single rebuild kDeviceListDelaySeconds after the last one.
  loop.cancelPerforms(this, kRebuildOperation);
  std::weak_ptr<ViewController> weak = weak_from_this();
  loop.performAfter(platform::seconds(kDeviceListDelaySeconds), this, kRebuildOperation, [weak] {
    // A controller already gone is skipped.
    if (auto me = std::static_pointer_cast<MainMediaViewController>(weak.lock())) me->handleDeviceListChangeEvent();
  });
}

void MainMediaViewController::handleDeviceListChangeEvent() {
  ++rebuilds_;
  initDataModel();
  loadDeviceListValue(mDeviceArray);
}

// Wi-Fi changes rebuild at once, without the delay.
void MainMediaViewController::wifiStateChanged(bool, const std::optional<std::string>&) { handleDeviceListChangeEvent(); }

// Play button.

void MainMediaViewController::asyncCheckIsPlaying() { pollPlaying(weak_from_this()); }

// One check on the global queue, then the next one 2 s later on the main
// loop's clock, while the screen shows. The check reads nothing of the
// screen; the answer goes to the main loop.
void MainMediaViewController::pollPlaying(std::weak_ptr<ui::ViewController> weak) {
  platform::DispatchQueue::global().async([weak] {
    bool playing = MediaPlayManager::getInstance()->isPlaying();
    platform::postToMain(weak, [weak, playing](ViewController& vc) {
      auto& me = static_cast<MainMediaViewController&>(vc);
      // The button is updated even once the screen has gone; only the next poll needs it to be
      // showing.
      me.playBtn_->setHidden(!playing);
      if (!me.isDisplaying_) return;
      platform::RunLoop::main().postDelayed(platform::seconds(kPlayPollSeconds), [weak] {
        auto me = std::static_pointer_cast<MainMediaViewController>(weak.lock());
        // Checked again when the delay fires, so a screen hidden meanwhile ends the poll.
        if (me && me->isDisplaying_) pollPlaying(weak);
      });
    });
  });
}

void MainMediaViewController::onPlayBtnClick() {
  // The sheet is closed before the player opens.
  if (mDeviceListSheet->isShowing()) mDeviceListSheet->dismiss();
  MediaPlayLauncher::getInstance()->runMediaPlayer({}, -1, -1);
}

void MainMediaViewController::onMoreBtnClick() {
  CastoraMainViewController::backHome();
  if (mDeviceListSheet->isShowing()) mDeviceListSheet->dismiss();
}

// Tabs and pages.

void MainMediaViewController::onCustomTableItemViewSelected(int index, bool, int) {
  contentPageViewScroll_->setSelectPage(index);
  mCurrentSubCategoryIndex = index;
}

void MainMediaViewController::onPageItemSelected(int index) {
  subCategoryView_->setButtonSelect(index);
  mCurrentSubCategoryIndex = index;
}

void MainMediaViewController::scrollHandlePan(PanGestureRecognizer& g) {
  // The page pan reaches the main controller's drag only at the first page or beyond its left
  // edge.
  if (contentPageViewScroll_->contentOffset().x <= 0) CastoraMainViewController::onViewDraging(g);
}

// Full-table and edit modes.

void MainMediaViewController::onUIHideStateChanged(bool hidden) {
  for (auto& page : pages()) {
    // Edit buttons show only while the top area is hidden.
    if (auto* menu = menuOf(page)) menu->setEditButtonHidden(!hidden);
  }
}

void MainMediaViewController::topBarHidden(bool flag) {
  // One flag turns both full-table mode and paging on or off.
  mFixHideControl->enableFullTable(flag);
  contentPageViewScroll_->scrollEnabled = flag;
}

// First-use tip.

void MainMediaViewController::showFirstUseTip() {
  // Only one tip at a time.
  if (helpView_) return;
  Rect screen = Application::shared().screenBounds();
  helpView_ = std::make_shared<View>(screen);
  auto dim = std::make_shared<View>(Rect{0, 0, screen.width(), screen.height()});
  dim->setBackgroundColor(Color{0, 0, 0, 0.8});
  helpView_->addSubview(dim);
  auto bar = std::make_shared<View>(Rect{0, 0, screen.width(), 64});
  bar->setBackgroundColor(Color{0, 0, 0, 0.8});
  helpView_->addSubview(bar);
  // At x 136 the 48-point image is centred only on a 320-wide screen.
  auto device = std::make_shared<ImageView>(Rect{136, 10, 48, 48});
  device->setImageNamed("push_device.png");
  helpView_->addSubview(device);
  double w = screen.width(), h = screen.height();
  auto hand = std::make_shared<ImageView>(Rect{w / 2 - 25, h / 2 - 28, 50, 56});
  hand->setAnimationImages({Image::named("push_01.png"), Image::named("push_02.png"), Image::named("push_03.png")});
  hand->animationDuration = 1.0;
  hand->startAnimating();
  helpView_->addSubview(hand);
  // The text starts 10 points below the hand (h/2 + 28 + 10).
  auto label = std::make_shared<Label>(Rect{0, h / 2 + 38, w, 44});
  label->setTextColor(Color::white(1));
  label->setTextAlignment(TextAlignment::Center);
  label->setNumberOfLines(0);
  label->setAutoBreakLineText(platform::localized("help_image_list1"));
  helpView_->addSubview(label);
  auto tap = std::make_shared<TapGestureRecognizer>();
  tap->addTarget(this, [this](GestureRecognizer&) { handleGestureClick(); });
  helpView_->addGestureRecognizer(tap);
  helpView_->setAccessibilityIdentifier("home.tip");
  Application::shared().setStatusBarHidden(true);
  view()->addSubview(helpView_);
}

void MainMediaViewController::handleGestureClick() {
  // A tap anywhere on the tip closes it and brings the status bar back.
  if (helpView_) helpView_->removeFromSuperview();
  helpView_.reset();
  Application::shared().setStatusBarHidden(false);
}

// Camera.

void MainMediaViewController::onCameraBtnClick() {
  if (mDeviceListSheet->isShowing()) mDeviceListSheet->dismiss();
  // A second tap while the picker slides in opens no second one.
  if (presentedViewController()) return;
  using platform::ImagePickerController;
  using platform::ImagePickerSourceType;
  auto picker = std::make_shared<ImagePickerController>();
  picker->delegate = std::static_pointer_cast<platform::ImagePickerControllerDelegate>(self());
  picker->mediaTypes = {platform::kMediaTypeMovie, platform::kMediaTypeImage};
  picker->allowsEditing = true;
  bool camera = ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera);
  // Falls back to the photo library when there is no camera.
  picker->sourceType = camera ? ImagePickerSourceType::Camera : ImagePickerSourceType::PhotoLibrary;
  ZVLOG_INFO(kMainMediaTag, std::string("picker over the ") + (camera ? "camera" : "photo library"));
  presentViewController(picker, true);
}

void MainMediaViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    platform::ImagePickerController& picker, const platform::PickedMediaInfo& info) {
  // The picker holds a capture's file until it has been saved.
  auto holder = std::static_pointer_cast<platform::ImagePickerController>(picker.shared_from_this());
  // The picker is dismissed at once; holder keeps it alive until the background save has finished.
  picker.dismissViewController(true);
  bool movie = info.mediaType == platform::kMediaTypeMovie;
  std::shared_ptr<DLNAMediaInfo> item;
  // The item type follows the picked media type.
  if (movie) item = std::make_shared<DLNAVideoInfo>();
  else item = std::make_shared<DLNAImageInfo>();
  auto library = platform::media::MediaLibrary::shared();
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Counted up here and down on the main loop after the save, whether it succeeded or failed.
  ++savesInFlight_;
  ZVLOG_INFO(kMainMediaTag, "picked " + info.mediaURL.filename().string() + ", saving it to the phone library");
  platform::DispatchQueue::global().async([weak, holder, library, info, item]() mutable {
    // With no library, the default result has no asset and takes the failure path.
    auto saved = library ? library->saveToCameraRoll(info.mediaURL, {}, info.state)
                         : platform::media::MediaLibrary::SaveResult{};
    // The picker goes on the main thread, as screens do.
    platform::postToMain(weak, [holder = std::move(holder), saved, item, info](ViewController& vc) {
      auto* me = static_cast<MainMediaViewController*>(&vc);
      --me->savesInFlight_;
      if (!saved.asset) {
        // Nothing is pushed. The picker refused what was not whole or still
        // being written when it was shown; this is a file that changed, went
        // away or was opened for writing since.
        ZVLOG_INFO(kMainMediaTag, "cannot save " + info.mediaURL.filename().string() + ": " +
                                      (saved.error.empty() ? std::string("not a whole picture or movie") : saved.error));
        // A file still being written gets its own message.
        bool writing = saved.check.problem == platform::media::MediaCheck::Problem::BeingWritten;
        ToastQueue::shared().showFaildMessageInfo(
            nullptr, platform::localized(writing ? "PICKER_SAVE_BEING_WRITTEN" : "PICKER_SAVE_FAILED"));
        return;
      }
      ZVLOG_INFO(kMainMediaTag, "saved as " + saved.asset->url + ", pushing it");
      me->pushCameraMedia(saved.asset->url, item);
    });
  });
}

void MainMediaViewController::imagePickerControllerDidCancel(platform::ImagePickerController& picker) {
  picker.dismissViewController(true);
}

void MainMediaViewController::imagePickerControllerDidFail(platform::ImagePickerController& picker,
                                                            const std::string& message) {
  picker.dismissViewController(true);
  ZVLOG_INFO(kMainMediaTag, "picker ended: " + message);
  ToastQueue::shared().showFaildMessageInfo(nullptr, message);
}

void MainMediaViewController::pushCameraMedia(const std::string& assetUrl, const std::shared_ptr<DLNAMediaInfo>& item) {
  if (!item) return;
  // The asset is registered with the local image provider before the item points at it.
  LocalImageProvider::getInstence()->addAssetWithURLSync(assetUrl);
  item->setUrl(assetUrl);
  // The title is the asset's date and time to the second.
  auto library = platform::media::MediaLibrary::shared();
  if (auto asset = library ? library->assetForURL(assetUrl) : std::nullopt) {
    std::time_t t = static_cast<std::time_t>(asset->date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    // gmtime_r gives UTC; "%Y-%m-%d %H:%M:%S" yields 19 characters, all of which substr keeps.
    item->setTitle(std::string(text).substr(0, 19));
  } else {
    ZVLOG_INFO(kMainMediaTag, "Can't get media - no asset at " + assetUrl);
  }
  item->setIsLocal(true);
  item->setShareUrl(Util::convertAssetURLToShareURL(assetUrl));
  // Pushed as a one-item list starting at index 0.
  MediaPlayLauncher::getInstance()->runMediaPlayerWithPushAnimate({item}, 0, 0, false, nullptr);
}
