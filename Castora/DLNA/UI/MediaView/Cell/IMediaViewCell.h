#pragma once

// The rows of the media lists and what they report to their list. A row is
// given the list's whole item array and an index, on the main thread; the
// array is never changed once shown (a reload shows a new one), so rows read
// it without a lock. Items are shared with the list, which changes only their
// pick marks, and only on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"

using MediaItems = std::vector<std::shared_ptr<DLNAInfo>>;
using MediaItemsPtr = std::shared_ptr<const MediaItems>;

class MediaViewCellDelegate {
 public:
  virtual ~MediaViewCellDelegate() = default;
  // YES: the list handled the tap.
  virtual bool itemClick(const MediaItemsPtr& items, int index) = 0;
  // YES: the pick state changed.
  virtual bool pickImageClick(int index, const MediaItemsPtr& items) = 0;
  virtual bool itemLongPressed(const std::shared_ptr<ui::View>& flyView, int index) = 0;
  // Direction 4 up, 2 sideways.
  virtual bool itemSwiper(int index, const MediaItemsPtr& items, unsigned direction) = 0;
  virtual bool itemLongPressCanceled(int index) = 0;
};

// Implemented by the three row kinds.
class IMediaViewCell {
 public:
  virtual ~IMediaViewCell() = default;
  virtual void loadData(const MediaItemsPtr& items, int index) = 0;
  virtual void refreshPickImage() = 0;
  virtual void showPickImage() = 0;
  virtual void hidePickImage() = 0;
  virtual void cleanView() = 0;
  virtual void setCellDelegate(std::weak_ptr<MediaViewCellDelegate> d) = 0;
  virtual void showPlayingStatus() {}
  virtual void hidePlayingStatus() {}
  virtual std::shared_ptr<DLNAMediaInfo> getItemMediaInfo() const { return nullptr; }
};

// Where a long press of a row kind ended, relative to where it began.
enum class LongPressEnd { Up, Sideways, Cancelled };
LongPressEnd classifyLongPressEnd(ui::Point start, ui::Point end);

// A long press of a photo or a row as both row kinds follow it, one at a time
// over all rows of a kind (`pressedRow`, where it began in `start`): when it
// begins, the flying copy `makeFly` makes goes to the delegate; when it ends,
// an upward move pushes (4), a sideways one shares (2), anything else cancels.
void followItemLongPress(ui::GestureRecognizer& g, ui::View& row, std::weak_ptr<ui::View>& pressedRow,
                         ui::Point& start, int index, const MediaItemsPtr& items,
                         const std::shared_ptr<MediaViewCellDelegate>& d,
                         const std::function<std::shared_ptr<ui::View>()>& makeFly);
