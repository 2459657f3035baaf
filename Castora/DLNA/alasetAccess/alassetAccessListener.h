#pragma once

// Watches whether the application may read the phone's photo library and
// warns the user when it may not, so an empty photo list has a reason. The
// first activation arms the warning from the access check; a photo-library
// change that finds access still denied arms it again for the next
// activation, and one that finds access granted takes a shown warning down.
// Alerts are made, shown and dismissed on the main thread only; calls from
// other threads move there. Every operation takes the watcher's lock.
//
// The platform's photo library has its own authorization, so the check reads
// that; there is no older system that tied photos to location services.

#include <memory>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

namespace ui {
class AlertView;
}

class alassetAccessListener : public std::enable_shared_from_this<alassetAccessListener> {
 public:
  // The current context's watcher (AppContext).
  static std::shared_ptr<alassetAccessListener> getInstance();
  ~alassetAccessListener();

  void startListen();
  void stopListen();
  void addAppStateListener();
  void removeAppStateListener();
  void addAccessStatusListener();
  void removeAccessStatusListener();

  // True when the photo library may be read (restricted and undetermined
  // count as allowed).
  bool checkAlassetAccess();
  bool isPhotoAceessEnabled();

  void appHasGoneForground(const platform::Notification& notification);
  void libraryChangedHandler(const platform::Notification& notification);
  void showPhotoAlert();
  void hidePhotoAlert();

  bool needShowAlert();
  std::shared_ptr<ui::AlertView> photoAlertView();

 private:
  alassetAccessListener() = default;

  std::recursive_mutex lock_;
  bool needShowAlert_ = false;
  bool started_ = false;
  std::shared_ptr<ui::AlertView> photoAlertView_;
  std::shared_ptr<int> appObserver_ = std::make_shared<int>(0);
  std::shared_ptr<int> libraryObserver_ = std::make_shared<int>(0);
};
