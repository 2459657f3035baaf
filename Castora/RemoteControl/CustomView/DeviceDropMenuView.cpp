/*
 * Builds a drop-down control whose open height follows its device list. setDeviceList carries the
 * chosen device over to the new list by its DLNA id and then calls loadData. loadData rebuilds the
 * scroller's rows, reusing cached row buttons, and resizes the scroller, the background and the
 * remembered open frame. Row taps go to onBtnClick, which moves the check mark and tells the weak
 * delegate. show and dismiss animate the frame height between that open frame and zero.
 */
#include "Castora/RemoteControl/CustomView/DeviceDropMenuView.h"

#include <algorithm>

#include "platform/foundation/LocalizedStrings.h"

using namespace ui;

// mFrame keeps the open frame; loadData updates its height and show animates back to it.
DeviceDropMenuView::DeviceDropMenuView(Rect f) : Control(f), mFrame(f) {
  mBgImageView = std::make_shared<ImageView>(Rect{0, 0, f.width(), f.height()});
  mBgImageView->setImageNamed("dropmenu_bg.png");
  mBgImageView->setAutoresizingMask(FlexibleWidth);
  addSubview(mBgImageView);
  mScrollerView = std::make_shared<ScrollView>(Rect{25, 0, 270, f.height()});
  mScrollerView->setClipsToBounds(true);
  mScrollerView->showsHorizontalScrollIndicator = false;
  addSubview(mScrollerView);
  // The check mark is not added here; moveCheckMark places it inside the chosen row button.
  mSelectItemFlagImageView = std::make_shared<ImageView>(Rect{55, 5, 30, 30});
  mSelectItemFlagImageView->setImageNamed("new_main_checked.png");
  mDeviceLineImage = Image::named("new_main_list_line.png")->resizable({1, 1, 1, 1});
  setClipsToBounds(true);
  setAutoresizesSubviews(true);
}

void DeviceDropMenuView::setDeviceList(const std::vector<std::shared_ptr<DLNADeviceInfo>>& list) {
  std::shared_ptr<DLNADeviceInfo> chosen;
  // The selection is read from the old list before that list is cleared, so it can be found again
  // by id.
  if (mSelectIndex >= 0 && mSelectIndex < static_cast<int>(mDeviceList.size())) chosen = mDeviceList[mSelectIndex];
  mDeviceList.clear();
  if (!list.empty()) {
    if (chosen) {
      auto it = std::find_if(list.begin(), list.end(),
                             [&](auto& d) { return d && d->dlnaDeviceID() == chosen->dlnaDeviceID(); });
      // When the device is found, the index follows it to its new position without telling the
      // delegate. When it is lost while another row was chosen, the first device becomes the
      // choice and the delegate hears of it. When it is lost while row 0 was chosen, the index
      // stays 0 silently.
      if (it != list.end()) {
        mSelectIndex = static_cast<int>(it - list.begin());
      } else if (mSelectIndex != 0) {
        mSelectIndex = 0;
        if (auto d = delegate.lock()) d->onListItemSelect(0, list.front());
      }
    } else {
      mSelectIndex = 0;
    }
    // An empty input leaves the list empty and mSelectIndex unchanged.
    mDeviceList = list;
  }
  // A lone device gets a second row with the localized no-device text and kPlaceholderId, which
  // loadData disables.
  if (mDeviceList.size() == 1) {
    auto none = std::make_shared<DLNADeviceInfo>();
    none->setDeviceName(platform::localized("NO_DLNA_DEVICE"));
    none->setDlnaDeviceID(kPlaceholderId);
    mDeviceList.push_back(none);
  }
  loadData();
}

void DeviceDropMenuView::loadData() {
  mScrollerView->removeAllSubviews();
  int n = static_cast<int>(mDeviceList.size());
  // Content height is 41 per row, and the visible height is capped at 200. Three rows give content
  // 123, scroller 123, open frame 153 and background 123 + 21 = 144. Six rows give content 246,
  // scroller 200, frame 230 and background 245.
  double c = kRowPitch * n;
  double v = std::min(c, kMaxVisibleHeight);
  mScrollerView->setContentSize({mScrollerView->contentSize().width, c});
  Rect sf = mScrollerView->frame();
  mScrollerView->setFrame({sf.x(), sf.y(), sf.width(), v});
  mFrame.size.height = v + 30;
  Rect own = mFrame;
  // While hidden the frame stays at zero height, but mFrame still holds the open height for show.
  if (isHidden()) own.size.height = 0;
  setFrame(own);
  double bgHeight = c < kMaxVisibleHeight ? v + 7 * n : v + 45;
  mBgImageView->setFrame({0, 0, mFrame.width(), bgHeight});

  std::vector<std::shared_ptr<Button>> rows;
  for (int i = 0; i < n; ++i) {
    auto& device = mDeviceList[i];
    std::shared_ptr<Button> b;
    // Buttons are reused by position and retitled; only rows past the cache are created, and cache
    // entries past n are dropped at the end.
    if (i < static_cast<int>(mViewCache.size())) {
      b = mViewCache[i];
      b->setTitle(device->deviceName());
    } else {
      b = createItemView(device, i);
    }
    b->setEnabled(device->dlnaDeviceID() != kPlaceholderId);
    Rect bf = b->frame();
    b->setFrame({bf.x(), kRowPitch * i, bf.width(), bf.height()});
    // Tag 100 + i is how onBtnClick turns a tap back into a list index. Separator lines use 200 +
    // i, one under every row but the last.
    b->setTag(100 + i);
    if (i == mSelectIndex) moveCheckMark(b.get());
    mScrollerView->addSubview(b);
    if (i < n - 1) {
      auto line = std::make_shared<ImageView>(Rect{0, kRowPitch * i + 40, 270, 1});
      line->setTag(200 + i);
      line->setImage(mDeviceLineImage);
      mScrollerView->addSubview(line);
    }
    rows.push_back(b);
  }
  mViewCache = std::move(rows);
  setNeedsLayout();
}

std::shared_ptr<Button> DeviceDropMenuView::createItemView(const std::shared_ptr<DLNADeviceInfo>& device, int) {
  auto b = std::make_shared<Button>(Rect{0, 0, 270, 40});
  b->setTitle(device->deviceName());
  b->setTitleColor(Color::black());
  b->setTitleColor(Color::white(0.6), StateDisabled);
  b->contentHorizontalAlignment = ContentHorizontalAlignment::Left;
  b->contentEdgeInsets = {0, 90, 0, 0};
  b->addTarget(this, TouchUpInside, [this](Control& c) { onBtnClick(c); });
  return b;
}

void DeviceDropMenuView::moveCheckMark(Button* row) {
  mSelectItemFlagImageView->removeFromSuperview();
  if (row) row->addSubview(mSelectItemFlagImageView);
}

void DeviceDropMenuView::onBtnClick(Control& b) {
  // Tapping the row that is already chosen closes the menu; a new choice keeps it open.
  if (b.tag() == mSelectIndex + 100) {
    dismiss();
    return;
  }
  int index = b.tag() - 100;
  if (index < 0 || index >= static_cast<int>(mDeviceList.size())) return;
  mSelectIndex = index;
  moveCheckMark(static_cast<Button*>(&b));
  if (auto d = delegate.lock()) d->onListItemSelect(index, mDeviceList[index]);
}

// Moves the check mark without calling the delegate. Indexes below 1, indexes past the built rows
// and the index already chosen are ignored.
void DeviceDropMenuView::setItemSelected(int index) {
  if (index < 1 || index >= static_cast<int>(mViewCache.size()) || index == mSelectIndex) return;
  mSelectIndex = index;
  moveCheckMark(mViewCache[index].get());
}

void DeviceDropMenuView::show() {
  setHidden(false);
  // Grows from the current frame, which is zero height after dismiss, to the saved open frame.
  View::animate(0.3, [this] { setFrame(mFrame); });
}

void DeviceDropMenuView::dismiss() {
  Rect f = frame();
  std::weak_ptr<View> weak = weak_from_this();
  View::animate(
      0.3, [this, f] { setFrame({f.x(), f.y(), f.width(), 0}); },
      [weak](bool finished) {
        // A show that took over the slide keeps the menu open.
        if (auto v = weak.lock(); v && finished) v->setHidden(true);
      });
}
