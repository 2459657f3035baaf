#pragma once

// Frame renderers of the GL view: each brings its fragment shader and puts a
// frame's pixels into its textures. All calls need the view's context current.

#include "Castora/Mirror/Decoder/MirrorFrame.h"
#include "platform/gl/GLObject.h"

class MirrorGLRenderer {
 public:
  virtual ~MirrorGLRenderer() = default;
  // Textures exist (a frame has been uploaded).
  virtual bool isValid() const = 0;
  virtual const char* fragmentShader() const = 0;
  virtual void resolveUniforms(GLuint program) = 0;
  virtual void setFrame(const MirrorVideoFrame& frame) = 0;
  // Gives the textures storage for pictures of this size ahead of the first
  // frame, which is then only written into them. Draws nothing: the renderer
  // stays invalid until a frame is set. Does nothing once a frame is set.
  virtual void reserve(unsigned width, unsigned height) = 0;
  // Binds the textures and sets the samplers; false when there is nothing to draw.
  virtual bool prepareRender() = 0;
};

// Y, Cb and Cr planes in three single-channel textures, turned into RGB in
// the fragment shader.
//
// The GL implementation draws a picture after render() has returned, and
// writing into textures that may still be drawn from waits for that drawing.
// So pictures take turns over three texture sets: the one the picture in
// flight is drawn from, the one before it (llvmpipe lets go of a texture
// only once the drawing after the one that used it is done) and the one
// written now. The caller lets at most kFramesInFlight pictures be in flight
// when it hands in a new frame.
class MirrorGLRendererYUV : public MirrorGLRenderer {
 public:
  static constexpr int kFramesInFlight = 1;
  static constexpr int kTextureSets = kFramesInFlight + 2;

  bool isValid() const override;
  const char* fragmentShader() const override;
  void resolveUniforms(GLuint program) override;
  void setFrame(const MirrorVideoFrame& frame) override;
  void reserve(unsigned width, unsigned height) override;
  bool prepareRender() override;

 private:
  struct TextureSet {
    platform::GLObject textures[3];
    // Size of the storage the textures have (0 before their first frame).
    unsigned width = 0;
    unsigned height = 0;
  };
  TextureSet _sets[kTextureSets];
  // The set holding the last frame; -1 before the first.
  int _current = -1;
  GLint _uniformSamplers[3] = {-1, -1, -1};
};

// Packed RGB in one texture. Nothing draws RGB frames yet.
class MirrorGLRendererRGB : public MirrorGLRenderer {
 public:
  bool isValid() const override;
  const char* fragmentShader() const override;
  void resolveUniforms(GLuint program) override;
  void setFrame(const MirrorVideoFrame& frame) override;
  void reserve(unsigned width, unsigned height) override;
  bool prepareRender() override;

 private:
  platform::GLObject _texture;
  GLint _uniformSampler = -1;
  unsigned _width = 0;
  unsigned _height = 0;
  // A frame has been uploaded (reserved storage alone holds no picture).
  bool _hasPicture = false;
};
