/*
 * Declares the image viewer and its two building blocks: the page view `ImageScrollItem`, the
 * thumbnail strip `ImageGalleryView` and the controller that owns both. Pages report loads,
 * touches and gestures through `ImageScrollViewDelegate`, and the strip reports choices and drags
 * through `ImageGalleryViewDelegate`. Both hold their listener as a `weak_ptr`, so neither keeps
 * the controller alive. The controller implements both interfaces, plus the cycling pager's and
 * the renderer chooser's, and joins them to the playback facade, renderer events and the app's
 * background and foreground notifications. It is built through `create`, which returns the shared
 * pointer that `self()` later relies on.
 */
#pragma once

// The image viewer: one photo a page, a strip of thumbnails under them, a
// slide show, and pushing the shown photo to a renderer (every photo that
// comes to rest is pushed while a renderer shows them). Portrait only.

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/ImageManager/ImageCallBack.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/PlayList.h"
#include "Castora/DLNA/UI/Controls/ZVCycleScrollerView.h"
#include "Castora/DLNA/UI/MediaPlayer/DMRListPopupWindow.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ViewController.h"

class MediaPlayManager;
class DeviceManager;

// What a page tells its owner: whether its image loaded, a tap ending, a long press, and a gesture
// starting and ending, so the controller can pause the slide show or toggle the bars.
class ImageScrollViewDelegate {
 public:
  virtual ~ImageScrollViewDelegate() = default;
  virtual void loadImageFinish(bool success, const std::shared_ptr<DLNAImageInfo>& image) = 0;
  virtual void imageTouchsEnd() = 0;
  virtual void imageLongPressed() = 0;
  virtual void gestureRecognizerDown() = 0;
  virtual void gestureRecognizerUp() = 0;
};

// One page: the photo fitted into the page, its thumbnail first for a phone
// photo, a spinner until something arrives.
class ImageScrollItem : public ui::View, public ImageCallBack {
 public:
  explicit ImageScrollItem(ui::Rect frame = {});
  const char* className() const override { return "ImageScrollItem"; }

  void loadImage(const std::shared_ptr<DLNAImageInfo>& image, int currentIndex);
  void recyleImage();
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override;
  void displayImage(const std::shared_ptr<ui::Image>& image);
  // The frame that fits an image of the given size into this page.
  ui::Rect getScreenFrame(ui::Size image) const;
  void startWaiting();
  void touchesEnded(const ui::Touches& t) override;

  ui::ImageView* imageView() const { return imageView_.get(); }
  bool loadBigImageSucess() const { return loadBigImageSucess_; }
  const std::shared_ptr<DLNAImageInfo>& image() const { return image_; }
  // Held weakly, so it must be locked before each call and may already be gone.
  std::weak_ptr<ImageScrollViewDelegate> imageDelegate;

 private:
  void registerDelegateMethods();
  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<ui::ActivityIndicatorView> spinner_;
  std::shared_ptr<DLNAImageInfo> image_;
  bool loadBigImageSucess_ = false;
  bool registered_ = false;
};

class ImageGalleryViewDelegate {
 public:
  virtual ~ImageGalleryViewDelegate() = default;
  virtual void showImageAtIndex(int index) = 0;
  virtual void galleryStartDrag() = 0;
  virtual void galleryStopDrag() = 0;
  virtual void galleryScrollEnd() = 0;
};

// The thumbnail strip: rows of 61 points running sideways, a marker on the
// shown photo. A library may hold tens of thousands of photos: only the rows
// on screen and a screen's width either side have a view (reused as the strip
// scrolls), their pictures decode off the main thread, and the pictures kept
// for rows scrolled away are bounded.
class ImageGalleryView : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  explicit ImageGalleryView(ui::Rect frame = {});
  const char* className() const override { return "ImageGalleryView"; }
  // With the rows laid end to end, row 10 starts 610 points into the strip.
  static constexpr double kRowHeight = 61;
  // Pictures kept for rows not on screen.
  static constexpr std::size_t kCachedThumbnails = 120;

  // Replaces the whole list; `count()` follows its size from then on.
  void loadData(const std::vector<std::shared_ptr<DLNAImageInfo>>& images);
  // Moves the strip and the marker to the photo the pager shows, which is the opposite direction
  // to `selectRow`, where a touch picks the row.
  void setImageIndex(int index, bool animated);
  void selectRow(int row);  // a thumbnail chosen by touch
  void movePickView(int row);
  void touchesEnded(const ui::Touches& t) override;

  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void scrollViewDidEndDragging(ui::ScrollView&, bool decelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView&) override;
  void scrollViewDidScroll(ui::ScrollView&) override;
  void layoutSubviews() override;

  std::weak_ptr<ImageGalleryViewDelegate> galleryDelegate;
  // Public, so the controller can see whether the user is dragging the strip at the moment.
  bool isDraging = false;
  ui::ImageView* pickView() const { return pickView_.get(); }
  int count() const { return static_cast<int>(mediaInfoArray_.size()); }
  // The row views made so far, and the row shown by the view at `index`
  // (null when that row has no view now).
  int madeCells() const { return madeCells_; }
  ui::ImageView* cellAt(int index) const;
  // The number of pictures held now for rows off screen, never meant to exceed
  // `kCachedThumbnails`.
  std::size_t cachedThumbnails() const;

 private:
  void showVisibleCells();
  std::vector<std::shared_ptr<DLNAImageInfo>> mediaInfoArray_;
  // Ordered by row, so the views for the rows on screen sit together as one range of keys.
  std::map<int, std::shared_ptr<ui::ImageView>> cells_;  // by row
  // Views whose rows have left the window wait here for reuse, so `madeCells_` grows only when no
  // spare view is free.
  std::vector<std::shared_ptr<ui::ImageView>> spareCells_;
  std::shared_ptr<class ImageMemoryCache> thumbnails_;
  int madeCells_ = 0;
  std::shared_ptr<ui::ImageView> pickView_;
};

// Acts as the listener for the pager, for every page, for the strip and for the renderer chooser,
// and is also the host its toasts are queued on.
class ImageMediaPlayViewController : public ui::ViewController,
                                     public ZVCycleScrollerViewDelegate,
                                     public ImageScrollViewDelegate,
                                     public ImageGalleryViewDelegate,
                                     public DMRListPopupWindowDelegate,
                                     public ToastHost {
 public:
  // initWithImageIndex:deviceID:isMenuPushButtonOn: (index -1: what the facade shows now).
  static std::shared_ptr<ImageMediaPlayViewController> create(int index, const std::string& deviceID,
                                                              bool isMenuPushButtonOn);
  ImageMediaPlayViewController();
  ~ImageMediaPlayViewController() override;
  const char* className() const override { return "ImageMediaPlayViewController"; }
  bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 1; }
  unsigned supportedInterfaceOrientations() const override { return 2; }
  int interfaceOrientation() const override { return 1; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload() override;

  void appDidEnterBackground(const platform::Notification& n);
  void appDidBecomeActive(const platform::Notification& n);
  void initView();
  void initImageScroller();
  void initGalleryView();
  void initImagePlayInfo();
  void initCurrentIndex();
  // Converts between the facade's play-list entries and the image infos that the pages and the
  // strip show.
  static std::vector<std::shared_ptr<DLNAImageInfo>> getImageInfoArrayFromPlayList(
      const std::shared_ptr<PlayListItems>& list);
  static std::shared_ptr<PlayListItems> makePlayItemList(const std::vector<std::shared_ptr<DLNAImageInfo>>& images);
  void clearDelegate();

  // Actions.
  void buttonAutoScrollPressed();
  // The touch-down and touch-up-outside actions pair with `buttonAutoScrollPressed`, so that a
  // press which starts but never completes is handled.
  void buttonAutoScrollTouchDown();
  void buttonAutoScrollTouchUpOutside();
  void buttonPushPressed();
  void deviceChangeButtonPressed();
  void backClick();

  // Pages.
  std::shared_ptr<ui::View> onCreatePageItemView() override;
  bool onConfigPageItemViewForIndex(ui::View& page, int index) override;
  void onPageItemSelected(int index, int direction) override;
  void onPageItemViewDidDisappear(ui::View& page) override;
  void scrollViewWillBeginDragging(ui::ScrollView& s) override;
  void showImageIsEndMessageInfo(int index, int direction);

  // Slide show.
  void startAutoScrollWithTimeInterval(double seconds);
  void stopAutoScrollTimer();
  void stopAutoScroll();
  void scrollToIndex(int index, bool animated);
  void scrollToNextPage();

  // Page listener.
  void loadImageFinish(bool success, const std::shared_ptr<DLNAImageInfo>& image) override;
  void imageTouchsEnd() override;
  void imageLongPressed() override;
  void gestureRecognizerDown() override;
  void gestureRecognizerUp() override;

  // Push and pull.
  void pushImage();
  void pullImage();
  // Brings the viewer back to the phone; `keepRenderer` and `isAutoPull` choose how the renderer
  // side is left.
  void playImageInLocal(bool keepRenderer, bool isAutoPull);
  void dmrSelected(const std::shared_ptr<DLNADeviceInfo>& device) override;
  void showPushImageAnimation();
  void pushImageToDmr(const std::string& deviceID);
  // `force` shows the chooser even where one renderer could be taken directly, as
  // `showDMRListForce` does in the launcher.
  void selectDeviceIsShowList(bool force);

  // Bars.
  void hideToolBarSecondsLater(double seconds);
  void hideToolBar();
  void showToolBar();
  void toolBarPressed();
  void toolBarAnimationWithStartAlphaValue(double from, double to);
  void showImageCount();

  // Strip.
  void showImageAtIndex(int index) override;
  void galleryStartDrag() override;
  void galleryStopDrag() override;
  void galleryScrollEnd() override {}
  // The pager's frame, worked out from the bars and the strip around it.
  ui::Rect frameForPagingScrollView() const;

  // Renderer events.
  void addPlayerNotificationHandler();
  void removePlayerNotificationHandler();
  void handleRemotePlayerNotification(const platform::Notification& n);
  void handlePlayerStateChangedNotification(const platform::Notification& n);
  void handlePlayerPlayErrorNotification(const platform::Notification& n);
  void handlePlayerPreemptedNotification(const platform::Notification& n);

  // Outlets.
  std::shared_ptr<ui::View> navigationView, playControlLayout;
  std::shared_ptr<ui::Label> labelPhotoNumber;
  std::shared_ptr<ui::Button> buttonPush, buttonAutoScroll, deviceChangeButton;
  std::shared_ptr<ui::View> galleryBackground;
  std::shared_ptr<ui::ImageView> imageContrlBackground;

  // State (tests).
  const std::string& deviceID() const { return currentDeviceID; }
  bool playInLocal() const { return isPlayInLocal; }
  int index() const { return currentIndex; }
  bool autoScroll() const { return isAutoScroll; }
  bool toolBarShowing() const { return isToolBarShowing; }
  // False both before a slide show starts and after its timer is invalidated, even if the timer
  // object is still held.
  bool slideTimerRunning() const { return timerAutoScroll && timerAutoScroll->isValid(); }
  const std::vector<std::shared_ptr<DLNAImageInfo>>& images() const { return imageInfoArray; }
  ZVCycleScrollerView* pager() const { return pagingScrollView.get(); }
  ImageGalleryView* gallery() const { return imageGalleryView.get(); }
  DMRListPopupWindow* chooser() const { return popup.get(); }

 private:
  std::shared_ptr<ImageMediaPlayViewController> self();
  void setIdleTimerDisabled(bool disabled);

  // "0" is the phone side, which is how the launcher tells a local play (`readyToPlayDeviceId_ ==
  // "0"`) from a renderer.
  std::string currentDeviceID = "0";
  bool isPlayInLocal = true;
  // The photo shown now, by index into `imageInfoArray`.
  int currentIndex = 0;
  int currentPageNum = 0;
  std::vector<std::shared_ptr<DLNAImageInfo>> imageInfoArray;
  std::shared_ptr<DLNAImageInfo> currrentPlayImage;
  bool isMenuPushButtonOn = false;
  bool isPlayingInRemoteByPlayingButton = false;
  bool isDeviceChangeButtonOn = false;
  bool isAutoScroll = false;
  bool isToolBarShowing = false;
  unsigned barFade_ = 0;  // the bars' newest fade
  // `timerAutoScroll` drives the slide show, and `timerToolBarAnimation` drives the delayed hiding
  // of the bars.
  std::shared_ptr<platform::Timer> timerAutoScroll, timerToolBarAnimation;
  std::shared_ptr<ZVCycleScrollerView> pagingScrollView;
  std::shared_ptr<ImageGalleryView> imageGalleryView;
  std::shared_ptr<DMRListPopupWindow> popup;
  // The playback facade, the source of the list and of the renderer-side play state.
  std::shared_ptr<MediaPlayManager> mPlayManager;
  std::shared_ptr<DeviceManager> deviceManager;
  std::shared_ptr<int> appObserver_ = std::make_shared<int>(0);
  std::shared_ptr<int> playerObserver_ = std::make_shared<int>(0);
  bool appObserving_ = false;
};
