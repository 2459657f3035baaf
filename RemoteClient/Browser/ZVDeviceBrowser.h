// The abstract box browser and its listener protocol.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Entity/ZVDevice.h"

// Every call arrives on the main thread; all are optional.
class ZVDeviceBrowserDelegate {
 public:
  virtual ~ZVDeviceBrowserDelegate() = default;
  virtual void onDeviceSearchStart() {}
  virtual void onDeviceSearchStoped() {}
  virtual void onDeviceListUpdate() {}
  virtual void onDevicePrepareFailed(const ZVDevicePtr& device) { (void)device; }
  virtual void onDevicePrepareSuccess(const ZVDevicePtr& device) { (void)device; }
};

// Base browser whose virtual methods do nothing by default: startSearch and isSearching give
// false, and getDeviceArray gives an empty list. The listener and the connected box are kept here
// under one lock, so any thread may read or set them.
class ZVDeviceBrowser {
 public:
  virtual ~ZVDeviceBrowser() = default;

  virtual bool startSearch() { return false; }
  virtual bool isSearching() { return false; }
  virtual void stopSearch() {}
  virtual std::vector<ZVDevicePtr> getDeviceArray() { return {}; }
  virtual void prepareDevice(const ZVDevicePtr& device) { (void)device; }
  virtual void reset() {}

  std::shared_ptr<ZVDeviceBrowserDelegate> delegate() const {
    std::lock_guard lock(mPropertyMutex);
    // The listener is held weakly, so this returns null once the listener is gone and callers must
    // test the result before using it.
    return mDelegate.lock();
  }
  void setDelegate(std::weak_ptr<ZVDeviceBrowserDelegate> delegate) {
    std::lock_guard lock(mPropertyMutex);
    mDelegate = std::move(delegate);
  }
  // The box being connected or connected; kept listed while set.
  ZVDevicePtr connectedDevice() const {
    std::lock_guard lock(mPropertyMutex);
    return mConnectedDevice;
  }
  // Passing null clears the connected box; the client does this on disconnect and after a failed
  // prepare or connect.
  void setConnectedDevice(ZVDevicePtr device) {
    std::lock_guard lock(mPropertyMutex);
    mConnectedDevice = std::move(device);
  }

 private:
  // It is mutable so that the const getters can lock it.
  mutable std::mutex mPropertyMutex;
  std::weak_ptr<ZVDeviceBrowserDelegate> mDelegate;
  ZVDevicePtr mConnectedDevice;
};
