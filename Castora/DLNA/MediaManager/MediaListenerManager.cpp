/*
 * Keeps a weakly held list of catalogue listeners and fans each change out to those whose listen
 * mask overlaps it. One lock guards the list and a second serialises whole dispatches.
 */
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

namespace {
const char* const kTag = "MediaListenerManager";

// Readable class name for the log: the demangled name when abi::__cxa_demangle succeeds (status
// 0), otherwise the raw typeid name; the buffer is freed either way, and freeing a null pointer
// does nothing.
std::string ClassName(const MediaUpdateDelegate& listener) {
  const char* raw = typeid(listener).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : raw;
  std::free(readable);
  return name;
}
}  // namespace

std::shared_ptr<MediaListenerManager> MediaListenerManager::getInstance() {
  return platform::AppContext::current()->service<MediaListenerManager>(
      [] { return std::shared_ptr<MediaListenerManager>(new MediaListenerManager()); });
}

void MediaListenerManager::addMediaBrowseListener(const std::shared_ptr<MediaUpdateDelegate>& listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> g(listLock_);
  // Removing by raw pointer first means a second add of the same listener moves it to the end
  // rather than listing it twice.
  removeWeakObject(listeners_, listener.get());
  addWeakObject(listeners_, listener);
}

void MediaListenerManager::removeMediaBrowseListener(const std::shared_ptr<MediaUpdateDelegate>& listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> g(listLock_);
  removeWeakObject(listeners_, listener.get());
}

void MediaListenerManager::processListeners(int deviceId, int mediaType) {
  // Dispatches are serialised, but the walk runs over a copy of the list, so
  // a listener that registers or leaves while being called cannot deadlock or
  // disturb the walk.
  std::lock_guard<std::mutex> serial(dispatchLock_);
  WeakObjectArray<MediaUpdateDelegate> snapshot;
  {
    std::lock_guard<std::mutex> g(listLock_);
    snapshot = listeners_;
  }
  for (const auto& entry : snapshot) {
    auto listener = entry.weakObj();
    // Entries whose listener has already been destroyed yield null and are skipped.
    if (!listener) continue;
    std::string name = ClassName(*listener);
    ZVLog::debug(kTag, true, __func__, __LINE__, "deviceID == %d mediaType == %d delegate == %s", deviceId,
                 mediaType, name.c_str());
    // Bitwise overlap test: a listener of type 6 (audio and video) is called for mask 2 or 7 but
    // skipped for mask 1 or 8.
    if ((listener->getListenType() & mediaType) == 0) continue;
    ZVLog::debug(kTag, true, __func__, __LINE__, "mediaupdate deviceID == %d mediaType == %d delegate == %s",
                 deviceId, mediaType, name.c_str());
    listener->mediaUpdated(deviceId, mediaType);
  }
}
