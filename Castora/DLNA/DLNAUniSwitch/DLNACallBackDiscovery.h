#pragma once

// Devices coming and going and media-server browse results, as the stack's
// controller callbacks deliver them (on stack threads, under the stack's
// device-list lock). The delegates hear them later on the application queue
// (ApplicationQueue), in the stack's order, with no stack lock held. The
// delegates belong to the application context (AppContext) current when they
// are set; an indication goes to those of the context current when it runs.

#include <memory>
#include <string>

#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"

class DLNADeviceUpDelegate {
 public:
  virtual ~DLNADeviceUpDelegate() = default;
  virtual void DLNADeviceAdded(const std::shared_ptr<DLNADeviceInfo>& device) = 0;
};

class DLNADeviceDownDelegate {
 public:
  virtual ~DLNADeviceDownDelegate() = default;
  virtual void DLNADeviceRemoved(int deviceId) = 0;
};

class DLNAMediaBrowseDelegate {
 public:
  virtual ~DLNAMediaBrowseDelegate() = default;
  // The DIDL-Lite text, its length in UTF-8 bytes and the new-browse flag.
  virtual void DLNADMediaBrowse(int deviceId, const std::string& pucBrowseRes, int ulNumReturn,
                                unsigned char mbNewBrowse) = 0;
};

class DLNACallBackDiscovery {
 public:
  static void setDeviceUpDelegate(std::shared_ptr<DLNADeviceUpDelegate> delegate);
  static void setDeviceDownDelegate(std::shared_ptr<DLNADeviceDownDelegate> delegate);
  static void setMediaBrowseDelegate(std::shared_ptr<DLNAMediaBrowseDelegate> delegate);

  static int dlnaDmpDeviceUpInd(const std::shared_ptr<DLNADeviceInfo>& device);
  static int dlnaDmpDeviceDownInd(int deviceId);
  static int dlnaDmpBrowseResultInd(int deviceId, const std::string& pucBrowseRes, int ulNumReturn,
                                    unsigned char mbNewBrowse);
};
