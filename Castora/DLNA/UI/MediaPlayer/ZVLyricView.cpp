/*
 * Loads, shows and follows the lyrics of one song through the numeric state in mState.
 * initLyricViewWithMusicName starts a load (state 1) from the owner's loader, from the cache file
 * read on a background queue, or from the shared download helper. Every result reaches
 * acceptOnMain on the main thread, which fills the rows and, for the load it belongs to, reports
 * through notifyLyricLoadComplete (state 5). startPlayLyric then polls the delegate's play
 * position every 0.5 s through a repeating timer and moves the highlighted row. Pausing stops the
 * timer; stopping also cancels an outstanding download and detaches the helper.
 */
#include "Castora/DLNA/UI/MediaPlayer/ZVLyricView.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Castora/DLNA/LyricDownload/DownloadHelper.h"
#include "Castora/DLNA/LyricDownload/Lyric.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OnMain.h"
#include "platform/runtime/RunLoop.h"

using namespace ui;

// The shared download helper holds its delegate strongly: it holds this
// stand-in, which reaches the view only while the view lives.
class ZVLyricDownloadListener : public DownloadHelperDelegate {
 public:
  explicit ZVLyricDownloadListener(std::weak_ptr<View> view) : view_(std::move(view)) {}
  void didReceiveData(const std::string& data) override {
    if (auto v = lock()) v->didReceiveData(data);
  }
  void didReceiveFilename(const std::string& name) override {
    if (auto v = lock()) v->didReceiveFilename(name);
  }
  void dataDownloadFailed(const std::string& reason) override {
    if (auto v = lock()) v->dataDownloadFailed(reason);
  }

 private:
  // The weak pointer is typed as View because weak_from_this comes from View; in this file only
  // ZVLyricView creates the listener, so the cast back is to the right type.
  std::shared_ptr<ZVLyricView> lock() const { return std::static_pointer_cast<ZVLyricView>(view_.lock()); }
  std::weak_ptr<View> view_;
};

ZVLyricView::ZVLyricView(Rect frame) : View(frame) { initView(); }

// The table and the shared helper can outlive this view, so every back reference to it is cut
// here.
ZVLyricView::~ZVLyricView() {
  *alive_ = false;
  // The helper is shared, so its delegate is cleared only when it still points at this view's
  // listener; another view may have installed its own since.
  if (mDownloadHelper && mDownloadHelper->delegate() == mDownloadListener) mDownloadHelper->setDelegate(nullptr);
  if (mTimer) mTimer->invalidate();
  // The table holds this view as raw data source and delegate pointers, so both are cleared before
  // the view goes away.
  if (mLyricTableView) {
    mLyricTableView->dataSource = nullptr;
    mLyricTableView->setTableDelegate(nullptr);
  }
}

// The view starts stopped (state 2), with no highlighted row and the no-lyric text shown. The
// table takes no touches, so only updateLyricPositon scrolls it.
void ZVLyricView::initView() {
  mLyricTableView = std::make_shared<TableView>();
  mLyricTableView->setBackgroundColor(Color::clear());
  mLyricTableView->dataSource = this;
  mLyricTableView->setTableDelegate(this);
  mLyricTableView->separatorLines = false;
  mLyricTableView->setUserInteractionEnabled(false);
  addSubview(mLyricTableView);
  mInfoLabel = std::make_shared<Label>();
  mInfoLabel->setTextAlignment(TextAlignment::Center);
  mInfoLabel->setTextColor(Color::white(1));
  mInfoLabel->setBackgroundColor(Color::clear());
  mInfoLabel->setText(platform::localized("NO_LYRIC"));
  addSubview(mInfoLabel);
  mLyricIndex = -1;
  mState = 2;
  setNeedsLayout();
}

void ZVLyricView::layoutSubviews() {
  Rect b = bounds();
  // The table leaves 35 points free at the bottom; the info label is 20 points high and centred
  // vertically, at a fixed width of 320.
  mLyricTableView->setFrame({0, 0, b.width(), b.height() - 35});
  mInfoLabel->setFrame({0, b.height() / 2 - 10, 320, 20});
  // The dataSource check stops a reload once the destructor has cleared it.
  if (!mLyricTableView->tableHeaderView() && mLyricTableView->dataSource) mLyricTableView->reloadData();
}

bool ZVLyricView::initLyricViewWithMusicName(const std::string& music, const std::string& artist) {
  // A load is accepted only when stopped (2) or loaded (5); a load in progress (1) or playback (3,
  // 4) refuses it.
  if (mState != 2 && mState != 5) return false;
  if (music.empty()) {
    // An empty name reports no lyric at once: the state becomes 5 and the delegate hears false.
    notifyLyricLoadComplete(false);
    return false;
  }
  mMusicName = music;
  mArtistName = artist;
  // State 1 tells acceptOnMain that this load still owes its completion report; results arriving
  // in any other state only update the rows.
  mState = 1;
  mLyricIndex = -1;
  mInfoLabel->setHidden(false);
  mInfoLabel->setText(platform::localized("歌词加载中...."));
  // The loader must end with a call to updateViewLyric; until then the state stays 1 and further
  // loads are refused. A synchronous call from inside the loader completes the load before this
  // method returns.
  if (loader) {
    loader(*this, music, artist);
  } else {
    loadFromCacheOrService();
  }
  return true;
}

// Non-LRC text yields nothing. Each (time, line) pair becomes a row whose time is parsed by
// strtod, so "12.5" gives 12.5 and an unparseable time gives 0.
std::optional<ViewLyric> ZVLyricView::parseLyric(const std::string& text) {
  Lyric lyric(text);
  if (!lyric.isLRC()) return std::nullopt;
  ViewLyric v{true, lyric.getMusicName().value_or(""), {}};
  // A title tag without its closing bracket names no song.
  if (!lyric.getMusicName()) v.isLRC = false;
  for (auto& [time, line] : lyric.getList()) v.lines.push_back({std::strtod(time.c_str(), nullptr), line});
  return v;
}

void ZVLyricView::loadFromCacheOrService() {
  // On a cache hit, reading, GB18030 decoding and parsing run off the main thread on copies of the
  // names. A failure at any step posts nullopt, which is reported as no lyric. The weak pointer
  // drops the result if the view is gone.
  if (std::filesystem::exists(LyricCache::pathForSong(mMusicName, mArtistName))) {
    std::weak_ptr<ZVLyricView> weak = std::static_pointer_cast<ZVLyricView>(shared_from_this());
    std::string music = mMusicName, artist = mArtistName;
    platform::DispatchQueue::global().async([weak, music, artist] {
      std::optional<ViewLyric> lyric;
      if (auto bytes = LyricCache::load(music, artist)) {
        if (auto text = decodeGb18030(*bytes)) lyric = parseLyric(*text);
      }
      platform::postToMain(weak, [lyric = std::move(lyric)](ZVLyricView& v) mutable { v.acceptOnMain(std::move(lyric)); });
    });
    return;
  }
  // On a miss, the view's listener is installed on the shared helper before the search, so the
  // answer reaches this view.
  mDownloadHelper = &DownloadHelper::sharedInstance();
  // The listener is made once per view and reused for later loads.
  if (!mDownloadListener) mDownloadListener = std::make_shared<ZVLyricDownloadListener>(weak_from_this());
  mDownloadHelper->setDelegate(mDownloadListener);
  DownloadHelper::searchLrc(mMusicName, mArtistName);
}

void ZVLyricView::didReceiveFilename(const std::string& name) {
  // The cache names files after the song: the helper's name is "<song>.lrc".
  std::string song = name;
  // A name without the ".lrc" suffix, or shorter than four characters, is used whole. For example,
  // "Song.lrc" gives the path for ("Song", artist).
  if (song.size() >= 4 && song.compare(song.size() - 4, 4, ".lrc") == 0) song.resize(song.size() - 4);
  mLyricSavePath = LyricCache::pathForSong(song, mArtistName).string();
}

void ZVLyricView::didReceiveData(const std::string& data) {
  auto text = decodeGb18030(data);
  // The raw bytes are saved even when decoding fails, but only once a filename has arrived and set
  // the save path.
  if (!mLyricSavePath.empty()) platform::writeFileAtomically(mLyricSavePath, data);
  updateViewLyric(text ? parseLyric(*text) : std::nullopt);
}

void ZVLyricView::dataDownloadFailed(const std::string& reason) {
  // A failed download counts as no lyric for the load in progress.
  updateViewLyric(std::nullopt);
  ZVLog::systemLog("Warning-------------lyricLoad failed: " + reason);
}

void ZVLyricView::updateViewLyric(std::optional<ViewLyric> lyric) {
  // On the main thread the result is taken at once; off it, the result is posted and dropped if
  // the view has been freed by then.
  if (platform::RunLoop::isMainThread()) {
    acceptOnMain(std::move(lyric));
    return;
  }
  // The lines are handed over whole to the main thread, never shared.
  std::weak_ptr<ZVLyricView> weak = std::static_pointer_cast<ZVLyricView>(shared_from_this());
  platform::postToMain(weak, [lyric = std::move(lyric)](ZVLyricView& v) mutable { v.acceptOnMain(std::move(lyric)); });
}

void ZVLyricView::acceptOnMain(std::optional<ViewLyric> lyric) {
  bool has = false;
  // Rows are replaced only for an LRC result whose title tag equals the current song, so a late
  // answer for an earlier song changes nothing.
  if (lyric && lyric->isLRC && lyric->musicName == mMusicName) {
    mLyric = lyric;
    mItemList = lyric->lines;
    if (!mItemList.empty()) {
      // Three padding rows at time 1000 let the last real lines scroll to the middle and stop the
      // forward search in getCurLyricPlayIndex. For example, times 0, 5 and 10 become rows 0 to 5.
      for (int i = 0; i < 3; ++i) mItemList.push_back({1000, ""});
      mInfoLabel->setHidden(true);
      mLyricTableView->reloadData();
      has = true;
    }
  }
  // Only a load in progress (state 1) is reported, so a result that arrives after a stop or during
  // playback never reaches the delegate.
  if (mState == 1) notifyLyricLoadComplete(has);
}

void ZVLyricView::notifyLyricLoadComplete(bool has) {
  // State 5 is set whatever the outcome, so both startPlayLyric and a new load are accepted
  // afterwards; mHasLyric decides whether playback can start.
  mState = 5;
  if (has) {
    mInfoLabel->setHidden(true);
    mHasLyric = true;
  } else {
    mHasLyric = false;
    mInfoLabel->setHidden(false);
    mInfoLabel->setText(platform::localized("NO_LYRIC"));
    mLyric.reset();
  }
  if (auto d = delegate.lock()) d->onLyricLoadComplete(mMusicName, has);
}

bool ZVLyricView::startPlayLyric() {
  // Playback starts only from paused (4) or loaded (5), and any earlier timer is dropped first.
  // Without a lyric the method returns false and leaves the state unchanged.
  if (mState != 4 && mState != 5) return false;
  if (mTimer) mTimer->invalidate();
  mTimer.reset();
  if (!mHasLyric) return false;
  std::weak_ptr<View> weak = weak_from_this();
  // The timer holds only a weak pointer and stops itself once the view is gone.
  mTimer = platform::Timer::schedule(platform::seconds(0.5), true, [weak](platform::Timer& t) {
    auto v = std::static_pointer_cast<ZVLyricView>(weak.lock());
    if (!v) {
      t.invalidate();
      return;
    }
    v->updateLyricPositon();
  });
  mState = 3;
  return true;
}

bool ZVLyricView::pausePlayLyric() {
  // Only a following view (state 3) can pause.
  if (mState != 3) return false;
  if (mTimer) mTimer->invalidate();
  mTimer.reset();
  mState = 4;
  return true;
}

bool ZVLyricView::stopPlayLyric() {
  // Stopping works from any state and returns the view to 2, where a new load is accepted.
  mState = 2;
  if (mTimer) mTimer->invalidate();
  mTimer.reset();
  mItemList.clear();
  mLyricTableView->reloadData();
  mLyricIndex = 0;
  if (mDownloadHelper) {
    mDownloadHelper->lrcCancel();
    mDownloadHelper->setDelegate(nullptr);
    mDownloadHelper = nullptr;
  }
  return true;
}

bool ZVLyricView::destroy() {
  // Stops, then forgets the lyric, the save path and the song name; the result is always false.
  stopPlayLyric();
  mLyric.reset();
  mLyricSavePath.clear();
  mMusicName.clear();
  return false;
}

// Scans forward from the last row (or from 0 when it is -1) and returns the row before the first
// row whose time exceeds the position. With times 0, 5, 10, 1000…, a start at row 1 and position
// 12, the scan stops at row 3 and returns 2. A position before the first time, scanned from row 0,
// gives -1.
int ZVLyricView::getCurLyricPlayIndex(int position) const {
  int start = mLyricIndex < 0 ? 0 : mLyricIndex;
  int n = static_cast<int>(mItemList.size());
  // The start is clamped into the list. The search only moves forward; after a seek backwards the
  // caller resets mLyricIndex to -1 so it restarts from row 0.
  if (start >= n) start = n - 1;
  for (int i = start; i < n; ++i) {
    if (mItemList[i].time > position) return i - 1;
  }
  return n - 1;
}

void ZVLyricView::updateLyricPositon() {
  auto d = delegate.lock();
  if (!d || mItemList.empty()) return;
  // The position is truncated to whole seconds, so a line whose time equals the position counts as
  // current.
  int p = static_cast<int>(d->getCurrentPlayPosition(mMusicName));
  if (p < prevPosition) mLyricIndex = -1;  // a seek backwards
  prevPosition = p;
  // Positions outside 1 to 1999 s are ignored, but prevPosition still records them, so the next
  // backwards check compares against them.
  if (p < 1 || p > 1999) return;
  int row = getCurLyricPlayIndex(p);
  mLyricIndex = row;
  if (row == mLyricPreIndex) return;
  // Row -1 leaves mLyricIndex at -1, so no row is highlighted, yet the list still scrolls to row
  // 0.
  if (row < 0) {
    row = 0;
    if (row == mLyricPreIndex) return;
  }
  mLyricTableView->scrollToRowAtIndexPath({0, row}, TableScrollPosition::Middle, true);
  mLyricPreIndex = row;
  // The reload restyles every row so the highlight and the fading follow the new current row.
  mLyricTableView->reloadData();
}

// A new cell is built for every row, with no reuse; a row past the list shows empty text.
std::shared_ptr<TableViewCell> ZVLyricView::cellForRowAtIndexPath(TableView&, IndexPath ip) {
  auto cell = std::make_shared<TableViewCell>("LyricCell", 3);
  cell->selectionStyle = CellSelectionStyle::None;
  cell->setBackgroundColor(Color::clear());
  auto label = std::make_shared<Label>(Rect{20, 0, 280, 40});
  label->setTag(100);
  label->setTextAlignment(TextAlignment::Center);
  label->setNumberOfLines(2);
  label->setLineBreakMode(LineBreak::WordWrap);
  label->setFont(Font::system(16));
  label->setBackgroundColor(Color::clear());
  label->setText(ip.row < static_cast<int>(mItemList.size()) ? mItemList[ip.row].text : "");
  if (ip.row == mLyricIndex) {
    label->setTextColor(Color{1.0, 156 / 255.0, 47 / 255.0, 1});
  } else {
    // The alpha comes from the distance to the current row: 1 gives 0.7, 2 gives 0.5, 3 gives 0.3,
    // 4 gives 0.2 and anything farther 0.1. With mLyricIndex at -1, row 0 is at distance 1 and
    // gets 0.7.
    int d = std::abs(ip.row - mLyricIndex);
    double alpha = d == 1 ? 0.7 : d == 2 ? 0.5 : d == 3 ? 0.3 : d == 4 ? 0.2 : 0.1;
    label->setTextColor(Color::white(1, alpha));
  }
  cell->contentView()->addSubview(label);
  return cell;
}
