/*
 * Declares the photo-grid row. Its thumbnail geometry is fixed when it is built from the frame,
 * and it keeps the shared item array so its gesture handlers report indices into the array that is
 * shown.
 */
#pragma once

// A table row of square thumbnails side by side (the photo grids).

#include <memory>
#include <vector>

#include "Castora/DLNA/UI/MediaView/Cell/ThumbnailImageView.h"
#include "platform/ui/ScrollView.h"

class MediaGridViewCell : public ui::TableViewCell, public IMediaViewCell {
 public:
  MediaGridViewCell(const std::string& reuseIdentifier, ui::Rect frame);  // initWithReuseIdentifierAndFrame:Frame:
  const char* className() const override { return "MediaGridViewCell"; }
  // Items per row: width over height, whole points.
  static int getItemCount(int width, int height) { return height > 0 ? width / height : 0; }

  void loadData(const MediaItemsPtr& items, int row) override;
  void refreshPickImage() override;
  void showPickImage() override;
  void hidePickImage() override;
  void cleanView() override;
  void setCellDelegate(std::weak_ptr<MediaViewCellDelegate> d) override { delegate = std::move(d); }

  void imageClick(ThumbnailImageView& thumb);
  void grImageLongPressed(ThumbnailImageView& thumb, ui::GestureRecognizer& g);

  const std::vector<std::shared_ptr<ThumbnailImageView>>& imageViewArray() const { return imageViewArray_; }
  std::weak_ptr<MediaViewCellDelegate> delegate;

 private:
  void initialThumbnailSize();
  void buildImageViews();
  // The gap in points before each thumbnail; it also shrinks the square below the row height.
  int thumbnail_Space = 4;
  int thumbnail_Width = 0, thumbnail_Height = 0, thumbnail_Count = 0;
  std::vector<std::shared_ptr<ThumbnailImageView>> imageViewArray_;
  // The array last shown, kept so taps and long presses report indices into it.
  MediaItemsPtr mediaArry_;
  ui::Point pointLongPressed_;
};
