#pragma once

// What a screen passes with an image request, and how it is answered.

#include <any>
#include <atomic>
#include <mutex>

#include "Castora/DLNA/ImageManager/ZVImage.h"

struct ZVImageSize {
  float width = 0;
  float height = 0;
};

class ImageCallBack {
 public:
  virtual ~ImageCallBack() = default;
  // The image asked for, or null, with the caller's userInfo unchanged.
  virtual void imageCallBack(ZVImagePtr image, const std::any& userInfo) = 0;
};

// The size of the view that will show the image and whether to keep its ratio.
class ZVImageOtherInfo {
 public:
  ZVImageSize size() const {
    std::lock_guard<std::mutex> g(m_);
    return size_;
  }
  void setSize(ZVImageSize s) {
    std::lock_guard<std::mutex> g(m_);
    size_ = s;
  }
  bool keepRatio() const { return keepRatio_; }
  void setKeepRatio(bool k) { keepRatio_ = k; }

 private:
  mutable std::mutex m_;
  ZVImageSize size_;
  std::atomic<bool> keepRatio_{false};
};
