/*
 * Draws decoder-lent pictures through a texel buffer over the lender's memory. create() runs
 * build(), which fetches glTexBufferEXT, requires GLSL 3.20 and looks up the uniforms. setFrame()
 * stores each lent picture in the next of kHeld slots, and prepareRender() binds the newest one
 * and sets the offsets, row lengths and sizes. A slot's texture is re-attached only when its block
 * changes.
 */
#include "Castora/Mirror/OpenGLView/MirrorGLLentRenderer.h"

#include <GLES2/gl2ext.h>

#include <string>
#include <vector>

#include "Castora/Mirror/MirrorLog.h"
#include "Castora/Mirror/OpenGLView/ZVGLView.h"
#include "platform/gl/GLContext.h"

namespace {

// Texels as unsigned bytes, read as integers (GLES 3's GL_R8UI).
constexpr GLenum kR8UI = 0x8232;

// Passes position and texture coordinate through; texcoord 0 to 1 spans the whole picture the
// fragment shader samples.
const char kLentVertexShader[] = R"(#version 320 es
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
// starting at its offset in the buffer. `taps` finds the four texels and the
// weights the texture path's linear filtering with clamped edges uses on this
// GL: positions in 1/256ths and 8-bit weights; `filtered` blends them with a
// rounded 8-bit result at each step, as it does. Cb and Cr share their taps.
const char kFragmentShader[] = R"(#version 320 es
#extension GL_EXT_texture_buffer : require
precision highp float;
precision highp int;
in highp vec2 v_texcoord;
uniform highp usamplerBuffer s_planes;
uniform ivec3 u_offsets;
uniform ivec2 u_linesizes;
uniform ivec4 u_sizes;
out vec4 fragColor;

struct Taps
{
    ivec4 at;
    ivec2 w;
};

Taps taps(int linesize, ivec2 size)
{
    ivec2 s = ivec2(floor(v_texcoord * vec2(size) * 256.0 + 0.5)) - 128;
    ivec2 last = size - 1;
    ivec2 p0 = s >> 8;
    ivec2 p1 = clamp(p0 + 1, ivec2(0), last);
    p0 = clamp(p0, ivec2(0), last);
    int top = p0.y * linesize;
    int bottom = p1.y * linesize;
    return Taps(ivec4(top + p0.x, top + p1.x, bottom + p0.x, bottom + p1.x), s & 255);
}

int lerp8(int a, int b, int w)
{
    return a + (((b - a) * w + 128) >> 8);
}

float filtered(int offset, Taps t)
{
    int a = int(texelFetch(s_planes, offset + t.at.x).r);
    int b = int(texelFetch(s_planes, offset + t.at.y).r);
    int c = int(texelFetch(s_planes, offset + t.at.z).r);
    int d = int(texelFetch(s_planes, offset + t.at.w).r);
    return float(lerp8(lerp8(a, b, t.w.x), lerp8(c, d, t.w.x), t.w.y)) / 255.0;
}

void main()
{
    Taps luma = taps(u_linesizes.x, u_sizes.xy);
    Taps chroma = taps(u_linesizes.y, u_sizes.zw);
    highp float y = filtered(u_offsets.x, luma);
    highp float u = filtered(u_offsets.y, chroma) - 0.5;
    highp float v = filtered(u_offsets.z, chroma) - 0.5;
    highp float r = y + 1.402 * v;
    highp float g = y - 0.344 * u - 0.714 * v;
    highp float b = y + 1.772 * u;
    fragColor = vec4(r, g, b, 1.0);
}
)";

}  // namespace

std::unique_ptr<MirrorGLLentRenderer> MirrorGLLentRenderer::create() {
  std::unique_ptr<MirrorGLLentRenderer> renderer(new MirrorGLLentRenderer);
  // Every renderer handed out has a linked program and the glTexBufferEXT entry point.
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
  platform::GLObject program = linkQuadProgram(kLentVertexShader, kFragmentShader);
  if (!program) return false;
  _uniformPlanes = glGetUniformLocation(program.get(), "s_planes");
  _uniformOffsets = glGetUniformLocation(program.get(), "u_offsets");
  _uniformLinesizes = glGetUniformLocation(program.get(), "u_linesizes");
  _uniformSizes = glGetUniformLocation(program.get(), "u_sizes");
  _program = std::move(program);
  return true;
}

void MirrorGLLentRenderer::setFrame(const MirrorVideoFrameYUV& frame) {
  if (!frame.lent) return;
  // The first frame lands in slot 0, since _current starts at -1: (-1 + 1) % kHeld.
  const int next = (_current + 1) % kHeld;
  Slot& slot = _slots[next];
  if (!slot.texture) {
    GLuint name = 0;
    glGenTextures(1, &name);
    slot.texture = platform::GLObject(platform::GLObjectKind::Texture, name);
  }
  // Attaching points the texture at the buffer named by `buffer`. A slot already showing this
  // block skips it, because block ids are never shared.
  if (slot.attached != frame.lent->block) {
    glBindTexture(GL_TEXTURE_BUFFER_EXT, slot.texture.get());
    _texBuffer(GL_TEXTURE_BUFFER_EXT, kR8UI, static_cast<GLuint>(frame.lent->buffer));
    slot.attached = frame.lent->block;
  }
  // The slot's old picture has been drawn (see kHeld).
  slot.planes = frame.lent;
  slot.width = frame.width;
  slot.height = frame.height;
  _current = next;
}

bool MirrorGLLentRenderer::prepareRender() {
  // False until the first setFrame; after that the current slot always has planes to dereference.
  if (_current < 0) return false;
  const Slot& slot = _slots[_current];
  const MirrorLentPlanes& p = *slot.planes;
  glUseProgram(_program.get());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_BUFFER_EXT, slot.texture.get());
  glUniform1i(_uniformPlanes, 0);
  const GLint cw = static_cast<GLint>(MirrorVideoFrameYUV::chromaWidth(slot.width));
  const GLint ch = static_cast<GLint>(MirrorVideoFrameYUV::chromaHeight(slot.height));
  // Byte offsets of Y, Cb and Cr from the start of the lender's buffer, which texelFetch indexes
  // byte by byte.
  glUniform3i(_uniformOffsets, static_cast<GLint>(p.offset[0]), static_cast<GLint>(p.offset[1]),
              static_cast<GLint>(p.offset[2]));
  // Only Cb's row length is sent and Cr is read with it, which is why canDraw requires them equal.
  glUniform2i(_uniformLinesizes, p.linesize[0], p.linesize[1]);
  glUniform4i(_uniformSizes, static_cast<GLint>(slot.width), static_cast<GLint>(slot.height), cw,
              ch);
  return true;
}

void MirrorGLLentRenderer::warmUp(const std::function<void()>& draw) {
  GLuint buffer = 0;
  // A throwaway 256-byte zero buffer and texture let one real draw run, so shader preparation
  // happens here.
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
  _texBuffer(GL_TEXTURE_BUFFER_EXT, kR8UI, buffer);
  glUniform1i(_uniformPlanes, 0);
  // A 6x6 picture. Y starts at byte 0 with rows 8 apart, so its last texel is 45. Cb at 64 and Cr
  // at 128 are 3x3 with rows 4 apart, ending at 74 and 138. Every fetch stays inside the 256
  // bytes.
  glUniform3i(_uniformOffsets, 0, 64, 128);
  glUniform2i(_uniformLinesizes, 8, 4);
  glUniform4i(_uniformSizes, 6, 6, 3, 3);
  draw();
  // Waits until the draw is done before deleting the buffer and texture it reads.
  glFinish();
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
}
