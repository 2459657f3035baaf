#pragma once

// Renderer mute and volume events to their listeners (the state-sync workers),
// and the renderer role's indications, which stay dormant: the application
// runs the controller only. The listeners belong to the application context
// (AppContext) current when they are added.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castora/DLNA/Model/ProtocolModel/DLNAStackInfo.h"

class DLNACallBackPlayControlDelegate {
 public:
  virtual ~DLNACallBackPlayControlDelegate() = default;
  virtual void dlnaDmrMuteChanged(const std::shared_ptr<DLNAMuteInfo>&) {}
  virtual void dlnaDmrVolumeChanged(const std::shared_ptr<DLNAVolumeInfo>&) {}
};

class DLNACallBackPlayControl {
 public:
  // Held strongly; the same listener may be added twice.
  static void addDLNACallBackPlayControlDelegate(
      const std::shared_ptr<DLNACallBackPlayControlDelegate>& listener);
  // Removes every occurrence.
  static void removeDLNACallBackPlayControlDelegate(const DLNACallBackPlayControlDelegate* listener);

  // Each listener hears the event on the application queue (ApplicationQueue),
  // not on the stack's thread; the list is copied first, so a listener may add
  // or remove listeners meanwhile.
  static int dlnaDmcSyncMute(const std::shared_ptr<DLNAMuteInfo>& info);
  static int dlnaDmcSyncVolume(const std::shared_ptr<DLNAVolumeInfo>& info);

  static int dlnaDmrSetMediaUri(const std::string& uri, const std::string& metaData);
  static int dlnaDmrPlayInd(const std::string& speed);
  static int dlnaDmrPauseInd();
  static int dlnaDmrStopInd();
  static int dlnaDmrSeekInd(int seekMode, int seekTargetType, const std::string& seekTarget);
};
