#pragma once

// Builders of media screens: each makes a host screen, the list inside it
// and the list's menu, in one assembly order, and differs in the list's
// class, style, media type and sort, the menu variant, texts and placing.

#include <memory>
#include <string>

#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"
#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"

class BaseMediaViewControllerBuilder {
 public:
  explicit BaseMediaViewControllerBuilder(int deviceID);
  virtual ~BaseMediaViewControllerBuilder() = default;

  std::shared_ptr<BaseUIViewController> buildViewController();
  int device_ID() const { return device_ID_; }
  void setDevice_ID(int id) { device_ID_ = id; }
  void setParentFolderID(const std::string& id) { dataProvider_->setFolderId(id); }
  const std::shared_ptr<IMediaDataProvider>& dataProvider() const { return dataProvider_; }

 protected:
  std::shared_ptr<BaseUIViewController> buildBaseView();
  virtual std::shared_ptr<MediaViewController> buildContentController();
  virtual std::shared_ptr<MediaViewMenuController> buildMediaViewMenu(const std::shared_ptr<BaseUIViewController>& host,
                                                                      const std::shared_ptr<MediaViewController>& list);
  virtual void addContentViewInBaseView(const std::shared_ptr<BaseUIViewController>& host,
                                        const std::shared_ptr<MediaViewController>& list);
  // The phone's photo, video and music pages: the bar parked above the host.
  void parkTopBar(const std::shared_ptr<MediaViewMenuController>& menu, const std::shared_ptr<BaseUIViewController>& host,
                  const std::shared_ptr<MediaViewController>& list);
  void makeMenu(const std::shared_ptr<MediaViewMenuController>& menu, const std::shared_ptr<BaseUIViewController>& host,
                const std::shared_ptr<MediaViewController>& list, const std::string& title);
  // The list in the host, the full screen wide, from `top` down.
  void placeList(const std::shared_ptr<BaseUIViewController>& host, const std::shared_ptr<MediaViewController>& list,
                 double top);

  std::shared_ptr<IMediaDataProvider> dataProvider_;
  int device_ID_;
  double listTop_ = 0;  // where addContentViewInBaseView places the list
  // The foot of the bar a pushed list's menu keeps in place at the top: 44
  // points, and 64 with the status bar's strip that the bar includes.
  static double menuBarBottom();
};

// The photo, video and music pages: a list and a menu of the kind, the
// menu's bar parked above the host.
class KindViewControllerBuilder : public BaseMediaViewControllerBuilder {
 public:
  struct Kind {
    std::shared_ptr<MediaViewController> (*list)(int deviceID);
    void (*menu)(MediaViewMenuController& menu, int deviceID);
  };
  KindViewControllerBuilder(int deviceID, const Kind& kind) : BaseMediaViewControllerBuilder(deviceID), kind_(kind) {}

 protected:
  std::shared_ptr<MediaViewController> buildContentController() override;
  std::shared_ptr<MediaViewMenuController> buildMediaViewMenu(const std::shared_ptr<BaseUIViewController>& host,
                                                              const std::shared_ptr<MediaViewController>& list) override;

 private:
  const Kind& kind_;
};

class ImageViewControllerBuilder : public KindViewControllerBuilder {
 public:
  explicit ImageViewControllerBuilder(int deviceID);
};

class VideoViewControllerBuilder : public KindViewControllerBuilder {
 public:
  explicit VideoViewControllerBuilder(int deviceID);
};

class AudioViewControllerBuilder : public KindViewControllerBuilder {
 public:
  explicit AudioViewControllerBuilder(int deviceID);
};

// The play history: its list below the menu's bar.
class AudioPlayHistoryControllerBulider : public BaseMediaViewControllerBuilder {
 public:
  explicit AudioPlayHistoryControllerBulider(int deviceID) : BaseMediaViewControllerBuilder(deviceID) {
    listTop_ = menuBarBottom();
  }

 protected:
  std::shared_ptr<MediaViewController> buildContentController() override;
  std::shared_ptr<MediaViewMenuController> buildMediaViewMenu(const std::shared_ptr<BaseUIViewController>& host,
                                                              const std::shared_ptr<MediaViewController>& list) override;
};

// The album list (parent folder "1") or one album's photos, below the menu's bar.
class FolderViewControllerBuilder : public BaseMediaViewControllerBuilder {
 public:
  explicit FolderViewControllerBuilder(int deviceID) : BaseMediaViewControllerBuilder(deviceID) {
    listTop_ = menuBarBottom();
  }
  void setDLNAInfo(std::shared_ptr<DLNAInfo> album) { dlnaInfo_ = std::move(album); }

 protected:
  std::shared_ptr<MediaViewController> buildContentController() override;
  std::shared_ptr<MediaViewMenuController> buildMediaViewMenu(const std::shared_ptr<BaseUIViewController>& host,
                                                              const std::shared_ptr<MediaViewController>& list) override;
  std::shared_ptr<DLNAInfo> dlnaInfo_;
};

class MediaItemPickerViewControllerBuilder : public FolderViewControllerBuilder {
 public:
  using FolderViewControllerBuilder::FolderViewControllerBuilder;

 protected:
  std::shared_ptr<MediaViewMenuController> buildMediaViewMenu(const std::shared_ptr<BaseUIViewController>& host,
                                                              const std::shared_ptr<MediaViewController>& list) override;
};
