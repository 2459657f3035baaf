/*
 * Two renderers turn decoded frames into textures that a fragment shader samples for the view's
 * quad. YUV frames go into three single-channel textures, and the shader converts them to RGB. RGB
 * frames go into one texture. Both keep texture storage while the picture size stays the same, and
 * write later frames into it with sub-image uploads. reserve() can give the textures that storage
 * before the first frame.
 */
#include "Castora/Mirror/OpenGLView/MirrorGLRenderer.h"

#include <cstdlib>

#include "Castora/Mirror/MirrorLog.h"

namespace {

// Full-range BT.601 (JPEG) coefficients: luma is used as it is, and chroma is centred by
// subtracting 0.5.
const char kYUVFragmentShader[] = R"(
varying highp vec2 v_texcoord;
uniform sampler2D s_texture_y;
uniform sampler2D s_texture_u;
uniform sampler2D s_texture_v;
void main()
{
    highp float y = texture2D(s_texture_y, v_texcoord).r;
    highp float u = texture2D(s_texture_u, v_texcoord).r - 0.5;
    highp float v = texture2D(s_texture_v, v_texcoord).r - 0.5;
    highp float r = y + 1.402 * v;
    highp float g = y - 0.344 * u - 0.714 * v;
    highp float b = y + 1.772 * u;
    gl_FragColor = vec4(r, g, b, 1.0);
}
)";

const char kRGBFragmentShader[] = R"(
varying highp vec2 v_texcoord;
uniform sampler2D s_texture;
void main()
{
    gl_FragColor = texture2D(s_texture, v_texcoord);
}
)";

// A texture keeps its storage while the picture size stays: later pictures are
// written into it rather than re-specifying it every frame.
void uploadPlane(GLuint texture, GLenum format, GLsizei width, GLsizei height,
                 const std::uint8_t* pixels, bool sameSize) {
  // Leaves the texture bound on whichever unit is active.
  glBindTexture(GL_TEXTURE_2D, texture);
  if (sameSize) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  // A null pixels pointer only allocates storage. Clamping without mipmaps keeps non-power-of-two
  // textures complete in OpenGL ES 2, so they can be sampled.
  glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The returned object owns the texture name.
platform::GLObject makeTexture() {
  GLuint name = 0;
  glGenTextures(1, &name);
  return platform::GLObject(platform::GLObjectKind::Texture, name);
}

// Frames come only from the decoder, which always fills them to size.
[[noreturn]] void brokenFrame(const char* what) {
  ZVMirrorLog("Frame planes do not match its size: %s", what);
  // A frame that does not match its size stops the process instead of being drawn from short
  // planes.
  std::abort();
}

}  // namespace

bool MirrorGLRendererYUV::isValid() const { return _current >= 0; }

const char* MirrorGLRendererYUV::fragmentShader() const { return kYUVFragmentShader; }

void MirrorGLRendererYUV::resolveUniforms(GLuint program) {
  _uniformSamplers[0] = glGetUniformLocation(program, "s_texture_y");
  _uniformSamplers[1] = glGetUniformLocation(program, "s_texture_u");
  _uniformSamplers[2] = glGetUniformLocation(program, "s_texture_v");
}

void MirrorGLRendererYUV::setFrame(const MirrorVideoFrame& frame) {
  if (frame.format() != kMirrorFrameFormatYUV) brokenFrame("not a YUV frame");
  const auto& yuv = static_cast<const MirrorVideoFrameYUV&>(frame);
  if (!yuv.planesMatchSize()) brokenFrame("YUV");
  // Rows are tightly packed. With the default alignment of 4, a 6-pixel row would be read as if it
  // were padded to 8 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Sets rotate 0, 1, 2, 0. The first frame goes into set 0, since _current starts at -1.
  const int next = (_current + 1) % kTextureSets;
  TextureSet& set = _sets[next];
  // Each set gets its textures the first time it is used.
  if (!set.textures[0]) {
    for (auto& t : set.textures) t = makeTexture();
  }
  const GLsizei w = static_cast<GLsizei>(yuv.width);
  const GLsizei h = static_cast<GLsizei>(yuv.height);
  const GLsizei cw = static_cast<GLsizei>(MirrorVideoFrameYUV::chromaWidth(yuv.width));
  const GLsizei ch = static_cast<GLsizei>(MirrorVideoFrameYUV::chromaHeight(yuv.height));
  // The size is compared with this set's storage, not with the last frame. So a set reserved at
  // this size takes the sub-image path.
  const bool sameSize = yuv.width == set.width && yuv.height == set.height;
  uploadPlane(set.textures[0].get(), GL_LUMINANCE, w, h, yuv.luma.data(), sameSize);
  uploadPlane(set.textures[1].get(), GL_LUMINANCE, cw, ch, yuv.chromaB.data(), sameSize);
  uploadPlane(set.textures[2].get(), GL_LUMINANCE, cw, ch, yuv.chromaR.data(), sameSize);
  set.width = yuv.width;
  set.height = yuv.height;
  // The set becomes current only after all three planes are written.
  _current = next;
}

void MirrorGLRendererYUV::reserve(unsigned width, unsigned height) {
  // Once a frame is set, reserve does nothing, so no set showing a picture loses its contents.
  if (_current >= 0) return;
  const GLsizei w = static_cast<GLsizei>(width);
  const GLsizei h = static_cast<GLsizei>(height);
  const GLsizei cw = static_cast<GLsizei>(MirrorVideoFrameYUV::chromaWidth(width));
  const GLsizei ch = static_cast<GLsizei>(MirrorVideoFrameYUV::chromaHeight(height));
  // Every set gets storage, so the first frame written into each one only fills it in.
  for (TextureSet& set : _sets) {
    if (!set.textures[0]) {
      for (auto& t : set.textures) t = makeTexture();
    }
    uploadPlane(set.textures[0].get(), GL_LUMINANCE, w, h, nullptr, false);
    uploadPlane(set.textures[1].get(), GL_LUMINANCE, cw, ch, nullptr, false);
    uploadPlane(set.textures[2].get(), GL_LUMINANCE, cw, ch, nullptr, false);
    set.width = width;
    set.height = height;
  }
}

bool MirrorGLRendererYUV::prepareRender() {
  if (_current < 0) return false;
  const TextureSet& set = _sets[_current];
  // Units 0, 1 and 2 follow the order of _uniformSamplers: Y, then U, then V.
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, set.textures[i].get());
    glUniform1i(_uniformSamplers[i], i);
  }
  return true;
}

bool MirrorGLRendererRGB::isValid() const { return _hasPicture; }

const char* MirrorGLRendererRGB::fragmentShader() const { return kRGBFragmentShader; }

void MirrorGLRendererRGB::resolveUniforms(GLuint program) {
  _uniformSampler = glGetUniformLocation(program, "s_texture");
}

void MirrorGLRendererRGB::setFrame(const MirrorVideoFrame& frame) {
  if (frame.format() != kMirrorFrameFormatRGB) brokenFrame("not an RGB frame");
  const auto& rgb = static_cast<const MirrorVideoFrameRGB&>(frame);
  // The size is widened before multiplying, so large sizes do not wrap around. For example, 4 by 2
  // pixels needs 24 bytes.
  if (rgb.rgb.size() != std::size_t(rgb.width) * rgb.height * 3) brokenFrame("RGB");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!_texture) _texture = makeTexture();
  const bool sameSize = rgb.width == _width && rgb.height == _height;
  uploadPlane(_texture.get(), GL_RGB, static_cast<GLsizei>(rgb.width),
              static_cast<GLsizei>(rgb.height), rgb.rgb.data(), sameSize);
  _width = rgb.width;
  _height = rgb.height;
  _hasPicture = true;
}

void MirrorGLRendererRGB::reserve(unsigned width, unsigned height) {
  // Reserving leaves _hasPicture false, so prepareRender still draws nothing until a frame
  // arrives.
  if (_hasPicture) return;
  if (!_texture) _texture = makeTexture();
  uploadPlane(_texture.get(), GL_RGB, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
              nullptr, false);
  _width = width;
  _height = height;
}

bool MirrorGLRendererRGB::prepareRender() {
  if (!_hasPicture) return false;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, _texture.get());
  glUniform1i(_uniformSampler, 0);
  return true;
}
