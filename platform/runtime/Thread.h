#pragma once

// Named threads. The name shows in debuggers and /proc (first 15 bytes) and in
// full through currentName().

#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/RunLoop.h"

namespace platform {

class Thread {
 public:
  // Starts `body` on a new thread called `name`.
  Thread(std::string name, Task body);
  ~Thread();  // joins when still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits for the thread to end. On a thread with a run loop the wait keeps
  // serving synchronous calls to that loop.
  void join();
  void detach();
  bool joinable() const { return thread_.joinable(); }
  const std::string& name() const { return name_; }

  static void setCurrentName(const std::string& name);
  static std::string currentName();

 private:
  std::string name_;
  std::thread thread_;
  std::shared_ptr<struct ThreadEnd> end_;
};

}  // namespace platform
