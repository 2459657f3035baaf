#pragma once

// One thumbnail of a media item with its pick overlay and share mark. The
// picture is asked of the image facade when the shown item changes; an answer
// is shown only while it still belongs to the item shown.

#include <memory>
#include <string>

#include "Castora/DLNA/ImageManager/ImageCallBack.h"
#include "Castora/DLNA/UI/MediaView/Cell/IMediaViewCell.h"
#include "platform/ui/Controls.h"

class ThumbnailImageView : public ui::View, public IMediaViewCell, public ImageCallBack {
 public:
  ThumbnailImageView(const std::string& reuseIdentifier, ui::Rect frame);  // initWithReuseIdentifierAndFrame:Frame:
  const char* className() const override { return "ThumbnailImageView"; }
  static int getItemCount(int, int) { return 1; }

  void loadData(const MediaItemsPtr& items, int index) override;
  void refreshPickImage() override;
  void refreshShareImage();
  void showPickImage() override;
  void hidePickImage() override;
  void cleanView() override;
  void setCellDelegate(std::weak_ptr<MediaViewCellDelegate> d) override { delegate = std::move(d); }
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override;

  ui::ImageView* imageView() const { return mainImage_.get(); }
  ui::View* pickImageView() const { return pickImageView_.get(); }
  ui::ImageView* pickIconView() const { return mPickImage_.get(); }
  ui::View* pickLayer() const { return mBackgroundImage_.get(); }
  ui::ImageView* shareImage() const { return shareImage_.get(); }
  const std::shared_ptr<DLNAInfo>& dlnaInfo() const { return dlnaInfo_; }
  // How many pictures this view has asked the facade for.
  int thumbnailRequests() const { return requests_; }
  std::weak_ptr<MediaViewCellDelegate> delegate;

 private:
  static std::string identityKey(const std::shared_ptr<DLNAInfo>& item);
  std::shared_ptr<ui::ImageView> mainImage_;
  std::shared_ptr<ui::View> pickImageView_, mBackgroundImage_;
  std::shared_ptr<ui::ImageView> mPickImage_, shareImage_;
  std::shared_ptr<DLNAInfo> dlnaInfo_;
  int requests_ = 0;
};

// A decoded picture as the toolkit draws it (null for none).
std::shared_ptr<ui::Image> imageFromZVImage(const ZVImagePtr& image);
