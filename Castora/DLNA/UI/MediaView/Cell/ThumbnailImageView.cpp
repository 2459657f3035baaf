/*
 * Shows a thumbnail with two overlays: a pick layer that darkens the picture and shows a check
 * mark, and a share mark in the bottom-left corner. loadData records the item and asks
 * ImageManager for a picture only when the item's identity key changes. It passes the item along
 * as userInfo, and imageCallBack uses it to drop answers meant for an item the view no longer
 * shows. The picture names used here come from UIUtil::registerImages, which the constructor calls
 * before any of them is set.
 */
#include "Castora/DLNA/UI/MediaView/Cell/ThumbnailImageView.h"

#include <cmath>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/ShareManager/ShareFileManager.h"
#include "Castora/DLNA/UI/MediaView/Cell/UIUtil.h"

using namespace ui;

// A null image or one with no RGBA bytes gives null, which clears the picture; otherwise the bytes
// go to the toolkit along with their width and height.
std::shared_ptr<Image> imageFromZVImage(const ZVImagePtr& image) {
  if (!image || image->rgba.empty()) return nullptr;
  return Image::fromRGBA(image->width, image->height, image->rgba.data(), image->rgba.size());
}

// The reuse identifier is ignored. Names are registered first, so setImageNamed finds them.
ThumbnailImageView::ThumbnailImageView(const std::string&, Rect frame) : View(frame) {
  UIUtil::registerImages();
  // The frame's size placed at the origin, so every layer covers the whole view.
  Rect b{0, 0, frame.width(), frame.height()};
  mainImage_ = std::make_shared<ImageView>(b);
  mainImage_->setContentMode(ContentMode::AspectFill);
  mainImage_->setClipsToBounds(true);
  addSubview(mainImage_);
  // The pick overlay holds a 40% black layer that is shown only for picked items, with the pick
  // icon above it.
  pickImageView_ = std::make_shared<View>(b);
  mBackgroundImage_ = std::make_shared<View>(b);
  mBackgroundImage_->setBackgroundColor(Color{0, 0, 0, 0.4});
  pickImageView_->addSubview(mBackgroundImage_);
  // A 24-point icon 2 points in from the bottom-right corner, e.g. for a 75×75 frame, floor(75−26)
  // gives (49, 49, 24, 24).
  mPickImage_ = std::make_shared<ImageView>(
      Rect{std::floor(frame.width() - 2 - 24), std::floor(frame.height() - 2 - 24), 24, 24});
  pickImageView_->addSubview(mPickImage_);
  // The overlay takes no touches, so they reach the view beneath it.
  pickImageView_->setUserInteractionEnabled(false);
  addSubview(pickImageView_);
  // Added last, so the share mark draws above the pick overlay.
  shareImage_ = std::make_shared<ImageView>(Rect{0, frame.height() - 16, 16, 16});
  addSubview(shareImage_);
}

std::string ThumbnailImageView::identityKey(const std::shared_ptr<DLNAInfo>& item) {
  if (!item) return {};
  // For example, device 3 with id "abc" gives "3, abc"; a null item gives an empty key.
  return std::to_string(item->deviceId()) + ", " + item->_id();
}

void ThumbnailImageView::loadData(const MediaItemsPtr& items, int index) {
  // A null list or an index out of range leaves the view exactly as it was.
  if (!items || index < 0 || index >= static_cast<int>(items->size())) return;
  // With no earlier item, the old key lacks the ", " that every non-null item's key contains, so
  // the first item always counts as changed.
  std::string oldKey = dlnaInfo_ ? identityKey(dlnaInfo_) : std::string("\x01none");
  dlnaInfo_ = (*items)[index];
  mainImage_->setTag(index);
  // Loading the same item again, such as on a table reload, keeps the current picture and makes no
  // new request.
  if (identityKey(dlnaInfo_) != oldKey) {
    UIUtil::setDefaulthumbnailByModel(mainImage_.get(), dlnaInfo_);
    auto detail = std::make_shared<ZVImageOtherInfo>();
    // Asks for the main image's exact size with the aspect ratio not kept.
    detail->setSize({static_cast<float>(mainImage_->frame().width()), static_cast<float>(mainImage_->frame().height())});
    detail->setKeepRatio(false);
    ++requests_;
    // shared_from_this needs the view to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    auto self = std::static_pointer_cast<ThumbnailImageView>(shared_from_this());
    // Decoded off the main thread: the default picture shows until it comes.
    ImageManager::getInstance()->loadThumbnailWithDelegate(self, imageItemInfoFor(*dlnaInfo_), detail,
                                                          std::any(dlnaInfo_));
  }
  // The share mark is refreshed only for items without a device.
  if (!dlnaInfo_->device()) refreshShareImage();
  refreshPickImage();
}

// An answer may arrive after the view has moved on to another item, so it is checked against the
// item shown now.
void ThumbnailImageView::imageCallBack(ZVImagePtr image, const std::any& userInfo) {
  if (!image || !dlnaInfo_) return;
  // The pointer form of any_cast gives null when userInfo holds some other type, and the answer is
  // then ignored.
  const auto* asked = std::any_cast<std::shared_ptr<DLNAInfo>>(&userInfo);
  if (!asked || !*asked) return;
  auto askedMedia = std::dynamic_pointer_cast<DLNAMediaInfo>(*asked);
  bool same;
  // Media items match by URL, others by _id; if a media item was asked for but a non-media item is
  // shown, the answer is dropped.
  if (askedMedia) {
    auto shown = std::dynamic_pointer_cast<DLNAMediaInfo>(dlnaInfo_);
    same = shown && shown->url() == askedMedia->url();
  } else {
    same = (*asked)->_id() == dlnaInfo_->_id();
  }
  if (!same) return;
  mainImage_->setImage(imageFromZVImage(image));
}

void ThumbnailImageView::refreshPickImage() {
  // While the overlay is hidden nothing is updated, so after showPickImage the caller must refresh
  // again.
  if (pickImageView_->isHidden() || !dlnaInfo_) return;
  // Only picked() == 1 counts as picked; any other value shows the empty box.
  if (dlnaInfo_->picked() == 1) {
    mPickImage_->setImageNamed("pick");
    mBackgroundImage_->setHidden(false);
  } else {
    mPickImage_->setImageNamed("pick_box");
    mBackgroundImage_->setHidden(true);
  }
}

void ThumbnailImageView::refreshShareImage() {
  // The share mark shows only when there is an item and the share manager reports its file as
  // shared; otherwise the picture is cleared.
  if (dlnaInfo_ && ShareFileManager::getInstence().isFileShare(dlnaInfo_)) shareImage_->setImageNamed("share_icon");
  else shareImage_->setImage(nullptr);
}

void ThumbnailImageView::showPickImage() { pickImageView_->setHidden(false); }
void ThumbnailImageView::hidePickImage() { pickImageView_->setHidden(true); }

void ThumbnailImageView::cleanView() {
  // Detaches every layer from the view, while the members still hold them.
  removeAllSubviews();
  dlnaInfo_.reset();
}
