#pragma once

// The menu of a media host screen: a child screen that puts its parts into
// the host's view: the top bar (parked above the screen by the builders and
// slid in for multi-select), the multi-select button, select all / none, the
// operation strip with the push button, the bottom strip and the sort tool.
// Which parts a menu has depends on the build variant the builder calls.

#include <memory>
#include <vector>

#include "Castora/DLNA/UI/Menu/MediaBottomView.h"
#include "Castora/DLNA/UI/Menu/MediaMenuList.h"
#include "Castora/DLNA/UI/Menu/MediaPlayLauncher.h"
#include "Castora/DLNA/UI/Menu/TitleToolView.h"
#include "Castora/DLNA/UI/Menu/UICustomNavigationBar.h"
#include "platform/ui/TableViewController.h"

class OperationList;

class MediaViewMenuControllerDelegate {
 public:
  virtual ~MediaViewMenuControllerDelegate() = default;
  // NO when multi-select mode has started, YES when it has ended.
  virtual void topBarHidden(bool hidden) = 0;
};

class MediaViewMenuController : public ui::ViewController,
                                public UICustomNavigationBarDelegate,
                                public TitleToolViewDelegate,
                                public MediaBottomViewDelegate {
 public:
  static constexpr double kOperationViewHeight = 49;
  static constexpr double kEditSlideSeconds = 0.4;

  // initWithViews:MediaView: the menu becomes the host's child screen. The
  // list answers MediaMenuList when it is a media list.
  static std::shared_ptr<MediaViewMenuController> initWithViews(const std::shared_ptr<ui::ViewController>& host,
                                                                const std::shared_ptr<ui::TableViewController>& list);
  ~MediaViewMenuController() override;
  const char* className() const override { return "MediaViewMenuController"; }

  // Build variants.
  void buildLocalImageMenu();
  void buildLocalAudioMenu();
  void buildLocalVideoMenu();
  void buildLocalFolderMenu();
  void buildAudioPlayHistoryMenu();
  void buildRemoteImageMenu() { buildRemoteMenu(); }
  void buildRemoteAudioMenu() { buildRemoteMenu(); }
  void buildRemoteVideoMenu() { buildRemoteMenu(); }
  void buildRemoteFolderMenu() { buildRemoteTitleToolButton(); }
  void buildSearchMenu(const std::string& text) { initSearchBar(text); }
  void buildSearchEditableMenu() { buildLocalMenu(); }
  void buildPickMediaItemMenu();

  // Building blocks.
  void buildTopBar();
  void buildBottomView();
  void buildLocalMenu();
  void buildRemoteMenu();
  void buildMenu();
  void buildMenuView() {}
  void buildAddMediaItemButton() {}
  void buildAllSelectButton();
  void buildCancelAllSelectButton();
  void buildEditButton();
  void buildCancelEditButton();
  void buildPushButton();
  void buildOperationView();
  void buildTitleToolButton();
  void buildRemoteTitleToolButton();
  void initSearchBar(const std::string& text);

  // Button actions.
  void clickEditButton();
  void clickCancelEditButton();
  void clickPushButton();
  void clickAllSelectButton();
  void clickCancelAllSelectButton();
  void clickTitleToolButton();
  void clickBack();
  void clickRollbackEditButton();
  void clickAddMediaItemButton();

  void startEdit();
  void endEdit();
  void editNavStyle();
  void cancelEditNavStyle();
  void allSelectNavStyle();
  void cancelAllSelectNavStyle();

  void setBottomMenuIsUsable(bool usable, bool isFolder);
  void setEditButtonHidden(bool hidden);

  // Listener operations.
  void isHiddenToolbackground(bool hidden) override;
  void bottomViewClick() override;
  void leftButtonClick() override;
  void rightButtonClick() override { clickCancelEditButton(); }

  void cleanView(const std::shared_ptr<ui::View>& v);
  void cleanViews();

  std::shared_ptr<UICustomNavigationBar> navigationBar() const { return navigationBar_; }
  std::shared_ptr<MediaBottomView> bottomView() const { return bottomView_; }
  std::shared_ptr<ui::Button> editButton() const { return editButton_; }
  std::shared_ptr<ui::Button> cancelEditButton() const { return cancelEditButton_; }
  std::shared_ptr<ui::Button> allSelectButton() const { return allSelectButton_; }
  std::shared_ptr<ui::Button> cancelAllSelectButton() const { return cancelAllSelectButton_; }
  std::shared_ptr<ui::Button> pushButton() const { return pushButton_; }
  std::shared_ptr<ui::View> operationView() const { return operationView_; }
  std::shared_ptr<TitleToolView> titleToolView() const { return titleToolView_; }
  std::shared_ptr<ui::Button> toolBackView() const { return tooLBackView_; }
  std::shared_ptr<ui::Button> orderButton() const { return orderButton_; }
  void setOrderButton(std::shared_ptr<ui::Button> b) { orderButton_ = std::move(b); }
  std::weak_ptr<MediaViewMenuControllerDelegate> delegate;
  ui::Rect topBarFrame() const { return topBarFrame_; }
  double topBarHeight() const { return topBarHeight_; }
  bool isIncludeStausBar() const { return isIncludeStausBar_; }
  void setIsIncludeStausBar(bool v) { isIncludeStausBar_ = v; }
  // The operation strip's frame, shared by every menu of the process.
  static ui::Rect operationViewFrame();

 private:
  MediaViewMenuController() = default;
  void preAdjustIOS7();
  void initFrame();
  std::shared_ptr<ui::Button> makeTextButton(ui::Rect frame, const std::string& key, const std::string& normalBg,
                                             const std::string& highlightedBg, bool growLeft);
  ui::View* hostView() const;
  std::shared_ptr<MediaViewMenuController> self();

  std::weak_ptr<ui::ViewController> superUIViewController_;
  std::weak_ptr<ui::TableViewController> mediaViewController_;
  std::weak_ptr<MediaMenuList> list_;
  std::shared_ptr<OperationList> operationList_;
  std::shared_ptr<MediaPlayLauncher> playUtil_;
  std::shared_ptr<UICustomNavigationBar> navigationBar_;
  std::shared_ptr<ui::Button> editButton_, cancelEditButton_, allSelectButton_, cancelAllSelectButton_, pushButton_;
  std::shared_ptr<ui::Button> orderButton_;
  std::shared_ptr<ui::View> operationView_;
  std::shared_ptr<MediaBottomView> bottomView_;
  std::shared_ptr<TitleToolView> titleToolView_;
  std::shared_ptr<ui::Button> tooLBackView_;
  std::shared_ptr<ui::Button> navTitlebutton_;
  std::shared_ptr<ui::ImageView> titleSubSCript_;
  std::shared_ptr<ui::BarButtonItem> rollBackButton_;
  ui::Rect topBarFrame_, allSelectBtnFrame_, cancelAllSelectBtnFrame_, editBtnRect_, navTitleFrame_;
  double topBarHeight_ = 44;
  bool isIncludeStausBar_ = false;
};
