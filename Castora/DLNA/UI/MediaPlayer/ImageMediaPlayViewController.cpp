/*
 * Shows a set of photos full screen, either on the phone or by pushing them to a DLNA renderer,
 * with a paging view, a thumbnail strip below it, a slide show and bars that fade away.
 * ImageScrollItem pages load their photo through ImageManager and report back to the screen
 * through loadImageFinish, touches and swipes. ImageGalleryView recycles thumbnail cells and
 * reports taps and drags, which the screen turns into page moves. ImageMediaPlayViewController
 * owns the shared state (currentIndex, currrentPlayImage, isPlayInLocal, isAutoScroll, the two
 * timers) and keeps the pages, the strip, the count label and the play manager in step. It must be
 * made by create(); its list is built in viewDidLoad, its views in viewWillAppear, and the
 * renderer observers live from viewWillAppear to viewWillDisappear.
 */
#include "Castora/DLNA/UI/MediaPlayer/ImageMediaPlayViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/ImageManager/RemoteImageProvider.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerLook.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"

using namespace ui;
using platform::localized;

namespace {

// The phone's device id (a std::string: assigning the literal trips a
// false -Wrestrict of GCC 12 at -O2).
const std::string kImagePlayPhoneDeviceID = "0";

// Interval of the slide show; in phone mode the timer is also restarted with it whenever the shown
// photo finishes loading.
constexpr double kSlideSeconds = 5;
// The bars hide this long after the last interaction.
constexpr double kBarSeconds = 3;
// Length of each fade of the bars, in and out.
constexpr double kBarFadeSeconds = 0.5;
// The bars fade out to this and are cleared only once the fade is over: a
// view all but clear is still touched, so a press on a bar still in sight is
// the bar's, not the photo's (which would only bring the bars back).
constexpr double kBarsFadedAlpha = 0.02;
// Key prefixes that tell the full picture's answer apart from the quick preview's in
// ImageScrollItem::imageCallBack; each is followed by the photo's URL, so a suffix match ties an
// answer to the page's current photo.
const std::string kBigPrefix = "BigImage:";
const std::string kAspectPrefix = "AspectRatioThumbnail:";

// The size check comes first so compare never gets an offset below zero; e.g. "BigImage:a.jpg"
// ends with "a.jpg", while "g" does not end with "a.jpg".
bool imageKeyEndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Copies what ImageManager needs to find a picture; albumartUri is set only when non-empty,
// otherwise the item keeps its default.
ImageItemInfo itemInfoOf(const DLNAMediaInfo& m) {
  ImageItemInfo item;
  item.isLocal = m.isLocal();
  item.isImage = m.getType() == DLNAMediaTypeImage;
  item.id = m._id();
  item.url = m.url();
  if (!m.albumartUri().empty()) item.albumartUri = m.albumartUri();
  return item;
}

// Image answers reach views on the main thread whatever thread gave them.
class MainThreadImageReceiver : public ImageCallBack {
 public:
  // The target is held weakly, so a page or cell freed before the answer comes is not kept alive
  // by the request.
  explicit MainThreadImageReceiver(std::weak_ptr<ImageCallBack> target) : target_(std::move(target)) {}
  // On the main thread the answer is handed over at once; from any other thread it is posted to
  // the main loop with the target still passed weakly.
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
    if (platform::RunLoop::isMainThread()) {
      if (auto t = target_.lock()) t->imageCallBack(image, userInfo);
      return;
    }
    platform::postToMain(target_, [image, userInfo](ImageCallBack& t) { t.imageCallBack(image, userInfo); });
  }

 private:
  std::weak_ptr<ImageCallBack> target_;
};

// One thumbnail of the strip; the pictures it is given go to the strip's
// bounded cache too.
class ImageGalleryCell : public ImageView, public ImageCallBack {
 public:
  using ImageView::ImageView;
  // The strip casts every view it keeps in cells_ back to this type by its class, so only this
  // class may be placed there.
  const char* className() const override { return "ImageGalleryCell"; }
  // The photo the cell shows now; reset when the cell goes back to the spare pool, so a late
  // answer for an old row is cached but not shown.
  std::shared_ptr<DLNAImageInfo> info;
  std::weak_ptr<ImageMemoryCache> cache;
  // Every answer is cached under its URL, even when the cell has moved to another row; the picture
  // is shown only if the URL still matches info.
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
    auto url = std::any_cast<std::string>(&userInfo);
    if (!image || !url) return;
    if (auto c = cache.lock()) c->set(*url, image);
    if (!info || *url != info->url()) return;
    setImage(playerlook::imageFrom(image));
  }
};

}  // namespace

// One page.

ImageScrollItem::ImageScrollItem(Rect frame) : View(frame) {
  // Scale-to-fill does not distort here, because displayImage sets the view's frame to the size
  // fitted to the picture.
  imageView_ = std::make_shared<ImageView>();
  imageView_->setContentMode(ContentMode::ScaleToFill);
  addSubview(imageView_);
}

// Pages are reused, so registered_ keeps loadImage from adding the gestures again;
// shared_from_this means this runs only once the page is owned by a shared_ptr.
void ImageScrollItem::registerDelegateMethods() {
  if (registered_) return;
  registered_ = true;
  std::weak_ptr<ImageScrollItem> weak = std::static_pointer_cast<ImageScrollItem>(shared_from_this());
  auto longPress = std::make_shared<LongPressGestureRecognizer>();
  // Reported only in the Began state, so one long press gives exactly one imageLongPressed.
  longPress->minimumPressDuration = 1.0;
  longPress->addTarget(this, [weak](GestureRecognizer& g) {
    auto s = weak.lock();
    if (s && g.state() == GestureState::Began) {
      if (auto d = s->imageDelegate.lock()) d->imageLongPressed();
    }
  });
  addGestureRecognizer(longPress);
  // One recognizer per direction, each capturing its own dir, so the handler knows which delegate
  // method to call.
  for (unsigned dir : {unsigned(SwipeUp), unsigned(SwipeDown)}) {
    auto swipe = std::make_shared<SwipeGestureRecognizer>();
    swipe->direction = dir;
    swipe->addTarget(this, [weak, dir](GestureRecognizer&) {
      auto s = weak.lock();
      auto d = s ? s->imageDelegate.lock() : nullptr;
      if (!d) return;
      if (dir & SwipeUp) d->gestureRecognizerUp();
      else if (dir & SwipeDown) d->gestureRecognizerDown();
    });
    addGestureRecognizer(swipe);
  }
}

// The base handling runs first; the delegate then toggles the bars.
void ImageScrollItem::touchesEnded(const Touches& t) {
  View::touchesEnded(t);
  if (auto d = imageDelegate.lock()) d->imageTouchsEnd();
}

// Clearing the picture stops a reused page from showing its previous photo while the new one
// loads; the 36x36 spinner is made once and centred on the screen (18 is half its side).
void ImageScrollItem::startWaiting() {
  imageView_->setImage(nullptr);
  if (!spinner_) {
    spinner_ = std::make_shared<ActivityIndicatorView>(0);
    Rect s = Application::shared().screenBounds();
    spinner_->setFrame({s.width() / 2 - 18, s.height() / 2 - 18, 36, 36});
  }
  if (!spinner_->superview()) addSubview(spinner_);
  spinner_->startAnimating();
}

// The index is not used. The order matters: the gestures exist, image_ names the new photo and the
// success flag is cleared before any request goes out; with a null image the page stays blank with
// its spinner.
void ImageScrollItem::loadImage(const std::shared_ptr<DLNAImageInfo>& image, int) {
  registerDelegateMethods();
  image_ = image;
  startWaiting();
  loadBigImageSucess_ = false;
  if (!image) return;
  auto detail = std::make_shared<ZVImageOtherInfo>();
  // The full picture is asked for at the page's size with its ratio kept.
  detail->setSize({static_cast<float>(bounds().width()), static_cast<float>(bounds().height())});
  detail->setKeepRatio(true);
  // Full-picture answers go through the main-thread receiver; the local preview below is given the
  // page itself as delegate.
  auto receiver = std::make_shared<MainThreadImageReceiver>(
      std::static_pointer_cast<ImageScrollItem>(shared_from_this()));
  auto item = itemInfoOf(*image);
  auto images = ImageManager::getInstance();
  if (image->isLocal()) {
    // The quick preview decodes off the main thread too: a phone photo may be huge.
    images->loadAspectRatioThumbnailWithDelegate(std::static_pointer_cast<ImageScrollItem>(shared_from_this()), item,
                                                 std::any(kAspectPrefix + image->url()));
  }
  // Asked for every photo, local or not; the prefixed key lets imageCallBack tell this answer
  // apart from the preview's.
  images->getBigImageWithDelegate(receiver, item, detail, std::any(kBigPrefix + image->url()));
}

// Called when a page leaves sight; with image_ cleared, any answer still on its way fails the
// check in imageCallBack and is dropped.
void ImageScrollItem::recyleImage() {
  image_.reset();
  imageView_->setImage(nullptr);
  loadBigImageSucess_ = false;
}

// An answer counts only if its key is a string ending in the current photo's URL. A full-picture
// answer shows the picture or a default and is reported; a preview is shown only while no full
// picture is, so a late preview never covers it.
void ImageScrollItem::imageCallBack(ZVImagePtr picture, const std::any& userInfo) {
  auto key = std::any_cast<std::string>(&userInfo);
  if (!key || !image_ || !imageKeyEndsWith(*key, image_->url())) return;
  if (key->rfind(kBigPrefix, 0) == 0) {
    // Kept so the delegate gets the photo this answer was for and can compare it with the photo it
    // now shows.
    auto shown = image_;
    if (picture) {
      loadBigImageSucess_ = true;
      displayImage(playerlook::imageFrom(picture));
    } else {
      displayImage(Image::named("big_image_default"));
    }
    if (auto d = imageDelegate.lock()) d->loadImageFinish(picture != nullptr, shown);
    return;
  }
  if (!loadBigImageSucess_ && picture) displayImage(playerlook::imageFrom(picture));
}

// Centres the size Util::getImageSize gives for the picture within the page; e.g. on a 320x480
// page, a fitted size of 320x240 gives the frame {0, 120, 320, 240}.
Rect ImageScrollItem::getScreenFrame(Size image) const {
  Size page = bounds().size;
  auto fit = Util::getImageSize(CGSize{image.width, image.height}, CGSize{page.width, page.height});
  return {(page.width - fit.width) / 2, (page.height - fit.height) / 2, fit.width, fit.height};
}

// The frame changes only for a real picture, but the spinner is stopped and removed either way, so
// a failed load leaves no spinner.
void ImageScrollItem::displayImage(const std::shared_ptr<Image>& image) {
  imageView_->setImage(image);
  if (image) imageView_->setFrame(getScreenFrame(image->size()));
  if (spinner_) {
    spinner_->stopAnimating();
    spinner_->removeFromSuperview();
  }
}

// The strip.

ImageGalleryView::ImageGalleryView(Rect frame)
    : ScrollView(frame), thumbnails_(std::make_shared<ImageMemoryCache>(kCachedThumbnails)) {
  // The strip is its own scroll delegate, so each scroll refills the cells; the thumbnail cache
  // holds at most kCachedThumbnails pictures.
  delegate = this;
  showsHorizontalScrollIndicator = false;
  alwaysBounceHorizontal = true;
  // The selection marker has the cells' 57x57 size; movePickView puts it over the chosen row.
  pickView_ = std::make_shared<ImageView>(Image::named("gallery_select_on"));
  pickView_->setFrame({0, 5, 57, 57});
}

// All cells go back to the spare pool and the cache is emptied before the new list is taken. The
// content is kRowHeight per photo plus 4 points of margin, and the marker is added after the cells
// so it starts on top.
void ImageGalleryView::loadData(const std::vector<std::shared_ptr<DLNAImageInfo>>& images) {
  for (auto& [row, cell] : cells_) {
    cell->removeFromSuperview();
    spareCells_.push_back(cell);
  }
  cells_.clear();
  thumbnails_->clear();
  mediaInfoArray_ = images;
  setContentSize({kRowHeight * images.size() + 4, bounds().height()});
  showVisibleCells();
  addSubview(pickView_);
}

// Cells exist for the visible width plus one width on each side; w is at least kRowHeight, so a
// very narrow strip still covers a row. With offset 0 and width 320, from is -320 so first clamps
// to 0, and to is 640, so last is floor(638 / kRowHeight) clamped to count - 1. An empty list
// gives last -1, so the loop below adds nothing and every cell is returned.
void ImageGalleryView::showVisibleCells() {
  const int n = count();
  const double w = std::max(bounds().width(), kRowHeight);
  const double from = contentOffset().x - w, to = contentOffset().x + 2 * w;
  const int first = std::max(0, static_cast<int>(std::floor((from - 2) / kRowHeight)));
  const int last = std::min(n - 1, static_cast<int>(std::floor((to - 2) / kRowHeight)));
  // Rows gone from the range give their views back.
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (it->first >= first && it->first <= last) {
      ++it;
      continue;
    }
    // Safe to cast because every view kept in cells_ was made below as an ImageGalleryCell.
    auto* cell = static_cast<ImageGalleryCell*>(it->second.get());
    cell->info.reset();
    cell->removeFromSuperview();
    spareCells_.push_back(it->second);
    it = cells_.erase(it);
  }
  const double h = bounds().height();
  for (int i = first; i <= last; ++i) {
    // Rows already showing keep their view and picture.
    if (cells_.count(i)) continue;
    std::shared_ptr<ImageView> view;
    // Spare views are reused before new ones are made; madeCells_ counts only the ones made.
    if (!spareCells_.empty()) {
      view = spareCells_.back();
      spareCells_.pop_back();
    } else {
      auto made = std::make_shared<ImageGalleryCell>(Rect{0, 0, 57, 57});
      made->setContentMode(ContentMode::AspectFill);
      made->setClipsToBounds(true);
      made->cache = thumbnails_;
      view = made;
      ++madeCells_;
    }
    auto cell = std::static_pointer_cast<ImageGalleryCell>(view);
    const auto& image = mediaInfoArray_[static_cast<std::size_t>(i)];
    // Row i starts at 2 + kRowHeight * i and is centred vertically; 28.5 is half of 57.
    cell->setFrame({2 + kRowHeight * i, h / 2 - 28.5, 57, 57});
    cell->setTag(i);
    cell->info = image;
    addSubview(cell);
    cells_[i] = cell;
    // A cached picture needs no new request.
    if (auto cached = thumbnails_->get(image->url())) {
      cell->setImage(playerlook::imageFrom(cached));
      continue;
    }
    // The placeholder stays until the answer comes; the request key is the bare URL, which the
    // cell compares with its info.
    cell->setImage(Image::named("image_default.png"));
    auto detail = std::make_shared<ZVImageOtherInfo>();
    detail->setSize({55, 55});
    detail->setKeepRatio(false);
    // Phone pictures decode off the main thread and come back to it.
    ImageManager::getInstance()->loadThumbnailWithDelegate(cell, itemInfoOf(*image), detail, std::any(image->url()));
  }
  // Keeps the marker above the cells just added, but only once loadData has placed it in the
  // strip.
  if (pickView_->superview() == this) bringSubviewToFront(pickView_.get());
}

void ImageGalleryView::scrollViewDidScroll(ScrollView&) { showVisibleCells(); }

void ImageGalleryView::layoutSubviews() {
  ScrollView::layoutSubviews();
  showVisibleCells();
}

// Returns nullptr for a row that has no cell at the moment.
ImageView* ImageGalleryView::cellAt(int index) const {
  auto it = cells_.find(index);
  return it == cells_.end() ? nullptr : it->second.get();
}

std::size_t ImageGalleryView::cachedThumbnails() const { return thumbnails_->count(); }

// Uses the same x formula as the cells, so the marker covers the row exactly.
void ImageGalleryView::movePickView(int row) {
  pickView_->setFrame({2 + kRowHeight * row, bounds().height() / 2 - 28.5, 57, 57});
  bringSubviewToFront(pickView_.get());
}

// Indexes outside the list are ignored. The offset centres the row: its middle is 2 + kRowHeight *
// index + 28.5, less half the width, clamped to the scrollable range, so the first and last rows
// rest at the edges.
void ImageGalleryView::setImageIndex(int index, bool animated) {
  if (index < 0 || index >= count()) return;
  double x = 2 + kRowHeight * index + 28.5 - bounds().width() / 2;
  x = std::max(minContentOffset().x, std::min(maxContentOffset().x, x));
  setContentOffset({x, 0}, animated);
  movePickView(index);
}

// The strip moves first, then the delegate moves the pages and is told the scroll has ended.
void ImageGalleryView::selectRow(int row) {
  if (row < 0 || row >= count()) return;
  setImageIndex(row, true);
  auto d = galleryDelegate.lock();
  if (d) d->showImageAtIndex(row);
  if (d) d->galleryScrollEnd();
}

// Only a tap counts, not the end of a drag; the row comes from the touch's x, and rows outside the
// list, such as -1 for a touch in the left margin, are dropped by selectRow.
void ImageGalleryView::touchesEnded(const Touches& t) {
  ScrollView::touchesEnded(t);
  if (t.empty() || isDragging()) return;
  Point p = t.front()->locationInView(this);
  selectRow(static_cast<int>(std::floor((p.x - 2) / kRowHeight)));
}

// The delegate uses these drag calls to pause and resume the slide show.
void ImageGalleryView::scrollViewWillBeginDragging(ScrollView&) {
  isDraging = true;
  if (auto d = galleryDelegate.lock()) d->galleryStartDrag();
}

void ImageGalleryView::scrollViewDidEndDragging(ScrollView&, bool) {
  isDraging = false;
  if (auto d = galleryDelegate.lock()) d->galleryStopDrag();
}

void ImageGalleryView::scrollViewDidEndDecelerating(ScrollView&) {
  // The delegate is told before isDraging is cleared.
  if (auto d = galleryDelegate.lock()) d->galleryScrollEnd();
  isDraging = false;
}

// The screen.

std::shared_ptr<ImageMediaPlayViewController> ImageMediaPlayViewController::create(int index,
                                                                                   const std::string& deviceID,
                                                                                   bool isMenuPushButtonOn) {
  // A factory is used because the observers need a weak pointer, which exists only once the
  // controller is owned by a shared_ptr. These application observers live until the first leave,
  // so they can fire before the view loads; the handlers check for that.
  auto vc = std::make_shared<ImageMediaPlayViewController>();
  vc->isPlayingInRemoteByPlayingButton = false;
  vc->isMenuPushButtonOn = isMenuPushButtonOn;
  vc->currentDeviceID = deviceID;
  // -1 asks initCurrentIndex to take the index from the play manager.
  vc->currentIndex = index;
  auto& nc = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ImageMediaPlayViewController> weak = vc;
  nc.addObserver(vc->appObserver_, ui::kApplicationDidBecomeActiveNotification, [weak](const platform::Notification& n) {
    if (auto s = weak.lock()) s->appDidBecomeActive(n);
  });
  nc.addObserver(vc->appObserver_, ui::kApplicationDidEnterBackgroundNotification,
                 [weak](const platform::Notification& n) {
                   if (auto s = weak.lock()) s->appDidEnterBackground(n);
                 });
  vc->appObserving_ = true;
  return vc;
}

// Only takes the shared play and device managers; the rest waits for create and the view cycle.
ImageMediaPlayViewController::ImageMediaPlayViewController() : ViewController("ImageMediaPlayViewController") {
  mPlayManager = MediaPlayManager::getInstance();  // initManager
  deviceManager = DeviceManager::getInstance();
}

// Stops both timers, detaches the chooser so a late choice cannot reach this controller, and
// removes both groups of observers.
ImageMediaPlayViewController::~ImageMediaPlayViewController() {
  if (timerAutoScroll) timerAutoScroll->invalidate();
  if (timerToolBarAnimation) timerToolBarAnimation->invalidate();
  if (popup) popup->setDelegate(nullptr);
  platform::NotificationCenter::defaultCenter().removeObserver(appObserver_.get());
  platform::NotificationCenter::defaultCenter().removeObserver(playerObserver_.get());
}

// Valid only while the controller is owned by a shared_ptr, which create ensures.
std::shared_ptr<ImageMediaPlayViewController> ImageMediaPlayViewController::self() {
  return std::static_pointer_cast<ImageMediaPlayViewController>(shared_from_this());
}

void ImageMediaPlayViewController::setIdleTimerDisabled(bool disabled) {
  Application::shared().setIdleTimerDisabled(disabled);
}

// act turns a member function into a button action that calls it through a weak pointer, so the
// buttons never keep the screen alive.
void ImageMediaPlayViewController::loadView() {
  playerlook::registerImages();
  Rect screen = Application::shared().screenBounds();
  double w = screen.width(), h = screen.height();
  std::weak_ptr<ImageMediaPlayViewController> weak = self();
  auto act = [weak](void (ImageMediaPlayViewController::*m)()) {
    return [weak, m] {
      if (auto s = weak.lock()) ((*s).*m)();
    };
  };
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(Color::black());

  // A 64-point bar at the top with 0.6 passed to the panel; it holds back, the "n/m" label and the
  // renderer button.
  navigationView = playerlook::panel({0, 0, w, 64}, 0.6);
  navigationView->setAccessibilityIdentifier("navigationView");
  navigationView->addSubview(playerlook::button({6, 26, 32, 32}, "player_icon_return", "return",
                                                act(&ImageMediaPlayViewController::backClick)));
  labelPhotoNumber = playerlook::label({60, 20, w - 120, 44}, 17, Color::whiteColor());
  labelPhotoNumber->setAccessibilityIdentifier("photoNumber");
  navigationView->addSubview(labelPhotoNumber);
  deviceChangeButton = playerlook::button({w - 46, 24, 36, 36}, "player_icon_dmr", "deviceChange",
                                          act(&ImageMediaPlayViewController::deviceChangeButtonPressed));
  navigationView->addSubview(deviceChangeButton);
  root->addSubview(navigationView);

  // A 124-point panel at the bottom: the upper 67 points hold the strip, and below them the push
  // and slide-show buttons sit 42 points either side of the centre.
  playControlLayout = playerlook::panel({0, h - 124, w, 124}, 0.6);
  playControlLayout->setAccessibilityIdentifier("playControlLayout");
  imageContrlBackground = std::make_shared<ImageView>();
  galleryBackground = std::make_shared<View>(Rect{0, 0, w, 67});
  galleryBackground->setAccessibilityIdentifier("galleryBackground");
  playControlLayout->addSubview(galleryBackground);
  buttonPush = playerlook::button({w / 2 - 90, 72, 48, 48}, "video_push", "push",
                                  act(&ImageMediaPlayViewController::buttonPushPressed));
  buttonAutoScroll = playerlook::button({w / 2 + 42, 72, 48, 48}, "image_play", "slideShow",
                                        act(&ImageMediaPlayViewController::buttonAutoScrollPressed));
  // Touch-down stops the hide timer so the bars stay while the button is held; touch-up outside
  // restarts it, and a touch-up inside restarts it through toolBarPressed.
  buttonAutoScroll->addTarget(this, TouchDown, [weak](Control&) {
    if (auto s = weak.lock()) s->buttonAutoScrollTouchDown();
  });
  buttonAutoScroll->addTarget(this, TouchUpOutside, [weak](Control&) {
    if (auto s = weak.lock()) s->buttonAutoScrollTouchUpOutside();
  });
  playControlLayout->addSubview(buttonPush);
  playControlLayout->addSubview(buttonAutoScroll);
  root->addSubview(playControlLayout);
  setView(root);
}

// Only the data is built here; the views are built in viewWillAppear.
void ImageMediaPlayViewController::viewDidLoad() { initImagePlayInfo(); }

// "0" is the phone's id. initCurrentIndex must run before the list is built; the phone list keeps
// only DLNAMediaInfo entries before the images are picked out.
void ImageMediaPlayViewController::initImagePlayInfo() {
  isPlayInLocal = currentDeviceID == "0";
  initCurrentIndex();
  auto pm = mPlayManager;
  if (isPlayInLocal) {
    auto list = std::make_shared<PlayListItems>();
    for (auto& info : pm->getLocalImagePlayList()) {
      if (auto m = std::dynamic_pointer_cast<DLNAMediaInfo>(info)) list->push_back(std::make_shared<PlayListItemInfo>(m));
    }
    imageInfoArray = getImageInfoArrayFromPlayList(list);
  } else {
    imageInfoArray = getImageInfoArrayFromPlayList(pm->getRemotePlayList());
  }
  // An index outside the list would name no photo: show the first.
  if (currentIndex < 0 || currentIndex >= static_cast<int>(imageInfoArray.size())) currentIndex = 0;
}

// Runs only when create was given -1.
void ImageMediaPlayViewController::initCurrentIndex() {
  if (currentIndex != -1) return;
  // Only a renderer can already show the photo; on the phone the first push
  // is the user's own.
  isPlayingInRemoteByPlayingButton = !isPlayInLocal;
  currentIndex = isPlayInLocal ? mPlayManager->getLocalCurrentPlayIndex() : mPlayManager->getRemoteCurrentPlayIndex();
}

// A null list gives an empty result; null entries and entries that are not images are skipped.
std::vector<std::shared_ptr<DLNAImageInfo>> ImageMediaPlayViewController::getImageInfoArrayFromPlayList(
    const std::shared_ptr<PlayListItems>& list) {
  std::vector<std::shared_ptr<DLNAImageInfo>> out;
  if (!list) return out;
  for (auto& entry : *list) {
    if (auto img = std::dynamic_pointer_cast<DLNAImageInfo>(entry ? entry->mediaInfo : nullptr)) out.push_back(img);
  }
  return out;
}

// Wraps each photo as a play list item, in the same order, for the remote play list.
std::shared_ptr<PlayListItems> ImageMediaPlayViewController::makePlayItemList(
    const std::vector<std::shared_ptr<DLNAImageInfo>>& images) {
  auto list = std::make_shared<PlayListItems>();
  for (auto& img : images) list->push_back(std::make_shared<PlayListItemInfo>(img));
  return list;
}

// Runs on every appearance: the scroller is reused while the strip is made anew, since
// viewDidDisappear drops the old one.
void ImageMediaPlayViewController::initView() {
  initImageScroller();
  initGalleryView();
  deviceChangeButton->setHidden(isPlayInLocal);
  if (!isPlayInLocal) buttonPush->setImage(Image::named("pull_button"));
}

// Ten points wider on each side to match pagePading 10, so the gap between pages lies off screen.
Rect ImageMediaPlayViewController::frameForPagingScrollView() const {
  Rect b = Application::shared().screenBounds();
  return {b.x() - 10, b.y(), b.width() + 20, b.height()};
}

void ImageMediaPlayViewController::initImageScroller() {
  if (!pagingScrollView) {
    pagingScrollView = std::make_shared<ZVCycleScrollerView>(frameForPagingScrollView());
    pagingScrollView->alwaysBounceHorizontal = true;
    // The controller supplies the pages; peloadCount and pagePading are set here only on first
    // creation.
    pagingScrollView->pageScrollDelegate = std::static_pointer_cast<ZVCycleScrollerViewDelegate>(self());
    pagingScrollView->peloadCount = 1;
    pagingScrollView->pagePading = 10;
    pagingScrollView->setAccessibilityIdentifier("pages");
  }
  // The page count follows the list on every appearance.
  pagingScrollView->setContentSizeWithPageSize(static_cast<int>(imageInfoArray.size()));
  // Inserted below the navigation bar so the bars draw over the photo.
  if (!pagingScrollView->superview()) view()->insertSubviewBelow(pagingScrollView, navigationView.get());
}

void ImageMediaPlayViewController::initGalleryView() {
  // The strip is as wide as its background and 67 high; its delegate is set after loadData.
  imageGalleryView = std::make_shared<ImageGalleryView>(Rect{0, 0, galleryBackground->bounds().width(), 67});
  imageGalleryView->setAccessibilityIdentifier("gallery");
  imageGalleryView->loadData(imageInfoArray);
  imageGalleryView->galleryDelegate = std::static_pointer_cast<ImageGalleryViewDelegate>(self());
  galleryBackground->addSubview(imageGalleryView);
}

// Views first, then the bars and status bar are hidden, the count is shown and the renderer
// observers are added; viewWillDisappear removes them again.
void ImageMediaPlayViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  initView();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  Application::shared().setStatusBarHidden(true);
  showImageCount();
  addPlayerNotificationHandler();
}

// Pages and strip move to the current photo without animation. On a renderer with the menu push
// on, the slide show starts at once. The bars count as shown and hide after kBarSeconds.
void ImageMediaPlayViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (currentIndex >= 0 && currentIndex < static_cast<int>(imageInfoArray.size())) {
    currrentPlayImage = imageInfoArray[static_cast<std::size_t>(currentIndex)];
  }
  pagingScrollView->setSelectPage(currentIndex);
  imageGalleryView->setImageIndex(currentIndex, false);
  if (!isPlayInLocal && isMenuPushButtonOn) {
    isAutoScroll = true;
    startAutoScrollWithTimeInterval(kSlideSeconds);
    buttonAutoScroll->setImage(Image::named("image_pause"));
    setIdleTimerDisabled(true);
  }
  isToolBarShowing = true;
  hideToolBarSecondsLater(kBarSeconds);
}

// Stops the strip and the chooser from reaching the controller once it is leaving.
void ImageMediaPlayViewController::clearDelegate() {
  if (imageGalleryView) imageGalleryView->galleryDelegate.reset();
  if (popup) popup->setDelegate(nullptr);
}

// Timers, renderer observers and the application observers all end here, and the slide show is
// switched off.
void ImageMediaPlayViewController::viewWillDisappear(bool animated) {
  clearDelegate();
  if (timerAutoScroll) timerAutoScroll->invalidate();
  if (timerToolBarAnimation) timerToolBarAnimation->invalidate();
  removePlayerNotificationHandler();
  ViewController::viewWillDisappear(animated);
  isAutoScroll = false;
  Application::shared().setStatusBarHidden(false);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  ++barFade_;  // a fade still running clears nothing now
  navigationView->setAlpha(1);
}

// The remote download is cancelled only when the current photo is not local; the strip is dropped
// and the device may sleep again.
void ImageMediaPlayViewController::viewDidDisappear(bool animated) {
  if (currrentPlayImage && !currrentPlayImage->isLocal()) ImageManager::getInstance()->cancelRemoteBigImageDownload();
  if (imageGalleryView) imageGalleryView->removeFromSuperview();
  imageGalleryView.reset();
  if (pagingScrollView) pagingScrollView->pageScrollDelegate.reset();
  setIdleTimerDisabled(false);
  ViewController::viewDidDisappear(animated);
}

// Drops the references to the views built in loadView.
void ImageMediaPlayViewController::viewDidUnload() {
  navigationView.reset();
  playControlLayout.reset();
  labelPhotoNumber.reset();
  buttonPush.reset();
  buttonAutoScroll.reset();
  deviceChangeButton.reset();
  galleryBackground.reset();
  imageContrlBackground.reset();
}

// Application state.

void ImageMediaPlayViewController::appDidEnterBackground(const platform::Notification& n) {
  // The name check ignores any other notification sent to this handler. Going to the background
  // stops only the timer: isAutoScroll stays set, so appDidBecomeActive restarts it.
  if (n.name != ui::kApplicationDidEnterBackgroundNotification) return;
  if (isPlayInLocal && isAutoScroll) stopAutoScrollTimer();
}

void ImageMediaPlayViewController::appDidBecomeActive(const platform::Notification& n) {
  if (n.name != ui::kApplicationDidBecomeActiveNotification) return;
  // Ignored until the view is on screen.
  if (!isViewLoaded() || !view()->window()) return;
  if (isPlayInLocal && isAutoScroll) startAutoScrollWithTimeInterval(kSlideSeconds);
  // The current page is selected again; pages are refused while the application is not active.
  if (pagingScrollView) pagingScrollView->setSelectPage(currentIndex);
}

// Actions.

void ImageMediaPlayViewController::buttonAutoScrollPressed() {
  if (isAutoScroll) {
    stopAutoScroll();
  } else {
    auto* page = pagingScrollView ? dynamic_cast<ImageScrollItem*>(pagingScrollView->getSelectedPageView()) : nullptr;
    bool ready = (currrentPlayImage && currrentPlayImage->isLocal()) || (page && page->loadBigImageSucess());
    if (ready) startAutoScrollWithTimeInterval(kSlideSeconds);
    setIdleTimerDisabled(true);
    buttonAutoScroll->setImage(Image::named("image_pause"));
    isAutoScroll = true;
  }
  toolBarPressed();
}

void ImageMediaPlayViewController::buttonAutoScrollTouchDown() {
  if (timerToolBarAnimation) timerToolBarAnimation->invalidate();
}

void ImageMediaPlayViewController::buttonAutoScrollTouchUpOutside() { hideToolBarSecondsLater(kBarSeconds); }

// On the phone the button pushes through the chooser; on a renderer it pulls back to the phone.
void ImageMediaPlayViewController::buttonPushPressed() {
  toolBarPressed();
  // Pressed while the screen still slides in: the photo it opens on.
  if (!currrentPlayImage && currentIndex >= 0 && currentIndex < static_cast<int>(imageInfoArray.size())) {
    currrentPlayImage = imageInfoArray[static_cast<std::size_t>(currentIndex)];
  }
  if (!currrentPlayImage) return;
  if (isPlayInLocal) pushImage();
  else pullImage();
}

// The list is forced; the flag lets dmrSelected ignore a pick of the renderer already in use.
void ImageMediaPlayViewController::deviceChangeButtonPressed() {
  toolBarPressed();
  selectDeviceIsShowList(true);
  isDeviceChangeButtonOn = true;
}

// Leaves the screen.
void ImageMediaPlayViewController::backClick() { GlobalVariable::back(); }

// Pages.

std::shared_ptr<View> ImageMediaPlayViewController::onCreatePageItemView() {
  // Pages are made by the scroller as needed; the photo comes in onConfigPageItemViewForIndex.
  return std::make_shared<ImageScrollItem>();
}

// Refused while the application is not active, for a view of another type or for an index outside
// the list; the delegate is set on each call because pages are reused.
bool ImageMediaPlayViewController::onConfigPageItemViewForIndex(View& page, int index) {
  if (Application::shared().applicationState() != ApplicationState::Active) return false;
  auto* item = dynamic_cast<ImageScrollItem*>(&page);
  if (!item || index < 0 || index >= static_cast<int>(imageInfoArray.size())) return false;
  item->imageDelegate = std::static_pointer_cast<ImageScrollViewDelegate>(self());
  item->loadImage(imageInfoArray[static_cast<std::size_t>(index)], index);
  return true;
}

// Frees the picture of a page leaving sight.
void ImageMediaPlayViewController::onPageItemViewDidDisappear(View& page) {
  if (auto* item = dynamic_cast<ImageScrollItem*>(&page)) item->recyleImage();
}

// With one photo the direction decides: 2 is last, 1 is first. Otherwise -1 is past the last photo
// and -2 before the first; e.g. index -1 with 10 photos shows LAST_PICTURE_MSG.
void ImageMediaPlayViewController::showImageIsEndMessageInfo(int index, int direction) {
  const char* key = nullptr;
  if (imageInfoArray.size() == 1) {
    if (direction == 2) key = "LAST_PICTURE_MSG";
    else if (direction == 1) key = "FIRST_PICTURE_MSG";
  } else if (index == -1) {
    key = "LAST_PICTURE_MSG";
  } else if (index == -2) {
    key = "FIRST_PICTURE_MSG";
  }
  if (key) ToastQueue::shared().showMessageInfo(std::static_pointer_cast<ToastHost>(self()), localized(key));
}

// The end toast comes first, because out-of-range indexes are the end markers and end the method.
// Then the current photo, strip and count follow the page; in phone mode the timer restarts only
// if the full picture is in, otherwise loadImageFinish restarts it.
void ImageMediaPlayViewController::onPageItemSelected(int index, int direction) {
  showImageIsEndMessageInfo(index, direction);
  if (index < 0 || index >= static_cast<int>(imageInfoArray.size())) return;
  currentPageNum = index;
  currentIndex = index;
  currrentPlayImage = imageInfoArray[static_cast<std::size_t>(index)];
  if (imageGalleryView) imageGalleryView->setImageIndex(index, true);
  showImageCount();
  if (isPlayInLocal) {
    auto* page = dynamic_cast<ImageScrollItem*>(pagingScrollView->getSelectedPageView());
    if (isAutoScroll && page && page->loadBigImageSucess()) startAutoScrollWithTimeInterval(kSlideSeconds);
  } else {
    // On a renderer every page change is pushed to it.
    pushImageToDmr(currentDeviceID);
  }
}

// Only a drag that begins toward the next page pauses the timer; isAutoScroll stays set so the
// slide show can resume.
void ImageMediaPlayViewController::scrollViewWillBeginDragging(ScrollView& s) {
  if (isAutoScroll && s.panGestureRecognizer() && s.panGestureRecognizer()->state() == GestureState::Began &&
      pagingScrollView->isScrollToNext()) {
    stopAutoScrollTimer();
  }
}

// Slide show.

void ImageMediaPlayViewController::startAutoScrollWithTimeInterval(double seconds) {
  // Any running timer is stopped first, so only one repeating timer fires at a time.
  if (timerAutoScroll) timerAutoScroll->invalidate();
  std::weak_ptr<ImageMediaPlayViewController> weak = self();
  timerAutoScroll = platform::Timer::schedule(platform::seconds(seconds), true, [weak](platform::Timer&) {
    if (auto s = weak.lock()) s->scrollToNextPage();
  });
}

// Stops the timer only; the flag and the button stay as they are.
void ImageMediaPlayViewController::stopAutoScrollTimer() {
  if (timerAutoScroll) timerAutoScroll->invalidate();
}

// Fully ends the slide show: timer, sleep lock, button image and flag.
void ImageMediaPlayViewController::stopAutoScroll() {
  stopAutoScrollTimer();
  setIdleTimerDisabled(false);
  if (buttonAutoScroll) buttonAutoScroll->setImage(Image::named("image_play"));
  isAutoScroll = false;
}

// With 5 photos and page 4 shown, next is 5, the list size, so the slide show stops with a toast;
// if no slide show is running, nothing happens at the end.
void ImageMediaPlayViewController::scrollToNextPage() {
  int next = pagingScrollView->selectIndex() + 1;
  if (next != static_cast<int>(imageInfoArray.size())) {
    scrollToIndex(next, true);
  } else if (isAutoScroll) {
    stopAutoScroll();
    ToastQueue::shared().showMessageInfo(std::static_pointer_cast<ToastHost>(self()),
                                         localized("FINISH_PLAYING_SLIDE_MSG"));
  }
}

// Indexes outside the list are ignored; the animated path only moves the pages, while the direct
// path also sets the photo and page number and pushes to the renderer itself.
void ImageMediaPlayViewController::scrollToIndex(int index, bool animated) {
  if (index < 0 || index >= static_cast<int>(imageInfoArray.size())) return;
  if (animated) {
    pagingScrollView->setSelectPage(index);
    return;
  }
  currrentPlayImage = imageInfoArray[static_cast<std::size_t>(index)];
  currentPageNum = index;
  pagingScrollView->setSelectPage(index);
  if (!isPlayInLocal) pushImageToDmr(currentDeviceID);
}

// Page listener.

void ImageMediaPlayViewController::loadImageFinish(bool success, const std::shared_ptr<DLNAImageInfo>& image) {
  // Answers for a photo that is no longer current are dropped.
  if (!image || image != currrentPlayImage) return;
  if (!success) {
    ToastQueue::shared().showMessageInfo(std::static_pointer_cast<ToastHost>(self()),
                                         localized("GET_NETWORk_PICTURE_FAILED_MSG"));
  }
  // In phone mode the slide timer restarts from now, so each slide stays a full interval after its
  // picture arrives.
  if (isPlayInLocal && isAutoScroll) startAutoScrollWithTimeInterval(kSlideSeconds);
}

// Toggles the bars; the hide timer restarts either way, and a hide on hidden bars does nothing.
void ImageMediaPlayViewController::imageTouchsEnd() {
  if (isToolBarShowing) hideToolBar();
  else showToolBar();
  hideToolBarSecondsLater(kBarSeconds);
}

// Only logs the page index, or -1 without a scroller.
void ImageMediaPlayViewController::imageLongPressed() {
  std::fprintf(stderr, "image %i has been long pressed!\n", pagingScrollView ? pagingScrollView->selectIndex() : -1);
}

// Swiping down on a renderer pulls back to the phone.
void ImageMediaPlayViewController::gestureRecognizerDown() {
  if (!isPlayInLocal) pullImage();
}

// Swiping up on the phone flies the photo away and opens the chooser.
void ImageMediaPlayViewController::gestureRecognizerUp() {
  if (!isPlayInLocal) return;
  showPushImageAnimation();
  pushImage();
}

// Push and pull.

void ImageMediaPlayViewController::pushImage() { selectDeviceIsShowList(false); }

// Neither keeps the renderer nor counts as automatic, so the pull toast is shown.
void ImageMediaPlayViewController::pullImage() { playImageInLocal(false, false); }

// The previous chooser is detached so its late choice is ignored; the new one is kept in popup so
// it stays alive while shown.
void ImageMediaPlayViewController::selectDeviceIsShowList(bool force) {
  auto list = DMRListPopupWindow::renderersOf(deviceManager->dmrDictionary());
  if (popup) popup->setDelegate(nullptr);
  popup = std::make_shared<DMRListPopupWindow>(list, 1);
  popup->setDelegate(std::static_pointer_cast<DMRListPopupWindowDelegate>(self()));
  popup->showDmrListFromView(shared_from_this(), force);
}

// The renderer id is turned into text for comparing with currentDeviceID, and the 16-byte buffer
// fits any int; id "0" is the phone.
void ImageMediaPlayViewController::dmrSelected(const std::shared_ptr<DLNADeviceInfo>& device) {
  if (!device) return;
  char id[16];
  std::snprintf(id, sizeof id, "%d", static_cast<int>(device->dlnaDeviceID()));
  if (std::string(id) == "0") {
    playImageInLocal(false, false);
    return;
  }
  // Picking the renderer already in use from the change button does nothing.
  if (isDeviceChangeButtonOn && !isPlayInLocal && currentDeviceID == id) {
    isDeviceChangeButtonOn = false;
    return;
  }
  // A renderer in use is stopped before the switch.
  if (!isPlayInLocal) mPlayManager->remoteStop(false);
  deviceChangeButton->setHidden(false);
  pushImageToDmr(id);
}

// The phone id is never pushed. The flag skips only one push, since the renderer already shows the
// photo. Otherwise the whole list goes to the renderer with currentIndex, and autoplay is off
// because this screen steps the slides.
void ImageMediaPlayViewController::pushImageToDmr(const std::string& deviceID) {
  if (deviceID == "0") return;
  if (isPlayingInRemoteByPlayingButton) {
    isPlayingInRemoteByPlayingButton = false;  // the renderer shows this photo already
    return;
  }
  currentDeviceID = deviceID;
  isPlayInLocal = false;
  mPlayManager->setRemotePlayList(makePlayItemList(imageInfoArray), currentIndex);
  mPlayManager->setRemoteAutoPlayNext(false);
  mPlayManager->setRemotePlayDeviceId(deviceID);
  mPlayManager->remotePlay(0);
  if (buttonPush) buttonPush->setImage(Image::named("pull_button"));
}

// Does nothing when already on the phone. The slide show stops, the renderer stops (kept or left
// as keepRenderer says), and the photos become the local play list. The pull toast is shown only
// when the user pulled.
void ImageMediaPlayViewController::playImageInLocal(bool keepRenderer, bool isAutoPull) {
  if (isPlayInLocal) return;
  if (isAutoScroll) stopAutoScroll();
  mPlayManager->remoteStop(keepRenderer);
  isPlayInLocal = true;
  isPlayingInRemoteByPlayingButton = false;  // the renderer is stopped or left: the next push is a new one
  currentDeviceID = kImagePlayPhoneDeviceID;
  if (deviceChangeButton) deviceChangeButton->setHidden(true);
  std::vector<std::shared_ptr<DLNAInfo>> images(imageInfoArray.begin(), imageInfoArray.end());
  mPlayManager->setLocalImagePlayList(std::move(images));
  if (buttonPush) buttonPush->setImage(Image::named("video_push"));
  if (!isAutoPull) {
    ToastQueue::shared().showMessageInfo(std::static_pointer_cast<ToastHost>(self()), localized("PULL_MESSAGE_SHOW"));
  }
}

// A copy of the current picture flies from its place on screen to the top centre, shrinking to
// nothing over 0.8 s, and is removed when done; with no picture shown, nothing flies.
void ImageMediaPlayViewController::showPushImageAnimation() {
  auto* page = pagingScrollView ? dynamic_cast<ImageScrollItem*>(pagingScrollView->getSelectedPageView()) : nullptr;
  if (!page || !page->imageView()->image()) return;
  Rect from = page->imageView()->convertRectTo(page->imageView()->bounds(), view());
  auto flying = std::make_shared<ImageView>(page->imageView()->image());
  flying->setFrame(from);
  flying->setAccessibilityIdentifier("flyingPhoto");
  view()->addSubview(flying);
  std::weak_ptr<ImageView> weak = flying;
  View::animate(0.8, [flying, from] { flying->setFrame({from.midX(), 0, 0, 0}); }, [weak](bool) {
    if (auto f = weak.lock()) f->removeFromSuperview();
  });
}

// Bars.

void ImageMediaPlayViewController::hideToolBarSecondsLater(double seconds) {
  // One-shot; it replaces any pending hide.
  if (timerToolBarAnimation) timerToolBarAnimation->invalidate();
  std::weak_ptr<ImageMediaPlayViewController> weak = self();
  timerToolBarAnimation = platform::Timer::schedule(platform::seconds(seconds), false, [weak](platform::Timer&) {
    if (auto s = weak.lock()) s->hideToolBar();
  });
}

void ImageMediaPlayViewController::hideToolBar() {
  // The guard keeps a repeated hide from restarting the fade.
  if (!isToolBarShowing) return;
  isToolBarShowing = false;
  toolBarAnimationWithStartAlphaValue(1, 0);
}

// Always fades in from fully clear.
void ImageMediaPlayViewController::showToolBar() {
  isToolBarShowing = true;
  toolBarAnimationWithStartAlphaValue(0, 1);
}

// A press on a bar is an interaction like a touch on the photo: the bars
// stay (and come back when they were fading out) for another 3 s.
void ImageMediaPlayViewController::toolBarPressed() {
  // Bars fading out come back from the alpha shown now, not from 0.
  if (!isToolBarShowing && navigationView) {
    isToolBarShowing = true;
    toolBarAnimationWithStartAlphaValue(navigationView->presentationAlpha(), 1);
  }
  hideToolBarSecondsLater(kBarSeconds);
}

// A hide fades from 1 to kBarsFadedAlpha over kBarFadeSeconds, then sets 0 only if barFade_ still
// holds this fade's number. A show fades from 0 to 1 and its completion changes nothing.
void ImageMediaPlayViewController::toolBarAnimationWithStartAlphaValue(double from, double to) {
  if (!navigationView) return;
  navigationView->setAlpha(from);
  playControlLayout->setAlpha(from);
  double end = to > 0 ? to : kBarsFadedAlpha;
  unsigned fade = ++barFade_;
  std::weak_ptr<ImageMediaPlayViewController> weak = self();
  View::animate(
      kBarFadeSeconds,
      [this, end] {
        navigationView->setAlpha(end);
        playControlLayout->setAlpha(end);
      },
      [weak, fade, to](bool) {
        auto s = weak.lock();
        // A later fade has taken over the bars.
        if (!s || s->barFade_ != fade || !s->navigationView || to > 0) return;
        s->navigationView->setAlpha(0);
        s->playControlLayout->setAlpha(0);
      });
}

// The scroller's selection wins when it has one, otherwise currentIndex; e.g. index 2 of 10 shows
// "3/10".
void ImageMediaPlayViewController::showImageCount() {
  if (!labelPhotoNumber) return;
  int shown = pagingScrollView && pagingScrollView->selectIndex() >= 0 ? pagingScrollView->selectIndex() : currentIndex;
  char text[32];
  std::snprintf(text, sizeof text, "%i/%i", shown + 1, static_cast<int>(imageInfoArray.size()));
  labelPhotoNumber->setText(text);
}

// Strip.

void ImageMediaPlayViewController::showImageAtIndex(int index) { scrollToIndex(index, false); }

// A drag on the strip pauses the timer like a drag on the pages, and the bars stay for another
// kBarSeconds.
void ImageMediaPlayViewController::galleryStartDrag() {
  if (isAutoScroll && pagingScrollView->isScrollToNext()) stopAutoScrollTimer();
  hideToolBarSecondsLater(kBarSeconds);
}

void ImageMediaPlayViewController::galleryStopDrag() {
  if (isAutoScroll && pagingScrollView->isScrollToNext()) startAutoScrollWithTimeInterval(kSlideSeconds);
  hideToolBarSecondsLater(kBarSeconds);
}

// Renderer events.

void ImageMediaPlayViewController::addPlayerNotificationHandler() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ImageMediaPlayViewController> weak = self();
  // The renderer's side reports (push outcomes among them) on its own thread.
  for (const char* name : {"remoteImagePlayStateChangeNotification", "remoteImagePlayErrorNotification",
                           "remoteImagePreemptedNotification"}) {
    // Each renderer notification is handled on the main loop through a weak pointer; all three are
    // removed in removePlayerNotificationHandler.
    nc.addObserver(playerObserver_, name,
                   platform::mainLoopHandler(weak, &ImageMediaPlayViewController::handleRemotePlayerNotification));
  }
}

void ImageMediaPlayViewController::removePlayerNotificationHandler() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  nc.removeObserver(playerObserver_.get());
  // The application-state observers end with the first leave.
  nc.removeObserver(appObserver_.get());
  appObserving_ = false;
}

void ImageMediaPlayViewController::handleRemotePlayerNotification(const platform::Notification& n) {
  // In phone mode renderer notifications are logged and dropped.
  if (isPlayInLocal) {
    std::fprintf(stderr, "Error------------程序逻辑有误,在本地播放模式下不应该收到远端播放器消息\n");
    return;
  }
  if (n.name == "remoteImagePlayStateChangeNotification") handlePlayerStateChangedNotification(n);
  else if (n.name == "remoteImagePlayErrorNotification") handlePlayerPlayErrorNotification(n);
  else if (n.name == "remoteImagePreemptedNotification") handlePlayerPreemptedNotification(n);
}

// State changes need no handling here.
void ImageMediaPlayViewController::handlePlayerStateChangedNotification(const platform::Notification&) {}

void ImageMediaPlayViewController::handlePlayerPlayErrorNotification(const platform::Notification& n) {
  // The code defaults to 0 and the text to empty when the notification lacks them.
  int code = 0;
  if (auto v = n.info<int>(kNotificationValueKey)) code = *v;
  std::string text;
  if (auto e = n.info<platform::Error>(kNotificationValueDetailKey)) text = e->localizedDescription();
  // The listed codes return to the phone without the pull toast and show the error text; 0
  // restarts the slide timer; any other code only shows the text.
  switch (code) {
    case -17:
    case -15:
    case -14:
    case -13:
    case -7:
    case -6:
    case -5:
      playImageInLocal(false, true);
      ToastQueue::shared().showFaildMessageInfo(std::static_pointer_cast<ToastHost>(self()), text);
      break;
    case 0:
      if (isAutoScroll) startAutoScrollWithTimeInterval(kSlideSeconds);
      break;
    default:
      ToastQueue::shared().showFaildMessageInfo(std::static_pointer_cast<ToastHost>(self()), text);
  }
}

void ImageMediaPlayViewController::handlePlayerPreemptedNotification(const platform::Notification&) {
  // Returns to the phone keeping the renderer, without the pull toast, then tells the user the
  // renderer was taken.
  playImageInLocal(true, true);
  ToastQueue::shared().showFaildMessageInfo(std::static_pointer_cast<ToastHost>(self()),
                                            localized("DMR_LOOT_MESSAGE"));
}
