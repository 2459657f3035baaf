/*
 * Finds the screen point to press for the first item of a media page by walking its list's visible
 * cells in order.
 */
#include "Castora/DLNA/UI/MediaView/FirstMediaItem.h"

#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "platform/ui/TestDriver.h"

std::optional<ui::Point> firstMediaItemPoint(const std::shared_ptr<BaseUIViewController>& page) {
  // Only a page whose table controller is a MediaViewController is searched; a null page or
  // another list type gives nullopt.
  auto* list = page ? dynamic_cast<MediaViewController*>(page->tableViewController.get()) : nullptr;
  if (!list) return std::nullopt;
  for (auto& cell : list->tableView()->visibleCells()) {
    if (auto* grid = dynamic_cast<MediaGridViewCell*>(cell.get())) {
      // A grid row holds several items, so its first image view is the target; a grid row with no
      // image views is skipped.
      if (!grid->imageViewArray().empty()) return ui::Driver::centerOf(grid->imageViewArray().front().get());
      continue;
    }
    // Other rows count only when on screen; the first such row wins.
    if (ui::Driver::isOnScreen(cell.get())) return ui::Driver::centerOf(cell.get());
  }
  return std::nullopt;
}
