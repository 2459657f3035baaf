#pragma once

// Sends key clicks (down, a 0.02 s pause, up) one after another from a serial
// queue of its own, so the pause never holds the main thread.

#include <memory>

#include "platform/runtime/DispatchQueue.h"

class ZVRemoteClient;

class ZVMirrorKeySender {
 public:
  static constexpr double kClickPauseSeconds = 0.02;

  ZVMirrorKeySender();
  void click(const std::shared_ptr<ZVRemoteClient>& client, int keyCode);

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
};
