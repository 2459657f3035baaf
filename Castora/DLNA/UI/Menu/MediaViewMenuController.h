#pragma once

// The menu of a media host screen: a child screen that puts its parts into
// the host's view. What is here: the top bar (parked or shown by the
// builder), the multi-select button that shows while the host's bars are
// hidden, and the listener the host hears multi-select changes through.

#include <memory>

#include "Castora/DLNA/UI/Menu/UICustomNavigationBar.h"
#include "platform/ui/TableViewController.h"

class MediaViewMenuControllerDelegate {
 public:
  virtual ~MediaViewMenuControllerDelegate() = default;
  // NO when multi-select mode has started, YES when it has ended.
  virtual void topBarHidden(bool hidden) = 0;
};

class MediaViewMenuController : public ui::ViewController, public UICustomNavigationBarDelegate {
 public:
  // initWithViews:MediaView: the menu becomes the host's child screen.
  static std::shared_ptr<MediaViewMenuController> initWithViews(const std::shared_ptr<ui::ViewController>& host,
                                                                const std::shared_ptr<ui::TableViewController>& list);
  ~MediaViewMenuController() override;
  const char* className() const override { return "MediaViewMenuController"; }

  void buildTopBar();
  void buildEditButton();
  void setEditButtonHidden(bool hidden);

  std::shared_ptr<UICustomNavigationBar> navigationBar() const { return navigationBar_; }
  std::shared_ptr<ui::Button> editButton() const { return editButton_; }
  std::weak_ptr<MediaViewMenuControllerDelegate> delegate;
  ui::Rect topBarFrame() const { return topBarFrame_; }
  double topBarHeight() const { return topBarHeight_; }
  bool isIncludeStausBar() const { return isIncludeStausBar_; }

  void leftButtonClick() override;

 private:
  MediaViewMenuController() = default;
  void preAdjustIOS7();

  std::weak_ptr<ui::ViewController> superUIViewController_;
  std::weak_ptr<ui::TableViewController> mediaViewController_;
  std::shared_ptr<UICustomNavigationBar> navigationBar_;
  std::shared_ptr<ui::Button> editButton_;
  ui::Rect topBarFrame_, editBtnRect_;
  double topBarHeight_ = 44;
  bool isIncludeStausBar_ = false;
};
