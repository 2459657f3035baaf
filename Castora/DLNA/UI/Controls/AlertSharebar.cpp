/*
 * Records at most one share bar in a slot held by the current application context, together with
 * the media item and share set it serves. showShareView creates and attaches the bar, or moves one
 * already recorded. viewDidLoad takes the installed share set and titles segment 0 for sharing or
 * unsharing. A segment tap relabels the bar; 0.3 seconds later perOntouchBar toggles the item's
 * sharing through the share set's callbacks and removes the bar.
 */
#include "Castora/DLNA/UI/Controls/AlertSharebar.h"

#include <algorithm>

#include "platform/runtime/AppContext.h"

using namespace ui;

namespace {

// The bar on screen with what it was opened for, and the share set the
// application installed: the context's (main thread).
struct Slot {
  std::shared_ptr<AlertSharebar> bar;
  std::shared_ptr<DLNAMediaInfo> media;
  std::shared_ptr<AlertSharebarShareSet> manager;
};
struct ShareBarState {
  Slot open;
  std::shared_ptr<AlertSharebarShareSet> installed;
};

ShareBarState& state() {
  // Created on first use and kept by the current AppContext, so every call in that context sees
  // the same slot.
  return *platform::AppContext::current()->service<ShareBarState>([] { return std::make_shared<ShareBarState>(); });
}
Slot& slot() { return state().open; }
std::shared_ptr<AlertSharebarShareSet>& shareSet() { return state().installed; }

}  // namespace

void AlertSharebar::setShareSet(std::shared_ptr<AlertSharebarShareSet> set) { shareSet() = std::move(set); }

Point AlertSharebar::barCentre(Point finger, int orientation) {
  bool portrait = orientation == 1;
  // When orientation is 1, x is kept within 140..180 and y within 22..458; otherwise x is kept
  // within 140..340 and y within 22..298. Example: a finger at (20, 500) with orientation 1 gives
  // (140, 458).
  double x = std::clamp(finger.x, 140.0, portrait ? 180.0 : 340.0);
  double y = std::clamp(finger.y, 22.0, portrait ? 458.0 : 298.0);
  return {x, y};
}

void AlertSharebar::showShareView(ViewController* vc, Point finger, const std::shared_ptr<DLNAMediaInfo>& media) {
  if (!vc) return;
  Point c = barCentre(finger, vc->interfaceOrientation());
  auto& s = slot();
  // An existing bar only moves and keeps its original item; the media argument is then ignored.
  if (s.bar) {
    s.bar->view()->setCenter(c);
    return;
  }
  s.media = media;
  s.bar = std::make_shared<AlertSharebar>(c);
  vc->view()->addSubview(s.bar->viewShared());
}

void AlertSharebar::removeShareView() {
  auto& s = slot();
  // The bar is taken out before the slot is reset so it stays alive while its view is removed;
  // isViewLoaded avoids loading a view only to remove it.
  auto bar = std::move(s.bar);
  s = Slot{};
  if (bar && bar->isViewLoaded()) bar->view()->removeFromSuperview();
}

std::shared_ptr<AlertSharebar> AlertSharebar::current() { return slot().bar; }

AlertSharebar::AlertSharebar(Point centre) : centre_(centre) {}

AlertSharebar::~AlertSharebar() {
  if (delayed_) delayed_->invalidate();
}

void AlertSharebar::loadView() {
  // The class's layout: a two-segment bar, segment 0 the share toggle.
  auto bar = std::make_shared<SegmentedControl>(std::vector<std::string>{kShareTitle, "取消"});
  bar->setBackgroundColor(Color::clear());
  setView(bar);
}

// Valid only after loadView, which set the segmented control as the view.
SegmentedControl* AlertSharebar::bar() const { return static_cast<SegmentedControl*>(view_.get()); }

void AlertSharebar::viewDidLoad() {
  auto* b = bar();
  b->setFrame({centre_.x - kWidth / 2, centre_.y - kHeight / 2, kWidth, kHeight});
  b->apportionsSegmentWidthsByContent = true;
  // No segment starts selected, so the first tap on either segment raises ValueChanged.
  b->setSelectedSegmentIndex(SegmentedControl::kNoSegment);
  b->tintColor = Color{0.08, 0.08, 0.08, 1};
  b->addTarget(this, ValueChanged, [this](Control&) { valueChange(); });
  auto& s = slot();
  s.manager = shareSet();
  // The unshare title is used only when a share set exists, has isFileShare, and reports the item
  // shared; anything missing leaves the share title.
  bool shared = s.manager && s.manager->isFileShare && s.media && s.manager->isFileShare(*s.media);
  b->setTitle(shared ? kUnshareTitle : kShareTitle, 0);
  setButtonLable(*b);
}

void AlertSharebar::setButtonLable(View& v) {
  if (auto* l = dynamic_cast<Label*>(&v)) {
    l->setFont(Font::system(15));
    Point c = l->center();
    Size s = l->sizeThatFits({0, 0});
    l->setBounds({0, 0, s.width, s.height});
    l->setCenter(c);
  }
  for (auto& sub : v.subviews()) setButtonLable(*sub);
}

void AlertSharebar::valueChange() {
  setButtonLable(*view());
  if (delayed_) delayed_->invalidate();
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Each tap cancels the last timer and starts a new one-shot 0.3 s timer; the weak reference
  // drops the callback if the bar is gone.
  delayed_ = platform::Timer::schedule(platform::seconds(0.3), false, [weak](platform::Timer&) {
    if (auto self = std::static_pointer_cast<AlertSharebar>(weak.lock())) self->perOntouchBar();
  });
}

void AlertSharebar::perOntouchBar() {
  // Keeps the bar alive, since removeShareView below drops the slot's reference to it.
  auto keep = std::static_pointer_cast<AlertSharebar>(shared_from_this());
  auto& s = slot();
  // Only segment 0 toggles sharing; segment 1 goes straight to closing the bar.
  if (bar()->selectedSegmentIndex() == 0 && s.manager && s.media) {
    if (s.manager->isFileShare && s.manager->isFileShare(*s.media)) {
      if (s.manager->removeShareMedia) s.manager->removeShareMedia(s.media);
    } else if (s.manager->addShareMedia) {
      s.manager->addShareMedia(s.media);
    }
  }
  removeShareView();
}

void AlertSharebar::viewDidDisappear(bool) {
  auto& s = slot();
  // Clears the slot only if it still records this bar, so a newer bar is not forgotten.
  if (s.bar.get() == this) s = Slot{};
}
