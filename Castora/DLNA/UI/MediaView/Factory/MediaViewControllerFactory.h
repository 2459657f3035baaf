#pragma once

// Makes each kind of media screen for one device (0 the phone) by running
// its builder; the answer is the host screen holding the list and its menu.

#include <memory>
#include <string>

#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"

class MediaViewControllerFactory {
 public:
  explicit MediaViewControllerFactory(int deviceID) : deviceID_(deviceID) {}  // initWithDeviceID:
  int deviceID() const { return deviceID_; }

  std::shared_ptr<BaseUIViewController> createImageViewController();
  std::shared_ptr<BaseUIViewController> createVideoViewController();
  std::shared_ptr<BaseUIViewController> createAudioViewController();
  std::shared_ptr<BaseUIViewController> createAudioPlayHistoryViewController();
  std::shared_ptr<BaseUIViewController> createFolderViewController();
  std::shared_ptr<BaseUIViewController> createDetailFolderViewController(const std::shared_ptr<DLNAInfo>& album);
  std::shared_ptr<BaseUIViewController> createPickMediaItemViewController(const std::string& folderId);
  std::shared_ptr<BaseUIViewController> createFolderViewController(const std::string&) { return nullptr; }
  std::shared_ptr<BaseUIViewController> createSearchViewControllerByTitle(const std::string&) { return nullptr; }

 private:
  int deviceID_;
};
