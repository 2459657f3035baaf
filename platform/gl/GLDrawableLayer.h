#pragma once

// The drawable layer behind a GL view. It stands in for an on-screen layer:
// a renderbuffer takes its storage from the layer (renderbufferStorage), and
// present() reads the bound framebuffer back and hands the picture to the
// layer's frame sink, where tests, tools and debug dumps pick it up.
//
// Both calls need the drawing context current on the calling thread; the
// owner serialises them with its own drawing lock.

#include <mutex>
#include <vector>

#include "platform/gl/GLPicture.h"

namespace platform {

class GLDrawableLayer {
 public:
  GLDrawableLayer(int pixelWidth, int pixelHeight);

  // Size in pixels; takes effect at the next renderbufferStorage().
  void setPixelSize(int width, int height);
  int pixelWidth() const;
  int pixelHeight() const;

  // Drawable properties as the view sets them; this layer never keeps the
  // backing between presents and always stores RGBA8.
  bool opaque = true;
  bool retainedBacking = false;

  // Gives the renderbuffer bound to GL_RENDERBUFFER storage of the layer's
  // size, RGBA 8 bits per channel.
  bool renderbufferStorage();

  // Reads the framebuffer bound now (the layer's storage) and passes it to the
  // sink. Answers false when nothing could be read. Calls are serialised by
  // the owner's drawing lock.
  bool present();

  void setFrameSink(GLFrameSink sink);
  // The last presented picture (empty before the first present).
  GLPicture lastPicture() const;
  unsigned long presentCount() const;

 private:
  mutable std::mutex mutex_;
  int width_;
  int height_;
  int storedWidth_ = 0;
  int storedHeight_ = 0;
  GLFrameSink sink_;
  GLPicture last_;
  // Owned by the presenting thread (present() is serialised by the owner).
  std::vector<std::uint8_t> readBack_;
  GLPicture picture_;
  unsigned long presents_ = 0;
};

}  // namespace platform
