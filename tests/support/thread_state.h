#pragma once

// Whether another thread of this test has got as far as blocking: a test
// that must act while a call waits (a wake-up, a shutdown, a peer's close)
// waits for this instead of guessing a pause.

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "wait.h"

namespace testsupport {

// Whether thread `tid` of this process is blocked (state S in its stat line).
inline bool ThreadAsleep(pid_t tid) {
  if (tid == 0) return false;
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waits until the thread whose id lands in `tid` (gettid() as it starts) has
// started and is blocked; false only at a deadline a fault alone reaches.
inline bool WaitAsleep(const std::atomic<pid_t>& tid, std::chrono::seconds patience = std::chrono::seconds(20)) {
  return WaitUntil([&] { return ThreadAsleep(tid.load()); }, patience, std::chrono::milliseconds(1));
}

// Whether some thread of this process sleeps in the kernel waiting on the
// futex word at `word` (a contended pthread mutex waits on its first word).
inline bool SomeThreadWaitsOn(const void* word) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/syscall");
    long number = -1;
    std::string first;
    if (!(in >> number >> first) || number != SYS_futex) continue;
    if (std::stoull(first, nullptr, 16) == reinterpret_cast<std::uintptr_t>(word)) {
      found = true;
      break;
    }
  }
  closedir(tasks);
  return found;
}

// Waits until a thread of this process is blocked on the futex at `word`:
// another thread has got as far as waiting for a lock that this test holds.
inline bool WaitSomeThreadWaitsOn(const void* word, std::chrono::seconds patience = std::chrono::seconds(20)) {
  return WaitUntil([&] { return SomeThreadWaitsOn(word); }, patience, std::chrono::milliseconds(1));
}

}  // namespace testsupport
