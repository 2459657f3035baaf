/*
 * Keeps a pool of GL buffers that are mapped once and stay mapped, and lends their aligned bytes
 * out as blocks. One mutex guards the buffer list, the retired names and the wanted size. lend()
 * and prepare() first record the size in use, then reuse or make buffers. Each block's ticket
 * calls giveBack() when it is released. Retired names are deleted only when buffers are next made,
 * or when the pool is destroyed.
 */
#include "Castora/Mirror/OpenGLView/MirrorGLPictureMemory.h"

#include <algorithm>
#include <cstring>

#include "Castora/Mirror/MirrorLog.h"

namespace {

// Persistent and coherent mapping lets the pointer stay valid while GL reads the buffer, and makes
// writes visible without a flush.
constexpr GLbitfield kMapping =
    GL_MAP_READ_BIT_EXT | GL_MAP_WRITE_BIT_EXT | GL_MAP_PERSISTENT_BIT_EXT | GL_MAP_COHERENT_BIT_EXT;

bool hasExtension(const char* name) {
  const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!list) return false;
  const std::size_t length = std::strlen(name);
  // Matches whole words only: a name that is just the front of a longer extension name fails the
  // end test, and the search goes on past it.
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[length] == '\0' || p[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<MirrorGLPictureMemory> MirrorGLPictureMemory::create(
    const platform::GLContext& view) {
  std::unique_ptr<platform::GLContext> context = platform::GLContext::create(nullptr, &view);
  if (!context) return nullptr;
  platform::GLContextScope current(*context);
  if (!current.ok()) return nullptr;
  // The shaders read the buffers as texel buffers while the decoder writes
  // the next picture into another: that needs buffers that stay mapped.
  if (!hasExtension("GL_EXT_buffer_storage") || !hasExtension("GL_EXT_texture_buffer") ||
      !hasExtension("GL_EXT_map_buffer_range"))
    return nullptr;
  // These extension entry points are looked up at run time, and both must resolve or there is no
  // pool.
  auto storage = reinterpret_cast<PFNGLBUFFERSTORAGEEXTPROC>(
      platform::GLContext::procAddress("glBufferStorageEXT"));
  auto map = reinterpret_cast<PFNGLMAPBUFFERRANGEEXTPROC>(
      platform::GLContext::procAddress("glMapBufferRangeEXT"));
  if (!storage || !map) return nullptr;
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<MirrorGLPictureMemory>(
      new MirrorGLPictureMemory(std::move(context), storage, map));
}

MirrorGLPictureMemory::MirrorGLPictureMemory(std::unique_ptr<platform::GLContext> context,
                                             PFNGLBUFFERSTORAGEEXTPROC storage,
                                             PFNGLMAPBUFFERRANGEEXTPROC map)
    : context_(std::move(context)), bufferStorage_(storage), mapRange_(map) {}

MirrorGLPictureMemory::~MirrorGLPictureMemory() {
  // Nothing is lent out any more: every ticket held the pool.
  platform::GLContextScope current(*context_);
  if (!current.ok()) return;
  // Retired and live names are deleted in one call. If the context cannot be made current, none
  // are deleted.
  std::vector<GLuint> names = std::move(retired_);
  for (const Buffer& b : buffers_) names.push_back(b.name);
  if (!names.empty()) glDeleteBuffers(static_cast<GLsizei>(names.size()), names.data());
}

std::optional<MirrorPictureMemory::Block> MirrorGLPictureMemory::lend(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  useSize(bytes);
  for (Buffer& b : buffers_) {
    // Only an idle buffer of exactly the asked size is reused.
    if (!b.lent && b.size == bytes) return lendBuffer(b);
  }
  // Asking for one more than exists makes at most one buffer. At kMaxBlocks nothing is made, and
  // lend returns nullopt.
  Buffer* made = makeBuffers(bytes, buffers_.size() + 1);
  if (!made) return std::nullopt;
  return lendBuffer(*made);
}

void MirrorGLPictureMemory::prepare(std::size_t bytes, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  useSize(bytes);
  makeBuffers(bytes, count);
}

void MirrorGLPictureMemory::useSize(std::size_t bytes) {
  if (bytes == wanted_) return;
  wanted_ = bytes;
  // Idle blocks of the old size are of no more use; lent ones follow when
  // they come back.
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    if (!it->lent && it->size != bytes) {
      retired_.push_back(it->name);
      it = buffers_.erase(it);
    } else {
      ++it;
    }
  }
}

MirrorGLPictureMemory::Buffer* MirrorGLPictureMemory::makeBuffers(std::size_t bytes,
                                                                   std::size_t count) {
  count = std::min(count, kMaxBlocks);
  // With nothing to make and nothing to free, the context is never made current.
  if (buffers_.size() >= count && retired_.empty()) return nullptr;
  platform::GLContextScope current(*context_);
  if (!current.ok()) return nullptr;
  if (!retired_.empty()) {
    glDeleteBuffers(static_cast<GLsizei>(retired_.size()), retired_.data());
    retired_.clear();
  }
  Buffer* made = nullptr;
  while (buffers_.size() < count) {
    // The extra kAlignment bytes cover the shift to the aligned start, which is always less than
    // kAlignment.
    const std::size_t length = bytes + kAlignment;
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (name == 0) break;
    glBindBuffer(GL_TEXTURE_BUFFER_EXT, name);
    bufferStorage_(GL_TEXTURE_BUFFER_EXT, static_cast<GLsizeiptr>(length), nullptr, kMapping);
    auto* mapped = static_cast<std::uint8_t*>(
        mapRange_(GL_TEXTURE_BUFFER_EXT, 0, static_cast<GLsizeiptr>(length), kMapping));
    glBindBuffer(GL_TEXTURE_BUFFER_EXT, 0);
    // On failure the loop stops with fewer buffers than asked for. made still points to the last
    // buffer that succeeded, or is null.
    if (!mapped || glGetError() != GL_NO_ERROR) {
      ZVMirrorLog("Picture buffer of %zu bytes not to be had", length);
      glDeleteBuffers(1, &name);
      break;
    }
    Buffer b;
    b.name = name;
    b.id = ++lastId_;
    b.mapped = mapped;
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    // With a kAlignment of 64, say, an address 40 past a multiple of 64 moves forward 24 bytes,
    // and an already aligned one moves 0.
    b.data = mapped + (kAlignment - address % kAlignment) % kAlignment;
    b.size = bytes;
    buffers_.push_back(b);
    // This pointer into the vector is used right away by lend. Any later insert or erase can
    // invalidate it.
    made = &buffers_.back();
  }
  // The view's context uses the buffers next: they must be complete first.
  glFinish();
  return made;
}

MirrorPictureMemory::Block MirrorGLPictureMemory::lendBuffer(Buffer& b) {
  b.lent = true;
  // The ticket keeps the pool, and so its buffers, alive.
  std::shared_ptr<MirrorGLPictureMemory> self = shared_from_this();
  const GLuint name = b.name;
  Block block;
  block.data = b.data;
  block.size = b.size;
  // The ticket owns no object, only a deleter. The deleter runs once, when the last copy is
  // released, and the captured self keeps the pool alive until then.
  block.ticket = std::shared_ptr<void>(nullptr, [self, name](void*) { self->giveBack(name); });
  return block;
}

std::optional<MirrorPictureMemory::Placement> MirrorGLPictureMemory::find(
    const std::uint8_t* p) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Buffer& b : buffers_) {
    // Only lent blocks match. The offset counts from the start of the mapping, not from the
    // aligned data.
    if (b.lent && p >= b.data && p < b.data + b.size)
      return Placement{b.id, b.name, static_cast<std::size_t>(p - b.mapped)};
  }
  return std::nullopt;
}

void MirrorGLPictureMemory::giveBack(GLuint name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(buffers_.begin(), buffers_.end(),
                         [name](const Buffer& b) { return b.name == name; });
  if (it == buffers_.end()) return;
  it->lent = false;
  // A block lent before the size changed is retired on its return instead of going back to idle.
  if (it->size == wanted_) return;
  retired_.push_back(it->name);
  buffers_.erase(it);
}

std::size_t MirrorGLPictureMemory::blockCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.size();
}
