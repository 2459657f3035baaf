/*
 * Gives GL drawing a renderbuffer target of a set pixel size and hands each presented frame on.
 * renderbufferStorage sizes the bound renderbuffer and records the stored size. present reads that
 * storage back when a sink is set, queues a fence for pacing, tells the observer, then feeds the
 * sink. mutex_ guards the sizes, callbacks and pictures, while inFlightMutex_ guards only the
 * fence queue.
 */
#include "platform/gl/GLDrawableLayer.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>

namespace platform {

GLDrawableLayer::GLDrawableLayer(int pixelWidth, int pixelHeight)
    : width_(pixelWidth), height_(pixelHeight) {}

void GLDrawableLayer::setPixelSize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = width;
  height_ = height;
}

int GLDrawableLayer::pixelWidth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_;
}

int GLDrawableLayer::pixelHeight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return height_;
}

bool GLDrawableLayer::renderbufferStorage() {
  int w, h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    w = width_;
    h = height_;
  }
  // The size is copied under the lock and GL is called without it, so a resize from another thread
  // takes effect at the next call.
  if (w <= 0 || h <= 0) return false;
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, w, h);
  if (glGetError() != GL_NO_ERROR) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  storedWidth_ = w;
  storedHeight_ = h;
  return true;
}

bool GLDrawableLayer::present() {
  int w, h;
  GLFrameSink sink;
  std::function<void(const GLFence&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The read uses the last stored size, not the requested one, so it matches the renderbuffer
    // actually allocated.
    w = storedWidth_;
    h = storedHeight_;
    sink = sink_;
    observer = observer_;
  }
  if (w <= 0 || h <= 0) return false;
  bool readBack = true;
  // Without a sink nothing is read back: readBack stays true and present succeeds with no new
  // picture.
  if (sink) readBack = readPicture(w, h);
  GLFence fence = GLFence::insert();
  {
    std::lock_guard<std::mutex> lock(inFlightMutex_);
    // Fences that have signalled are of no more use for pacing.
    while (!inFlight_.empty() && inFlight_.front().signalled()) inFlight_.pop_front();
    if (!fence.empty()) inFlight_.push_back(fence);
  }
  if (observer) observer(fence);
  if (readBack && sink) sink(picture_);
  std::lock_guard<std::mutex> lock(mutex_);
  // After the sink has seen picture_, the swap leaves this frame in last_ and the older buffer in
  // picture_, to be reused by the next readPicture.
  if (readBack && sink) std::swap(last_, picture_);
  ++presents_;
  return readBack;
}

bool GLDrawableLayer::readPicture(int w, int h) {
  // Reused between presents: the read-back rows and the picture being handed on.
  readBack_.resize(static_cast<std::size_t>(w) * h * 4);
  picture_.width = w;
  picture_.height = h;
  picture_.rgba.resize(readBack_.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Waits for the drawing to finish.
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
  if (glGetError() != GL_NO_ERROR) return false;
  // GL counts rows from the bottom; pictures are kept top row first.
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // Picture row y takes GL row h-1-y: with h = 320, picture row 0 is GL row 319.
  for (int y = 0; y < h; ++y)
    std::memcpy(picture_.rgba.data() + y * row, readBack_.data() + (h - 1 - y) * row, row);
  return true;
}

void GLDrawableLayer::waitForFramesInFlight(std::size_t count) {
  for (;;) {
    GLFence oldest;
    {
      std::lock_guard<std::mutex> lock(inFlightMutex_);
      // Returns once no more than count fences are queued; with count 1 the caller keeps at most
      // one frame in flight.
      if (inFlight_.size() <= count) return;
      oldest = inFlight_.front();
    }
    // The wait runs without the lock so present can queue fences meanwhile. The front is dropped
    // only if it is still this fence, in case another waiter removed it already.
    oldest.wait(std::chrono::seconds(5));
    std::lock_guard<std::mutex> lock(inFlightMutex_);
    // Drop it even after a time-out: a picture that never finishes must not
    // stop the next ones.
    if (!inFlight_.empty() && inFlight_.front() == oldest) inFlight_.pop_front();
  }
}

void GLDrawableLayer::setFrameSink(GLFrameSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void GLDrawableLayer::setPresentObserver(std::function<void(const GLFence&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

GLPicture GLDrawableLayer::lastPicture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

unsigned long GLDrawableLayer::presentCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presents_;
}

}  // namespace platform
