#include "Castora/DLNA/UI/Menu/MediaViewMenuController.h"

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"

using namespace ui;

std::shared_ptr<MediaViewMenuController> MediaViewMenuController::initWithViews(
    const std::shared_ptr<ViewController>& host, const std::shared_ptr<TableViewController>& list) {
  auto menu = std::shared_ptr<MediaViewMenuController>(new MediaViewMenuController());
  menu->superUIViewController_ = host;
  if (host) host->addChildViewController(menu);
  menu->mediaViewController_ = list;
  menu->preAdjustIOS7();
  return menu;
}

MediaViewMenuController::~MediaViewMenuController() {
  ZVLOG_DEBUG("MediaViewMenuController", std::string("MediaViewMenuController dealloc"));
}

void MediaViewMenuController::preAdjustIOS7() {
  if (GlobalVariable::isIOS7()) {
    topBarFrame_ = {0, 0, 320, 64};
    topBarHeight_ = 64;
    editBtnRect_ = {262.5, 25, 53, 30};
    isIncludeStausBar_ = true;
  } else {
    topBarFrame_ = {0, 0, 320, 44};
    topBarHeight_ = 44;
    editBtnRect_ = {262.5, 5, 53, 30};
    isIncludeStausBar_ = false;
  }
}

void MediaViewMenuController::buildTopBar() {
  auto host = superUIViewController_.lock();
  if (!host) return;
  navigationBar_ = std::make_shared<UICustomNavigationBar>(topBarFrame_, isIncludeStausBar_);
  navigationBar_->delegate = std::static_pointer_cast<MediaViewMenuController>(shared_from_this());
  host->view()->addSubview(navigationBar_);
}

void MediaViewMenuController::buildEditButton() {
  auto host = superUIViewController_.lock();
  if (!host) return;
  editButton_ = std::make_shared<Button>(editBtnRect_);
  editButton_->setTitle(platform::localized("MULTI_SELECT"));
  editButton_->setTitleColor(Color::white(1));
  editButton_->titleLabel()->setFont(Font::boldSystem(12));
  editButton_->setAccessibilityIdentifier("menu.multiselect");
  fitTextButton(*editButton_, "edit_botton", "edit_botton_foucs", true);
  editButton_->setHidden(true);
  host->view()->addSubview(editButton_);
}

void MediaViewMenuController::setEditButtonHidden(bool hidden) {
  if (editButton_) editButton_->setHidden(hidden);
}

void MediaViewMenuController::leftButtonClick() {
  if (auto* nav = GlobalVariable::navigationController()) nav->popViewController(true);
}
