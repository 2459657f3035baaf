#pragma once

// Every change of the catalogue reaches its listeners as one call with the
// device whose rows changed (0 the phone) and a mask of what changed. The
// registry never keeps a listener alive.

#include <memory>
#include <mutex>

#include "Castora/DLNA/Util/WeakObject.h"

// MediaEventType bits.
enum MediaEventType {
  MediaEventImage = 1,
  MediaEventAudio = 2,
  MediaEventVideo = 4,
  MediaEventFolder = 8,
  MediaEventFavouriteAudio = 16,
  MediaEventPlayHistory = 32,
  MediaEventAll = 0xFFFF,
};

class MediaUpdateDelegate {
 public:
  virtual ~MediaUpdateDelegate() = default;
  virtual void mediaUpdated(int deviceId, int mediaType) = 0;
  // The mask of changes the listener wants.
  virtual int getListenType() = 0;
};

// What the phone's library scan reports.
class LocalMediaLoaderDelegate {
 public:
  virtual ~LocalMediaLoaderDelegate() = default;
  virtual void localDataChanged(int mediaType) = 0;
};

class MediaListenerManager : public LocalMediaLoaderDelegate {
 public:
  // The current context's registry (AppContext), made on first use; callers
  // hold it for the length of their call.
  static std::shared_ptr<MediaListenerManager> getInstance();

  // Registered at most once, at the end of the list.
  void addMediaBrowseListener(const std::shared_ptr<MediaUpdateDelegate>& listener);
  void removeMediaBrowseListener(const std::shared_ptr<MediaUpdateDelegate>& listener);
  // Calls every live listener that wants a bit of the mask, in registration
  // order, on the calling thread; one dispatch at a time.
  void processListeners(int deviceId, int mediaType);
  void localDataChanged(int mediaType) override { processListeners(0, mediaType); }

 private:
  MediaListenerManager() = default;
  std::mutex listLock_;
  std::mutex dispatchLock_;
  WeakObjectArray<MediaUpdateDelegate> listeners_;
};
