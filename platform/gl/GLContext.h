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
  // A context made to share with another sees that one's buffers and textures.
  static std::unique_ptr<GLContext> create(std::string* error = nullptr,
                                           const GLContext* shareWith = nullptr);
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Makes the context current on the calling thread.
  bool makeCurrent();
  // Releases the calling thread's current context when it is this one.
  void clearCurrent();
  bool isCurrent() const;

  // An entry point of the GL or EGL implementation (extensions included), or null.
  static void* procAddress(const char* name);

  // "llvmpipe (LLVM ...)" and the like, for logs and tests.
  std::string rendererName();

 private:
  struct Impl;
  explicit GLContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Makes a context current on this thread for a scope, then puts back the
// context (or none) that was current before.
class GLContextScope {
 public:
  explicit GLContextScope(GLContext& context);
  ~GLContextScope();
  GLContextScope(const GLContextScope&) = delete;
  GLContextScope& operator=(const GLContextScope&) = delete;
  bool ok() const { return ok_; }

 private:
  void* display_;
  void* draw_;
  void* read_;
  void* previous_;
  bool ok_;
};

}  // namespace platform
