#pragma once

// The log screen: the last crash report (type 1) or the log file in pages of
// 1024 bytes (type 2), opening on the last page, with previous, first and next
// page buttons in the navigation bar and a refresh button.

#include <cstdint>
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

class Page {
 public:
  std::int32_t pageIndex = 1;  // from 1
  std::int32_t pageSize = 1024;
  std::int32_t getPageStartPos() const { return pageSize * (pageIndex - 1); }
};

class ZVLogViewController : public ui::ViewController {
 public:
  ZVLogViewController();
  const char* className() const override { return "ZVLogViewController"; }

  void setLogType(int t) { logType_ = t; }
  int logType() const { return logType_; }
  std::shared_ptr<Page> currentPage() const { return currentPage_; }
  int maxPageIndex() const { return maxPageIndex_; }
  ui::TextView* textView() const { return textView_.lock().get(); }
  ui::ActivityIndicatorView* reloadingView() const { return reloadingView_.get(); }
  // Loads the finished in the background: the number of reads still running.
  int pendingReads() const { return pending_; }

  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void initData();
  void loadData(const std::shared_ptr<Page>& page);
  void toNextPage();
  void toPreviousPage();
  void toFirstPage();
  void toLastPage();
  void onBack();
  std::shared_ptr<ui::View> buildTitleView();

  // The nib of this screen: a full-screen text view (the outlet).
  static void registerNib();
  std::weak_ptr<ui::TextView> textView_;

 private:
  int logType_ = 0;
  std::shared_ptr<Page> currentPage_;
  int maxPageIndex_ = 1;
  std::shared_ptr<ui::ActivityIndicatorView> reloadingView_;
  int pending_ = 0;
};
