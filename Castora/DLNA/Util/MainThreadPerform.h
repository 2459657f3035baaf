#pragma once

// Calling a method with two arguments on the main thread, optionally waiting
// for it. The receiver and the arguments are held until the call has run.

#include <memory>
#include <utility>

#include "platform/runtime/RunLoop.h"

template <typename T, typename A, typename B, typename M>
void performSelectorOnMainThread(const std::shared_ptr<T>& receiver, M method, A first, B second,
                                 bool waitUntilDone) {
  if (!receiver || !method) return;
  auto call = [receiver, method, first = std::move(first), second = std::move(second)]() {
    ((*receiver).*method)(first, second);
  };
  auto& main = platform::RunLoop::main();
  if (waitUntilDone) {
    main.runSync(std::move(call));  // inline when already on the main thread
  } else {
    main.post(std::move(call));
  }
}
