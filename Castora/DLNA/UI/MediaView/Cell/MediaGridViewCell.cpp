/*
 * Builds the photo-grid rows: square thumbnails sized from the row height, each with a default box
 * drawn over it. loadData maps the row number to item indices and attaches tap and long-press
 * recognizers once per thumbnail. A tap goes to the list delegate as an item click and falls back
 * to a pick toggle. Long presses run through followItemLongPress, which grid and list rows share,
 * each kind tracking its pressed row in a service of the current AppContext.
 */
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"

#include <cmath>

#include "platform/runtime/AppContext.h"
#include "platform/ui/Gestures.h"

using namespace ui;

// Up takes precedence over Sideways. Start (100,200) to end (130,230): end.y is not 20 less than
// start.y; dx 30 exceeds 19 and the y drift of 30 is within 40, so Sideways. An end at (110,250)
// moves only 10 across, so Cancelled.
LongPressEnd classifyLongPressEnd(Point start, Point end) {
  if (start.y - end.y >= 20) return LongPressEnd::Up;
  double dx = std::trunc(end.x - start.x);
  if ((dx > 19 || dx < -19) && end.y - start.y <= 40) return LongPressEnd::Sideways;
  return LongPressEnd::Cancelled;
}

// Only one row per kind follows a press: Began is ignored while a living row holds it, and Ended,
// Cancelled and Failed are ignored unless they come from that row. The weak pointer frees the slot
// if the pressing row is destroyed. Positions are in the superview's coordinates.
void followItemLongPress(GestureRecognizer& g, View& row, std::weak_ptr<View>& pressedRow, Point& start, int index,
                         const MediaItemsPtr& items, const std::shared_ptr<MediaViewCellDelegate>& d,
                         const std::function<std::shared_ptr<View>()>& makeFly) {
  View* sup = row.superview();
  auto pressed = pressedRow.lock();
  switch (g.state()) {
    case GestureState::Began: {
      if (pressed) return;
      pressedRow = row.weak_from_this();
      start = g.locationInView(sup);
      // The flying copy is made even when there is no delegate to receive it.
      auto fly = makeFly();
      if (d) d->itemLongPressed(fly, index);
      break;
    }
    case GestureState::Ended: {
      if (pressed.get() != &row) return;
      switch (classifyLongPressEnd(start, g.locationInView(sup))) {
        case LongPressEnd::Up:
          if (d) d->itemSwiper(index, items, 4);
          break;
        case LongPressEnd::Sideways:
          if (d) d->itemSwiper(index, items, 2);
          break;
        case LongPressEnd::Cancelled:
          if (d) d->itemLongPressCanceled(index);
          break;
      }
      pressedRow.reset();
      break;
    }
    case GestureState::Cancelled:
    case GestureState::Failed:
      if (pressed.get() != &row) return;
      if (d) d->itemLongPressCanceled(index);
      pressedRow.reset();
      break;
    default:
      break;
  }
}

namespace {
// The grid row whose long press is in progress (one for all grid rows of the
// context's screens; main thread).
struct PressedGridRow {
  std::weak_ptr<View> row;
};
// Each AppContext gets its own pressed-row slot, made on first use.
std::weak_ptr<View>& pressedGridRow() {
  auto context = platform::AppContext::current();
  return context->service<PressedGridRow>([] { return std::make_shared<PressedGridRow>(); })->row;
}
}  // namespace

MediaGridViewCell::MediaGridViewCell(const std::string& reuseIdentifier, Rect frame)
    : TableViewCell(reuseIdentifier, 0) {
  setFrame(frame);
  selectionStyle = CellSelectionStyle::None;
  initialThumbnailSize();
  buildImageViews();
}

// A 320 x 80 row gives 76 x 76 thumbnails (height minus the 4-point gap) and 320 / 80 = 4 per row.
void MediaGridViewCell::initialThumbnailSize() {
  int h = static_cast<int>(frame().height());
  thumbnail_Width = thumbnail_Height = h - thumbnail_Space;
  thumbnail_Count = getItemCount(static_cast<int>(frame().width()), h);
}

void MediaGridViewCell::buildImageViews() {
  for (int i = 0; i < thumbnail_Count; ++i) {
    // Each thumbnail starts after a gap: x = 4 + i * 80 for that row, so the second one is at 84.
    Rect r{static_cast<double>(thumbnail_Space + i * (thumbnail_Space + thumbnail_Width)), 0, static_cast<double>(thumbnail_Width),
           static_cast<double>(thumbnail_Height)};
    auto thumb = std::make_shared<ThumbnailImageView>("", r);
    auto box = std::make_shared<ImageView>(Rect{0, 0, r.width(), r.height()});
    box->setImageNamed("image_default_box");
    // The box overlay takes no touches, so taps reach the thumbnail beneath it.
    box->setUserInteractionEnabled(false);
    thumb->addSubview(box);
    imageViewArray_.push_back(thumb);
    contentView()->addSubview(thumb);
  }
}

void MediaGridViewCell::loadData(const MediaItemsPtr& items, int row) {
  // Only the row number is checked against the item count here; each thumbnail's index is checked
  // below.
  if (!items || row >= static_cast<int>(items->size())) return;
  mediaArry_ = items;
  for (int i = 0; i < static_cast<int>(imageViewArray_.size()); ++i) {
    auto& thumb = imageViewArray_[i];
    // With 4 per row, row 2 and tag 0 cover items 8 to 11; thumbnails past the last item are
    // hidden.
    int index = row * thumbnail_Count + i + tag();
    if (index < static_cast<int>(items->size())) {
      thumb->setHidden(false);
      thumb->loadData(items, index);
      // The thumbnail's tag carries its current item index, which the handlers read when a gesture
      // fires.
      thumb->setTag(index);
      thumb->setUserInteractionEnabled(true);
      // Recognizers are added only once, since rows keep their thumbnails across loads; the
      // handlers capture raw pointers to the row and the thumbnail.
      if (thumb->gestureRecognizers().empty()) {
        ThumbnailImageView* raw = thumb.get();
        auto tap = std::make_shared<TapGestureRecognizer>();
        tap->addTarget(this, [this, raw](GestureRecognizer&) { imageClick(*raw); });
        thumb->addGestureRecognizer(tap);
        auto press = std::make_shared<LongPressGestureRecognizer>();
        press->addTarget(this, [this, raw](GestureRecognizer& g) { grImageLongPressed(*raw, g); });
        thumb->addGestureRecognizer(press);
      }
    } else {
      thumb->setHidden(true);
    }
  }
}

void MediaGridViewCell::imageClick(ThumbnailImageView& thumb) {
  auto d = delegate.lock();
  if (!d) return;
  int index = thumb.tag();
  // The pick toggle is tried only when itemClick did not handle the tap, and only this thumbnail's
  // mark is refreshed.
  if (!d->itemClick(mediaArry_, index) && d->pickImageClick(index, mediaArry_)) thumb.refreshPickImage();
}

void MediaGridViewCell::grImageLongPressed(ThumbnailImageView& thumb, GestureRecognizer& g) {
  followItemLongPress(g, *this, pressedGridRow(), pointLongPressed_, thumb.tag(), mediaArry_, delegate.lock(), [&] {
    Rect f = thumb.frame();
    // The flying copy sits at the thumbnail's place in the row, shifted down by the row's y and 20
    // more.
    auto fly = std::make_shared<ImageView>(Rect{f.x(), f.y() + frame().y() + 20, f.width(), f.height()});
    fly->setImage(thumb.imageView()->image());
    return fly;
  });
}

void MediaGridViewCell::refreshPickImage() {
  for (auto& t : imageViewArray_) t->refreshPickImage();
}
void MediaGridViewCell::showPickImage() {
  for (auto& t : imageViewArray_) t->showPickImage();
}
void MediaGridViewCell::hidePickImage() {
  for (auto& t : imageViewArray_) t->hidePickImage();
}

// Afterwards the row has no thumbnails, and loadData shows nothing, because buildImageViews runs
// only in the constructor.
void MediaGridViewCell::cleanView() {
  for (auto& t : imageViewArray_) {
    t->cleanView();
    t->removeFromSuperview();
  }
  imageViewArray_.clear();
  mediaArry_.reset();
}
