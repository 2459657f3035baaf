/*
 * Shows either the last uncaught-exception report or the log file a 1024-byte page at a time.
 * Appearing clears the text view, builds the navigation bar's back, refresh and page buttons, fits
 * the text view under the bar and calls initData, which sizes the page count and loads the last
 * page. Page buttons move currentPage_ within 1 to maxPageIndex_ and reload; log pages are read on
 * a background queue and shown on the main thread, counted by pending_. Button callbacks hold the
 * controller weakly, so a closed screen ignores late results.
 */
#include "Castora/Log/UI/ZVLogViewController.h"

#include "Castora/Log/UncaughtExceptionHandler.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/DispatchQueue.h"

using namespace ui;

namespace {
const char* const kTag = "ZVLogViewController";

// Page count of a log of `size` bytes (-1 without a file).
int pageCount(int size) { return size > 1024 ? (size - 1) / 1024 + 1 : 1; }
}  // namespace

void ZVLogViewController::registerNib() {
  if (NibRegistry::has("ZVLogViewController")) return;
  // The builder is registered once under this name; when its owner is this controller it also
  // fills the weak text outlet.
  NibRegistry::add("ZVLogViewController", [](ViewController& owner) {
    auto view = make<View>(Rect{0, 0, 320, 568});
    view->setBackgroundColor(Color::white(1));
    auto text = make<TextView>(Rect{0, 64, 320, 504});
    text->font = Font::system(13);
    text->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    text->setAccessibilityIdentifier("logText");
    view->addSubview(text);
    if (auto* log = dynamic_cast<ZVLogViewController*>(&owner)) log->textView_ = text;
    return view;
  });
}

ZVLogViewController::ZVLogViewController() { registerNib(); }

void ZVLogViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  auto text = textView_.lock();
  if (text) {
    text->setText("");
    text->setEditable(false);
  }
  auto* nav = navigationController();
  if (nav) nav->setNavigationBarHidden(false);
  auto self = std::static_pointer_cast<ZVLogViewController>(shared_from_this());
  std::weak_ptr<ZVLogViewController> weak = self;
  // Both buttons capture the controller weakly so the bar items do not keep it alive.
  auto back = BarButtonItem::withTitle(platform::localized("返回"), [weak] {
    if (auto s = weak.lock()) s->onBack();
  });
  back->systemItem = 0;
  navigationItem().leftBarButtonItem = back;
  auto refresh = BarButtonItem::withTitle(platform::localized("刷新"), [weak] {
    if (auto s = weak.lock()) s->initData();
  });
  refresh->systemItem = 13;
  navigationItem().rightBarButtonItem = refresh;
  navigationItem().titleView = buildTitleView();
  if (nav) {
    nav->setNavigationBarBackgroundColor(Color::black());
    nav->updateNavigationBar();
    Rect bar = nav->navigationBar()->frame();
    Rect b = view()->bounds();
    if (text) {
      // With a bar at y 20, height 44, the frame starts at 24 and the inset becomes 64 − 24 = 40,
      // so the text begins under the bar.
      text->setFrame({0, bar.height() - bar.y(), b.width(), b.height() + bar.y() - bar.height()});
      // The bar lies over the top of that frame: start the text below it.
      text->contentInsetTop = std::max(0.0, bar.maxY() - text->frame().y());
    }
  }
  initData();
}

void ZVLogViewController::viewDidDisappear(bool animated) { ViewController::viewDidDisappear(animated); }

std::shared_ptr<View> ZVLogViewController::buildTitleView() {
  auto title = make<View>(Rect{0, 0, 230, 44});
  const char* names[] = {"上一页", "第一页", "下一页"};
  std::weak_ptr<ZVLogViewController> weak = std::static_pointer_cast<ZVLogViewController>(shared_from_this());
  for (int i = 0; i < 3; ++i) {
    // Buttons sit 80 points apart; the captured index picks previous, first or next page.
    auto b = make<Button>(Rect{80.0 * i, 0, 60, 44});
    b->setTitle(platform::localized(names[i]));
    b->setTitleColor(Color::rgb(90, 170, 255));
    b->setTitleColor(Color::white(0.6), StateHighlighted);
    b->setAccessibilityIdentifier(names[i]);
    b->addTarget(this, TouchUpInside, [weak, i](Control&) {
      auto s = weak.lock();
      if (!s) return;
      if (i == 0) s->toPreviousPage();
      if (i == 1) s->toFirstPage();
      if (i == 2) s->toNextPage();
    });
    title->addSubview(b);
  }
  return title;
}

void ZVLogViewController::initData() {
  // pageCount gives (size − 1) / 1024 + 1 above 1024 bytes and 1 otherwise, so 2049 bytes is 3
  // pages and a missing file (−1) is 1. A new Page each time makes refresh return to the last
  // page.
  maxPageIndex_ = pageCount(ZVLog::getLogFileSize());
  currentPage_ = std::make_shared<Page>();
  currentPage_->pageIndex = maxPageIndex_;
  currentPage_->pageSize = 1024;
  loadData(currentPage_);
}

void ZVLogViewController::loadData(const std::shared_ptr<Page>& page) {
  ZVLog::debug(kTag, true, __func__, __LINE__, "log loadData");
  auto text = textView_.lock();
  // Only types 2 and 1 load anything; other types leave the cleared text as is.
  if (logType_ == 2) {
    if (!reloadingView_) {
      reloadingView_ = std::make_shared<ActivityIndicatorView>(2);
      reloadingView_->setFrame(view()->frame());
      view()->addSubview(reloadingView_);
    }
    reloadingView_->setHidden(false);
    reloadingView_->startAnimating();
    if (text) text->setText("");
    // Page 3 of 1024 bytes starts at 2048; the clamp keeps a negative start at 0.
    int start = std::max(0, page->getPageStartPos());
    int size = page->pageSize;
    std::weak_ptr<ZVLogViewController> weak = std::static_pointer_cast<ZVLogViewController>(shared_from_this());
    // Decremented only when the controller still exists at the main-thread step, so a closed
    // screen's reads are not counted back.
    ++pending_;
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([weak, start, size] {
      ZVLog::debug(kTag, true, "loadData", __LINE__, "currentOffSet == %d", start);
      auto content = ZVLog::getLog(start, size);
      platform::DispatchQueue::main().async([weak, content] {
        auto self = weak.lock();
        if (!self) return;
        --self->pending_;
        if (auto t = self->textView_.lock()) {
          // A page cut inside a character reads as nothing.
          t->setText(content.value_or(""));
          // Scrolls to the end of the text, where the newest lines of the page are.
          t->scrollRangeToVisible({utf8Length(t->text()), 0});
          ZVLog::debug(kTag, true, "loadData", __LINE__, "log page shows %d bytes",
                       static_cast<int>(t->text().size()));
        }
        if (self->reloadingView_) {
          self->reloadingView_->setHidden(true);
          self->reloadingView_->stopAnimating();
        }
      });
    });
  } else if (logType_ == 1) {
    if (text) {
      // The crash report is read synchronously, without the spinner.
      text->setText(UncaughtExceptionHandler::getLastUncaughtException().value_or(""));
      text->scrollRangeToVisible({utf8Length(text->text()), 0});
    }
  }
}

void ZVLogViewController::toNextPage() {
  if (!currentPage_) return;
  // Beyond the bounds the index stays put, but the page still reloads.
  if (currentPage_->pageIndex < maxPageIndex_) currentPage_->pageIndex++;
  loadData(currentPage_);
}

void ZVLogViewController::toPreviousPage() {
  if (!currentPage_) return;
  if (currentPage_->pageIndex > 1) currentPage_->pageIndex--;
  loadData(currentPage_);
}

void ZVLogViewController::toFirstPage() {
  if (!currentPage_) return;
  currentPage_->pageIndex = 1;
  loadData(currentPage_);
}

void ZVLogViewController::toLastPage() {
  if (!currentPage_) return;
  currentPage_->pageIndex = maxPageIndex_;
  loadData(currentPage_);
}

void ZVLogViewController::onBack() {
  // Does nothing when the screen is not in a navigation controller.
  if (auto* nav = navigationController()) nav->popViewController(true);
}
