/*
 * Wraps a platform link monitor and turns its flag changes into notifications posted on the main
 * thread. startNotifier makes the watch hold itself, starts the monitor with a callback on a
 * private serial queue, and shares an atomic delivering switch with that callback. stopNotifier
 * clears the switch, stops the monitor and releases the self reference. The callback reaches
 * linkWatchChanged only through a weak pointer. The query methods read the monitor's current flags
 * on demand and answer false or 0 when there is no monitor or no flags.
 */
#include "Castora/DLNA/WifiManger/LinkWatch.h"

#include <atomic>

#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform::net;

const char* const kLinkWatchChangedNotification = "kLinkWatchChangedNotification";
const char* const kLinkWatchWifiNotification = "kLinkWatchWifiNotification";
const char* const kLinkWatch3GNotification = "kLinkWatch3GNotification";

namespace {
constexpr std::uint32_t kWifiFlags = kLinkReachable | kLinkIsDirect;                 // 0x20002
constexpr std::uint32_t kWWANFlags = kLinkReachable | kLinkTransient | kLinkIsWWAN;  // 0x40003
}  // namespace

LinkWatch::LinkWatch(std::shared_ptr<LinkMonitor> ref) : linkWatchRef_(std::move(ref)) {}

std::shared_ptr<LinkWatch> LinkWatch::create() {
  return std::shared_ptr<LinkWatch>(new LinkWatch(makeLinkMonitor()));
}

LinkWatch::~LinkWatch() {
  // Stopping here covers a watch released without stopNotifier.
  if (linkWatchRef_) linkWatchRef_->stop();
}

bool LinkWatch::startNotifier() {
  std::lock_guard<std::mutex> g(m_);
  // The watch holds itself so it outlives its external owners while notifying. It must already be
  // owned by a shared_ptr, since shared_from_this needs one.
  linkWatchObject_ = shared_from_this();
  // Each start gets a fresh switch, so callbacks from an earlier, stopped run stay silenced after
  // a restart.
  auto delivering = std::make_shared<std::atomic<bool>>(true);
  delivering_ = delivering;
  linkWatchSerialQueue_ = platform::DispatchQueue::createSerial("com.zorvan.linkWatch");
  std::weak_ptr<LinkWatch> info = weak_from_this();
  bool ok = linkWatchRef_ && linkWatchRef_->start(
                                 [info, delivering](std::uint32_t flags) {
                                   if (*delivering) LinkWatchCallback(flags, info);
                                 },
                                 linkWatchSerialQueue_);
  if (!ok) {
    // On failure the queue and the self reference are dropped so the watch can still be freed.
    linkWatchSerialQueue_.reset();
    linkWatchObject_.reset();
  }
  return ok;
}

void LinkWatch::stopNotifier() {
  std::shared_ptr<LinkWatch> self;
  {
    std::lock_guard<std::mutex> g(m_);
    if (delivering_) *delivering_ = false;  // a change already queued is not announced
    if (linkWatchRef_) linkWatchRef_->stop();
    linkWatchSerialQueue_.reset();
    // The self reference is moved out under the lock and released after it, so the watch and its
    // mutex are never destroyed while m_ is held.
    self = std::move(linkWatchObject_);
  }
}

void LinkWatch::settle() {
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    std::lock_guard<std::mutex> g(m_);
    queue = linkWatchSerialQueue_;
  }
  // An empty sync task waits until every callback already queued on the serial queue has run. With
  // no queue (not started, or stopped) it returns at once.
  if (queue) queue->sync([] {});
}

void LinkWatchCallback(std::uint32_t flags, const std::weak_ptr<LinkWatch>& info) {
  // A watch already destroyed is skipped.
  if (auto watch = info.lock()) watch->linkWatchChanged(flags);
}

void LinkWatch::linkWatchChanged(std::uint32_t flags) {
  // The main-queue task holds a strong reference, so the watch lives until the notifications are
  // posted.
  auto self = shared_from_this();
  platform::DispatchQueue::main().async([self, flags] {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::shared_ptr<void> object = self;
    // Only exact flag sets match. For example, 0x20002 posts Changed and Wifi, and 0 posts both
    // groups, so Changed goes out twice. Any other combination, such as Wi-Fi with
    // kLinkIsLocalAddress, posts nothing.
    if (flags == 0 || flags == kWifiFlags) {
      center.post(kLinkWatchChangedNotification, object);
      center.post(kLinkWatchWifiNotification, object);
    }
    if (flags == 0 || flags == kWWANFlags) {
      center.post(kLinkWatchChangedNotification, object);
      center.post(kLinkWatch3GNotification, object);
    }
  });
}

std::optional<std::uint32_t> LinkWatch::readFlags() { return linkWatchRef_ ? linkWatchRef_->flags() : std::nullopt; }

bool LinkWatch::isReachableWithFlags(std::uint32_t flags) const {
  // Reachable unless the connection it needs is transient; a WWAN link also needs reachableOnWWAN.
  bool reachable = (flags & kLinkReachable) &&
                   !((flags & kLinkConnectionRequired) && (flags & kLinkTransient));
  if ((flags & kLinkIsWWAN) && !reachableOnWWAN) return false;
  return reachable;
}

bool LinkWatch::isReachable() {
  auto f = readFlags();
  return f && isReachableWithFlags(*f);
}

bool LinkWatch::isReachableViaWiFi() {
  auto f = readFlags();
  return f && (*f & kLinkReachable) && !(*f & kLinkIsWWAN);
}

bool LinkWatch::isReachableViaWWAN() {
  auto f = readFlags();
  return f && (*f & kLinkIsWWAN) && (*f & kLinkReachable);
}

bool LinkWatch::connectionRequired() {
  auto f = readFlags();
  return f && (*f & kLinkConnectionRequired);
}

bool LinkWatch::isConnectionOnDemand() {
  auto f = readFlags();
  return f && (*f & kLinkConnectionRequired) && (*f & (kLinkConnectionOnTraffic | kLinkConnectionOnDemand));
}

bool LinkWatch::isInterventionRequired() {
  auto f = readFlags();
  return f && (*f & kLinkConnectionRequired) && (*f & kLinkInterventionRequired);
}

// No monitor or no flags reads as 0, the same as a link with no bits set.
std::uint32_t LinkWatch::linkWatchFlags() { return readFlags().value_or(0); }

int LinkWatch::currentLinkWatchStatus() {
  if (!isReachable()) return LinkWatchNotReachable;
  // A reachable link without the WWAN bit counts as Wi-Fi.
  return isReachableViaWiFi() ? LinkWatchReachableViaWiFi : LinkWatchReachableViaWWAN;
}

std::string LinkWatch::currentLinkWatchFlags() {
  std::uint32_t f = linkWatchFlags();
  // Each bit shows its letter or '-': kLinkReachable with kLinkIsDirect gives "-R ------d".
  auto c = [&](std::uint32_t bit, char letter) { return (f & bit) ? letter : '-'; };
  std::string s;
  s += c(kLinkIsWWAN, 'W');
  s += c(kLinkReachable, 'R');
  s += ' ';
  s += c(kLinkConnectionRequired, 'c');
  s += c(kLinkTransient, 't');
  s += c(kLinkInterventionRequired, 'i');
  s += c(kLinkConnectionOnTraffic, 'C');
  s += c(kLinkConnectionOnDemand, 'D');
  s += c(kLinkIsLocalAddress, 'l');
  s += c(kLinkIsDirect, 'd');
  return s;
}

std::string LinkWatch::currentLinkWatchString() {
  int status = currentLinkWatchStatus();
  if (status == (reachableOnWWAN ? 1 : 0)) return platform::localized("Cellular");
  if (status == LinkWatchReachableViaWiFi) return platform::localized("WiFi");
  return platform::localized("No Connection");
}
