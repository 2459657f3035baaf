/*
 * Receives a media server's browse page, loads it into the catalogue through MediaXmlLoader and
 * announces the resulting change mask to the listener registry on the delivering thread. The
 * phone's own scan is started and queried through LocalMediaLoader.
 */
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"

#include <mutex>

#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "Castora/DLNA/RemoteMediaData/MediaXmlLoader.h"
#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

namespace {
const char* const kTag = "MediaBrowser";
}  // namespace

std::shared_ptr<MediaBrowser> MediaBrowser::getInstance() {
  // Built once per AppContext; the registry and the local loader are created before the browser
  // registers as the browse delegate, so both already exist when it takes that role.
  return platform::AppContext::current()->service<MediaBrowser>([] {
    std::shared_ptr<MediaBrowser> made(new MediaBrowser());
    MediaListenerManager::getInstance();
    LocalMediaLoader::getInstance();  // its delegate is the registry
    DLNACallBackDiscovery::setMediaBrowseDelegate(made);
    return made;
  });
}

void MediaBrowser::DLNADMediaBrowse(int deviceId, const std::string& pucBrowseRes, int, unsigned char mbNewBrowse) {
  MediaXmlLoader loader(deviceId);
  // A nonzero mbNewBrowse is passed as true; the mask that load() returns is what listeners
  // receive as mediaType.
  int event = loader.load(pucBrowseRes, mbNewBrowse != 0);
  MediaListenerManager::getInstance()->processListeners(deviceId, event);
  ZVLog::debug(kTag, true, __func__, __LINE__, "deviceID == %d event == %d", deviceId, event);
}

void MediaBrowser::LocalMediaBrowse() { LocalMediaLoader::getInstance()->loadData(); }

bool MediaBrowser::isLocalMediaBrowseFinish(int mask) {
  return LocalMediaLoader::getInstance()->isMediaBrowseFinish(mask);
}
