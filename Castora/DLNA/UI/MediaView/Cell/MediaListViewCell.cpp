/*
 * Builds one list row lazily on its first loadData, choosing a folder, audio or video layout from
 * that item's type; later loads reuse those subviews. Filling sets the title and subtitle (artist
 * or formatted duration) or, for a folder, starts a background child count that places a count
 * label beside the title. Long presses on media rows go through followItemLongPress, with one
 * pressed row per AppContext; taps on the pick mark go to the list delegate. cleanView detaches
 * the subviews and drops the item references.
 */
#include "Castora/DLNA/UI/MediaView/Cell/MediaListViewCell.h"

#include <cmath>
#include <cstdio>

#include "Castora/DLNA/UI/MediaView/SyncDataLock.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Gestures.h"

using namespace ui;

namespace {
// The list row whose long press is in progress (one for all list rows of the
// context's screens; main thread).
struct PressedListRow {
  std::weak_ptr<View> row;
};
std::weak_ptr<View>& pressedListRow() {
  auto context = platform::AppContext::current();
  return context->service<PressedListRow>([] { return std::make_shared<PressedListRow>(); })->row;
}

// Text that stoi rejects, or that is out of range, gives 0; a numeric prefix is read, so "12abc"
// gives 12.
int toInt(const std::string& s) {
  try {
    return std::stoi(s);
  } catch (...) {
    return 0;
  }
}

template <typename T>
bool is(const std::shared_ptr<DLNAInfo>& i) {
  return dynamic_cast<const T*>(i.get()) != nullptr;
}
}  // namespace

// The default row builds no subviews until loadData runs.
MediaListViewCell::MediaListViewCell() : TableViewCell("", 0) {}

MediaListViewCell::MediaListViewCell(const std::string& reuseIdentifier, Rect frame)
    : TableViewCell(reuseIdentifier, 0) {
  setFrame(frame);
  selectionStyle = CellSelectionStyle::Gray;
}

// Local durations are whole seconds: 45 gives 45 plus SECOND, 125 gives 2 MINUTE 5 SECOND, 120
// gives 2 MINUTE, and 0 or unparseable text gives "--:--".
std::string MediaListViewCell::videoDurationText(const DLNAVideoInfo& video) {
  const std::string minute = platform::localized("MINUTE"), second = platform::localized("SECOND");
  const std::string& d = video.duration();
  if (video.isLocal()) {
    int s = toInt(d);
    if (s <= 0) return "--:--";
    if (s < 60) return std::to_string(s) + second;
    int m = s / 60, r = s % 60;
    return r != 0 ? std::to_string(m) + minute + std::to_string(r) + second : std::to_string(m) + minute;
  }
  // A server's "H:MM:SS.fff".
  if (d.size() != 11) return "--:--";
  std::string hms = d.substr(0, 7);
  int h = 0, m = 0, s = 0;
  if (std::sscanf(hms.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return "--:--";
  int minutes = h * 60 + m;
  std::string out;
  if (minutes != 0) out += std::to_string(minutes) + minute;
  if (s != 0) out += std::to_string(s) + second;
  return out;
}

// Layout.

void MediaListViewCell::buildCellView() {
  // The layout follows the first item loaded; later items of another kind reuse it.
  if (is<DLNAFolderInfo>(dlnaInfo_)) buildFloderListView();
  else if (is<DLNAAudioInfo>(dlnaInfo_)) buildAuidoListView();
  else buildVideoListView();
  isInitView_ = true;
}

void MediaListViewCell::buildAuidoListView() {
  buildThumbnailImageView({4, 2, 65, 65});
  auto box = std::make_shared<ImageView>(thumImageView_->bounds());
  box->setImageNamed("audio_default_box");
  thumImageView_->addSubview(box);
  buildTitleLable({81, 15, 229, 20});
  buildSubTitleLable({81, 38, 229, 14});
  buildPickImage();
  buildPlayingImage();
  // Audio rows use a 65-point square thumbnail and a fainter separator line than video and folder
  // rows.
  buildLine(0.7);
}

void MediaListViewCell::buildVideoListView() {
  buildThumbnailImageView({4, 2, 115, 65});
  auto box = std::make_shared<ImageView>(thumImageView_->bounds());
  box->setImageNamed("video_Default_box");
  thumImageView_->addSubview(box);
  buildTitleLable({131, 15, 189, 20});
  buildSubTitleLable({131, 38, 189, 14});
  buildPickImage();
  buildPlayingImage();
  buildLine(1);
}

void MediaListViewCell::buildFloderListView() {
  buildFloderBackgroundView({4, 2, 65, 65});
  buildTitleLable({81, 27, 81, 15});
  buildCountLable();
  buildPickImage();
  buildLine(1);
  // The arrow is shown exactly when the pick mark is hidden; see showPickImage and hidePickImage.
  arrow_ = std::make_shared<ImageView>(Rect{283, 18, 32, 32});
  arrow_->setImageNamed("arrow");
  contentView()->addSubview(arrow_);
}

void MediaListViewCell::buildThumbnailImageView(Rect frame) {
  thumImageView_ = std::make_shared<ThumbnailImageView>("", frame);
  thumImageView_->hidePickImage();
  contentView()->addSubview(thumImageView_);
}

void MediaListViewCell::buildFloderBackgroundView(Rect frame) {
  floderBackgroundView_ = std::make_shared<ImageView>(frame);
  floderBackgroundView_->setImageNamed("image_default");
  contentView()->addSubview(floderBackgroundView_);
  // The folder's thumbnail fills the background image and sits inside it.
  thumImageView_ = std::make_shared<ThumbnailImageView>("", Rect{0, 0, frame.width(), frame.height()});
  thumImageView_->hidePickImage();
  floderBackgroundView_->addSubview(thumImageView_);
}

void MediaListViewCell::buildTitleLable(Rect frame) {
  titleLable_ = std::make_shared<Label>(frame);
  titleLable_->setBackgroundColor(Color::clear());
  titleLable_->setTextColor(Color::white(0.2));
  titleLable_->setFont(Font::system(15));
  contentView()->addSubview(titleLable_);
}

void MediaListViewCell::buildSubTitleLable(Rect frame) {
  subTitleLable_ = std::make_shared<Label>(frame);
  subTitleLable_->setBackgroundColor(Color::clear());
  subTitleLable_->setTextColor(Color::white(0.6));
  subTitleLable_->setHighlightedTextColor(Color::white(1));
  subTitleLable_->setShadow(Color::white(1), {0, 1});
  subTitleLable_->setFont(Font::system(12));
  contentView()->addSubview(subTitleLable_);
}

void MediaListViewCell::buildCountLable() {
  // The count label has no size until a count arrives and places it.
  countLable_ = std::make_shared<Label>(Rect{});
  countLable_->setBackgroundColor(Color::clear());
  countLable_->setFont(Font::system(15));
  countLable_->setTextColor(Color::white(0.6));
  contentView()->addSubview(countLable_);
}

// The mark is 29 points square, 10 points from the right edge and centred vertically. A 320 x 69
// row puts it at (281, 20); the playing image takes the same place.
void MediaListViewCell::buildPickImage() {
  Rect f = frame();
  pickImage_ = std::make_shared<ImageView>(
      Rect{std::floor(f.width() - 39), std::floor((f.height() - 29) / 2), 29, 29});
  pickImage_->setHidden(true);
  contentView()->addSubview(pickImage_);
}

void MediaListViewCell::buildPlayingImage() {
  Rect f = frame();
  playingImage_ = std::make_shared<ImageView>(
      Rect{std::floor(f.width() - 39), std::floor((f.height() - 29) / 2), 29, 29});
  playingImage_->setImageNamed("audio_current_play");
  playingImage_->setHidden(true);
  contentView()->addSubview(playingImage_);
}

void MediaListViewCell::buildLine(double alpha) {
  Rect f = frame();
  // A half-point line along the bottom edge of the row.
  lineImage_ = std::make_shared<ImageView>(Rect{0, f.height() - 1, f.width(), 0.5});
  lineImage_->setImageNamed("list_line");
  lineImage_->setAlpha(alpha);
  contentView()->addSubview(lineImage_);
}

// Filling.

void MediaListViewCell::loadData(const MediaItemsPtr& items, int row) {
  int index = row + tag();
  // A missing array or an index outside it leaves the row unchanged.
  if (!items || index < 0 || index >= static_cast<int>(items->size())) return;
  mediaArry_ = items;
  dlnaInfo_ = (*items)[index];
  if (!isInitView_) buildCellView();
  thumImageView_->loadData(items, index);
  if (auto media = std::dynamic_pointer_cast<DLNAMediaInfo>(dlnaInfo_)) {
    titleLable_->setText(media->title());
    std::string sub;
    // Media that is neither audio nor video gets an empty subtitle.
    if (auto audio = std::dynamic_pointer_cast<DLNAAudioInfo>(media)) sub = audio->artist();
    else if (auto video = std::dynamic_pointer_cast<DLNAVideoInfo>(media)) sub = videoDurationText(*video);
    if (subTitleLable_) subTitleLable_->setText(sub);
  } else if (is<DLNAFolderInfo>(dlnaInfo_)) {
    titleLable_->setText(dlnaInfo_->name());
    // The old count is cleared so a reused row shows no stale number while the new count runs.
    if (countLable_) countLable_->setText("");
    countChildren(dlnaInfo_);
  }
  refreshPickImage();
  // The tag now holds the item index that the pick tap and the long press report.
  setTag(index);
  // Recognizers are attached once per row; later loads keep them.
  if (!gesturesAttached_) {
    gesturesAttached_ = true;
    auto press = std::make_shared<LongPressGestureRecognizer>();
    press->addTarget(this, [this](GestureRecognizer& g) { grImageLongPressed(g); });
    addGestureRecognizer(press);
    pickImage_->setUserInteractionEnabled(true);
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget(this, [this](GestureRecognizer&) { pickImageClick(); });
    pickImage_->addGestureRecognizer(tap);
  }
}

void MediaListViewCell::countChildren(const std::shared_ptr<DLNAInfo>& folder) {
  // Each count reads through a provider of its own for the folder's device:
  // the row may show another folder, of another device, by the time it ends.
  std::shared_ptr<MediaDataProvider> provider;
  if (folder->isLocal()) provider = std::make_shared<LocalMediaDataProvider>();
  else provider = std::make_shared<RemoteMediaDataProvider>(folder->deviceId());
  provider->setFolderId(folder->_id());
  dataProvider_ = provider;
  std::weak_ptr<View> weak = weak_from_this();
  // The counter rises before the read is queued and falls on the main thread when the result
  // arrives, even if the row is gone by then.
  ++mediaReadsInFlight();
  platform::DispatchQueue::global(platform::QueuePriority::Background).async([weak, folder, provider] {
    int count;
    {
      // The count is read under the shared sync-data lock, off the main thread.
      std::lock_guard<std::recursive_mutex> g(syncDataLock());
      count = provider->getChildrenCountByFolderId();
    }
    platform::DispatchQueue::main().async([weak, folder, count] {
      --mediaReadsInFlight();
      auto self = std::static_pointer_cast<MediaListViewCell>(weak.lock());
      // The result is dropped unless the row still lives and still shows this same folder object.
      if (!self || self->dlnaInfo_ != folder || !self->countLable_) return;
      self->mediaCount_ = count;
      Label& title = *self->titleLable_;
      Label& label = *self->countLable_;
      label.setText("(" + std::to_string(count) + ")");
      double titleW = text::measure(title.text(), title.font(), 0, 1).width;
      double ownW = text::measure(label.text(), label.font(), 0, 1).width;
      Rect t = title.frame();
      // The label follows the title's measured text: a title at x 81 whose text is 50 points wide
      // puts it at x 131.
      label.setFrame({t.x() + titleW, t.y(), ownW, t.height()});
    });
  });
}

std::shared_ptr<DLNAMediaInfo> MediaListViewCell::getItemMediaInfo() const {
  return std::dynamic_pointer_cast<DLNAMediaInfo>(dlnaInfo_);
}

void MediaListViewCell::grImageLongPressed(GestureRecognizer& g) {
  // Folder rows start no long press.
  if (is<DLNAFolderInfo>(dlnaInfo_)) return;
  followItemLongPress(g, *this, pressedListRow(), pointLongPressed_, tag(), mediaArry_, delegate.lock(), [&] {
    Rect f = frame();
    // The flying copy is a new row on a white background, shifted 20 points down, showing only
    // this item with its pick mark hidden.
    auto fly = std::make_shared<MediaListViewCell>(reuseIdentifier(), Rect{f.x(), f.y() + 20, f.width(), f.height()});
    auto white = std::make_shared<View>(Rect{0, 0, f.width(), f.height()});
    white->setBackgroundColor(Color::white(1));
    fly->contentView()->addSubview(white);
    fly->loadData(std::make_shared<const MediaItems>(MediaItems{dlnaInfo_}), 0);
    fly->hidePickImage();
    return fly;
  });
}

void MediaListViewCell::pickImageClick() {
  auto d = delegate.lock();
  // The mark is redrawn only when the delegate reports a change.
  if (d && d->pickImageClick(tag(), mediaArry_)) refreshPickImage();
}

void MediaListViewCell::refreshPickImage() {
  // Nothing is drawn while the mark is hidden; picked() == 1 shows the picked image and any other
  // value the unpicked one.
  if (!pickImage_ || pickImage_->isHidden() || !dlnaInfo_) return;
  pickImage_->setImageNamed(dlnaInfo_->picked() == 1 ? "rectanglePick" : "rectangleUnPick");
}

void MediaListViewCell::showPickImage() {
  if (pickImage_) pickImage_->setHidden(false);
  if (arrow_) arrow_->setHidden(true);
}

void MediaListViewCell::hidePickImage() {
  if (pickImage_) pickImage_->setHidden(true);
  if (arrow_) arrow_->setHidden(false);
}

void MediaListViewCell::showPlayingImage() {
  if (playingImage_) playingImage_->setHidden(false);
}

void MediaListViewCell::hidePlayingImage() {
  if (playingImage_) playingImage_->setHidden(true);
}

// Only labels directly inside the content view are recoloured; labels nested deeper keep their
// colour.
void MediaListViewCell::cellLabelTextColorChange(Color c) {
  for (auto& v : contentView()->subviews()) {
    if (auto* l = dynamic_cast<Label*>(v.get())) l->setTextColor(c);
  }
}

void MediaListViewCell::showPlayingStatus() {
  // Playing rows turn their labels green and show the playing image.
  cellLabelTextColorChange(Color::rgb(0, 170, 45));
  showPlayingImage();
}

void MediaListViewCell::hidePlayingStatus() {
  cellLabelTextColorChange(Color::white(0.2));
  hidePlayingImage();
}

void MediaListViewCell::cleanSubView(const std::shared_ptr<View>& v) {
  if (v && v->superview()) v->removeFromSuperview();
}

void MediaListViewCell::cleanView() {
  // Each built subview is detached and absent ones are skipped. The members and isInitView_ stay
  // set, so a later loadData fills the detached views rather than building new ones.
  for (auto v : {std::static_pointer_cast<View>(thumImageView_), std::static_pointer_cast<View>(titleLable_),
                 std::static_pointer_cast<View>(subTitleLable_), std::static_pointer_cast<View>(countLable_),
                 std::static_pointer_cast<View>(pickImage_), std::static_pointer_cast<View>(playingImage_),
                 std::static_pointer_cast<View>(arrow_), std::static_pointer_cast<View>(lineImage_),
                 std::static_pointer_cast<View>(floderBackgroundView_)}) {
    cleanSubView(v);
  }
  // Once the item is dropped, a count still in flight no longer matches this row and is discarded.
  dlnaInfo_.reset();
  mediaArry_.reset();
  dataProvider_.reset();
}
