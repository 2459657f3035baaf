/*
 * Declares the sort tool view and the delegate it tells when the tool closes. The list and the
 * delegate are both held weakly, so the tool neither keeps them alive nor calls them after they
 * are gone.
 */
#pragma once

// The sort tool under a media screen's title: "by date" and "by share", each
// with a check mark.

#include <memory>

#include "platform/ui/Controls.h"

class MediaMenuList;

class TitleToolViewDelegate {
 public:
  virtual ~TitleToolViewDelegate() = default;
  virtual void isHiddenToolbackground(bool hidden) = 0;
};

class TitleToolView : public ui::View {
 public:
  // Tags are a row base plus an offset: 1000s for the date row, 2000s for the share row; 1 is the
  // button, 2 the check mark, 3 the label.
  static constexpr int kDateButtonTag = 1001, kShareButtonTag = 2001;
  static constexpr int kDatePickTag = 1002, kSharePickTag = 2002;
  static constexpr int kDateLabelTag = 1003, kShareLabelTag = 2003;

  TitleToolView(ui::Rect frame, std::weak_ptr<MediaMenuList> list);  // initWithFrame:WithMediaView:
  const char* className() const override { return "TitleToolView"; }
  void makeViewStye();
  void clickDateButton();
  void clickShareButton();
  // Only flips the view's hidden flag; both click handlers call this with false after a choice.
  void showTitleTool(bool show) { setHidden(!show); }
  std::weak_ptr<TitleToolViewDelegate> toolBGDelegate;

  ui::Button* dateButton() const { return dateButton_; }
  ui::Button* shareButton() const { return shareButton_; }
  ui::ImageView* datePickImage() const { return datePickImage_; }
  ui::ImageView* sharePickImage() const { return sharePickImage_; }

 private:
  void reloadList();
  std::weak_ptr<MediaMenuList> mediaViewController_;
  std::shared_ptr<ui::View> toolView_;
  // Non-owning pointers into toolView_'s subviews, set once in the constructor.
  ui::Button *dateButton_ = nullptr, *shareButton_ = nullptr;
  ui::ImageView *datePickImage_ = nullptr, *sharePickImage_ = nullptr;
  ui::Label *dateLabel_ = nullptr, *shareLabel_ = nullptr;
};
