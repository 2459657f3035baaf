/*
 * Draws the music poster as a disc that turns by clock arithmetic rather than a running animation.
 * UIDiscPosterView stores an offset and a start time, derives the angle from them, and applies it
 * as a rotation at start, pause, reset and layout. AudioPosterView stacks the backdrop image, a
 * 40% black mask and a 270-point disc. When handed a media item, it clears the art and asks
 * ImageManager for a thumbnail. The reply is posted to the main thread and applied only if it
 * still matches the current item.
 */
#include "Castora/DLNA/UI/MediaPlayer/AudioPosterView.h"

#include <cmath>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerLook.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"

using namespace ui;

// Turning begins as soon as the disc is built.
UIDiscPosterView::UIDiscPosterView(Rect frame) : View(frame) {
  playerlook::registerImages();
  setClipsToBounds(true);
  mBackgroundImage = std::make_shared<ImageView>(Image::named("disc_poster_bg.png"));
  mBackgroundImage->setClipsToBounds(true);
  defaultPosterImage_ = Image::named("music_player_default_icon.png");
  mPosterImageView = std::make_shared<ImageView>(defaultPosterImage_);
  mPosterImageView->setClipsToBounds(true);
  mPosterImageView->setContentMode(ContentMode::AspectFill);
  mPosterImageView->setBackgroundColor(Color::rgb(52, 56, 72));
  addSubview(mBackgroundImage);
  addSubview(mPosterImageView);
  // Turning from the start.
  mRotationStart = true;
  begin_ = platform::now();
}

// Worked example: duration 8 s, 2 s since begin, offset 0 gives 2·2π/8 = π/2; fmod wraps full
// turns away.
double UIDiscPosterView::angle() const {
  double a = offset_;
  if (mRotationStart) {
    a += std::chrono::duration<double>(platform::now() - begin_).count() * 2 * M_PI / duration_;
  }
  return std::fmod(a, 2 * M_PI);
}

// The transform only changes when this runs, so the drawn angle updates at start, pause, reset and
// layout.
void UIDiscPosterView::applyAngle() { mPosterImageView->setTransform(Affine::rotation(angle())); }

void UIDiscPosterView::pause() {
  if (!mRotationStart) return;
  // The angle is captured before the flag is cleared; cleared first, angle() would return the old
  // offset and drop the turn made since begin_.
  offset_ = angle();
  mRotationStart = false;
  applyAngle();
}

void UIDiscPosterView::start() {
  // A second start is ignored; otherwise begin_ would move to now while offset_ stayed, making the
  // disc jump back.
  if (mRotationStart) return;
  begin_ = platform::now();
  mRotationStart = true;
  applyAngle();
}

void UIDiscPosterView::reset() {
  mRotationStart = false;
  offset_ = 0;
  posterImage_.reset();
  mPosterImageView->setImage(defaultPosterImage_);
  applyAngle();
}

void UIDiscPosterView::setPosterImage(const std::shared_ptr<Image>& image) {
  // The same pointer again is a no-op, so a repeated delivery doesn't restart the pulse.
  if (image == posterImage_) return;
  posterImage_ = image;
  mPosterImageView->removeAllAnimations();
  if (!image) {
    mPosterImageView->setImage(defaultPosterImage_);
    return;
  }
  mPosterImageView->setImage(image);
  mPosterImageView->addAnimation("scale", 0.8);  // 1, 1.1, 0.9, 1
}

void UIDiscPosterView::setBackgroundImage(const std::shared_ptr<Image>& image) {
  backgroundImage_ = image;
  mBackgroundImage->setImage(image);
}

void UIDiscPosterView::setDefaultPosterImage(const std::shared_ptr<Image>& image) {
  defaultPosterImage_ = image;
  if (!posterImage_) mPosterImageView->setImage(image);
}

void UIDiscPosterView::setDuration(double seconds) {
  // Non-positive values are ignored, which keeps angle() from dividing by zero.
  if (seconds <= 0) return;
  // The turn so far is folded into offset_ so the speed change causes no jump: at π/2 with 8 s,
  // switching to 4 s adds π/2 per second from there.
  offset_ = angle();
  begin_ = platform::now();
  duration_ = seconds;
}

void UIDiscPosterView::layoutSubviews() {
  Rect b = bounds();
  setCornerRadius(b.width() / 2);
  mBackgroundImage->setFrame(b);
  mBackgroundImage->setCornerRadius(b.width() / 2);
  // The art sits 60 points inside the rim; a 270-point disc gives a 150-point centre, clamped to
  // zero for small discs.
  double inner = std::max(0.0, b.width() - 120);
  // The transform is cleared so the frame is set on an unrotated view, then applyAngle puts the
  // angle back.
  mPosterImageView->setTransform(Affine{});
  mPosterImageView->setFrame({b.midX() - inner / 2, b.midY() - inner / 2, inner, inner});
  mPosterImageView->setCornerRadius(inner / 2);
  applyAngle();
}

AudioPosterView::AudioPosterView(Rect frame) : View(frame) {
  playerlook::registerImages();
  setClipsToBounds(true);
  mBackgroundImageView = std::make_shared<ImageView>(Image::named("music_player_default_bg.png"));
  mBackgroundImageView->setContentMode(ContentMode::AspectFill);
  mMaskView = std::make_shared<View>();
  // White level 0 with alpha 0.4 is a 40% black veil.
  mMaskView->setBackgroundColor(Color::white(0, 0.4));
  mDiscPosterView = std::make_shared<UIDiscPosterView>(Rect{0, 0, 270, 270});
  addSubview(mBackgroundImageView);
  addSubview(mMaskView);
  addSubview(mDiscPosterView);
}

void AudioPosterView::layoutSubviews() {
  Rect b = bounds();
  mBackgroundImageView->setFrame(b);
  mMaskView->setFrame(b);
  // 135 is half the disc's fixed 270 size, centring it.
  mDiscPosterView->setFrame({b.midX() - 135, b.midY() - 135, 270, 270});
}

void AudioPosterView::start() { mDiscPosterView->start(); }
void AudioPosterView::pause() { mDiscPosterView->pause(); }

void AudioPosterView::setPosterImage(const std::shared_ptr<Image>& image, const std::shared_ptr<Image>& blurred) {
  posterImage_ = image;
  if (!image) {
    mBackgroundImageView->setImage(Image::named("music_player_default_bg.png"));
    mDiscPosterView->setPosterImage(nullptr);
    return;
  }
  // Without a blurred copy, the sharp image doubles as the backdrop.
  mBackgroundImageView->setImage(blurred ? blurred : image);
  mDiscPosterView->setPosterImage(image);
}

void AudioPosterView::setAudioInfo(const std::shared_ptr<DLNAMediaInfo>& info) {
  // The same live item is not reloaded; a null item or a different item always clears the art
  // first.
  if (info && audioInfo_.lock() == info) return;
  audioInfo_ = info;
  setPosterImage(nullptr);
  if (info) loadAudioPoster(info);
}

void AudioPosterView::loadAudioPoster(const std::shared_ptr<DLNAMediaInfo>& info) {
  ImageItemInfo item;
  item.isLocal = info->isLocal();
  item.id = info->_id();
  item.url = info->url();
  // An empty album art URI leaves the item's default in place.
  if (!info->albumartUri().empty()) item.albumartUri = info->albumartUri();
  auto detail = std::make_shared<ZVImageOtherInfo>();
  detail->setSize({static_cast<float>(bounds().width()), static_cast<float>(bounds().height())});
  detail->setKeepRatio(false);
  // The facade may answer on another thread; the view is only touched on main.
  struct Receiver : ImageCallBack {
    // The weak pointer keeps a pending request from holding the view alive.
    std::weak_ptr<AudioPosterView> view;
    void imageCallBack(ZVImagePtr image, const std::any& userInfo) override {
      platform::postToMain(view, [image, userInfo](AudioPosterView& v) { v.imageCallBack(image, userInfo); });
    }
  };
  auto receiver = std::make_shared<Receiver>();
  // shared_from_this requires the view to be owned by a shared_ptr already.
  receiver->view = std::static_pointer_cast<AudioPosterView>(shared_from_this());
  // Local items are keyed by id and remote ones by album art URI; the key returns in userInfo for
  // matching.
  std::string key = info->isLocal() ? info->_id() : info->albumartUri();
  ImageManager::getInstance()->getThumbnailImageWithDelegate(receiver, item, detail, std::any(key));
}

void AudioPosterView::imageCallBack(ZVImagePtr image, const std::any& userInfo) {
  auto info = audioInfo_.lock();
  if (!info || !image) return;
  // A reply is dropped if the item is gone, the image is null, userInfo isn't a string, or the key
  // belongs to an earlier item.
  auto key = std::any_cast<std::string>(&userInfo);
  std::string want = info->isLocal() ? info->_id() : info->albumartUri();
  if (!key || *key != want) return;
  setPosterImage(playerlook::imageFrom(image), playerlook::blurredFrom(image));
}
