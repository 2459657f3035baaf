#pragma once

// Drop-down list sheet: dims a view from a height downwards and slides a list
// of rows down from the top of that area; the selected row carries a check
// picture, the cancel row is grey and cannot be picked. Rows are numbered from
// 1 inside the sheet; the setters and the listener use 0-based indices.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ScrollView.h"

class ZVDropActionSheetView;

class ZVDropActionSheetViewDelegate {
 public:
  virtual ~ZVDropActionSheetViewDelegate() = default;
  virtual void dropActionSheetClickedButtonAtIndex(ZVDropActionSheetView&, int) {}
  virtual void dropActionSheetDismiss(ZVDropActionSheetView&) {}
};

class ZVDropActionSheetView : public ui::View {
 public:
  explicit ZVDropActionSheetView(ui::Rect frame = {});
  ~ZVDropActionSheetView() override;
  const char* className() const override { return "ZVDropActionSheetView"; }

  std::weak_ptr<ZVDropActionSheetViewDelegate> delegate;
  int numberOfButtons() const { return numberOfButtons_; }
  int cancelButtonIndex() const { return cancelButtonIndex_; }  // row number, 0 none
  int selectButtonIndex() const { return selectButtonIndex_; }  // row number, 0 none
  double maxContentHeight() const { return maxContentHeight_; }
  double itemViewHeight() const { return itemViewHeight_; }
  bool isShowing() const { return isShowing_; }

  void showInView(ui::View* view, double pointY);
  void dismiss();
  void updateItemTitles(const std::vector<std::string>& titles);
  void addItemTitle(const std::string& title);
  void setSelectButtonIndex(int index);
  void setCancelButtonIndex(int index);
  void setItemIndecatorImage(std::shared_ptr<ui::Image> i);
  void setContentBackgroundImage(std::shared_ptr<ui::Image> i);
  void setDivLineImage(std::shared_ptr<ui::Image> i) { divLineImage_ = std::move(i); }
  void setBackgroundImage(std::shared_ptr<ui::Image> i) { backgroundImage_ = std::move(i); }
  void setMaxContentHeight(double h) { maxContentHeight_ = h; }
  void setItemViewHeight(double h) { itemViewHeight_ = h; }

  void layoutSubviews() override;
  void touchesBegan(const ui::Touches&) override {}
  void touchesMoved(const ui::Touches&) override {}
  void touchesEnded(const ui::Touches& t) override;
  void touchesCancelled(const ui::Touches& t) override;

  // Parts, for tests and pictures.
  ui::View* contentView() const { return mContentView.get(); }
  ui::ScrollView* scrollView() const { return mSubViewScrollView.get(); }
  ui::ImageView* indicatorView() const { return mIndecatorImageView.get(); }
  const std::vector<std::string>& titles() const { return mTitleArray; }

 private:
  void initContentViewWithItemTitles();
  void adjuestContentViewFrame();
  void addItemWithTitle(const std::string& title, int index);
  std::shared_ptr<ui::View> getItemView(const std::string& title, ui::Rect frame, int tag);
  bool handleItemSelectChange();
  void onItemClick(ui::Control& button);

  std::shared_ptr<ui::ImageView> mBackgroundImageView;
  std::shared_ptr<ui::View> mContentView;
  std::shared_ptr<ui::ImageView> mContentBgImageView;
  std::shared_ptr<ui::ScrollView> mSubViewScrollView;
  std::shared_ptr<ui::ImageView> mIndecatorImageView;
  std::vector<std::string> mTitleArray;
  int mNextItemY = 0;
  ui::Rect mFrame;
  ui::Color mNormalColor{0.2, 0.2, 0.2, 1};
  ui::Color mCancelColor = ui::Color::gray();
  int numberOfButtons_ = 0;
  int cancelButtonIndex_ = 0;
  int selectButtonIndex_ = 0;
  double maxContentHeight_ = 210;
  double itemViewHeight_ = 70;
  std::shared_ptr<ui::Image> itemIndecatorImage_, backgroundImage_, contentBackgroundImage_, divLineImage_;
  bool isShowing_ = false;
};
