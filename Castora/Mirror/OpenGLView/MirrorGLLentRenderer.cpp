#include "Castora/Mirror/OpenGLView/MirrorGLLentRenderer.h"

#include <GLES2/gl2ext.h>

#include <string>
#include <vector>

#include "Castora/Mirror/MirrorLog.h"
#include "Castora/Mirror/OpenGLView/ZVGLView.h"
#include "platform/gl/GLContext.h"

namespace {

const char kVertexShader[] = R"(#version 320 es
in vec4 position;
in vec2 texcoord;
out highp vec2 v_texcoord;
void main()
{
    gl_Position = position;
    v_texcoord = texcoord.xy;
}
)";

// A plane is a w x h grid of texels `linesize` apart from row to row,
// starting at `offset` in the buffer. `at` samples it as the texture path's
// linear filtering with clamped edges does on this GL: texel positions in
// 1/256ths, 8-bit weights and a rounded 8-bit result at each step, so that
// both paths draw the same pixels.
const char kFragmentShader[] = R"(#version 320 es
#extension GL_EXT_texture_buffer : require
precision highp float;
precision highp int;
in highp vec2 v_texcoord;
uniform highp samplerBuffer s_planes;
uniform ivec3 u_offsets;
uniform ivec3 u_linesizes;
uniform ivec4 u_sizes;
out vec4 fragColor;

int texel(int offset, int linesize, ivec2 p)
{
    return int(texelFetch(s_planes, offset + p.y * linesize + p.x).r * 255.0 + 0.5);
}

int lerp8(int a, int b, int w)
{
    return a + (((b - a) * w + 128) >> 8);
}

float at(int offset, int linesize, ivec2 size)
{
    ivec2 s = ivec2(floor(v_texcoord * vec2(size) * 256.0 + 0.5)) - 128;
    ivec2 w = s & 255;
    ivec2 last = size - 1;
    ivec2 p0 = s >> 8;
    ivec2 p1 = clamp(p0 + 1, ivec2(0), last);
    p0 = clamp(p0, ivec2(0), last);
    int top = lerp8(texel(offset, linesize, p0), texel(offset, linesize, ivec2(p1.x, p0.y)), w.x);
    int bottom = lerp8(texel(offset, linesize, ivec2(p0.x, p1.y)), texel(offset, linesize, p1), w.x);
    return float(lerp8(top, bottom, w.y)) / 255.0;
}

void main()
{
    highp float y = at(u_offsets.x, u_linesizes.x, u_sizes.xy);
    highp float u = at(u_offsets.y, u_linesizes.y, u_sizes.zw) - 0.5;
    highp float v = at(u_offsets.z, u_linesizes.z, u_sizes.zw) - 0.5;
    highp float r = y + 1.402 * v;
    highp float g = y - 0.344 * u - 0.714 * v;
    highp float b = y + 1.772 * u;
    fragColor = vec4(r, g, b, 1.0);
}
)";

}  // namespace

std::unique_ptr<MirrorGLLentRenderer> MirrorGLLentRenderer::create() {
  std::unique_ptr<MirrorGLLentRenderer> renderer(new MirrorGLLentRenderer);
  if (!renderer->build()) return nullptr;
  return renderer;
}

bool MirrorGLLentRenderer::build() {
  _texBuffer = reinterpret_cast<void (*)(GLenum, GLenum, GLuint)>(
      platform::GLContext::procAddress("glTexBufferEXT"));
  if (!_texBuffer) return false;
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  // Older contexts only log a failed compile: ask first.
  if (!version || std::string(version).find("3.20") == std::string::npos) return false;
  platform::GLObject vertex(platform::GLObjectKind::Shader,
                            compileShader(GL_VERTEX_SHADER, kVertexShader));
  platform::GLObject fragment(platform::GLObjectKind::Shader,
                              compileShader(GL_FRAGMENT_SHADER, kFragmentShader));
  if (!vertex || !fragment) return false;
  platform::GLObject program(platform::GLObjectKind::Program, glCreateProgram());
  glAttachShader(program.get(), vertex.get());
  glAttachShader(program.get(), fragment.get());
  glBindAttribLocation(program.get(), 0, "position");
  glBindAttribLocation(program.get(), 1, "texcoord");
  glLinkProgram(program.get());
  GLint status = GL_FALSE;
  glGetProgramiv(program.get(), GL_LINK_STATUS, &status);
  if (status == GL_FALSE) {
    ZVMirrorLog("Failed to link the lent picture program");
    return false;
  }
  _uniformPlanes = glGetUniformLocation(program.get(), "s_planes");
  _uniformOffsets = glGetUniformLocation(program.get(), "u_offsets");
  _uniformLinesizes = glGetUniformLocation(program.get(), "u_linesizes");
  _uniformSizes = glGetUniformLocation(program.get(), "u_sizes");
  _program = std::move(program);
  return true;
}

void MirrorGLLentRenderer::setFrame(const MirrorVideoFrameYUV& frame) {
  if (!frame.lent) return;
  const int next = (_current + 1) % kHeld;
  Slot& slot = _slots[next];
  if (!slot.texture) {
    GLuint name = 0;
    glGenTextures(1, &name);
    slot.texture = platform::GLObject(platform::GLObjectKind::Texture, name);
  }
  if (slot.attached != frame.lent->block) {
    glBindTexture(GL_TEXTURE_BUFFER_EXT, slot.texture.get());
    _texBuffer(GL_TEXTURE_BUFFER_EXT, GL_R8_EXT, static_cast<GLuint>(frame.lent->buffer));
    slot.attached = frame.lent->block;
  }
  // The slot's old picture has been drawn (see kHeld).
  slot.planes = frame.lent;
  slot.width = frame.width;
  slot.height = frame.height;
  _current = next;
}

bool MirrorGLLentRenderer::prepareRender() {
  if (_current < 0) return false;
  const Slot& slot = _slots[_current];
  const MirrorLentPlanes& p = *slot.planes;
  glUseProgram(_program.get());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_BUFFER_EXT, slot.texture.get());
  glUniform1i(_uniformPlanes, 0);
  const GLint cw = static_cast<GLint>(MirrorVideoFrameYUV::chromaWidth(slot.width));
  const GLint ch = static_cast<GLint>(MirrorVideoFrameYUV::chromaHeight(slot.height));
  glUniform3i(_uniformOffsets, static_cast<GLint>(p.offset[0]), static_cast<GLint>(p.offset[1]),
              static_cast<GLint>(p.offset[2]));
  glUniform3i(_uniformLinesizes, p.linesize[0], p.linesize[1], p.linesize[2]);
  glUniform4i(_uniformSizes, static_cast<GLint>(slot.width), static_cast<GLint>(slot.height), cw,
              ch);
  return true;
}

void MirrorGLLentRenderer::warmUp(const std::function<void()>& draw) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TEXTURE_BUFFER_EXT, buffer);
  const std::vector<std::uint8_t> zeros(256, 0);
  glBufferData(GL_TEXTURE_BUFFER_EXT, static_cast<GLsizeiptr>(zeros.size()), zeros.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_TEXTURE_BUFFER_EXT, 0);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glUseProgram(_program.get());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_BUFFER_EXT, texture);
  _texBuffer(GL_TEXTURE_BUFFER_EXT, GL_R8_EXT, buffer);
  glUniform1i(_uniformPlanes, 0);
  glUniform3i(_uniformOffsets, 0, 64, 128);
  glUniform3i(_uniformLinesizes, 8, 4, 4);
  glUniform4i(_uniformSizes, 6, 6, 3, 3);
  draw();
  glFinish();
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
}

void MirrorGLLentRenderer::releasePictures() {
  for (Slot& slot : _slots) slot.planes.reset();
  _current = -1;
}
