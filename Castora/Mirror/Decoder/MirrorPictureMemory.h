#pragma once

// Memory a picture's consumer lends the decoder to decode into, so that the
// picture can be drawn where it was written instead of being copied out and
// uploaded. The GL view lends buffers its shaders read directly.
//
// Every call may come from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

class MirrorPictureMemory {
 public:
  struct Block {
    // Aligned to kAlignment; `size` bytes may be read and written.
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Dropping the last copy hands the block back.
    std::shared_ptr<void> ticket;
  };
  // Where a byte of a lent block lies, in the lender's terms.
  struct Placement {
    std::uint64_t block = 0;   // never the same for two blocks
    std::uintptr_t name = 0;   // the lender's name for the memory the block lies in
    std::size_t offset = 0;    // from the start of what that name covers
  };
  static constexpr std::size_t kAlignment = 64;

  virtual ~MirrorPictureMemory() = default;
  // A block of at least `bytes`, or none: the decoder then uses its own memory.
  virtual std::optional<Block> lend(std::size_t bytes) = 0;
  // Where `p` lies when it is inside a block lent out now.
  virtual std::optional<Placement> find(const std::uint8_t* p) const = 0;
  // A hint: blocks of `bytes` will be asked for, about `count` at a time.
  virtual void prepare(std::size_t bytes, std::size_t count) = 0;
};
