/*
 * Keeps process-wide lists of thread ends and stop requests, and runs them once at shutdown.
 * Registering and running copy the lists under one mutex, so the calls themselves run unlocked.
 * Stop requests run first, newest first; then the first group of ends and then the later group,
 * each newest first.
 */
#include "platform/runtime/ThreadsEnd.h"

#include <mutex>
#include <vector>


namespace platform {

namespace {
// Never destroyed: ends run from a program's last steps.
std::mutex& endsMutex() {
  static auto* m = new std::mutex;
  return *m;
}
using Ends = std::vector<std::function<bool(EndDeadline)>>;
Ends& firstEnds() {
  static auto* v = new Ends;
  return *v;
}
Ends& laterEnds() {
  static auto* v = new Ends;
  return *v;
}
std::vector<std::function<void()>>& stopRequests() {
  static auto* v = new std::vector<std::function<void()>>;
  return *v;
}
}  // namespace

void addThreadEnd(std::function<bool(EndDeadline)> end, bool first) {
  std::lock_guard<std::mutex> g(endsMutex());
  (first ? firstEnds() : laterEnds()).push_back(std::move(end));
}

void addStopRequest(std::function<void()> stop) {
  std::lock_guard<std::mutex> g(endsMutex());
  stopRequests().push_back(std::move(stop));
}

bool endRuntimeThreads(std::chrono::milliseconds limit) {
  // One deadline serves every end: with a 500 ms limit, if the first end takes 400 ms, the rest
  // get the remaining 100 ms.
  const EndDeadline deadline = std::chrono::steady_clock::now() + limit;
  Ends first, later;
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard<std::mutex> g(endsMutex());
    first = firstEnds();
    later = laterEnds();
    stops = stopRequests();
  }
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
  bool all = true;
  for (Ends* group : {&first, &later})
    for (auto it = group->rbegin(); it != group->rend(); ++it) all = (*it)(deadline) && all;
  return all;
}

}  // namespace platform

extern "C" int castora_end_runtime_threads(int limitMs) {
  // Gives C callers 1 when every thread ended and 0 otherwise.
  return platform::endRuntimeThreads(std::chrono::milliseconds(limitMs)) ? 1 : 0;
}
