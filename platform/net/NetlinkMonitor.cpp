// The link monitor on rtnetlink: a thread waits for link and IPv4 address
// events, recomputes the flags and reports a change on the caller's queue.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/foundation/UniqueFd.h"
#include "platform/net/NetworkStatus.h"
#include "platform/runtime/Thread.h"

namespace platform::net {

namespace {

// Pairs one rtnetlink socket, subscribed to link and IPv4 address groups, with one listening
// thread; an eventfd wakes that thread so stop() can end it. m_ guards fd_, wake_ and thread_, and
// the thread itself never touches them.
class NetlinkLinkMonitor : public LinkMonitor {
 public:
  ~NetlinkLinkMonitor() override { stop(); }

  std::optional<std::uint32_t> flags() override { return currentLinkFlags(); }

  bool start(Callback callback, std::shared_ptr<DispatchQueue> queue) override {
    std::lock_guard<std::mutex> g(m_);
    // A second start while a thread exists fails. Descriptors are moved into the members only
    // after every step has succeeded, so a false return leaves the object unchanged.
    if (thread_ || !callback || !queue) return false;
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) return false;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) return false;
    fd_ = std::move(fd);
    wake_ = std::move(wake);
    // Taken before the thread runs, so the first event is reported only if the flags differ from
    // those at start.
    std::uint32_t initial = currentLinkFlags();
    thread_ = std::make_unique<Thread>(
        "castora.netlink", [fd = fd_.get(), wake = wake_.get(), initial, cb = std::move(callback),
                            q = std::move(queue)] {
          listen(fd, wake, initial, cb, q);
        });
    return true;
  }

  void stop() override {
    std::unique_ptr<Thread> t;
    {
      std::lock_guard<std::mutex> g(m_);
      if (!thread_) return;
      std::uint64_t one = 1;
      // Makes the eventfd readable so the blocked poll returns; moving thread_ out under the lock
      // makes a concurrent or repeated stop() return at once.
      [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
      t = std::move(thread_);
    }
    t->join();
    std::lock_guard<std::mutex> g(m_);
    // Closing after the join means the thread never polls a closed or reused descriptor.
    fd_.reset();
    wake_.reset();
  }

 private:
  static void listen(int fd, int wake, std::uint32_t last, const Callback& cb,
                     const std::shared_ptr<DispatchQueue>& q) {
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake-up wins even when netlink events are also pending.
      if (p[1].revents) return;
      // Drain what is queued; the content only tells that something changed,
      // the flags are computed afresh from the interface list.
      bool any = false;
      for (;;) {
        // MSG_DONTWAIT ends the drain with EAGAIN once the queue is empty; a zero return or any
        // other error ends it as well.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          any = true;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {  // events lost: recompute anyway
          any = true;
          continue;
        }
        break;
      }
      if (!any) continue;
      std::uint32_t now = currentLinkFlags();
      // Only changes are posted: with last at 0x20002, an event that leaves the flags at 0x20002
      // posts nothing.
      if (now == last) continue;
      last = now;
      q->async([cb, now] { cb(now); });
    }
  }

  std::mutex m_;
  UniqueFd fd_;
  UniqueFd wake_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace

std::shared_ptr<LinkMonitor> makeNetlinkLinkMonitor() { return std::make_shared<NetlinkLinkMonitor>(); }

}  // namespace platform::net
