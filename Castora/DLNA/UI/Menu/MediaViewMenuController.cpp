/*
 * Builds and drives the menu over a media list: the top bar, the bottom strip, the select-all and
 * cancel-all buttons, the multi-select button, and the operation strip with its push button.
 * initWithViews attaches the menu to a host screen and a list, and one of the build variants then
 * adds the blocks that screen needs. Edit mode runs clickEditButton, then startEdit, then either
 * clickCancelEditButton or clickPushButton; each of those ends in endEdit and ends the operation
 * list's operation. The picking itself happens in the list, through MediaMenuList. The strip's
 * frame is worked out once per application context.
 */
#include "Castora/DLNA/UI/Menu/MediaViewMenuController.h"

#include <cmath>
#include <mutex>

#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/OperationList.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/AppContext.h"
#include "platform/ui/Application.h"

using namespace ui;

namespace {
// Where the operation strip sits, worked out once per context from the
// application's screen.
struct Strip {
  // Guards the one-time frame computation in initFrame.
  std::once_flag once;
  Rect frame;
};
Strip& strip() {
  return *platform::AppContext::current()->service<Strip>([] { return std::make_shared<Strip>(); });
}
}  // namespace

// Meaningful only after initFrame has run in this context.
Rect MediaViewMenuController::operationViewFrame() { return strip().frame; }

std::shared_ptr<MediaViewMenuController> MediaViewMenuController::initWithViews(
    const std::shared_ptr<ViewController>& host, const std::shared_ptr<TableViewController>& list) {
  auto menu = std::shared_ptr<MediaViewMenuController>(new MediaViewMenuController());
  // The host is held weakly and locked on each use, and it takes the menu as its child controller.
  menu->superUIViewController_ = host;
  if (host) host->addChildViewController(menu);
  menu->mediaViewController_ = list;
  // Null when the list does not implement MediaMenuList, in which case every list call below is
  // skipped.
  menu->list_ = std::dynamic_pointer_cast<MediaMenuList>(list);
  menu->operationList_ = OperationList::getInstence();
  // Without a host view, no dimming layer or title tool view is made, and later steps that add to
  // the host view add nothing.
  if (View* hv = menu->hostView()) {
    menu->tooLBackView_ = std::make_shared<Button>(hv->bounds());
    menu->tooLBackView_->setBackgroundColor(Color{0, 0, 0, 0.5});
    menu->tooLBackView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    MediaViewMenuController* raw = menu.get();
    // The target captures the raw menu pointer, so the button does not keep the menu alive.
    menu->tooLBackView_->addTarget(raw, TouchUpInside, [raw](Control&) { raw->clickBack(); });
    menu->tooLBackView_->setHidden(true);
    hv->addSubview(menu->tooLBackView_);
    menu->titleToolView_ = std::make_shared<TitleToolView>(Rect{0, 64, 320, 110}, menu->list_);
    menu->titleToolView_->setHidden(true);
    menu->titleToolView_->toolBGDelegate = menu;
    hv->addSubview(menu->titleToolView_);
  }
  // Must run before the build variants, whose top bar and buttons take the frames set here.
  menu->preAdjustIOS7();
  menu->initFrame();
  // The launcher is fetched when the menu is made, so a launcher installed later is not used by
  // this menu.
  menu->playUtil_ = MediaPlayLauncher::getInstance();
  return menu;
}

MediaViewMenuController::~MediaViewMenuController() {
  ZVLOG_DEBUG("MediaViewMenuController", std::string("MediaViewMenuController dealloc"));
}

std::shared_ptr<MediaViewMenuController> MediaViewMenuController::self() {
  return std::static_pointer_cast<MediaViewMenuController>(shared_from_this());
}

View* MediaViewMenuController::hostView() const {
  auto host = superUIViewController_.lock();
  return host ? host->view() : nullptr;
}

void MediaViewMenuController::preAdjustIOS7() {
  // Both branches fill the same fields; the iOS 7 layout is 20 points lower to leave room for the
  // status bar, so the top bar is 64 high instead of 44 and the buttons sit at y 27 instead of 7.
  if (GlobalVariable::isIOS7()) {
    topBarFrame_ = {0, 0, 320, 64};
    topBarHeight_ = 64;
    allSelectBtnFrame_ = cancelAllSelectBtnFrame_ = {10, 27, 53, 30};
    editBtnRect_ = {262.5, 25, 53, 30};
    isIncludeStausBar_ = true;
  } else {
    topBarFrame_ = {0, 0, 320, 44};
    topBarHeight_ = 44;
    allSelectBtnFrame_ = cancelAllSelectBtnFrame_ = {10, 7, 53, 30};
    editBtnRect_ = {262.5, 5, 53, 30};
    isIncludeStausBar_ = false;
  }
}

void MediaViewMenuController::initFrame() {
  auto& s = strip();
  // Only the first menu in a context measures the screen; a height of 667.5 floors to 667, which
  // places the strip at y 667 minus its height.
  std::call_once(s.once, [&s] {
    double h = std::floor(Application::shared().screenBounds().height());
    s.frame = {0, h - kOperationViewHeight, 320, kOperationViewHeight};
  });
}

// Variants.

void MediaViewMenuController::buildLocalImageMenu() {
  // Only the phone's image and audio variants get the bottom strip. The top bar is built before
  // buildMenu, which places the select buttons in that bar.
  buildTopBar();
  buildBottomView();
  buildLocalMenu();
}

void MediaViewMenuController::buildLocalAudioMenu() {
  buildTopBar();
  buildBottomView();
  buildLocalMenu();
}

void MediaViewMenuController::buildLocalVideoMenu() {
  buildTopBar();
  buildLocalMenu();
}

void MediaViewMenuController::buildLocalFolderMenu() {
  buildTopBar();
  buildLocalMenu();
}

void MediaViewMenuController::buildAudioPlayHistoryMenu() {
  buildTopBar();
  buildLocalMenu();
}

void MediaViewMenuController::buildLocalMenu() {
  buildMenu();
  buildTitleToolButton();
}

void MediaViewMenuController::buildRemoteMenu() {
  buildMenu();
  buildRemoteTitleToolButton();
  // The strip keeps the first push button, which stays usable whatever is
  // picked; the picks enable only this one, placed nowhere.
  buildPushButton();
}

void MediaViewMenuController::buildPickMediaItemMenu() {
  buildAllSelectButton();
  buildCancelAllSelectButton();
  buildCancelEditButton();
  // Picking screens put the cancel button directly on the host view rather than in a bar.
  if (View* hv = hostView()) hv->addSubview(cancelEditButton_);
  buildOperationView();
  operationList_->backup();
  // The picking screen enters edit mode at once, without waiting for the multi-select button.
  startEdit();
}

// Blocks.

void MediaViewMenuController::buildTopBar() {
  View* hv = hostView();
  if (!hv) return;
  navigationBar_ = std::make_shared<UICustomNavigationBar>(topBarFrame_, isIncludeStausBar_);
  // self() requires the menu to be owned by a shared pointer already, which initWithViews ensures.
  navigationBar_->delegate = self();
  hv->addSubview(navigationBar_);
}

void MediaViewMenuController::buildBottomView() {
  View* hv = hostView();
  if (!hv) return;
  // The strip fills the host's bottom 64 points; a host 480 high puts it at y 416, and the
  // flexible top margin keeps it at the bottom when the host resizes.
  bottomView_ = MediaBottomView::initWithFrame({0, hv->frame().height() - 64, 320, 64});
  bottomView_->delegate = self();
  bottomView_->setAutoresizingMask(FlexibleTopMargin);
  hv->addSubview(bottomView_);
}

void MediaViewMenuController::buildMenu() {
  buildAllSelectButton();
  buildCancelAllSelectButton();
  buildEditButton();
  // The select buttons start hidden; editNavStyle shows select-all when editing starts.
  allSelectButton_->setHidden(true);
  cancelAllSelectButton_->setHidden(true);
  // Without a top bar, the select buttons are made but not placed, though startEdit can still put
  // select-all in the navigation item.
  if (navigationBar_) {
    navigationBar_->addSubview(allSelectButton_);
    navigationBar_->addSubview(cancelAllSelectButton_);
  }
  // cancelEditButton_ gets its target only if it was built before buildMenu runs.
  editButton_->addTarget(this, TouchUpInside, [this](Control&) { clickEditButton(); });
  if (cancelEditButton_) {
    cancelEditButton_->addTarget(this, TouchUpInside, [this](Control&) { clickCancelEditButton(); });
  }
  buildMenuView();
  // Built before buildOperationView, which adds the push button to the strip only when one exists.
  buildPushButton();
  buildOperationView();
}

std::shared_ptr<Button> MediaViewMenuController::makeTextButton(Rect frame, const std::string& key,
                                                                 const std::string& normalBg,
                                                                 const std::string& highlightedBg, bool growLeft) {
  auto b = std::make_shared<Button>(frame);
  b->setTitle(platform::localized(key));
  b->setTitleColor(Color::white(1));
  b->titleLabel()->setFont(Font::boldSystem(12));
  fitTextButton(*b, normalBg, highlightedBg, growLeft);
  return b;
}

void MediaViewMenuController::buildAllSelectButton() {
  allSelectButton_ =
      makeTextButton(allSelectBtnFrame_, "BUTTON_SELECT_ALL", "cancel_botton", "cancel_botton_foucs", false);
  allSelectButton_->setAccessibilityIdentifier("menu.selectall");
  allSelectButton_->addTarget(this, TouchUpInside, [this](Control&) { clickAllSelectButton(); });
}

void MediaViewMenuController::buildCancelAllSelectButton() {
  cancelAllSelectButton_ =
      makeTextButton(cancelAllSelectBtnFrame_, "BUTTON_CANCEL_ALL", "cancel_botton", "cancel_botton_foucs", false);
  cancelAllSelectButton_->titleLabel()->setShadow(Color::white(1), {0, 0.2});
  cancelAllSelectButton_->setAccessibilityIdentifier("menu.cancelall");
  cancelAllSelectButton_->addTarget(this, TouchUpInside, [this](Control&) { clickCancelAllSelectButton(); });
}

void MediaViewMenuController::buildEditButton() {
  View* hv = hostView();
  editButton_ = makeTextButton(editBtnRect_, "MULTI_SELECT", "edit_botton", "edit_botton_foucs", true);
  editButton_->setAccessibilityIdentifier("menu.multiselect");
  // Stays hidden until setEditButtonHidden shows it, or until a cancel or push ends an edit.
  editButton_->setHidden(true);
  if (hv) hv->addSubview(editButton_);
}

void MediaViewMenuController::buildCancelEditButton() {
  cancelEditButton_ = std::make_shared<Button>(editBtnRect_);
  cancelEditButton_->setBackgroundImage(Image::named("nav_right"));
  cancelEditButton_->setBackgroundImage(Image::named("nav_right_on"), StateHighlighted);
  cancelEditButton_->setTitle(platform::localized("BUTTON_CANCEL_TITLE"));
  cancelEditButton_->setTitleColor(Color::rgb(41, 41, 41));
  cancelEditButton_->titleLabel()->setFont(Font::system(12));
  cancelEditButton_->titleLabel()->setShadow(Color::white(1), {0, 0.2});
}

void MediaViewMenuController::buildPushButton() {
  // Each call makes a new button; only the one present when buildOperationView runs is placed in
  // the strip.
  pushButton_ = std::make_shared<Button>(Rect{83, 0, 154, 49});
  pushButton_->setImage(Image::named("push_button"));
  pushButton_->setBackgroundImage(Image::named("bottom_button_on_bg"), StateHighlighted);
  pushButton_->setAccessibilityIdentifier("menu.push");
  pushButton_->addTarget(this, TouchUpInside, [this](Control&) { clickPushButton(); });
}

void MediaViewMenuController::buildOperationView() {
  // Uses the frame worked out by initFrame; the strip starts hidden, and startEdit shows it.
  Rect frame = strip().frame;
  operationView_ = std::make_shared<View>(frame);
  operationView_->setBackgroundColor(Color::rgb(247, 247, 247));
  auto line = std::make_shared<View>(Rect{0, 0, frame.width(), 0.5});
  line->setBackgroundColor(Color::white(0.8));
  operationView_->addSubview(line);
  if (pushButton_) operationView_->addSubview(pushButton_);
  operationView_->setHidden(true);
  operationView_->setAutoresizingMask(FlexibleTopMargin);
  if (View* hv = hostView()) hv->addSubview(operationView_);
}

void MediaViewMenuController::buildTitleToolButton() {
  auto host = superUIViewController_.lock();
  if (!host) return;
  // Only a title view that is a button gets the tool arrow and the title-tool target; any other
  // title view is left unchanged.
  navTitlebutton_ = std::dynamic_pointer_cast<Button>(host->navigationItem().titleView);
  if (!navTitlebutton_) return;
  titleSubSCript_ = std::make_shared<ImageView>(Rect{navTitlebutton_->frame().width() - 4, 16, 8, 8});
  titleSubSCript_->setImageNamed("title_tool_arrow");
  titleSubSCript_->setTag(1101);
  titleSubSCript_->setAutoresizingMask(FlexibleLeftMargin);
  navTitlebutton_->titleLabel()->addSubview(titleSubSCript_);
  // Clipping is turned off so the arrow, placed near the button's right edge, still shows when it
  // lies outside the label.
  navTitlebutton_->titleLabel()->setClipsToBounds(false);
  navTitlebutton_->setTitleColor(Color::rgb(41, 41, 41, 0.75));
  navTitlebutton_->titleLabel()->setFont(Font::boldSystem(18));
  navTitlebutton_->addTarget(this, TouchUpInside, [this](Control&) { clickTitleToolButton(); });
  host->navigationItem().titleView = navTitlebutton_;
}

void MediaViewMenuController::buildRemoteTitleToolButton() {
  auto host = superUIViewController_.lock();
  if (!host) return;
  navTitlebutton_ = std::dynamic_pointer_cast<Button>(host->navigationItem().titleView);
  if (!navTitlebutton_) return;
  navTitlebutton_->titleLabel()->setClipsToBounds(false);
  navTitlebutton_->setTitleColor(Color::rgb(41, 41, 41, 0.75));
  navTitlebutton_->titleLabel()->setFont(Font::boldSystem(18));
  host->navigationItem().titleView = navTitlebutton_;
}

void MediaViewMenuController::initSearchBar(const std::string& text) {
  auto host = superUIViewController_.lock();
  if (!host) return;
  auto bar = std::make_shared<TextField>(Rect{0, 23, 250, 33});
  bar->setBackgroundColor(Color::white(0.95));
  bar->setCornerRadius(6);
  bar->textColor = Color::white(96 / 255.0);
  bar->font = Font::system(13);
  bar->placeholder = platform::localized("search");
  bar->setText(text);
  // Replaces whatever title view the host had, including a title-tool button.
  host->navigationItem().titleView = bar;
}

// Edit mode.

void MediaViewMenuController::editNavStyle() {
  if (navigationBar_) {
    // In edit mode the bar swaps its left button for its right one and shows select-all;
    // cancelEditNavStyle reverses both changes.
    navigationBar_->leftButton()->setHidden(true);
    navigationBar_->rightButton()->setHidden(false);
  }
  if (allSelectButton_) allSelectButton_->setHidden(false);
}

void MediaViewMenuController::cancelEditNavStyle() {
  if (navigationBar_) {
    navigationBar_->rightButton()->setHidden(true);
    navigationBar_->leftButton()->setHidden(false);
  }
  if (allSelectButton_) allSelectButton_->setHidden(true);
  if (cancelAllSelectButton_) cancelAllSelectButton_->setHidden(true);
}

void MediaViewMenuController::allSelectNavStyle() {
  // Select-all and cancel-all share one frame, so this style and cancelAllSelectNavStyle swap
  // which of the two shows.
  if (!allSelectButton_) return;
  allSelectButton_->setHidden(false);
  if (cancelAllSelectButton_) cancelAllSelectButton_->setHidden(true);
}

void MediaViewMenuController::cancelAllSelectNavStyle() {
  if (!cancelAllSelectButton_) return;
  if (allSelectButton_) allSelectButton_->setHidden(true);
  cancelAllSelectButton_->setHidden(false);
}

void MediaViewMenuController::startEdit() {
  // The title button is disabled so the title tool cannot open while picking.
  if (navTitlebutton_) navTitlebutton_->setEnabled(false);
  if (auto list = list_.lock()) list->startPicking();
  auto host = superUIViewController_.lock();
  // The host's left item is kept before the select-all button takes its place.
  if (host) rollBackButton_ = host->navigationItem().leftBarButtonItem;
  setBottomMenuIsUsable(false, false);
  if (operationView_) operationView_->setHidden(false);
  if (host && allSelectButton_) host->navigationItem().leftBarButtonItem = BarButtonItem::withView(allSelectButton_);
  if (auto list = list_.lock()) {
    // The bottom inset keeps the last rows scrollable above the operation strip; endEdit sets it
    // back to 0.
    if (auto table = list->listTableView()) table->contentInset.bottom = kOperationViewHeight;
  }
}

void MediaViewMenuController::endEdit() {
  if (auto list = list_.lock()) {
    if (auto table = list->listTableView()) table->contentInset.bottom = 0;
  }
  if (navTitlebutton_) navTitlebutton_->setEnabled(true);
  if (operationView_) operationView_->setHidden(true);
  if (auto list = list_.lock()) list->endPicking();
}

void MediaViewMenuController::clickEditButton() {
  // a is the top bar's height: 44, or 64 on iOS 7, where the status bar is shown again. The list
  // moves down by a, so a list 480 high becomes 416 high at y 64.
  double a = 44;
  if (GlobalVariable::isIOS7()) {
    Application::shared().setStatusBarHidden(false);
    a = 64;
  }
  editNavStyle();
  if (editButton_) editButton_->setHidden(true);
  startEdit();
  operationList_->startOperation();
  if (navigationBar_) {
    // The title frame is saved so the cancel path can restore it once editing ends.
    navTitleFrame_ = navigationBar_->titleLabel()->frame();
    navigationBar_->titleLabel()->setFrame({110, 0, 120, 44});
  }
  // The completion holds the menu weakly, so a menu released during the slide does nothing when
  // the slide finishes.
  std::weak_ptr<MediaViewMenuController> weak = self();
  auto bar = navigationBar_;
  auto list = list_.lock();
  View::animate(
      kEditSlideSeconds,
      [bar, list, a, this] {
        if (bar) bar->setFrame(topBarFrame_);
        if (View* lv = list ? list->listView() : nullptr) lv->setFrame({0, a, 320, lv->frame().height() - a});
      },
      [weak](bool) {
        auto me = weak.lock();
        if (!me) return;
        if (auto d = me->delegate.lock()) d->topBarHidden(false);
      });
}

void MediaViewMenuController::clickCancelEditButton() {
  if (GlobalVariable::isIOS7()) Application::shared().setStatusBarHidden(true);
  std::weak_ptr<MediaViewMenuController> weak = self();
  auto bar = navigationBar_;
  auto list = list_.lock();
  // h is copied so the slide block needs no menu. The bar moves above the screen by its own height
  // and the list grows by the same amount, undoing clickEditButton's move, for example 64 and 64
  // on iOS 7.
  double h = topBarHeight_;
  View::animate(
      kEditSlideSeconds,
      [bar, list, h] {
        if (bar) bar->setFrame({0, -h, 320, h});
        if (View* lv = list ? list->listView() : nullptr) lv->setFrame({0, 0, 320, lv->frame().height() + h});
      },
      [weak](bool) {
        auto me = weak.lock();
        if (!me) return;
        if (auto d = me->delegate.lock()) d->topBarHidden(true);
        if (me->editButton_) me->editButton_->setHidden(false);
        me->cancelEditNavStyle();
        if (me->navigationBar_) me->navigationBar_->titleLabel()->setFrame(me->navTitleFrame_);
        // endEdit and endOperation run only when the slide finishes, so the list stays in picking
        // mode while it animates.
        me->endEdit();
        me->operationList_->endOperation();
      });
}

void MediaViewMenuController::clickPushButton() {
  auto list = list_.lock();
  // Unlike cancel, a push leaves edit mode at once, without animation.
  if (navigationBar_) navigationBar_->setFrame({0, -topBarHeight_, 320, topBarHeight_});
  if (View* lv = list ? list->listView() : nullptr) lv->setFrame({0, 0, 320, lv->frame().height() + topBarHeight_});
  if (auto d = delegate.lock()) d->topBarHidden(true);
  if (editButton_) editButton_->setHidden(false);
  cancelEditNavStyle();
  std::vector<std::shared_ptr<DLNAInfo>> picked;
  // The picks are read before endEdit tells the list to end picking.
  if (list) picked = list->getPickedDLNAItems();
  endEdit();
  operationList_->endOperation();
  // With nothing picked, edit mode still ends, but nothing is pushed.
  if (picked.empty()) return;
  playUtil_->setIsMenuPushButton(true);
  // Playback starts at index 0 in play mode 0, with no push animation block.
  playUtil_->runMediaPlayerWithPushAnimate(picked, 0, 0, false, nullptr);
}

void MediaViewMenuController::clickAllSelectButton() {
  cancelAllSelectNavStyle();
  if (auto list = list_.lock()) list->pickAll();
}

void MediaViewMenuController::clickCancelAllSelectButton() {
  allSelectNavStyle();
  if (auto list = list_.lock()) list->pickNone();
}

void MediaViewMenuController::clickTitleToolButton() {
  if (titleToolView_) titleToolView_->showTitleTool(true);
  if (tooLBackView_) tooLBackView_->setHidden(false);
}

void MediaViewMenuController::clickBack() {
  // A tap on the dimming layer lands here and closes the title tool.
  if (titleToolView_) titleToolView_->showTitleTool(false);
  if (tooLBackView_) tooLBackView_->setHidden(true);
}

void MediaViewMenuController::clickRollbackEditButton() {
  endEdit();
  // Pops through the menu's own navigation controller, whereas leftButtonClick uses the global
  // one.
  if (auto* nav = navigationController()) nav->popViewController(true);
}

void MediaViewMenuController::clickAddMediaItemButton() {
  // Notifies listeners with device id 0 and the folder event before leaving the screen.
  MediaListenerManager::getInstance()->processListeners(0, MediaEventFolder);
  GlobalVariable::popViewControllerAnimated(true);
}

void MediaViewMenuController::setBottomMenuIsUsable(bool usable, bool) {
  if (!pushButton_) return;
  pushButton_->setEnabled(usable);
  // The image is set again on every call, whether the button is enabled or not.
  pushButton_->setImage(Image::named("push_button"));
}

void MediaViewMenuController::setEditButtonHidden(bool hidden) {
  if (editButton_) editButton_->setHidden(hidden);
}

void MediaViewMenuController::isHiddenToolbackground(bool hidden) {
  if (tooLBackView_) tooLBackView_->setHidden(hidden);
}

void MediaViewMenuController::bottomViewClick() {
  if (auto list = list_.lock()) list->bottomViewClick();
}

void MediaViewMenuController::leftButtonClick() {
  if (auto* nav = GlobalVariable::navigationController()) nav->popViewController(true);
}

void MediaViewMenuController::cleanView(const std::shared_ptr<View>& v) {
  // Null views are skipped, so views a variant never built can be passed.
  if (v) v->removeFromSuperview();
}

void MediaViewMenuController::cleanViews() {
  // Detaches the menu's buttons and the operation strip from their parents; the top bar, bottom
  // strip, dimming layer and title tool view stay in place.
  cleanView(editButton_);
  cleanView(cancelEditButton_);
  cleanView(allSelectButton_);
  cleanView(cancelAllSelectButton_);
  cleanView(pushButton_);
  cleanView(operationView_);
}
