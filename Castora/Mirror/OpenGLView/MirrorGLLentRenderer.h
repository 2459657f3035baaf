#pragma once

// Draws pictures the decoder left in the view's picture memory: the fragment
// shader reads Y, Cb and Cr straight from the buffer they were decoded into
// (a texel buffer), filters them step by step as the texture path's linear
// filtering with clamped edges does, and converts them to RGB with the same
// formula. Nothing is copied or uploaded; the renderer holds each picture
// until the drawings that may still read it are done.
//
// Needs OpenGL ES 3.2 shaders; all calls need the view's context current.

#include <GLES2/gl2.h>

#include <functional>
#include <memory>

#include "Castora/Mirror/Decoder/MirrorFrame.h"
#include "Castora/Mirror/OpenGLView/MirrorGLRenderer.h"
#include "platform/gl/GLObject.h"

class MirrorGLLentRenderer {
 public:
  // Pictures held after they were set: the one drawn now and the one before,
  // which the GL implementation may still be reading. The view lets at most
  // one picture be in flight when it sets the next, so the one before that
  // has been drawn and its memory may go back to the decoder.
  static constexpr int kHeld = MirrorGLRendererYUV::kFramesInFlight + 1;

  // The renderer, or null when the context cannot compile its shaders.
  static std::unique_ptr<MirrorGLLentRenderer> create();

  bool isValid() const { return _current >= 0; }
  // Whether the renderer can draw this lent picture: Cb and Cr rows must be
  // equally long (FFmpeg's 4:2:0 layouts always are).
  static bool canDraw(const MirrorLentPlanes& planes) {
    return planes.linesize[1] == planes.linesize[2];
  }
  // Takes a frame whose `lent` is set.
  void setFrame(const MirrorVideoFrameYUV& frame);
  // Uses the program, binds the picture and sets the uniforms; false when
  // there is nothing to draw.
  bool prepareRender();
  // Has the GL implementation prepare its code for this program now rather
  // than at the first picture: `draw` draws the quad, into nothing kept.
  void warmUp(const std::function<void()>& draw);

 private:
  MirrorGLLentRenderer() = default;
  bool build();

  struct Slot {
    std::shared_ptr<const MirrorLentPlanes> planes;
    platform::GLObject texture;  // the texel buffer view of its block
    std::uint64_t attached = 0;  // the block the texture shows
    unsigned width = 0;
    unsigned height = 0;
  };
  Slot _slots[kHeld];
  int _current = -1;
  platform::GLObject _program;
  GLint _uniformPlanes = -1;
  GLint _uniformOffsets = -1;
  GLint _uniformLinesizes = -1;
  GLint _uniformSizes = -1;
  void (*_texBuffer)(GLenum, GLenum, GLuint) = nullptr;
};
