#pragma once

// A GL object name that deletes itself. Deleting needs its context current on
// the calling thread; the owner makes it current before dropping the object.

#include <GLES2/gl2.h>

#include <utility>

namespace platform {

enum class GLObjectKind { Framebuffer, Renderbuffer, Texture, Program, Shader };

class GLObject {
 public:
  GLObject() = default;
  GLObject(GLObjectKind kind, GLuint name) : kind_(kind), name_(name) {}
  ~GLObject() { reset(); }
  GLObject(GLObject&& other) noexcept : kind_(other.kind_), name_(other.release()) {}
  GLObject& operator=(GLObject&& other) noexcept {
    if (this != &other) {
      reset();
      kind_ = other.kind_;
      name_ = other.release();
    }
    return *this;
  }
  GLObject(const GLObject&) = delete;
  GLObject& operator=(const GLObject&) = delete;

  GLuint get() const { return name_; }
  explicit operator bool() const { return name_ != 0; }
  GLuint release() { return std::exchange(name_, 0); }

  void reset() {
    GLuint n = release();
    if (n == 0) return;
    switch (kind_) {
      case GLObjectKind::Framebuffer: glDeleteFramebuffers(1, &n); break;
      case GLObjectKind::Renderbuffer: glDeleteRenderbuffers(1, &n); break;
      case GLObjectKind::Texture: glDeleteTextures(1, &n); break;
      case GLObjectKind::Program: glDeleteProgram(n); break;
      case GLObjectKind::Shader: glDeleteShader(n); break;
    }
  }

 private:
  GLObjectKind kind_ = GLObjectKind::Texture;
  GLuint name_ = 0;
};

}  // namespace platform
