#include "Castora/Mirror/OpenGLView/ZVGLView.h"

#include <string>

#include "Castora/Mirror/MirrorLog.h"

namespace {

const char kGLViewVertexShader[] = R"(
attribute vec4 position;
attribute vec2 texcoord;
varying vec2 v_texcoord;
void main()
{
    gl_Position = position;
    v_texcoord = texcoord.xy;
}
)";

// The first picture row goes to the top of the view.
const GLfloat kTexCoords[8] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

int pixels(float points) { return points > 0 ? static_cast<int>(points + 0.5f) : 0; }

// Keeps the context current for one step and lets go of it afterwards, so the
// other thread can take it for the next step.
class CurrentContext {
 public:
  explicit CurrentContext(platform::GLContext& c) : context_(c), ok_(c.makeCurrent()) {}
  ~CurrentContext() { context_.clearCurrent(); }
  bool ok() const { return ok_; }

 private:
  platform::GLContext& context_;
  bool ok_;
};

}  // namespace

GLuint compileShader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (shader == 0 || shader == GL_INVALID_ENUM) {
    ZVMirrorLog("Failed to create shader %d", static_cast<int>(type));
    return 0;
  }
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == GL_FALSE) {
    char info[512] = {};
    glGetShaderInfoLog(shader, sizeof info - 1, nullptr, info);
    glDeleteShader(shader);
    ZVMirrorLog("Failed to compile shader:\n%s", info);
    return 0;
  }
  return shader;
}

platform::GLObject linkQuadProgram(const char* vertexSource, const char* fragmentSource) {
  platform::GLObject vertex(platform::GLObjectKind::Shader,
                            compileShader(GL_VERTEX_SHADER, vertexSource));
  if (!vertex) return {};
  platform::GLObject fragment(platform::GLObjectKind::Shader,
                              compileShader(GL_FRAGMENT_SHADER, fragmentSource));
  if (!fragment) return {};
  platform::GLObject program(platform::GLObjectKind::Program, glCreateProgram());
  glAttachShader(program.get(), vertex.get());
  glAttachShader(program.get(), fragment.get());
  glBindAttribLocation(program.get(), 0, "position");
  glBindAttribLocation(program.get(), 1, "texcoord");
  glLinkProgram(program.get());
  GLint status = GL_FALSE;
  glGetProgramiv(program.get(), GL_LINK_STATUS, &status);
  if (status == GL_FALSE) {
    ZVMirrorLog("Failed to link program %d", static_cast<int>(program.get()));
    return {};
  }
  // The shaders go with their objects here; the program keeps what it needs.
  return program;
}

ZVGLView::ZVGLView(const ZVRect& frame)
    : frame_(frame), layer_(pixels(frame.width), pixels(frame.height)) {}

std::shared_ptr<ZVGLView> ZVGLView::initWithFrame(const ZVRect& frame) {
  std::shared_ptr<ZVGLView> view(new ZVGLView(frame));
  if (!view->setUp()) return nullptr;
  return view;
}

bool ZVGLView::setUp() {
  std::lock_guard<std::mutex> lock(drawLock_);
  _renderer = std::make_unique<MirrorGLRendererYUV>();
  layer_.opaque = true;
  layer_.retainedBacking = false;

  std::string error;
  _context = platform::GLContext::create(&error);
  if (!_context || !_context->makeCurrent()) {
    ZVMirrorLog("failed to setup EAGLContext");
    if (!error.empty()) ZVMirrorLog("%s", error.c_str());
    return false;
  }
  CurrentContext current(*_context);

  GLuint name = 0;
  glGenFramebuffers(1, &name);
  _framebuffer = platform::GLObject(platform::GLObjectKind::Framebuffer, name);
  glGenRenderbuffers(1, &name);
  _renderbuffer = platform::GLObject(platform::GLObjectKind::Renderbuffer, name);
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
  glBindRenderbuffer(GL_RENDERBUFFER, _renderbuffer.get());
  layer_.renderbufferStorage();
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &_backingWidth);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &_backingHeight);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            _renderbuffer.get());
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    ZVMirrorLog("failed to make complete framebuffer object %x", status);
    _framebuffer.reset();
    _renderbuffer.reset();
    return false;
  }
  GLenum glError = glGetError();
  if (glError != GL_NO_ERROR) {
    ZVMirrorLog("failed to setup GL %x", glError);
    _framebuffer.reset();
    _renderbuffer.reset();
    return false;
  }
  if (!loadShaders()) {
    _framebuffer.reset();
    _renderbuffer.reset();
    return false;
  }
  updateVertices();
  _lentRenderer = MirrorGLLentRenderer::create();
  if (_lentRenderer) _memory = MirrorGLPictureMemory::create(*_context);
  if (!_memory) _lentRenderer.reset();
  warmUp();
  ZVMirrorLog("OK setup GL");
  return true;
}

// The GL implementation may prepare its code for a draw only when it first
// sees it; llvmpipe compiles it then, which takes tens of milliseconds. One
// unseen draw with textures of the kind pictures use (not a power of two in
// size) does that here, before the stream starts, rather than at the first
// picture. Nothing of it is presented or kept: the next render clears.
void ZVGLView::warmUp() {
  MirrorGLRendererYUV scratch;
  scratch.resolveUniforms(_program.get());
  MirrorVideoFrameYUV frame;
  frame.allocate(6, 6);
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
  glViewport(0, 0, _backingWidth, _backingHeight);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(_program.get());
  scratch.setFrame(frame);
  if (scratch.prepareRender()) drawQuad();
  if (_lentRenderer) _lentRenderer->warmUp([this] { drawQuad(); });
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
}

void ZVGLView::drawQuad() {
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, _vertices);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

ZVGLView::~ZVGLView() {
  std::lock_guard<std::mutex> lock(drawLock_);
  if (!_context) return;
  // Pictures still being drawn finish before their textures and targets go.
  layer_.waitForFramesInFlight(0);
  CurrentContext current(*_context);
  _renderer.reset();
  // Pictures held go back to the picture memory, which outlives the view
  // while the decoder still has blocks of it.
  _lentRenderer.reset();
  _memory.reset();
  _framebuffer.reset();
  _renderbuffer.reset();
  _program.reset();
}

bool ZVGLView::loadShaders() {
  platform::GLObject program = linkQuadProgram(kGLViewVertexShader, _renderer->fragmentShader());
  if (!program) return false;
  GLint status = GL_FALSE;
  glValidateProgram(program.get());
  glGetProgramiv(program.get(), GL_VALIDATE_STATUS, &status);
  const bool valid = status != GL_FALSE;
  if (!valid) ZVMirrorLog("Failed to validate program %d", static_cast<int>(program.get()));
  _renderer->resolveUniforms(program.get());
  if (!valid) return false;
  _program = std::move(program);
  ZVMirrorLog("OK setup GL programm");
  return true;
}

void ZVGLView::updateVertices() {
  static const GLfloat corners[8] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 8; ++i) _vertices[i] = corners[i];
}

void ZVGLView::render(const MirrorVideoFrame* frame) {
  std::lock_guard<std::mutex> lock(drawLock_);
  renderLocked(frame);
}

void ZVGLView::renderLocked(const MirrorVideoFrame* frame) {
  CurrentContext current(*_context);
  if (!current.ok()) return;
  if (frame) {
    // The textures the frame goes into must be done with (see the renderer).
    // The upload comes before this picture's clear: writing a texture while
    // drawing commands wait unsubmitted would submit them and wait for them.
    layer_.waitForFramesInFlight(MirrorGLRendererYUV::kFramesInFlight);
    const auto* yuv = frame->format() == kMirrorFrameFormatYUV
                          ? static_cast<const MirrorVideoFrameYUV*>(frame)
                          : nullptr;
    _lentActive = yuv && yuv->lent && _memory && _memory->find(yuv->lent->data[0]) &&
                  MirrorGLLentRenderer::canDraw(*yuv->lent);
    if (_lentActive) {
      _lentRenderer->setFrame(*yuv);
    } else if (yuv && yuv->lent) {
      // Lent by another view's memory, which this context cannot read, or laid
      // out so that the lent renderer cannot draw it.
      MirrorVideoFrameYUV packed = *yuv;
      packed.packLentPlanes();
      _renderer->setFrame(packed);
    } else {
      _renderer->setFrame(*frame);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
  glViewport(0, 0, _backingWidth, _backingHeight);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (_lentActive) {
    if (_lentRenderer->prepareRender()) drawQuad();
  } else {
    glUseProgram(_program.get());
    if (_renderer->prepareRender()) drawQuad();
  }
  glBindRenderbuffer(GL_RENDERBUFFER, _renderbuffer.get());
  // Hands the picture on without waiting for it to be drawn (unless a frame
  // sink wants it read back).
  layer_.present();
}

void ZVGLView::reserveTextures(unsigned width, unsigned height) {
  std::lock_guard<std::mutex> lock(drawLock_);
  CurrentContext current(*_context);
  if (!current.ok()) return;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  _renderer->reserve(width, height);
}

std::shared_ptr<MirrorPictureMemory> ZVGLView::pictureMemory() const {
  std::lock_guard<std::mutex> lock(drawLock_);
  return _memory;
}

void ZVGLView::clearScreen(const ZVColor* color) {
  std::lock_guard<std::mutex> lock(drawLock_);
  CurrentContext current(*_context);
  if (!current.ok()) return;
  ZVColor c = color ? *color : ZVColor{0, 0, 0, 1};
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
  glClearColor(c.red, c.green, c.blue, c.alpha);
  glClear(GL_COLOR_BUFFER_BIT);
}

void ZVGLView::setContentMode(int mode) {
  std::lock_guard<std::mutex> lock(drawLock_);
  contentMode_ = mode;
  updateVertices();
  if (_renderer->isValid() || (_lentRenderer && _lentRenderer->isValid())) renderLocked(nullptr);
}

int ZVGLView::contentMode() const {
  std::lock_guard<std::mutex> lock(drawLock_);
  return contentMode_;
}

void ZVGLView::layoutSubviews() {
  std::lock_guard<std::mutex> lock(drawLock_);
  CurrentContext current(*_context);
  if (!current.ok()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.get());
  glBindRenderbuffer(GL_RENDERBUFFER, _renderbuffer.get());
  layer_.renderbufferStorage();
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &_backingWidth);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &_backingHeight);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    ZVMirrorLog("failed to make complete framebuffer object %x", status);
  } else {
    ZVMirrorLog("OK setup GL framebuffer %d:%d", _backingWidth, _backingHeight);
  }
  updateVertices();
}

void ZVGLView::setFrame(const ZVRect& frame) {
  {
    std::lock_guard<std::mutex> lock(drawLock_);
    frame_ = frame;
    layer_.setPixelSize(pixels(frame.width), pixels(frame.height));
  }
  layoutSubviews();
}

ZVRect ZVGLView::frame() const {
  std::lock_guard<std::mutex> lock(drawLock_);
  return frame_;
}

int ZVGLView::backingWidth() const {
  std::lock_guard<std::mutex> lock(drawLock_);
  return _backingWidth;
}

int ZVGLView::backingHeight() const {
  std::lock_guard<std::mutex> lock(drawLock_);
  return _backingHeight;
}
