/*
 * Declares the row cell, which is both a toolkit table cell and an IMediaViewCell, so a media list
 * can drive it through the shared cell calls (loadData, pick and playing marks, cleanView) while
 * the table reuses it. The cell owns each subview through a shared pointer and hands out raw
 * pointers to them, so those stay valid only while the cell still holds them. The delegate is only
 * a weak pointer, reachable either directly or through setCellDelegate.
 */
#pragma once

// A table row of one media item: music, video or folder layout, with its pick
// box, playing mark and, for a folder, the count of its children.

#include <memory>
#include <string>

#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"
#include "Castora/DLNA/UI/MediaView/Cell/ThumbnailImageView.h"
#include "platform/ui/ScrollView.h"

class MediaListViewCell : public ui::TableViewCell, public IMediaViewCell {
 public:
  MediaListViewCell();
  MediaListViewCell(const std::string& reuseIdentifier, ui::Rect frame);  // initWithReuseIdentifierAndFrame:Frame:
  const char* className() const override { return "MediaListViewCell"; }
  // Returns 1 whatever the two arguments are.
  static int getItemCount(int, int) { return 1; }

  void loadData(const MediaItemsPtr& items, int row) override;
  void refreshPickImage() override;
  void showPickImage() override;
  void hidePickImage() override;
  void showPlayingImage();
  void hidePlayingImage();
  void showPlayingStatus() override;
  void hidePlayingStatus() override;
  void cleanView() override;
  // Moves the weak pointer in, so the cell never keeps its delegate alive; any use must lock it
  // and cope with an expired delegate.
  void setCellDelegate(std::weak_ptr<MediaViewCellDelegate> d) override { delegate = std::move(d); }
  std::shared_ptr<DLNAMediaInfo> getItemMediaInfo() const override;
  void grImageLongPressed(ui::GestureRecognizer& g);
  void pickImageClick();
  void cellLabelTextColorChange(ui::Color c);

  // The duration text of a video row ("--:--" when unknown).
  static std::string videoDurationText(const DLNAVideoInfo& video);

  // Each accessor returns null until its shared pointer has been assigned, and never passes on
  // ownership.
  ui::Label* titleLable() const { return titleLable_.get(); }
  ui::Label* subTitleLable() const { return subTitleLable_.get(); }
  ui::Label* countLable() const { return countLable_.get(); }
  ui::ImageView* pickImage() const { return pickImage_.get(); }
  ui::ImageView* playingImage() const { return playingImage_.get(); }
  ui::ImageView* arrow() const { return arrow_.get(); }
  ThumbnailImageView* thumImageView() const { return thumImageView_.get(); }
  // Returns a reference to the member itself, so it sees the cell's next item once loadData
  // replaces it.
  const std::shared_ptr<DLNAInfo>& dlnaInfo() const { return dlnaInfo_; }
  // Stays 0 until something sets it.
  int mediaCount() const { return mediaCount_; }
  // Public, so assigning it directly has the same effect as setCellDelegate.
  std::weak_ptr<MediaViewCellDelegate> delegate;

 private:
  void buildCellView();
  void buildAuidoListView();
  void buildVideoListView();
  void buildFloderListView();
  void buildThumbnailImageView(ui::Rect frame);
  void buildTitleLable(ui::Rect frame);
  void buildSubTitleLable(ui::Rect frame);
  void buildCountLable();
  void buildFloderBackgroundView(ui::Rect frame);
  void buildPickImage();
  void buildPlayingImage();
  void buildLine(double alpha);
  void cleanSubView(const std::shared_ptr<ui::View>& v);
  void countChildren(const std::shared_ptr<DLNAInfo>& folder);

  std::shared_ptr<ThumbnailImageView> thumImageView_;
  std::shared_ptr<ui::Label> titleLable_, subTitleLable_, countLable_;
  std::shared_ptr<ui::ImageView> pickImage_, playingImage_, arrow_, lineImage_, floderBackgroundView_;
  std::shared_ptr<DLNAInfo> dlnaInfo_;
  MediaItemsPtr mediaArry_;
  std::shared_ptr<IMediaDataProvider> dataProvider_;
  int mediaCount_ = 0;
  bool isInitView_ = false;
  bool gesturesAttached_ = false;
  ui::Point pointLongPressed_;
};
