#pragma once

// The drawable layer behind a GL view. It stands in for an on-screen layer:
// a renderbuffer takes its storage from the layer (renderbufferStorage), and
// present() hands what was drawn on. The GL implementation draws on threads of
// its own, as a GPU would: present() only flushes and marks the picture with
// a fence, and the picture is on screen once that fence signals. Only when a
// frame sink is set (tests, tools, debug dumps) does present() wait for the
// drawing and read the picture back for it.
//
// The calls that touch GL need the drawing context current on the calling
// thread; the owner serialises them with its own drawing lock.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/gl/GLFence.h"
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

  // Presents what was drawn into the framebuffer bound now (the layer's
  // storage): flushes it and keeps a fence for it; with a frame sink, reads
  // it back and passes it to the sink first. Answers false when a read-back
  // failed. Calls are serialised by the owner's drawing lock.
  bool present();

  // Waits until at most `count` presented pictures are still being drawn.
  // Needs no context.
  void waitForFramesInFlight(std::size_t count);

  // Receives every presented picture read back, on the presenting thread.
  void setFrameSink(GLFrameSink sink);
  // Receives, on the presenting thread, the fence of every present: the
  // picture is shown once it signals. Holding or waiting on it delays nothing.
  void setPresentObserver(std::function<void(const GLFence&)> observer);
  // The last picture read back for the frame sink (empty before the first).
  GLPicture lastPicture() const;
  unsigned long presentCount() const;

 private:
  bool readPicture(int width, int height);

  mutable std::mutex mutex_;
  int width_;
  int height_;
  int storedWidth_ = 0;
  int storedHeight_ = 0;
  GLFrameSink sink_;
  std::function<void(const GLFence&)> observer_;
  GLPicture last_;
  // Fences of presents that may still be drawn, oldest first.
  std::mutex inFlightMutex_;
  std::deque<GLFence> inFlight_;
  // Owned by the presenting thread (present() is serialised by the owner).
  std::vector<std::uint8_t> readBack_;
  GLPicture picture_;
  unsigned long presents_ = 0;
};

}  // namespace platform
