#include "Common/Util/ZVLinkTimings.h"

#include <mutex>

namespace zvproto {
namespace {
std::mutex gMutex;
ZVLinkTimings gTimings;
}  // namespace

ZVLinkTimings ZVLinkTimings::current() {
  std::lock_guard lock(gMutex);
  return gTimings;
}

void ZVLinkTimings::set(const ZVLinkTimings& timings) {
  std::lock_guard lock(gMutex);
  gTimings = timings;
}

}  // namespace zvproto
