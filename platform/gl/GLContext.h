#pragma once

// An OpenGL ES 2 rendering context on EGL. There is no window system: the
// context renders into framebuffer objects (see GLDrawableLayer.h) and is made
// current on whichever thread draws. EGL lets a context be current on one
// thread at a time, so a thread that is done drawing calls clearCurrent()
// before another thread takes the context.

#include <memory>
#include <string>

namespace platform {

class GLContext {
 public:
  // Answers null and fills `error` when EGL or an ES 2 context is not to be had.
  static std::unique_ptr<GLContext> create(std::string* error = nullptr);
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Makes the context current on the calling thread.
  bool makeCurrent();
  // Releases the calling thread's current context when it is this one.
  void clearCurrent();
  bool isCurrent() const;

  // "llvmpipe (LLVM ...)" and the like, for logs and tests.
  std::string rendererName();

 private:
  struct Impl;
  explicit GLContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
