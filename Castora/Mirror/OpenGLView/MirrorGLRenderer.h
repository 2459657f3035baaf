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
  // Binds the textures and sets the samplers; false when there is nothing to draw.
  virtual bool prepareRender() = 0;
};

// Y, Cb and Cr planes in three single-channel textures, turned into RGB in
// the fragment shader.
class MirrorGLRendererYUV : public MirrorGLRenderer {
 public:
  bool isValid() const override;
  const char* fragmentShader() const override;
  void resolveUniforms(GLuint program) override;
  void setFrame(const MirrorVideoFrame& frame) override;
  bool prepareRender() override;

 private:
  platform::GLObject _textures[3];
  GLint _uniformSamplers[3] = {-1, -1, -1};
  // Size of the storage the textures have (0 before the first frame).
  unsigned _width = 0;
  unsigned _height = 0;
};

// Packed RGB in one texture. Nothing draws RGB frames yet.
class MirrorGLRendererRGB : public MirrorGLRenderer {
 public:
  bool isValid() const override;
  const char* fragmentShader() const override;
  void resolveUniforms(GLuint program) override;
  void setFrame(const MirrorVideoFrame& frame) override;
  bool prepareRender() override;

 private:
  platform::GLObject _texture;
  GLint _uniformSampler = -1;
  unsigned _width = 0;
  unsigned _height = 0;
};
