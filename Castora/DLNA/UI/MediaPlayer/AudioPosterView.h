#pragma once

// The music player's poster: the album art blurred behind a dark mask, and a
// turning disc with the art in its middle. The disc keeps its angle across a
// pause; a new poster pulses once.

#include <any>
#include <memory>

#include "Castora/DLNA/ImageManager/ImageCallBack.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/runtime/Clock.h"
#include "platform/ui/Controls.h"

class UIDiscPosterView : public ui::View {
 public:
  explicit UIDiscPosterView(ui::Rect frame = {});
  const char* className() const override { return "UIDiscPosterView"; }

  void start();
  void pause();
  void reset();
  void setPosterImage(const std::shared_ptr<ui::Image>& image);
  void setBackgroundImage(const std::shared_ptr<ui::Image>& image);
  void setDefaultPosterImage(const std::shared_ptr<ui::Image>& image);
  void setDuration(double seconds);

  bool isTurning() const { return mRotationStart; }
  // The disc's angle now, in radians.
  double angle() const;
  const std::shared_ptr<ui::Image>& posterImage() const { return posterImage_; }
  ui::ImageView* posterImageView() const { return mPosterImageView.get(); }

  void layoutSubviews() override;

 private:
  void applyAngle();

  std::shared_ptr<ui::ImageView> mBackgroundImage, mPosterImageView;
  std::shared_ptr<ui::Image> posterImage_, backgroundImage_, defaultPosterImage_;
  double duration_ = 8;
  bool mRotationStart = false;
  // Turning: angle = offset + elapsed since begin; paused: angle = offset.
  platform::TimePoint begin_{};
  double offset_ = 0;
};

class AudioPosterView : public ui::View, public ImageCallBack {
 public:
  explicit AudioPosterView(ui::Rect frame = {});
  const char* className() const override { return "AudioPosterView"; }

  void start();
  void pause();
  void setPosterImage(const std::shared_ptr<ui::Image>& image, const std::shared_ptr<ui::Image>& blurred = nullptr);
  void setAudioInfo(const std::shared_ptr<DLNAMediaInfo>& info);
  void loadAudioPoster(const std::shared_ptr<DLNAMediaInfo>& info);
  void imageCallBack(ZVImagePtr image, const std::any& userInfo) override;

  UIDiscPosterView* disc() const { return mDiscPosterView.get(); }
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::ImageView> mBackgroundImageView;
  std::shared_ptr<ui::View> mMaskView;
  std::shared_ptr<UIDiscPosterView> mDiscPosterView;
  std::shared_ptr<ui::Image> posterImage_;
  std::weak_ptr<DLNAMediaInfo> audioInfo_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
