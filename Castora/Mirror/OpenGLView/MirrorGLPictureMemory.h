#pragma once

// The GL view's picture memory: GL buffers mapped once and for good, lent to
// the decoder block by block. The view's shaders read pictures from these
// buffers where the decoder wrote them, so no picture is copied or uploaded.
//
// The pool makes and frees its buffers in a context of its own that shares
// objects with the view's, so that it can do so on whichever thread asks,
// without the view's context or its lock. lend() makes a block when none of
// the size asked for is free: a new size costs its blocks once.

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Castora/Mirror/Decoder/MirrorPictureMemory.h"
#include "platform/gl/GLContext.h"

class MirrorGLPictureMemory final : public MirrorPictureMemory,
                                    public std::enable_shared_from_this<MirrorGLPictureMemory> {
 public:
  // Enough for the decoder's reference pictures, the one being decoded and
  // those still being drawn; beyond it pictures go through the copy path.
  static constexpr std::size_t kMaxBlocks = 24;

  // The pool, or null when buffers cannot stay mapped while they are drawn
  // from. Blocks lent out keep the pool, and its buffers, alive.
  static std::shared_ptr<MirrorGLPictureMemory> create(const platform::GLContext& view);
  ~MirrorGLPictureMemory() override;

  std::optional<Block> lend(std::size_t bytes) override;
  std::optional<Placement> find(const std::uint8_t* p) const override;
  // Makes blocks of this size ahead of the pictures, up to `count` in all.
  void prepare(std::size_t bytes, std::size_t count) override;

  std::size_t blockCount() const;

 private:
  struct Buffer {
    GLuint name = 0;
    std::uint64_t id = 0;            // GL names come back; ids do not
    std::uint8_t* mapped = nullptr;  // the start of the buffer
    std::uint8_t* data = nullptr;    // its first aligned byte
    std::size_t size = 0;            // usable from `data`
    bool lent = false;
  };

  MirrorGLPictureMemory(std::unique_ptr<platform::GLContext> context,
                        PFNGLBUFFERSTORAGEEXTPROC storage, PFNGLMAPBUFFERRANGEEXTPROC map);
  // These run with mutex_ held.
  void useSize(std::size_t bytes);
  Buffer* makeBuffers(std::size_t bytes, std::size_t count);
  Block lendBuffer(Buffer& b);
  void giveBack(GLuint name);

  std::unique_ptr<platform::GLContext> context_;
  PFNGLBUFFERSTORAGEEXTPROC bufferStorage_;
  PFNGLMAPBUFFERRANGEEXTPROC mapRange_;
  mutable std::mutex mutex_;
  std::vector<Buffer> buffers_;
  std::vector<GLuint> retired_;  // came back at an old size: freed when buffers are next made
  std::size_t wanted_ = 0;       // the size asked for last
  std::uint64_t lastId_ = 0;
};
