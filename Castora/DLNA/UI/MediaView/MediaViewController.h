#pragma once

// The media list screens: the photos, videos and music of the phone or of
// one media server as a grid of thumbnails or a list of rows. Taps play,
// a long press dragged up pushes to a renderer, multi-select picks for the
// menu's push button; catalogue changes reload the list.
//
// Threads: the screen's state is the main thread's alone. The load job (the
// default global queue, one at a time per list, its query under
// "sync_data_lock") reads nothing of the screen: it gets what it asks with
// (provider, device, sort) when it is queued, and hands its finished arrays
// back through the main loop. A catalogue change (mediaUpdated(deviceId,
// mask), on the notifier's thread) goes to the main loop before anything is
// read; the mask the notifier filters with is set before the list registers.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "Castora/DLNA/UI/Menu/MediaMenuList.h"
#include "Castora/DLNA/UI/Menu/MediaPlayLauncher.h"
#include "Castora/DLNA/UI/Menu/MediaViewMenuController.h"
#include "Castora/DLNA/UI/MediaView/Cell/IMediaViewCell.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/Window.h"

class OperationList;
class MediaPlayManager;

class MediaViewController : public ui::TableViewController,
                            public ui::TableViewDataSource,
                            public ui::TableViewDelegate,
                            public MediaViewCellDelegate,
                            public MediaUpdateDelegate,
                            public MediaMenuList {
 public:
  static constexpr int kGridStyle = 0, kListStyle = 1;

  // initWithsViewStyle:deviceID:
  template <typename T>
  static std::shared_ptr<T> initWithsViewStyle(int style, int deviceID) {
    auto list = std::shared_ptr<T>(new T());
    list->setUp(style, deviceID);
    return list;
  }
  ~MediaViewController() override;
  const char* className() const override { return "MediaViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidUnload() override;

  // Configuration.
  void setStypeType(int style);
  int stypeType() const { return stypeType_; }
  void setMediaType(int t) { mediaType_ = t; }
  int mediaType() const { return mediaType_; }
  void setSortType(int n) override;
  int sortType() const { return sortType_; }
  void setNavigationBar(std::shared_ptr<UICustomNavigationBar> bar) { navigationBar_ = std::move(bar); }
  const std::shared_ptr<UICustomNavigationBar>& navigationBar() const { return navigationBar_; }
  void setTitleString(std::string t) { titleString_ = std::move(t); }
  const std::string& titleString() const { return titleString_; }
  // The host's navigation item (its left item is the back button); none for most lists.
  void setListNavigationItem(ui::NavigationItem* item) { listNavigationItem_ = item; }
  const std::shared_ptr<IMediaDataProvider>& dataProvider() const { return dataProvider_; }
  int device_ID() const { return device_ID_; }
  int cellHeight() const { return cellHeight_; }

  // The media home.
  void refreshDataByDeviceID(int deviceID);

  // The menu.
  void startPicking() override;
  void endPicking() override;
  void pickAll() override;
  void pickNone() override;
  MediaItems getPickedDLNAItems() override;
  void bottomViewClick() override {}
  std::shared_ptr<ui::TableView> listTableView() override { return tableView(); }
  ui::View* listView() override { return view(); }

  // Catalogue listener: from any thread.
  void mediaUpdated(int deviceId, int mediaType) override;
  int getListenType() override { return mediaType_; }

  // Rows.
  bool itemClick(const MediaItemsPtr& items, int index) override;
  bool pickImageClick(int index, const MediaItemsPtr& items) override;
  bool itemLongPressed(const std::shared_ptr<ui::View>& flyView, int index) override;
  bool itemSwiper(int index, const MediaItemsPtr& items, unsigned direction) override;
  bool itemLongPressCanceled(int index) override;

  // Table.
  int numberOfRowsInSection(ui::TableView&, int) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void willDisplayCell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;
  double heightForHeaderInSection() const;
  // The table's header: the builder's strip, then the music list's
  // random-play header while it is 41 points high.
  void updateSectionHeader();

  // Starts a load (returns at once).
  void mediaUpdated();
  void refreshTitle();

  MediaItemsPtr dlnaInfoArray() const;
  bool isInPickingStatues() const { return isInPickingStatues_; }
  int pickedCount() const { return pickedCount_; }
  bool isPushing() const { return isPushing_; }
  bool needRefresh() const { return needRefresh_; }
  ui::ActivityIndicatorView* loadingView() const { return loadingView_.get(); }
  ui::View* noDataView() const { return NoDataView_.get(); }
  ui::Label* noDataTipLable() const { return noDataTipLable_.get(); }
  ui::Window* pushView() const { return pushView_.get(); }
  ui::ImageView* animationView() const { return animationView_.get(); }
  std::shared_ptr<MediaViewMenuController> mediaMenu() const { return mediaMenu_.lock(); }
  // Loads finished so far (tests and the tour wait on it).
  int loadsFinished() const { return loadsFinished_; }
  // Loads of every list started and not yet finished (the tour and tests
  // wait for none before they look or leave).
  static int loadsInFlight();
  // The block a drag-up push hands the launcher.
  MediaPlayLauncher::PushAnimateBlock pushAnimateBlock();

 protected:
  MediaViewController() = default;
  // What a load asks the catalogue with, taken on the main thread when the
  // load is queued.
  struct Query {
    std::shared_ptr<IMediaDataProvider> provider;
    int deviceID = 0;
    int sortType = 0;
  };
  // On the loading queue: reads only the query, never the screen.
  virtual MediaItems getMediaData(const Query&) { return {}; }
  virtual std::string getNoDataTiptext() { return {}; }
  virtual bool clickItem(const MediaItemsPtr& items, int index, bool picking);
  virtual void notifyTableViewUpdate() {}
  virtual MediaItemsPtr getRealUsedMediaArry() { return dlnaInfoArray(); }
  // Rows as they are shown (the playing mark of music and video lists).
  virtual void decorateCell(ui::TableViewCell&, ui::IndexPath) {}
  void getDataAProvider(int deviceID);
  // Forgets the shown items (the next load shows what it finds, unpicked).
  void clearShownItems();
  void initNoDataView();
  void showLoading();
  void hideLoading();
  std::shared_ptr<MediaViewController> self();
  // Both row kinds, whatever the list's style.
  std::vector<std::shared_ptr<ui::TableViewCell>> visibleRows();

  std::shared_ptr<IMediaDataProvider> dataProvider_;
  std::shared_ptr<MediaPlayLauncher> playUtil_;
  std::shared_ptr<MediaPlayManager> playManager_;
  std::shared_ptr<OperationList> operationList_;
  ui::NavigationItem* listNavigationItem_ = nullptr;
  int device_ID_ = 0;
  bool needRefresh_ = false;
  bool isInPickingStatues_ = false;
  bool isAllChoose_ = false;
  bool isPushing_ = false;

 private:
  void setUp(int style, int deviceID);
  void initial();
  // One load's arrays: the provider's order, and the pinyin order when the
  // list sorts by it.
  struct LoadedItems {
    MediaItemsPtr time, pinyin;
  };
  LoadedItems getData(const Query& query);
  static MediaItems sortDataArrayByPinyin(const MediaItems& items);
  // A catalogue change, on the main thread.
  void catalogueChanged(int deviceId, int mask);
  // The load's finishing step, on the main thread.
  void finishLoad(const LoadedItems& loaded);
  void updateDlnaInfoArray(const LoadedItems& loaded);
  MediaItemsPtr addDlnaInfoArray(const MediaItems& items);
  void UpdatePickStatus(int mark);
  void refreshPickImages();
  void hiddenListViewPickImage(bool hidden);
  void makePushAnimationView(const std::shared_ptr<ui::View>& v);
  void closePushView();
  void clickRandomPlay();
  std::shared_ptr<ui::View> makeHeaderView();

  int cellHeight_ = 79;
  int stypeType_ = 0;
  int mediaType_ = 0;  // set by the builder before the list listens
  int sortType_ = 0;
  std::string titleString_;
  std::shared_ptr<UICustomNavigationBar> navigationBar_;
  // One load at a time: held by the load job on the loading queue, so the
  // list's loads run and finish in the order they were asked. Shared with
  // the job, which hands the list itself back to the main loop while holding it.
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
  MediaItemsPtr cacheTimeSortInfoArray_, cachePinyinSortInfoArray_;
  MediaItemsPtr dlnaInfoArray_;
  std::unordered_map<std::string, std::shared_ptr<DLNAInfo>> dlnaInfoArrayDict_;
  int pickedCount_ = 0;
  bool isFolder_ = false;
  bool needShowLoading_ = false;
  std::shared_ptr<ui::Window> pushView_;
  std::shared_ptr<ui::ImageView> animationView_;
  std::weak_ptr<MediaViewMenuController> mediaMenu_;
  std::shared_ptr<ui::ActivityIndicatorView> loadingView_;
  std::shared_ptr<ui::View> NoDataView_;
  std::shared_ptr<ui::Label> noDataTipLable_;
  std::shared_ptr<ui::View> headerView_, baseHeader_;
  bool baseHeaderKnown_ = false;
  int loadsFinished_ = 0;
};
