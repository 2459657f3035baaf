#pragma once

// Hands work from any thread to the main loop for an object that lives on the
// main thread (a screen): the work runs on a later turn of the main loop, and
// only if the object is still alive then. The object is neither locked nor
// read on the calling thread, and its last reference is never dropped there.
// Screens route every result that arrives on another thread (player reports,
// push outcomes) through this before they read any of their state.

#include <memory>
#include <utility>

#include "platform/runtime/RunLoop.h"

namespace platform {

// Runs `work(owner)` on the main loop, later, while `owner` lives.
template <class T, class Work>
void postToMain(std::weak_ptr<T> owner, Work work) {
  RunLoop::main().post([owner = std::move(owner), work = std::move(work)]() mutable {
    if (auto self = owner.lock()) work(*self);
  });
}

// An observer block for `owner` that hands each call, with a copy of its
// argument, to `method` on the main loop (see postToMain).
template <class T, class Base, class Arg>
auto mainLoopHandler(std::weak_ptr<T> owner, void (Base::*method)(const Arg&)) {
  return [owner = std::move(owner), method](const Arg& arg) {
    postToMain(owner, [method, arg](T& self) { (self.*method)(arg); });
  };
}

}  // namespace platform
