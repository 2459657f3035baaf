#pragma once

// A mark in a context's command stream that signals once the GL
// implementation has carried out every command issued before it. The
// implementation draws on threads of its own (a GPU, or llvmpipe's rasterizer
// threads), so a drawing thread can go on with its next picture while the last
// one is still being drawn, and use a fence to learn when it is done.
//
// Made on the drawing thread with the context current; waited on from any
// thread, with or without a context. Copies share one mark.

#include <chrono>
#include <memory>

namespace platform {

class GLFence {
 public:
  // An empty fence counts as signalled.
  GLFence() = default;

  // Flushes the current context and marks its command stream. Where fences
  // are not to be had, waits for the commands to finish (glFinish) and
  // answers an empty fence.
  static GLFence insert();

  // True once signalled; false when the time-out ran out first.
  bool wait(std::chrono::nanoseconds timeout) const;
  bool signalled() const { return wait(std::chrono::nanoseconds(0)); }
  bool empty() const { return !sync_; }
  bool operator==(const GLFence& other) const { return sync_ == other.sync_; }

 private:
  std::shared_ptr<void> sync_;
  void* display_ = nullptr;
};

}  // namespace platform
