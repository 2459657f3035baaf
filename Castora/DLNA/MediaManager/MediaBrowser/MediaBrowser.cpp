#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"

#include <mutex>

#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "Castora/DLNA/RemoteMediaData/MediaXmlLoader.h"
#include "Castora/Log/ZVLog.h"

namespace {
const char* const kTag = "MediaBrowser";
std::mutex gMutex;
std::shared_ptr<MediaBrowser> gInstance;
}  // namespace

std::shared_ptr<MediaBrowser> MediaBrowser::getInstance() {
  std::lock_guard<std::mutex> g(gMutex);
  if (!gInstance) {
    gInstance = std::shared_ptr<MediaBrowser>(new MediaBrowser());
    MediaListenerManager::getInstance();
    LocalMediaLoader::getInstance();  // its delegate is the registry
    DLNACallBackDiscovery::setMediaBrowseDelegate(gInstance);
  }
  return gInstance;
}

void MediaBrowser::resetForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  gInstance.reset();
}

void MediaBrowser::DLNADMediaBrowse(int deviceId, const std::string& pucBrowseRes, int, unsigned char mbNewBrowse) {
  MediaXmlLoader loader(deviceId);
  int event = loader.load(pucBrowseRes, mbNewBrowse != 0);
  MediaListenerManager::getInstance().processListeners(deviceId, event);
  ZVLog::debug(kTag, true, __func__, __LINE__, "deviceID == %d event == %d", deviceId, event);
}

void MediaBrowser::LocalMediaBrowse() { LocalMediaLoader::getInstance()->loadData(); }

bool MediaBrowser::isLocalMediaBrowseFinish(int mask) {
  return LocalMediaLoader::getInstance()->isMediaBrowseFinish(mask);
}
