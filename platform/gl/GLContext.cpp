#include "platform/gl/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

// llvmpipe starts one rasterizer thread per CPU, and every flush wakes all of
// them. Our pictures are small (a 568 x 320 view): four threads draw one well
// within a frame period, while on a virtual machine each wake costs the
// drawing thread some 20 microseconds, and more threads also take more CPUs
// from the decoding that runs beside them. A value the user set stands.
constexpr unsigned kRasterizerThreads = 4;

bool limitRasterizerThreads() {
  if (std::getenv("LP_NUM_THREADS")) return false;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const std::string count = std::to_string(std::min(cpus, kRasterizerThreads));
  return setenv("LP_NUM_THREADS", count.c_str(), 0) == 0;
}

// Set before main, while the process has a single thread: setenv is not safe
// once other threads may read the environment, and llvmpipe reads it when the
// display is initialised.
const bool kRasterizerThreadsLimited = limitRasterizerThreads();

std::string eglErrorText(const char* step) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed: EGL error 0x%x", step, eglGetError());
  return text;
}

// One display for the process. Mesa's surfaceless platform needs neither a
// window system nor a GPU; llvmpipe renders in software. The display is
// initialised once and left for the process's exit, since contexts on other
// threads may still be alive when any single owner goes away.
EGLDisplay processDisplay(std::string* error) {
  static std::once_flag once;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  std::call_once(once, [] {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay d = EGL_NO_DISPLAY;
    if (getPlatformDisplay)
      d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d == EGL_NO_DISPLAY) {
      failure = "no EGL display";
      return;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
      failure = eglErrorText("eglInitialize");
      return;
    }
    display = d;
  });
  if (display == EGL_NO_DISPLAY && error) *error = failure;
  return display;
}

struct ContextDeleter {
  EGLDisplay display = EGL_NO_DISPLAY;
  void operator()(void* c) const { eglDestroyContext(display, static_cast<EGLContext>(c)); }
};
struct SurfaceDeleter {
  EGLDisplay display = EGL_NO_DISPLAY;
  void operator()(void* s) const { eglDestroySurface(display, static_cast<EGLSurface>(s)); }
};

}  // namespace

struct GLContext::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  // A 1x1 pbuffer to be current with; all drawing goes to framebuffer objects.
  std::unique_ptr<void, SurfaceDeleter> surface{nullptr, SurfaceDeleter{}};
  std::unique_ptr<void, ContextDeleter> context{nullptr, ContextDeleter{}};
};

std::unique_ptr<GLContext> GLContext::create(std::string* error, const GLContext* shareWith) {
  auto impl = std::make_unique<Impl>();
  impl->display = processDisplay(error);
  if (impl->display == EGL_NO_DISPLAY) return nullptr;
  EGLDisplay d = impl->display;

  const EGLint configAttributes[] = {EGL_SURFACE_TYPE,    EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_RED_SIZE,        8,
                                     EGL_GREEN_SIZE,      8,
                                     EGL_BLUE_SIZE,       8,
                                     EGL_ALPHA_SIZE,      8,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(d, configAttributes, &config, 1, &count) || count < 1) {
    if (error) *error = "no EGL config for OpenGL ES 2 with RGBA8";
    return nullptr;
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    if (error) *error = eglErrorText("eglBindAPI");
    return nullptr;
  }
  const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(d, config, surfaceAttributes);
  if (surface == EGL_NO_SURFACE) {
    if (error) *error = eglErrorText("eglCreatePbufferSurface");
    return nullptr;
  }
  impl->surface = std::unique_ptr<void, SurfaceDeleter>(surface, SurfaceDeleter{d});
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext share = shareWith ? shareWith->impl_->context.get() : EGL_NO_CONTEXT;
  EGLContext context = eglCreateContext(d, config, share, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    if (error) *error = eglErrorText("eglCreateContext");
    return nullptr;
  }
  impl->context = std::unique_ptr<void, ContextDeleter>(context, ContextDeleter{d});
  return std::unique_ptr<GLContext>(new GLContext(std::move(impl)));
}

GLContext::GLContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GLContext::~GLContext() {
  clearCurrent();
  // Members go in reverse order: context first, then its pbuffer.
}

bool GLContext::makeCurrent() {
  if (isCurrent()) return true;
  return eglMakeCurrent(impl_->display, impl_->surface.get(), impl_->surface.get(),
                        impl_->context.get()) == EGL_TRUE;
}

void GLContext::clearCurrent() {
  if (isCurrent())
    eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GLContext::isCurrent() const {
  return impl_->context && eglGetCurrentContext() == impl_->context.get();
}

void* GLContext::procAddress(const char* name) {
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

std::string GLContext::rendererName() {
  bool wasCurrent = isCurrent();
  if (!makeCurrent()) return {};
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::string result = name ? name : "";
  if (!wasCurrent) clearCurrent();
  return result;
}

GLContextScope::GLContextScope(GLContext& context)
    : display_(eglGetCurrentDisplay()),
      draw_(eglGetCurrentSurface(EGL_DRAW)),
      read_(eglGetCurrentSurface(EGL_READ)),
      previous_(eglGetCurrentContext()),
      ok_(context.makeCurrent()) {}

GLContextScope::~GLContextScope() {
  if (previous_ != EGL_NO_CONTEXT) {
    eglMakeCurrent(display_, draw_, read_, previous_);
    return;
  }
  EGLDisplay current = eglGetCurrentDisplay();
  if (current != EGL_NO_DISPLAY)
    eglMakeCurrent(current, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace platform
