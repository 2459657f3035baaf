/*
 * Implements a drop-down list that covers a host view from a given y with a dimmed backdrop and
 * slides a panel of title rows down from its top. Titles live in mTitleArray, and the rows are
 * rebuilt from it on every layout pass. Row views carry the 1-based title index as their tag, and
 * their buttons carry that index plus 100; the selected and cancel indexes are stored 1-based,
 * with 0 meaning none. A row tap reports the 0-based index to the delegate and dismisses. dismiss
 * empties the titles, so they must be set again before the next showInView.
 */
#include "Castora/RemoteControl/CustomView/ZVDropActionSheetView.h"

#include "platform/runtime/RunLoop.h"

using namespace ui;

ZVDropActionSheetView::ZVDropActionSheetView(Rect frame) : View(frame) {
  itemIndecatorImage_ = Image::named("new_remote_checked");
  contentBackgroundImage_ = Image::named("deivice_dropmenu_bg.png");
  divLineImage_ = Image::named("new_remote_droplist_split_line");
  setBackgroundColor(Color::white(0, 0.5));
  setClipsToBounds(true);
  mBackgroundImageView = std::make_shared<ImageView>(Rect{0, 0, frame.width(), frame.height()});
  if (backgroundImage_) mBackgroundImageView->setImage(backgroundImage_);
  addSubview(mBackgroundImageView);
  mContentView = std::make_shared<View>();
  mContentView->setClipsToBounds(true);
  addSubview(mContentView);
  mContentBgImageView = std::make_shared<ImageView>();
  mContentBgImageView->setImage(contentBackgroundImage_);
  mContentView->addSubview(mContentBgImageView);
  mSubViewScrollView = std::make_shared<ScrollView>();
  mSubViewScrollView->showsHorizontalScrollIndicator = false;
  mContentView->addSubview(mSubViewScrollView);
  mIndecatorImageView = std::make_shared<ImageView>(Rect{18, 18, 32, 32});
  mIndecatorImageView->setImage(itemIndecatorImage_);
  // The indicator is attached to a row only by handleItemSelectChange.
  mIndecatorImageView->setHidden(true);
}

// Drops any delayed resize that addItemTitle queued for this view.
ZVDropActionSheetView::~ZVDropActionSheetView() { platform::RunLoop::main().cancelPerforms(this); }

void ZVDropActionSheetView::layoutSubviews() {
  mFrame = frame();
  // Every layout pass throws away and rebuilds all rows, so title changes show after the next
  // layout.
  initContentViewWithItemTitles();
}

void ZVDropActionSheetView::adjuestContentViewFrame() {
  double w = bounds().width();
  // Panel height is the number of rows times the row height, capped at maxContentHeight_. The
  // scroll view keeps the full height, so extra rows scroll. Six rows of 50 under a cap of 200
  // give content 300 in a 200-high panel.
  double h = mTitleArray.size() * itemViewHeight_;
  mSubViewScrollView->setContentSize({w, h});
  mBackgroundImageView->setFrame({0, 0, w, bounds().height()});
  Rect r{0, 0, w, std::min(h, maxContentHeight_)};
  mContentView->setFrame(r);
  mContentBgImageView->setFrame(r);
  mSubViewScrollView->setFrame(r);
}

void ZVDropActionSheetView::initContentViewWithItemTitles() {
  mSubViewScrollView->removeAllSubviews();
  adjuestContentViewFrame();
  mNextItemY = 0;
  numberOfButtons_ = static_cast<int>(mTitleArray.size());
  for (std::size_t i = 0; i < mTitleArray.size(); ++i) addItemWithTitle(mTitleArray[i], static_cast<int>(i) + 1);
  handleItemSelectChange();
}

void ZVDropActionSheetView::addItemWithTitle(const std::string& title, int index) {
  double w = mSubViewScrollView->bounds().width();
  // Each row after the first gets a one-pixel line over its top edge.
  if (index > 1) {
    auto line = std::make_shared<ImageView>(Rect{0, double(mNextItemY), w, 1});
    line->setImage(divLineImage_);
    mSubViewScrollView->addSubview(line);
  }
  auto row = getItemView(title, {0, double(mNextItemY), w, itemViewHeight_}, index);
  mSubViewScrollView->addSubview(row);
  mNextItemY += static_cast<int>(itemViewHeight_);
}

std::shared_ptr<View> ZVDropActionSheetView::getItemView(const std::string& title, Rect frame, int tag) {
  auto row = std::make_shared<View>(frame);
  row->setTag(tag);
  row->setAutoresizingMask(FlexibleWidth);
  auto button = std::make_shared<Button>(Rect{0, 0, frame.width(), frame.height()});
  button->setTag(tag + 100);
  button->setAutoresizingMask(FlexibleWidth);
  button->addTarget(this, TouchUpInside, [this](Control& b) { onItemClick(b); });
  row->addSubview(button);
  // The label starts at 63 to leave room for the indicator at x 18. It ignores touches, so a tap
  // anywhere on the row reaches the button underneath.
  auto label = std::make_shared<Label>(Rect{63, 0, frame.width() - 63, frame.height()});
  label->setText(title);
  label->setUserInteractionEnabled(false);
  label->setTextAlignment(TextAlignment::Left);
  label->setFont(Font::system(17));
  // cancelButtonIndex_ is 1-based like the tag, so a change to it shows when the rows are next
  // rebuilt.
  label->setTextColor(tag == cancelButtonIndex_ ? mCancelColor : mNormalColor);
  label->setAutoresizingMask(FlexibleWidth);
  row->addSubview(label);
  return row;
}

bool ZVDropActionSheetView::handleItemSelectChange() {
  mIndecatorImageView->removeFromSuperview();
  int s = selectButtonIndex_;
  if (s >= 1 && s <= static_cast<int>(mTitleArray.size())) {
    // Before the rows are built the picture waits for the next rebuild.
    if (View* row = mSubViewScrollView->viewWithTag(s)) row->addSubview(mIndecatorImageView);
    mIndecatorImageView->setHidden(false);
    // Returns true only when the selection names an existing title; otherwise the selection is
    // cleared and the indicator hidden.
    return true;
  }
  selectButtonIndex_ = 0;
  mIndecatorImageView->setHidden(true);
  return false;
}

void ZVDropActionSheetView::showInView(View* view, double pointY) {
  // Ignored while already showing, or for a missing or hidden host.
  if (isShowing_ || !view || view->isHidden()) return;
  removeFromSuperview();
  Rect b = view->bounds();
  // The view takes the size of the host's bounds, shifted down by pointY.
  setFrame({0, pointY, b.width(), b.height()});
  view->addSubview(shared_from_this());
  setNeedsLayout();
  // Forces the rebuild now so the panel's laid-out frame is known before the panel is moved up by
  // its own height to slide in.
  layoutIfNeeded();
  isShowing_ = true;
  setHidden(false);
  Rect laid = mContentView->frame();
  mContentView->setFrame({laid.x(), -laid.height(), laid.width(), laid.height()});
  setBackgroundColor(Color::clear());
  auto content = mContentView;
  View::animate(0.3, [this, content, laid] {
    content->setFrame(laid);
    setBackgroundColor(Color::white(0, 0.5));
  });
}

void ZVDropActionSheetView::dismiss() {
  // The titles are cleared at once; the rest of the state is reset only when the slide-out
  // finishes.
  if (!isShowing_) return;
  mTitleArray.clear();
  setBackgroundColor(Color::white(0, 0.5));
  // The strong pointer keeps the view alive until the completion has removed and reset it.
  auto self = std::static_pointer_cast<ZVDropActionSheetView>(shared_from_this());
  Rect f = mContentView->frame();
  View::animate(0.3, [this, f] {
    mContentView->setFrame({f.x(), -f.height(), f.width(), f.height()});
    setBackgroundColor(Color::clear());
  }, [self](bool finished) {
    // A slide-out taken over by a newer one leaves the clean-up to that one.
    if (!finished) return;
    self->removeFromSuperview();
    self->mSubViewScrollView->removeAllSubviews();
    self->setHidden(true);
    self->setFrame({0, 0, 0, 0});
    self->mNextItemY = 0;
    self->numberOfButtons_ = 0;
    self->isShowing_ = false;
    self->cancelButtonIndex_ = 0;
    if (auto d = self->delegate.lock()) d->dropActionSheetDismiss(*self);
  });
}

void ZVDropActionSheetView::updateItemTitles(const std::vector<std::string>& titles) {
  mTitleArray = titles;
  numberOfButtons_ = static_cast<int>(titles.size());
  // While hidden, the new titles wait for the next layout.
  if (isShowing_) initContentViewWithItemTitles();
}

void ZVDropActionSheetView::addItemTitle(const std::string& title) {
  mTitleArray.push_back(title);
  numberOfButtons_ = static_cast<int>(mTitleArray.size());
  if (!isShowing_) return;
  // The row is appended in place. The panel resize is pushed back 0.2 s on each call, so a burst
  // of additions resizes only once.
  addItemWithTitle(title, numberOfButtons_);
  auto& loop = platform::RunLoop::main();
  loop.cancelPerforms(this, "adjuestContentViewFrame");
  std::weak_ptr<View> weak = weak_from_this();
  loop.performAfter(platform::seconds(0.2), this, "adjuestContentViewFrame", [weak] {
    if (auto v = std::static_pointer_cast<ZVDropActionSheetView>(weak.lock())) v->adjuestContentViewFrame();
  });
}

void ZVDropActionSheetView::setSelectButtonIndex(int index) {
  // Stored 1-based, and a negative index clears it. An index beyond the current titles is kept and
  // checked at the next rebuild.
  selectButtonIndex_ = index + 1;
  if (index < 0) {
    selectButtonIndex_ = 0;
    return;  // the picture moves at the next rebuild
  }
  if (index < static_cast<int>(mTitleArray.size())) handleItemSelectChange();
}

void ZVDropActionSheetView::setCancelButtonIndex(int index) { cancelButtonIndex_ = index + 1; }

void ZVDropActionSheetView::setItemIndecatorImage(std::shared_ptr<Image> i) {
  itemIndecatorImage_ = std::move(i);
  mIndecatorImageView->setImage(itemIndecatorImage_);
}

void ZVDropActionSheetView::setContentBackgroundImage(std::shared_ptr<Image> i) {
  contentBackgroundImage_ = std::move(i);
  mContentBgImageView->setImage(contentBackgroundImage_);
}

void ZVDropActionSheetView::onItemClick(Control& button) {
  // Keeps the view alive through the delegate call and dismiss.
  auto keep = shared_from_this();
  // The button tag minus 100 gives the 1-based row index.
  int t = button.tag() - 100;
  // Tapping the selected row or the cancel row skips the delegate; any tap closes the list.
  if (t != selectButtonIndex_ && t != cancelButtonIndex_) {
    selectButtonIndex_ = t;
    if (handleItemSelectChange()) {
      // The delegate gets the 0-based index.
      if (auto d = delegate.lock()) d->dropActionSheetClickedButtonAtIndex(*this, t - 1);
    }
  }
  dismiss();
}

// Any touch that ends or is cancelled on the view itself closes the list.
void ZVDropActionSheetView::touchesEnded(const Touches&) { dismiss(); }
void ZVDropActionSheetView::touchesCancelled(const Touches&) { dismiss(); }
