/*
 * Keeps one up, one down and one browse delegate for each application context, and turns each
 * stack indication into a task on the application queue. The indication functions log, capture
 * their arguments by value (the device as a shared pointer, the browse text as a copy) and return
 * 0 at once. The task later looks up the context current when it runs and calls the matching
 * delegate, if one is set.
 */
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"

#include <mutex>
#include <utility>

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

namespace {
const char* const kDiscoveryTag = "DLNACallBackDiscovery";

// The delegates of one application context.
struct DiscoveryDelegates {
  std::mutex mutex;
  std::shared_ptr<DLNADeviceUpDelegate> up;
  std::shared_ptr<DLNADeviceDownDelegate> down;
  std::shared_ptr<DLNAMediaBrowseDelegate> browse;

  // Created on first use in each context and shared after that, so the setters and the queued
  // tasks of one context reach the same slots.
  static std::shared_ptr<DiscoveryDelegates> current() {
    return platform::AppContext::current()->service<DiscoveryDelegates>(
        [] { return std::make_shared<DiscoveryDelegates>(); });
  }
  template <typename T>
  std::shared_ptr<T> copyOf(const std::shared_ptr<T>& p) {
    std::lock_guard<std::mutex> g(mutex);
    return p;
  }
  template <typename T>
  void set(std::shared_ptr<T>& slot, std::shared_ptr<T> delegate) {
    // Declared before the guard, so the replaced delegate is released only after the mutex is
    // unlocked; a destructor that set a delegate again would otherwise lock the same mutex twice.
    std::shared_ptr<T> old;
    std::lock_guard<std::mutex> g(mutex);
    old = std::exchange(slot, std::move(delegate));
  }
};
}  // namespace

void DLNACallBackDiscovery::setDeviceUpDelegate(std::shared_ptr<DLNADeviceUpDelegate> delegate) {
  auto d = DiscoveryDelegates::current();
  d->set(d->up, std::move(delegate));
}

void DLNACallBackDiscovery::setDeviceDownDelegate(std::shared_ptr<DLNADeviceDownDelegate> delegate) {
  auto d = DiscoveryDelegates::current();
  d->set(d->down, std::move(delegate));
}

void DLNACallBackDiscovery::setMediaBrowseDelegate(std::shared_ptr<DLNAMediaBrowseDelegate> delegate) {
  auto d = DiscoveryDelegates::current();
  d->set(d->browse, std::move(delegate));
}

int DLNACallBackDiscovery::dlnaDmpDeviceUpInd(const std::shared_ptr<DLNADeviceInfo>& device) {
  ZVLog::debug(kDiscoveryTag, true, __func__, __LINE__, "The coming device name is %s, device ID is %i",
               device ? device->deviceName().c_str() : "",
               device ? static_cast<int>(device->dlnaDeviceID()) : 0);
  ApplicationQueue::run([device] {
    // Looked up when the task runs, not when it is queued: a context change in between sends the
    // device to the new context's delegate, or to none.
    auto d = DiscoveryDelegates::current();
    if (auto up = d->copyOf(d->up)) up->DLNADeviceAdded(device);
  });
  return 0;
}

int DLNACallBackDiscovery::dlnaDmpDeviceDownInd(int deviceId) {
  ZVLog::debug(kDiscoveryTag, true, __func__, __LINE__, "The leaving device ID is %i", deviceId);
  ApplicationQueue::run([deviceId] {
    auto d = DiscoveryDelegates::current();
    if (auto down = d->copyOf(d->down)) down->DLNADeviceRemoved(deviceId);
  });
  return 0;
}

int DLNACallBackDiscovery::dlnaDmpBrowseResultInd(int deviceId, const std::string& pucBrowseRes,
                                                  int ulNumReturn, unsigned char mbNewBrowse) {
  // The browse result itself is never logged.
  ZVLog::debug(kDiscoveryTag, true, __func__, __LINE__,
               "dlnaDmpBrowseResultInd devicesID == %d pucBrowseRes == %s ulNumReturn == %d , "
               "mbNewBrowse == %d",
               deviceId, "不告诉你", ulNumReturn, mbNewBrowse);
  ApplicationQueue::run([deviceId, pucBrowseRes, ulNumReturn, mbNewBrowse] {
    auto d = DiscoveryDelegates::current();
    if (auto browse = d->copyOf(d->browse)) browse->DLNADMediaBrowse(deviceId, pucBrowseRes, ulNumReturn, mbNewBrowse);
  });
  return 0;
}
