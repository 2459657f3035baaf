#include "platform/gl/GLFence.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

namespace platform {

GLFence GLFence::insert() {
  GLFence fence;
  EGLDisplay display = eglGetCurrentDisplay();
  // Creating a fence flushes the context, so the drawing starts at once.
  EGLSync sync = display == EGL_NO_DISPLAY ? EGL_NO_SYNC
                                           : eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
  if (sync == EGL_NO_SYNC) {
    glFinish();
    return fence;
  }
  fence.sync_ = std::shared_ptr<void>(sync, [display](void* s) {
    eglDestroySync(display, static_cast<EGLSync>(s));
  });
  fence.display_ = display;
  return fence;
}

bool GLFence::wait(std::chrono::nanoseconds timeout) const {
  if (!sync_) return true;
  const auto ns = timeout.count() < 0 ? 0 : timeout.count();
  // No flush flag: the fence's context flushed when it was made, and the
  // waiting thread need not have a context at all.
  EGLint status = eglClientWaitSync(static_cast<EGLDisplay>(display_),
                                    static_cast<EGLSync>(sync_.get()), 0,
                                    static_cast<EGLTime>(ns));
  // A fence that cannot be waited on (EGL_FALSE) holds nobody up.
  return status != EGL_TIMEOUT_EXPIRED;
}

}  // namespace platform
