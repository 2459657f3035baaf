/*
 * Drives a media list screen by choosing a local or remote data provider from the device ID,
 * loading items on a background queue and applying them on the main thread to the table it serves.
 * Loads are cached in time order and, for sort type 2, in pinyin order. The shown array reuses
 * already-shown objects by _id, so pick marks survive reloads. The pick methods keep picking mode,
 * the operation list and the menu's bottom buttons in step. A long press opens an overlay window,
 * and a swipe turns it into playback with a fly-away snapshot. Subclasses supply getMediaData and
 * the empty-state text.
 */
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/OperationList.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaListViewCell.h"
#include "Castora/DLNA/UI/MediaView/Cell/UIUtil.h"
#include "Castora/DLNA/UI/MediaView/SyncDataLock.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/PinyinUtils.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"

using namespace ui;

namespace {
const char* const kMediaViewTag = "MediaViewController";
constexpr double kHeaderHeight = 41;

// The reuse identifier of an item's row: its class name.
std::string itemClassName(const std::shared_ptr<DLNAInfo>& i) {
  if (!i) return "DLNAInfo";
  const DLNAInfo& model = *i;
  const std::type_info& t = typeid(model);
  if (t == typeid(DLNAImageInfo)) return "DLNAImageInfo";
  if (t == typeid(DLNAAudioInfo)) return "DLNAAudioInfo";
  if (t == typeid(DLNAVideoInfo)) return "DLNAVideoInfo";
  if (t == typeid(DLNAFolderInfo)) return "DLNAFolderInfo";
  if (t == typeid(DLNAMediaInfo)) return "DLNAMediaInfo";
  return t.name();
}
}  // namespace

MediaViewController::~MediaViewController() {
  ZVLOG_DEBUG(kMediaViewTag, std::string(className()) + " dealloc");
  // Removes the overlay window from the application so it does not outlive the list.
  closePushView();
}

std::shared_ptr<MediaViewController> MediaViewController::self() {
  // Needs the list to be owned by a shared_ptr; shared_from_this throws std::bad_weak_ptr
  // otherwise.
  return std::static_pointer_cast<MediaViewController>(shared_from_this());
}

void MediaViewController::setUp(int style, int deviceID) {
  // Order matters: initial() installs a default local provider, which getDataAProvider then
  // replaces for the given device, and setStypeType needs the table to exist.
  initial();
  setStypeType(style);
  playManager_ = MediaPlayManager::getInstance();
  getDataAProvider(deviceID);
}

void MediaViewController::initial() {
  UIUtil::registerImages();
  MediaListenerManager::getInstance();
  operationList_ = OperationList::getInstence();
  playUtil_ = MediaPlayLauncher::getInstance();
  mediaType_ = 0;
  dataProvider_ = std::make_shared<LocalMediaDataProvider>();
  animationView_ = std::make_shared<ImageView>();
  // Starts invisible; only the fly-away in pushAnimateBlock raises its alpha to 1.
  animationView_->setAlpha(0);
  isFolder_ = false;
  view()->setBackgroundColor(Color::rgb(245, 245, 245));
}

void MediaViewController::viewDidLoad() {
  auto table = tableView();
  table->dataSource = this;
  table->setTableDelegate(this);
  table->setBackgroundColor(Color::white(0.94));  // "main_background.png"
}

void MediaViewController::setStypeType(int style) {
  stypeType_ = style;
  // Grid rows are 79 tall and every other style is 70; heightForRowAtIndexPath may later overwrite
  // this with 69.
  cellHeight_ = style != kGridStyle ? 70 : 79;
  tableView()->separatorLines = false;
}

void MediaViewController::getDataAProvider(int deviceID) {
  device_ID_ = deviceID;
  // Device 0 gets a local provider; any other ID builds a new remote provider for that device,
  // replacing the previous one even for the same ID.
  if (deviceID != 0) dataProvider_ = std::make_shared<RemoteMediaDataProvider>(deviceID);
  else dataProvider_ = std::make_shared<LocalMediaDataProvider>();
}

void MediaViewController::clearShownItems() {
  // Dropping the id map as well means the next addDlnaInfoArray reuses no old objects, so earlier
  // pick marks are lost.
  dlnaInfoArray_.reset();
  dlnaInfoArrayDict_.clear();
}

MediaItemsPtr MediaViewController::dlnaInfoArray() const { return dlnaInfoArray_; }

// Loading.

int MediaViewController::loadsInFlight() { return mediaReadsInFlight(); }

void MediaViewController::mediaUpdated() {
  // The query is captured by value, so a provider, device or sort change made after this call does
  // not affect the load already queued.
  Query query{dataProvider_, device_ID_, sortType_};
  // Reads and clears the flag, so only the first load after a request shows the spinner.
  bool showLoading = std::exchange(needShowLoading_, false);
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Raised here and lowered in finishLoad, so the count covers a load from start until its results
  // are applied on the main thread.
  ++mediaReadsInFlight();
  // The task holds a strong reference so the list outlives the load, while the spinner post goes
  // through the weak reference. The mutex is shared through lock_, so two loads of one list never
  // run getData at the same time.
  platform::DispatchQueue::global().async([me = self(), weak, lock = lock_, query, showLoading]() mutable {
    std::lock_guard<std::mutex> g(*lock);
    if (showLoading) {
      platform::postToMain(weak, [](ViewController& list) { static_cast<MediaViewController&>(list).showLoading(); });
    }
    LoadedItems loaded;
    {
      // syncDataLock() is held only around the read and the sort, not around the post to the main
      // thread.
      std::lock_guard<std::recursive_mutex> s(syncDataLock());
      loaded = me->getData(query);
    }
    // The finished arrays travel to the main thread by value, and the list
    // with them: its last reference is dropped there, never here.
    platform::RunLoop::main().post([me = std::move(me), loaded] { me->finishLoad(loaded); });
  });
}

void MediaViewController::finishLoad(const LoadedItems& loaded) {
  updateDlnaInfoArray(loaded);
  pickedCount_ = static_cast<int>(getPickedDLNAItems().size());
  // The spinner goes away only once the browser reports the local browse finished for this list's
  // listen type, so it can stay across earlier loads.
  if (MediaBrowser::getInstance()->isLocalMediaBrowseFinish(getListenType())) hideLoading();
  // Off screen, needRefresh_ is left as it was, so a pending change still makes viewWillAppear
  // load again.
  if (isViewLoaded() && view()->window()) {
    needRefresh_ = false;
    refreshTitle();
    updateSectionHeader();
    tableView()->reloadData();
    notifyTableViewUpdate();
  } else {
    ZVLog::debug(kMediaViewTag, true, __func__, __LINE__, "needRefresh == %d,self.view.window == %p",
                 static_cast<int>(needRefresh_), static_cast<void*>(view()->window()));
  }
  // Both counters move even when the table was not reloaded.
  ++loadsFinished_;
  --mediaReadsInFlight();
}

MediaViewController::LoadedItems MediaViewController::getData(const Query& query) {
  LoadedItems out;
  // Time order is whatever getMediaData returns; the pinyin copy is made only for sort type 2,
  // still off the main thread.
  auto time = std::make_shared<MediaItems>(getMediaData(query));
  if (query.sortType == 2) out.pinyin = std::make_shared<const MediaItems>(sortDataArrayByPinyin(*time));
  out.time = std::move(time);
  return out;
}

MediaItems MediaViewController::sortDataArrayByPinyin(const MediaItems& items) {
  // An empty list, or one whose first item is null, comes back unchanged and unsorted.
  if (items.empty() || !items.front()) return items;
  std::vector<std::pair<std::string, std::shared_ptr<DLNAInfo>>> keyed;
  keyed.reserve(items.size());
  // A null item further down sorts under the key of an empty name.
  for (const auto& i : items) keyed.emplace_back(PinyinUtils::getPinyinSortKey(i ? i->name() : ""), i);
  // stable_sort keeps time order among equal keys: two items with the same key keep their relative
  // position.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  MediaItems out;
  out.reserve(items.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

void MediaViewController::updateDlnaInfoArray(const LoadedItems& loaded) {
  // The time cache is always replaced, but the pinyin cache is kept when this load made none.
  cacheTimeSortInfoArray_ = loaded.time;
  if (loaded.pinyin) cachePinyinSortInfoArray_ = loaded.pinyin;
  const MediaItemsPtr& source = sortType_ == 2 ? cachePinyinSortInfoArray_ : cacheTimeSortInfoArray_;
  // The old id map is consulted before it is rebuilt below, so items already shown keep their
  // existing objects and picked marks.
  auto next = addDlnaInfoArray(source ? *source : MediaItems{});
  dlnaInfoArray_ = next;
  // The map is rebuilt from the new array alone, so ids that are no longer listed are dropped from
  // it.
  dlnaInfoArrayDict_.clear();
  for (const auto& i : *next) {
    if (i) dlnaInfoArrayDict_[i->_id()] = i;
  }
  // isFolder_ becomes true when the first item is a folder and is never set back to false here.
  if (!next->empty() && dynamic_cast<DLNAFolderInfo*>(next->front().get())) isFolder_ = true;
}

// Builds the shown array: null items are skipped, ids already shown map to their existing object,
// and new items are marked picked when pick-all is on. Example: if "a" was shown and picked, the
// newly loaded "a" is replaced by the old object and stays picked. Duplicate ids in the input all
// map to the same shown object.
MediaItemsPtr MediaViewController::addDlnaInfoArray(const MediaItems& items) {
  auto out = std::make_shared<MediaItems>();
  out->reserve(items.size());
  for (const auto& i : items) {
    if (!i) continue;
    auto it = dlnaInfoArrayDict_.find(i->_id());
    if (it != dlnaInfoArrayDict_.end()) {
      out->push_back(it->second);
    } else {
      if (isAllChoose_) i->setPicked(1);
      out->push_back(i);
    }
  }
  return out;
}

void MediaViewController::setSortType(int n) {
  sortType_ = n;
  // Switches to the cached order without loading or reloading the table; if that order has no
  // cache yet, only sortType_ changes and the next finishLoad applies it.
  MediaItemsPtr cached = n == 2 ? cachePinyinSortInfoArray_ : cacheTimeSortInfoArray_;
  if (!cached) return;
  dlnaInfoArray_ = addDlnaInfoArray(*cached);
  updateSectionHeader();
}

void MediaViewController::updateSectionHeader() {
  auto table = tableView();
  // Captures the table's own header once, before this method installs its own header, so that it
  // can be put back later.
  if (!baseHeaderKnown_) {
    baseHeader_ = table->tableHeaderView();
    baseHeaderKnown_ = true;
  }
  double h = heightForHeaderInSection();
  // The header height is 41 only when sorting by pinyin with items present; otherwise the original
  // header is restored.
  if (h <= 0) {
    if (table->tableHeaderView() != baseHeader_) table->setTableHeaderView(baseHeader_);
    return;
  }
  // Built once: its height is the base header's height plus 41, so a 44-tall base header gives an
  // 85-tall view with the section header at y 44. Only audio lists get the random-play header;
  // other lists get blank space.
  if (!headerView_) {
    double top = baseHeader_ ? baseHeader_->frame().height() : 0;
    headerView_ = std::make_shared<View>(Rect{0, 0, view()->frame().width(), top + h});
    if (mediaType_ == MediaEventAudio) {
      auto header = makeHeaderView();
      header->setFrame({0, top, header->frame().width(), h});
      headerView_->addSubview(header);
    }
  }
  if (table->tableHeaderView() != headerView_) table->setTableHeaderView(headerView_);
}

void MediaViewController::mediaUpdated(int deviceId, int mask) {
  // The call is reposted to the main thread through a weak reference, so a list destroyed in the
  // meantime is skipped.
  platform::postToMain(weak_from_this(), [deviceId, mask](ViewController& list) {
    static_cast<MediaViewController&>(list).catalogueChanged(deviceId, mask);
  });
}

void MediaViewController::catalogueChanged(int deviceId, int mask) {
  ZVLog::debug(kMediaViewTag, true, __func__, __LINE__, "%s Device %d  MediaType %d media update", className(), deviceId,
               mask);
  // Changes for another device, or for media types outside getListenType's bits, are ignored; for
  // example, mask 4 against listen type 2 gives 4 & 2 = 0, so the change is ignored.
  if (deviceId != device_ID_ || (mask & getListenType()) == 0) return;
  needRefresh_ = true;
  // Off screen the change is only marked, and viewWillAppear loads it.
  if (isViewLoaded() && view()->window()) mediaUpdated();
}

// Appearance.

void MediaViewController::viewWillAppear(bool) {
  // The first appearance (no array yet) or a pending change starts a load with the spinner.
  if (!dlnaInfoArray() || needRefresh_) {
    needRefresh_ = true;
    needShowLoading_ = true;
    mediaUpdated();
  }
  refreshTitle();
  isPushing_ = false;
  if (auto* parent = parentViewController()) {
    // mediaMenu_ is held weakly; if several siblings are menus, the last one wins.
    for (auto& c : parent->childViewControllers()) {
      if (auto m = std::dynamic_pointer_cast<MediaViewMenuController>(c)) mediaMenu_ = m;
    }
  }
  // Registration is repeated on every appearance, with the list handed over as its
  // MediaUpdateDelegate.
  MediaListenerManager::getInstance()->addMediaBrowseListener(std::static_pointer_cast<MediaUpdateDelegate>(self()));
  // initNoDataView returns at once after the first build.
  initNoDataView();
}

void MediaViewController::viewDidAppear(bool) {
  // Re-enables the back button that pushAnimateBlock disables during the fly-away.
  if (listNavigationItem_ && listNavigationItem_->leftBarButtonItem) {
    if (auto* c = dynamic_cast<Control*>(listNavigationItem_->leftBarButtonItem->customView.get())) {
      c->setEnabled(true);
    }
  }
}

void MediaViewController::viewWillDisappear(bool) {
  if (Application::shared().isStatusBarHidden()) Application::shared().setStatusBarHidden(false);
}

void MediaViewController::viewDidUnload() {
  if (animationView_) animationView_->removeFromSuperview();
  // After this, makePushAnimationView and the fly-away do nothing.
  animationView_.reset();
}

// Device switch.

void MediaViewController::refreshDataByDeviceID(int deviceID) {
  // Only the phone has a play history and other albums; the strip comes back
  // with the phone.
  if (auto menu = mediaMenu_.lock()) {
    if (auto bottom = menu->bottomView()) bottom->setHidden(deviceID != 0);
  }
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Deferred to a later main-queue turn; when called on the main thread, the new device ID set
  // below is in place by the time getNoDataTiptext reads it.
  platform::DispatchQueue::main().async([weak] {
    auto me = std::static_pointer_cast<MediaViewController>(weak.lock());
    if (me && me->noDataTipLable_) me->noDataTipLable_->setText(me->getNoDataTiptext());
  });
  // Only a real switch clears the shown items and their picks; leaving a remote device also
  // cancels its pending image downloads.
  if (deviceID != device_ID_) {
    clearShownItems();
    if (device_ID_ != 0) ImageManager::getInstance()->cancelRemoteImageDownload();
    tableView()->reloadData();
  }
  // The provider is rebuilt and a load started even when the device is unchanged.
  getDataAProvider(deviceID);
  needRefresh_ = true;
  needShowLoading_ = true;
  mediaUpdated();
}

// Table.

int MediaViewController::numberOfRowsInSection(TableView&, int) {
  auto items = dlnaInfoArray();
  int count = items ? static_cast<int>(items->size()) : 0;
  int w = static_cast<int>(view()->frame().width());
  // Grid rows hold getItemCount items each and other rows hold one, so the row count is the item
  // count rounded up: 10 items at 4 per row gives 2 + 1 = 3 rows. A non-positive per-row count
  // gives zero rows instead of dividing by zero.
  int p = stypeType_ == kGridStyle ? MediaGridViewCell::getItemCount(w, cellHeight_) : 1;
  if (p <= 0) return 0;
  return count / p + (count % p ? 1 : 0);
}

double MediaViewController::heightForRowAtIndexPath(TableView&, IndexPath) {
  // This is a side effect: a list-style list in MediaEventAll sets cellHeight_ to 69 for good, and
  // new cells are built at that height.
  if (mediaType_ == MediaEventAll && stypeType_ == kListStyle) cellHeight_ = 69;
  return cellHeight_;
}

std::shared_ptr<TableViewCell> MediaViewController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
  auto items = dlnaInfoArray();
  int count = items ? static_cast<int>(items->size()) : 0;
  // Reuse identifiers follow the item's class, so rows of different model types do not share
  // cells; rows past the item count use "DLNAInfo".
  std::string id = ip.row < count ? itemClassName((*items)[ip.row]) : "DLNAInfo";
  auto cell = t.dequeueReusableCellWithIdentifier(id);
  if (!cell) {
    Rect frame{0, 0, view()->frame().width(), static_cast<double>(cellHeight_)};
    if (stypeType_ == kGridStyle) cell = std::make_shared<MediaGridViewCell>(id, frame);
    else cell = std::make_shared<MediaListViewCell>(id, frame);
  }
  auto* row = dynamic_cast<IMediaViewCell*>(cell.get());
  // The delegate and tag are reset on every dequeue, because a reused cell may come from another
  // row.
  row->setCellDelegate(std::static_pointer_cast<MediaViewCellDelegate>(self()));
  cell->setTag(0);
  if (ip.row < count) row->loadData(items, ip.row);
  // Pick-image visibility follows the picking state each time a cell is configured, so reused
  // cells drop their old state.
  if (isInPickingStatues_) row->showPickImage();
  else row->hidePickImage();
  decorateCell(*cell, ip);
  return cell;
}

void MediaViewController::willDisplayCell(TableView&, TableViewCell& cell, IndexPath ip) {
  bool even = ip.row % 2 == 0;
  // Audio lists darken even rows and the others darken odd rows, so row 0 is dark in audio and
  // light elsewhere.
  bool dark = mediaType_ == MediaEventAudio ? even : !even;
  cell.setBackgroundColor(dark ? Color::rgb(235, 235, 235) : Color::rgb(245, 245, 245));
}

void MediaViewController::didSelectRowAtIndexPath(TableView& t, IndexPath ip) {
  // Grid style ignores row selection entirely.
  if (stypeType_ == kGridStyle) return;
  auto items = dlnaInfoArray();
  // A tap first tries to play the item. Only when itemClick declines (picking, already pushing, or
  // out of range) does it toggle the pick, and it refreshes the pick images when a toggle
  // happened.
  if (!itemClick(items, ip.row) && pickImageClick(ip.row, items)) refreshPickImages();
  t.deselectRowAtIndexPath(ip, true);
}

double MediaViewController::heightForHeaderInSection() const {
  auto items = dlnaInfoArray();
  return sortType_ == 2 && items && !items->empty() ? kHeaderHeight : 0;
}

std::vector<std::shared_ptr<TableViewCell>> MediaViewController::visibleRows() { return tableView()->visibleCells(); }

// Empty view and indicator.

void MediaViewController::initNoDataView() {
  // Built once and added to the list view's superview, so it overlays the table rather than
  // scrolling with it; with no superview it is built but not attached.
  if (NoDataView_) return;
  View* host = view()->superview();
  Rect f = view()->frame();
  NoDataView_ = std::make_shared<View>(f);
  NoDataView_->setHidden(true);
  NoDataView_->setUserInteractionEnabled(false);
  auto face = std::make_shared<ImageView>(Image::named("person_face_icon.png"));
  // Falls back to 64 by 64 when the image is missing, so the face can still be centred in the
  // list's frame.
  Size s = face->image() ? face->image()->size() : Size{64, 64};
  double y = std::floor((f.height() - s.height) / 2);
  face->setFrame({std::floor((f.width() - s.width) / 2), y, s.width, s.height});
  NoDataView_->addSubview(face);
  noDataTipLable_ = std::make_shared<Label>(Rect{0, y + s.height, 320, 30});
  noDataTipLable_->setTextAlignment(TextAlignment::Center);
  noDataTipLable_->setBackgroundColor(Color::clear());
  noDataTipLable_->setFont(Font::system(15));
  noDataTipLable_->setTextColor(Color::white(0.45));
  noDataTipLable_->setText(getNoDataTiptext());
  NoDataView_->addSubview(noDataTipLable_);
  if (host) host->addSubview(NoDataView_);
}

void MediaViewController::showLoading() {
  if (NoDataView_) NoDataView_->setHidden(true);
  if (loadingView_) loadingView_->removeFromSuperview();
  // Any earlier spinner is removed first, so only one covers the list's frame in the superview.
  loadingView_ = std::make_shared<ActivityIndicatorView>(2);
  loadingView_->setFrame(view()->frame());
  loadingView_->startAnimating();
  if (View* host = view()->superview()) host->addSubview(loadingView_);
}

void MediaViewController::hideLoading() {
  if (loadingView_) {
    loadingView_->stopAnimating();
    loadingView_->removeFromSuperview();
    loadingView_.reset();
  }
  auto items = dlnaInfoArray();
  if (NoDataView_) {
    // The empty view stands where the list stands now.
    NoDataView_->setFrame(view()->frame());
    // The empty view shows only when the array is null or empty.
    NoDataView_->setHidden(items && !items->empty());
  }
}

// Taps and picks.

bool MediaViewController::itemClick(const MediaItemsPtr&, int index) {
  playUtil_->setIsMenuPushButton(false);
  // isPushing_ blocks repeated taps until viewWillAppear clears it.
  if (isPushing_) return false;
  auto items = dlnaInfoArray();
  // Uses the current shown array, not the array passed in, and rejects out-of-range indexes.
  if (!items || index < 0 || index >= static_cast<int>(items->size())) return false;
  bool handled = clickItem(items, index, isInPickingStatues_);
  isPushing_ = handled;
  return handled;
}

bool MediaViewController::clickItem(const MediaItemsPtr& items, int index, bool picking) {
  // While picking, it declines so that the caller toggles the pick instead.
  if (picking) return false;
  playUtil_->runMediaPlayer(*items, index, -1);
  return true;
}

void MediaViewController::UpdatePickStatus(int mark) {
  if (auto items = dlnaInfoArray()) {
    // Marks every shown item with the given mark and zeroes the count, so callers that need a
    // count set it afterwards.
    for (auto& i : *items) i->setPicked(mark);
  }
  pickedCount_ = 0;
}

void MediaViewController::hiddenListViewPickImage(bool hidden) {
  for (auto& c : visibleRows()) {
    auto* row = dynamic_cast<IMediaViewCell*>(c.get());
    if (!row) continue;
    if (hidden) row->hidePickImage();
    else row->showPickImage();
    row->refreshPickImage();
  }
}

void MediaViewController::refreshPickImages() {
  for (auto& c : visibleRows()) {
    if (auto* row = dynamic_cast<IMediaViewCell*>(c.get())) row->refreshPickImage();
  }
}

void MediaViewController::startPicking() {
  isInPickingStatues_ = true;
  // Both starting and ending picking clear every mark to 0 before the pick images change.
  UpdatePickStatus(0);
  hiddenListViewPickImage(false);
  refreshTitle();
}

void MediaViewController::endPicking() {
  isInPickingStatues_ = false;
  UpdatePickStatus(0);
  hiddenListViewPickImage(true);
  refreshTitle();
}

void MediaViewController::pickAll() {
  // Pick-all also marks items that appear in later loads, through addDlnaInfoArray.
  isAllChoose_ = true;
  auto items = dlnaInfoArray();
  UpdatePickStatus(1);
  // Set after UpdatePickStatus, which zeroes the count.
  pickedCount_ = items ? static_cast<int>(items->size()) : 0;
  if (items) operationList_->addDlnaInfoArray(*items);
  refreshPickImages();
  if (auto menu = mediaMenu_.lock()) menu->setBottomMenuIsUsable(true, isFolder_);
  refreshTitle();
  tableView()->reloadData();
}

void MediaViewController::pickNone() {
  isAllChoose_ = false;
  auto items = dlnaInfoArray();
  UpdatePickStatus(-1);
  if (items) operationList_->removeDlnaInfoArray(*items);
  refreshPickImages();
  if (auto menu = mediaMenu_.lock()) menu->setBottomMenuIsUsable(false, isFolder_);
  refreshTitle();
  tableView()->reloadData();
}

bool MediaViewController::pickImageClick(int index, const MediaItemsPtr& items) {
  if (!isInPickingStatues_ || !items || index < 0 || index >= static_cast<int>(items->size())) return false;
  auto& item = (*items)[index];
  // A mark of 1 toggles to -1; a mark of 0 or -1 becomes 1. Picking two items then unpicking one
  // leaves a count of 1, so the bottom menu stays usable.
  if (item->picked() == 1) {
    item->setPicked(-1);
    operationList_->removeDlnaInfo(item);
    --pickedCount_;
  } else {
    item->setPicked(1);
    operationList_->addDlnaInfo(item);
    ++pickedCount_;
  }
  if (auto menu = mediaMenu_.lock()) menu->setBottomMenuIsUsable(pickedCount_ > 0, isFolder_);
  refreshTitle();
  return true;
}

MediaItems MediaViewController::getPickedDLNAItems() {
  MediaItems out;
  if (auto items = dlnaInfoArray()) {
    for (auto& i : *items) {
      if (i->picked() == 1) out.push_back(i);
    }
  }
  return out;
}

void MediaViewController::refreshTitle() {
  if (!navigationBar_) return;
  std::string t = titleString_;
  // In picking mode the title becomes the localized "SELECTED_TITLE" followed by the count in
  // brackets, such as "(3)".
  if (isInPickingStatues_) t = platform::localized("SELECTED_TITLE") + "(" + std::to_string(pickedCount_) + ")";
  navigationBar_->titleLabel()->setText(t);
}

// Long press and drag-up push.

bool MediaViewController::itemLongPressed(const std::shared_ptr<View>& fly, int index) {
  // Only one overlay exists at a time; a repeated long press keeps the current one.
  if (pushView_) return true;
  ZVLOG_DEBUG(kMediaViewTag, "long press on item " + std::to_string(index) + ", drag up to push");
  Rect screen = Application::shared().screenBounds();
  pushView_ = std::make_shared<Window>(screen);
  pushView_->setWindowLevel(WindowLevelAlert);
  // Shown over everything; the finger's touches stay with the list's window.
  Application::shared().addWindow(pushView_);
  pushView_->setHidden(false);
  auto dim = std::make_shared<View>(Rect{0, 0, screen.width(), screen.height()});
  dim->setBackgroundColor(Color{0, 0, 0, 0.5});
  pushView_->addSubview(dim);
  auto bar = std::make_shared<View>(Rect{0, 0, screen.width(), 64});
  bar->setBackgroundColor(Color{0, 0, 0, 0.8});
  auto device = std::make_shared<ImageView>(Rect{136, 10, 48, 48});
  device->setImageNamed("push_device.png");
  bar->addSubview(device);
  pushView_->addSubview(bar);
  auto table = tableView();
  Rect f = fly->frame();
  // Converts the item's frame from table content to screen coordinates by subtracting the scroll
  // offset and adding the table's y. Example: row y 300, offset 200 and table y 64 give 164, or
  // 144 when isIOS7() is true.
  double y = f.y() - table->contentOffset().y + table->frame().y();
  if (GlobalVariable::isIOS7()) y -= 20;
  fly->setFrame({f.x(), y, f.width(), f.height()});
  pushView_->addSubview(fly);
  // The arrow sits 64 points above the item; in list style, when that leaves less than 56 points,
  // it moves to the row's right end.
  double ax = stypeType_ == kListStyle && y - 64 < 56 ? fly->frame().maxX() - 50 : fly->frame().midX() - 25;
  auto arrow = std::make_shared<ImageView>(Rect{ax, y - 64, 50, 56});
  arrow->setAnimationImages({Image::named("push_01.png"), Image::named("push_02.png"), Image::named("push_03.png")});
  arrow->animationDuration = 1.0;
  arrow->startAnimating();
  pushView_->addSubview(arrow);
  // A snapshot of the item is placed in the list's superview for pushAnimateBlock to fly away.
  makePushAnimationView(fly);
  return true;
}

void MediaViewController::makePushAnimationView(const std::shared_ptr<View>& v) {
  if (!animationView_) return;
  animationView_->setImage(snapshotView(*v));
  animationView_->setFrame(v->frame());
  if (View* host = view()->superview()) host->addSubview(animationView_);
}

void MediaViewController::closePushView() {
  if (!pushView_) return;
  // Resigns, hides, detaches and releases the overlay window; calling it again does nothing.
  pushView_->resignKeyWindow();
  pushView_->setHidden(true);
  Application::shared().removeWindow(pushView_.get());
  pushView_.reset();
}

bool MediaViewController::itemLongPressCanceled(int) {
  closePushView();
  return true;
}

bool MediaViewController::itemSwiper(int index, const MediaItemsPtr& rowItems, unsigned direction) {
  closePushView();
  // Prefers getRealUsedMediaArry and falls back to the row's items; only direction 4 starts
  // playback.
  MediaItemsPtr items = getRealUsedMediaArry();
  if (!items) items = rowItems;
  if (!items || items->empty() || direction != 4) return false;
  playUtil_->runMediaPlayerWithPushAnimate(*items, index, -1, false, pushAnimateBlock());
  return true;
}

MediaPlayLauncher::PushAnimateBlock MediaViewController::pushAnimateBlock() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The block returns the 0.8-second duration even when the list is gone, and disables the back
  // button until viewDidAppear.
  return [weak]() -> double {
    auto me = std::static_pointer_cast<MediaViewController>(weak.lock());
    if (!me) return 0.8;
    if (me->listNavigationItem_ && me->listNavigationItem_->leftBarButtonItem) {
      if (auto* c = dynamic_cast<Control*>(me->listNavigationItem_->leftBarButtonItem->customView.get())) {
        c->setEnabled(false);
      }
    }
    auto fly = me->animationView_;
    if (fly) {
      fly->setAlpha(1);
      View::animate(0.8, [fly] {
        Rect f = fly->frame();
        // Shrinks the snapshot to a zero-size point at its horizontal centre, at y 0, while it
        // fades.
        fly->setFrame({f.midX(), 0, 0, 0});
        fly->setAlpha(0);
      });
    }
    return 0.8;
  };
}

// The music list's random-play header.

void MediaViewController::clickRandomPlay() {
  auto items = dlnaInfoArray();
  if (!items || items->empty()) return;
  auto audio = dataProvider_->getAudioInfo();
  MediaItems all(audio.begin(), audio.end());
  if (all.empty()) return;
  // The shown array is known to be non-empty here, so the modulo never divides by zero.
  int index = std::rand() % static_cast<int>(items->size());
  playUtil_->runMediaPlayer(all, index, 3);
}

std::shared_ptr<View> MediaViewController::makeHeaderView() {
  double w = view()->frame().width();
  auto header = std::make_shared<View>(Rect{0, 0, w, kHeaderHeight});
  header->setBackgroundColor(Color::rgb(245, 245, 245));
  auto line = std::make_shared<ImageView>(Rect{0, 40, w, 1});
  line->setImageNamed("list_line");
  header->addSubview(line);
  auto icon = std::make_shared<ImageView>(Rect{20, 5, 32, 32});
  icon->setImageNamed("player_mode_shuffle_green");
  header->addSubview(icon);
  // The label starts at zero width and is then sized to its measured single-line text.
  auto label = std::make_shared<Label>(Rect{72, 13, 0, 15});
  label->setText(platform::localized("PLAY_MODE_SHUFFLE"));
  label->setFont(Font::system(15));
  label->setTextColor(Color::rgb(41, 41, 41));
  label->setShadow(Color::white(1), {0, 1});
  Size s = text::measure(label->text(), label->font(), 0, 1);
  label->setFrame({72, 13, s.width, s.height});
  header->addSubview(label);
  // A full-size button covers the header so any tap in it triggers random play; the weak capture
  // keeps the button from holding the list alive.
  auto button = std::make_shared<Button>(Rect{0, 0, w, kHeaderHeight});
  button->setAccessibilityIdentifier("list.randomplay");
  std::weak_ptr<ViewController> weak = weak_from_this();
  button->addTarget(button.get(), TouchUpInside, [weak](Control&) {
    if (auto me = std::static_pointer_cast<MediaViewController>(weak.lock())) me->clickRandomPlay();
  });
  header->addSubview(button);
  return header;
}
