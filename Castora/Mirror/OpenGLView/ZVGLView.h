#pragma once

// The view the box's screen is drawn into: one textured rectangle that fills
// the whole drawable, coloured by a YUV frame renderer. The view draws with
// its own OpenGL ES 2 context into a framebuffer whose colour renderbuffer
// takes its storage from the view's drawable layer. render() only submits
// the drawing and presents: the GL implementation draws on its own threads
// while the decode thread goes on, and at most one picture is still being
// drawn when the next frame's planes are written into its textures.
//
// Where the GL implementation can read mapped buffers while it draws, the
// view also lends the decoder its picture memory: pictures decoded there are
// drawn from where they were written, with neither the decoder's copy nor an
// upload. Pictures decoded elsewhere take the texture path.
//
// render() runs on the decode thread; set-up, layout, content mode, clearing
// and release run on the main thread. Each holds the view's drawing lock while
// it works with GL and makes the context current on its own thread first.

#include <memory>
#include <mutex>

#include "Castora/Mirror/Decoder/MirrorFrame.h"
#include "Castora/Mirror/Decoder/MirrorPictureMemory.h"
#include "Castora/Mirror/OpenGLView/MirrorGLLentRenderer.h"
#include "Castora/Mirror/OpenGLView/MirrorGLPictureMemory.h"
#include "Castora/Mirror/OpenGLView/MirrorGLRenderer.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLDrawableLayer.h"
#include "platform/gl/GLObject.h"

struct ZVRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct ZVColor {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 1;
};

enum ZVViewContentMode {
  ZVViewContentModeScaleToFill = 0,
  ZVViewContentModeScaleAspectFit = 1,
  ZVViewContentModeScaleAspectFill = 2,
};

class ZVGLView {
 public:
  // The view, or null when GL cannot be set up (the step's log line says why).
  static std::shared_ptr<ZVGLView> initWithFrame(const ZVRect& frame);
  ~ZVGLView();
  ZVGLView(const ZVGLView&) = delete;
  ZVGLView& operator=(const ZVGLView&) = delete;

  // Draws one picture and presents it; with null, redraws the textures
  // already uploaded (or only the black clear before the first frame).
  // Returns once the drawing is submitted, not drawn (see GLDrawableLayer).
  void render(const MirrorVideoFrame* frame);
  // Makes the textures for pictures of this size now rather than at the first
  // frame: making them is the costly part of a first upload (the GL
  // implementation allocates and clears their memory), and this way it is
  // done while the stream connects instead of on the decode thread. Shows
  // nothing; a picture of another size makes its own textures as before.
  void reserveTextures(unsigned width, unsigned height);
  // Memory for the decoder to decode pictures into, drawn from where they
  // were written (no copy, no upload); null when the GL implementation cannot
  // do that, and pictures are then uploaded as textures.
  std::shared_ptr<MirrorPictureMemory> pictureMemory() const;
  // Clears to the colour (black when null); nothing is presented.
  void clearScreen(const ZVColor* color);
  // Recorded only: the picture always fills the whole view.
  void setContentMode(int mode);
  int contentMode() const;
  // Gives the renderbuffer the layer's current storage and re-reads its size.
  void layoutSubviews();
  // Moves or resizes the view (one drawable pixel per point) and lays it out.
  void setFrame(const ZVRect& frame);
  ZVRect frame() const;

  platform::GLDrawableLayer& layer() { return layer_; }
  int backingWidth() const;
  int backingHeight() const;

 private:
  explicit ZVGLView(const ZVRect& frame);
  bool setUp();
  bool loadShaders();
  void updateVertices();
  void warmUp();
  void drawQuad();
  void renderLocked(const MirrorVideoFrame* frame);

  mutable std::mutex drawLock_;
  ZVRect frame_;
  int contentMode_ = ZVViewContentModeScaleToFill;
  platform::GLDrawableLayer layer_;
  std::unique_ptr<platform::GLContext> _context;
  platform::GLObject _framebuffer;
  platform::GLObject _renderbuffer;
  GLint _backingWidth = 0;
  GLint _backingHeight = 0;
  platform::GLObject _program;
  GLfloat _vertices[8] = {};
  std::unique_ptr<MirrorGLRenderer> _renderer;
  std::unique_ptr<MirrorGLLentRenderer> _lentRenderer;
  std::shared_ptr<MirrorGLPictureMemory> _memory;
  // The last picture came from the picture memory, not the textures.
  bool _lentActive = false;
};

// Makes and compiles a shader: its name, or 0 (with a log line) on failure.
GLuint compileShader(GLenum type, const char* source);
// Compiles and links a program for the view's quad, with "position" at
// attribute 0 and "texcoord" at 1: empty (with a log line) on failure.
platform::GLObject linkQuadProgram(const char* vertexSource, const char* fragmentSource);
