#pragma once

// Watches whether the local network can be reached and announces changes as
// notifications on the main thread. Changes arrive from the platform's link
// monitor on the serial queue "com.zorvan.linkWatch".

#include <atomic>
#include <cstdint>
#include <optional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/NetworkStatus.h"
#include "platform/runtime/DispatchQueue.h"

extern const char* const kLinkWatchChangedNotification;  // "kLinkWatchChangedNotification"
extern const char* const kLinkWatchWifiNotification;     // "kLinkWatchWifiNotification"
extern const char* const kLinkWatch3GNotification;       // "kLinkWatch3GNotification"

enum LinkWatchStatus { LinkWatchNotReachable = 0, LinkWatchReachableViaWWAN = 1, LinkWatchReachableViaWiFi = 2 };

class LinkWatch : public std::enable_shared_from_this<LinkWatch> {
 public:
  // The watcher of the link-local network 169.254.0.0 (init).
  static std::shared_ptr<LinkWatch> create();
  ~LinkWatch();

  bool startNotifier();
  void stopNotifier();

  int currentLinkWatchStatus();
  bool isReachable();
  bool isReachableWithFlags(std::uint32_t flags) const;
  bool isReachableViaWiFi();
  bool isReachableViaWWAN();
  bool connectionRequired();
  bool isConnectionRequired() { return connectionRequired(); }
  bool isConnectionOnDemand();
  bool isInterventionRequired();
  std::uint32_t linkWatchFlags();
  std::string currentLinkWatchFlags();
  std::string currentLinkWatchString();

  // Hands a change to the main thread, which posts the notifications.
  void linkWatchChanged(std::uint32_t flags);
  // Returns once every change the watcher's queue holds has been handed to
  // the main thread (nothing to wait for while stopped).
  void settle();

  bool reachableOnWWAN = true;

 private:
  explicit LinkWatch(std::shared_ptr<platform::net::LinkMonitor> ref);
  std::optional<std::uint32_t> readFlags();

  std::shared_ptr<platform::net::LinkMonitor> linkWatchRef_;
  std::mutex m_;
  std::shared_ptr<platform::DispatchQueue> linkWatchSerialQueue_;
  std::shared_ptr<LinkWatch> linkWatchObject_;  // keeps itself alive while the notifier runs
  std::shared_ptr<std::atomic<bool>> delivering_;
};

// The change callback the platform calls on the watcher's queue.
void LinkWatchCallback(std::uint32_t flags, const std::weak_ptr<LinkWatch>& info);
