#include "Common/Util/ZVLinkTimings.h"

#include <mutex>

#include "platform/runtime/AppContext.h"

namespace zvproto {
namespace {
// The process's timings, a lasting object: the link's threads read them.
struct Setting {
  std::mutex m;
  ZVLinkTimings timings;
};
Setting& setting() {
  return platform::AppContext::lasting<Setting>([] { return new Setting; });
}
}  // namespace

ZVLinkTimings ZVLinkTimings::current() {
  auto& s = setting();
  std::lock_guard lock(s.m);
  return s.timings;
}

void ZVLinkTimings::set(const ZVLinkTimings& timings) {
  auto& s = setting();
  std::lock_guard lock(s.m);
  s.timings = timings;
}

}  // namespace zvproto
