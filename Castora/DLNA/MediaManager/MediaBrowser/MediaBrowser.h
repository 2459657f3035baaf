#pragma once

// The receiver of media servers' browse results: each page goes into the
// catalogue through the DIDL-Lite loader and is announced to the media
// listeners, on the stack thread that delivered it. Also starts the phone's
// library scan and answers whether the scan has finished a media type.

#include <memory>
#include <string>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"

class MediaBrowser : public DLNAMediaBrowseDelegate {
 public:
  // Made on first use: takes the listener registry (and so the phone's scan)
  // and becomes the bridge's browse delegate for the process.
  static std::shared_ptr<MediaBrowser> getInstance();

  void DLNADMediaBrowse(int deviceId, const std::string& pucBrowseRes, int ulNumReturn,
                        unsigned char mbNewBrowse) override;
  // Starts the phone's scan and returns at once.
  void LocalMediaBrowse();
  // True once the phone's scan has finished the job of exactly this mask (1,
  // 2, 4 or 32); every other mask, 0xFFFF included, answers false.
  bool isLocalMediaBrowseFinish(int mask);

 private:
  MediaBrowser() = default;
};
