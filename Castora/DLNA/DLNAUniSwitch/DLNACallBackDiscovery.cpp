#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"

#include <mutex>

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/Log/ZVLog.h"

namespace {
const char* const kTag = "DLNACallBackDiscovery";
std::mutex gMutex;
std::shared_ptr<DLNADeviceUpDelegate> gUp;
std::shared_ptr<DLNADeviceDownDelegate> gDown;
std::shared_ptr<DLNAMediaBrowseDelegate> gBrowse;

template <typename T>
std::shared_ptr<T> copyOf(const std::shared_ptr<T>& p) {
  std::lock_guard<std::mutex> g(gMutex);
  return p;
}
}  // namespace

void DLNACallBackDiscovery::setDeviceUpDelegate(std::shared_ptr<DLNADeviceUpDelegate> delegate) {
  std::lock_guard<std::mutex> g(gMutex);
  gUp = std::move(delegate);
}

void DLNACallBackDiscovery::setDeviceDownDelegate(std::shared_ptr<DLNADeviceDownDelegate> delegate) {
  std::lock_guard<std::mutex> g(gMutex);
  gDown = std::move(delegate);
}

void DLNACallBackDiscovery::setMediaBrowseDelegate(std::shared_ptr<DLNAMediaBrowseDelegate> delegate) {
  std::lock_guard<std::mutex> g(gMutex);
  gBrowse = std::move(delegate);
}

int DLNACallBackDiscovery::dlnaDmpDeviceUpInd(const std::shared_ptr<DLNADeviceInfo>& device) {
  ZVLog::debug(kTag, true, __func__, __LINE__, "The coming device name is %s, device ID is %i",
               device ? device->deviceName().c_str() : "",
               device ? static_cast<int>(device->dlnaDeviceID()) : 0);
  ApplicationQueue::run([device] {
    if (auto up = copyOf(gUp)) up->DLNADeviceAdded(device);
  });
  return 0;
}

int DLNACallBackDiscovery::dlnaDmpDeviceDownInd(int deviceId) {
  ZVLog::debug(kTag, true, __func__, __LINE__, "The leaving device ID is %i", deviceId);
  ApplicationQueue::run([deviceId] {
    if (auto down = copyOf(gDown)) down->DLNADeviceRemoved(deviceId);
  });
  return 0;
}

int DLNACallBackDiscovery::dlnaDmpBrowseResultInd(int deviceId, const std::string& pucBrowseRes,
                                                  int ulNumReturn, unsigned char mbNewBrowse) {
  // The browse result itself is never logged.
  ZVLog::debug(kTag, true, __func__, __LINE__,
               "dlnaDmpBrowseResultInd devicesID == %d pucBrowseRes == %s ulNumReturn == %d , "
               "mbNewBrowse == %d",
               deviceId, "不告诉你", ulNumReturn, mbNewBrowse);
  ApplicationQueue::run([deviceId, pucBrowseRes, ulNumReturn, mbNewBrowse] {
    if (auto browse = copyOf(gBrowse)) browse->DLNADMediaBrowse(deviceId, pucBrowseRes, ulNumReturn, mbNewBrowse);
  });
  return 0;
}

void DLNACallBackDiscovery::resetForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  gUp.reset();
  gDown.reset();
  gBrowse.reset();
}
