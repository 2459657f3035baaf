/*
 * A media picker view controller with two sources. From the library it lists the media library's
 * assets and then every picture and movie under the user's picture and video folders, loading the
 * list and row thumbnails on background queues. From the camera it refreshes a viewfinder by
 * grabbing one frame at a time on a serial camera queue, and takes photos or movies into a
 * temporary folder owned by this controller. Results of queued work come back on the main queue
 * through a weak pointer, and generation_ drops library results that a later load has superseded.
 * busy_, failed_ and review_ gate the actions, layoutForState shows the matching buttons, and the
 * outcome reaches the delegate as a pick, a cancel or a failure.
 */
#include "platform/device/ImagePickerController.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/foundation/AppPaths.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MediaCheck.h"
#include "platform/media/Picture.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"

namespace platform {

// Matched against mediaTypes by wants() and reported as the media type of a pick.
const char* const kMediaTypeImage = "public.image";
const char* const kMediaTypeMovie = "public.movie";

namespace fs = std::filesystem;
using namespace ui;

namespace {

// Names under which delayed performs are registered with the run loop, so the viewfinder refresh
// and the message hiding can be cancelled separately.
const char* const kViewfinderOperation = "grabViewfinder";
const char* const kHideMessageOperation = "hideMessage";
// Thumbnails are asked for with this longest side, in pixels.
constexpr int kThumbSide = 112;

std::mutex gPickerFoldersMutex;
// When set, userFolders returns it instead of reading HOME and the XDG configuration.
std::optional<std::vector<fs::path>> gPickerFolders;

std::shared_ptr<Image> imageOf(const media::Picture& p) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(p.width) * p.height * 4);
  // Copies RGB triples into opaque RGBA; the i + 2 bound stops at the last whole triple.
  for (std::size_t i = 0, j = 0; i + 2 < p.rgb.size(); i += 3, j += 4) {
    rgba[j] = p.rgb[i];
    rgba[j + 1] = p.rgb[i + 1];
    rgba[j + 2] = p.rgb[i + 2];
    rgba[j + 3] = 255;
  }
  return Image::fromRGBA(p.width, p.height, rgba.data(), rgba.size(), 2);
}

// A value of user-dirs.dirs: "$HOME/Pictures" or an absolute path.
std::optional<fs::path> xdgValue(const std::string& line, const std::string& key, const fs::path& home) {
  // With home /home/u, XDG_PICTURES_DIR="$HOME/Pictures" loses its quotes, and the part after
  // $HOME is made relative ("Pictures") so appending it does not replace home, giving
  // /home/u/Pictures. A value neither under $HOME nor absolute is ignored.
  if (line.rfind(key + "=", 0) != 0) return std::nullopt;
  std::string v = line.substr(key.size() + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.rfind("$HOME", 0) == 0) return home / fs::path(v.substr(5)).relative_path();
  if (!v.empty() && v.front() == '/') return fs::path(v);
  return std::nullopt;
}

// Local time as year, month and day, an underscore, then hours, minutes and seconds; two captures
// in one second get the same stamp, which onTakeOrRecord tells apart with a counter suffix.
std::string stamp(const char* prefix) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
  return std::string(prefix) + text;
}

// Every picture and movie below `folder` (dot files and linked folders left
// out), newest first.
std::vector<PickerItem> folderItems(const fs::path& folder) {
  std::vector<PickerItem> out;
  std::error_code ec;
  // Unreadable folders are skipped instead of ending the walk; any other error put in ec ends it
  // with the items found so far.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (!name.empty() && name[0] == '.') {
      // A dot folder is neither listed nor descended into.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::string ext = p.extension().string();
    // The extension is passed without its dot; an absent one is passed as the empty string.
    auto kind = media::mediaKindOfExtension(ext.empty() ? ext : ext.substr(1));
    if (kind == media::MediaKind::None) continue;
    PickerItem item;
    item.file = p;
    item.name = name;
    // place is the parent folder relative to the scanned folder's parent, so it starts with the
    // folder's own name: /home/u/Pictures/Trips/a.jpg in /home/u/Pictures gives Pictures/Trips.
    fs::path rel = p.parent_path().lexically_relative(folder.parent_path());
    item.place = rel.string();
    item.movie = kind == media::MediaKind::Movie;
    auto t = fs::last_write_time(p, ec);
    item.date = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    out.push_back(std::move(item));
  }
  // stable_sort keeps walk order among files with the same date.
  std::stable_sort(out.begin(), out.end(), [](const PickerItem& a, const PickerItem& b) { return a.date > b.date; });
  return out;
}

}  // namespace

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
  // Only the camera can be missing; every other source type is reported available.
  if (type == ImagePickerSourceType::Camera) return CameraCapture::defaultSource().has_value();
  return true;
}

std::vector<fs::path> ImagePickerController::userFolders() {
  {
    std::lock_guard<std::mutex> g(gPickerFoldersMutex);
    if (gPickerFolders) return *gPickerFolders;
  }
  const char* homeEnv = std::getenv("HOME");
  // Without HOME no folders are offered.
  if (!homeEnv || !*homeEnv) return {};
  fs::path home = homeEnv;
  fs::path pictures = home / "Pictures", videos = home / "Videos";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME when set and non-empty, else ~/.config; a missing file keeps the Pictures and
  // Videos defaults, and a key given twice takes its last value.
  fs::path dirs = (config && *config ? fs::path(config) : home / ".config") / "user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  while (std::getline(in, line)) {
    if (auto v = xdgValue(line, "XDG_PICTURES_DIR", home)) pictures = *v;
    if (auto v = xdgValue(line, "XDG_VIDEOS_DIR", home)) videos = *v;
  }
  std::vector<fs::path> out;
  // A folder set to the home itself is switched off.
  auto same = [](const fs::path& a, const fs::path& b) { return (a / "").lexically_normal() == (b / "").lexically_normal(); };
  for (auto& f : {pictures, videos}) {
    // Pictures and videos set to the same folder list it only once.
    bool listed = std::any_of(out.begin(), out.end(), [&](const fs::path& o) { return same(o, f); });
    if (!same(f, home) && !listed) out.push_back(f.lexically_normal());
  }
  return out;
}

void ImagePickerController::setUserFolders(std::optional<std::vector<fs::path>> folders) {
  std::lock_guard<std::mutex> g(gPickerFoldersMutex);
  gPickerFolders = std::move(folders);
}

ImagePickerController::ImagePickerController() : ViewController("ImagePickerController") {
  wantsFullScreenLayout = true;
}

ImagePickerController::~ImagePickerController() {
  // Pending viewfinder and message performs would otherwise run for a controller that no longer
  // exists.
  RunLoop::main().cancelPerforms(this);
  // Removes every capture this controller made, a picked one included, so the delegate must use or
  // copy a captured file before the controller goes.
  if (!captureDir_.empty()) {
    std::error_code ec;
    fs::remove_all(captureDir_, ec);
  }
}

std::shared_ptr<ImagePickerController> ImagePickerController::self() {
  // Requires the controller to be owned by a shared_ptr, as do the weak_from_this calls below.
  return std::static_pointer_cast<ImagePickerController>(shared_from_this());
}

bool ImagePickerController::wants(const std::string& mediaType) const {
  return std::find(mediaTypes.begin(), mediaTypes.end(), mediaType) != mediaTypes.end();
}

std::shared_ptr<Button> ImagePickerController::barButton(Rect frame, const std::string& title, const std::string& id) {
  auto b = std::make_shared<Button>(frame);
  b->setTitle(title);
  b->setAccessibilityIdentifier(id);
  return b;
}

void ImagePickerController::loadView() {
  Rect screen = Application::shared().screenBounds();
  double w = screen.width(), h = screen.height();
  bool camera = sourceType == ImagePickerSourceType::Camera;
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(camera ? Color::black() : Color::white(1));

  // A 64-point top bar; the viewfinder, preview and table start below it, and a 96-point bottom
  // bar holds the camera and review buttons.
  bar_ = std::make_shared<View>(Rect{0, 0, w, 64});
  bar_->setBackgroundColor(camera ? Color::white(0.08) : Color::rgb(247, 247, 247));
  root->addSubview(bar_);
  title_ = std::make_shared<Label>(Rect{80, 20, w - 160, 44});
  title_->setTextAlignment(TextAlignment::Center);
  title_->setFont(Font::boldSystem(17));
  title_->adjustsFontSizeToFitWidth = true;  // a picked file's name
  title_->minimumFontSize = 12;
  title_->setTextColor(camera ? Color::white(1) : Color::rgb(41, 41, 41));
  title_->setText(localized(camera ? "PICKER_CAMERA_TITLE" : "PICKER_LIBRARY_TITLE"));
  bar_->addSubview(title_);
  cancel_ = barButton({4, 20, 76, 44}, localized("BUTTON_CANCEL_TITLE"), "picker.cancel");
  cancel_->setTitleColor(camera ? Color::white(1) : Color::rgb(0, 150, 40));
  cancel_->addTarget(this, TouchUpInside, [this](Control&) { onCancel(); });
  bar_->addSubview(cancel_);

  double bottomH = 96;
  if (camera) {
    viewfinder_ = std::make_shared<ImageView>(Rect{0, 64, w, h - 64 - bottomH});
    viewfinder_->setContentMode(ContentMode::AspectFit);
    viewfinder_->setBackgroundColor(Color::black());
    viewfinder_->setAccessibilityIdentifier("picker.viewfinder");
    root->addSubview(viewfinder_);
  } else {
    table_ = std::make_shared<TableView>(Rect{0, 64, w, h - 64});
    table_->dataSource = this;
    table_->setTableDelegate(this);
    table_->rowHeight = 64;
    table_->setAccessibilityIdentifier("picker.list");
    root->addSubview(table_);
  }
  // Covers the viewfinder's area and stays hidden until an item is under review.
  preview_ = std::make_shared<ImageView>(Rect{0, 64, w, h - 64 - bottomH});
  preview_->setContentMode(ContentMode::AspectFit);
  preview_->setBackgroundColor(Color::black());
  preview_->setHidden(true);
  preview_->setAccessibilityIdentifier("picker.preview");
  root->addSubview(preview_);

  bottom_ = std::make_shared<View>(Rect{0, h - bottomH, w, bottomH});
  bottom_->setBackgroundColor(Color::white(0.08));
  root->addSubview(bottom_);
  auto roundButton = [&](Rect r, const std::string& title, const std::string& id, Color fill, Color text) {
    auto b = barButton(r, title, id);
    b->setBackgroundColor(fill);
    b->setCornerRadius(r.height() / 2);
    b->setTitleColor(text);
    bottom_->addSubview(b);
    return b;
  };
  photo_ = roundButton({w / 2 - 36, 12, 72, 72}, localized("PICKER_TAKE_PHOTO"), "picker.photo", Color::white(1),
                       Color::rgb(41, 41, 41));
  photo_->addTarget(this, TouchUpInside, [this](Control&) { onTakePhoto(); });
  movie_ = roundButton({w - 104, 26, 92, 44}, localized("PICKER_RECORD_MOVIE"), "picker.movie",
                       Color::rgb(200, 40, 40), Color::white(1));
  movie_->addTarget(this, TouchUpInside, [this](Control&) { onRecordMovie(); });
  retake_ = roundButton({12, 26, 110, 44}, localized(camera ? "PICKER_RETAKE" : "PICKER_BACK"), "picker.retake",
                        Color::white(0.25), Color::white(1));
  retake_->addTarget(this, TouchUpInside, [this](Control&) { onRetake(); });
  use_ = roundButton({w - 122, 26, 110, 44}, localized("PICKER_USE"), "picker.use", Color::rgb(0, 170, 45),
                     Color::white(1));
  use_->addTarget(this, TouchUpInside, [this](Control&) { onUse(); });

  message_ = std::make_shared<Label>(Rect{16, h - bottomH - 84, w - 32, 64});
  message_->setBackgroundColor(Color{0, 0, 0, 0.75});
  message_->setCornerRadius(8);
  message_->setTextColor(Color::white(1));
  message_->setTextAlignment(TextAlignment::Center);
  // 0 lets the message wrap over as many lines as it needs.
  message_->setNumberOfLines(0);
  message_->setFont(Font::system(15));
  message_->setHidden(true);
  message_->setAccessibilityIdentifier("picker.message");
  // A tap on the message puts it away, so that the rows beneath can be tapped.
  messageTap_ = std::make_shared<TapGestureRecognizer>();
  // Acts once per completed tap, when the recognizer reaches Ended.
  messageTap_->addTarget(this, [this](GestureRecognizer& g) {
    if (g.state() == GestureState::Ended) showMessage(std::string());
  });
  message_->addGestureRecognizer(messageTap_);
  root->addSubview(message_);
  setView(root);
}

void ImagePickerController::viewDidLoad() { layoutForState(); }

// Which buttons show: the camera's own while it looks, Retake and Use while an
// item is shown for review; the library has a bottom bar only for review.
void ImagePickerController::layoutForState() {
  if (!isViewLoaded()) return;
  bool camera = sourceType == ImagePickerSourceType::Camera;
  bool reviewing = review_.has_value();
  preview_->setHidden(!reviewing);
  if (viewfinder_) viewfinder_->setHidden(reviewing);
  bottom_->setHidden(!camera && !reviewing);
  // The camera buttons show only for the camera, outside review, and only for a media type present
  // in mediaTypes.
  photo_->setHidden(!camera || reviewing || !wants(kMediaTypeImage));
  movie_->setHidden(!camera || reviewing || !wants(kMediaTypeMovie));
  retake_->setHidden(!reviewing);
  use_->setHidden(!reviewing);
  for (auto* b : {photo_.get(), movie_.get()}) {
    // A busy or failed camera keeps its buttons visible but disabled and dimmed to 40 % opacity.
    b->setEnabled(!busy_ && !failed_);
    b->setAlpha(b->isEnabled() ? 1 : 0.4);
  }
  use_->setEnabled(!busy_);
  if (table_) {
    Rect f = table_->frame();
    // The table keeps the whole height under the top bar, since the library hides the bottom bar
    // outside review.
    table_->setFrame({f.x(), f.y(), f.width(), view()->bounds().height() - 64});
  }
}

void ImagePickerController::viewWillAppear(bool) {
  Application::shared().setStatusBarHidden(false);
  if (sourceType == ImagePickerSourceType::Camera) {
    if (!capture_) {
      // The camera property takes precedence over the default source; the capture and its serial
      // queue are made once and kept across appearances.
      auto source = camera ? camera : CameraCapture::defaultSource();
      if (!source) {
        // Told once the presentation is over, so that the delegate may dismiss.
        std::weak_ptr<ViewController> weak = weak_from_this();
        // Posted instead of called, so cameraFailed and any dismissal by the delegate run after
        // the presentation is over; a controller released meanwhile is skipped.
        DispatchQueue::main().async([weak] {
          if (auto me = std::static_pointer_cast<ImagePickerController>(weak.lock())) me->cameraFailed();
        });
        return;
      }
      capture_ = std::make_shared<CameraCapture>(*source);
      cameraQueue_ = DispatchQueue::createSerial("camera");
    }
    // Restarts the viewfinder loop that viewDidDisappear stopped, unless a review or a capture is
    // under way.
    if (!review_ && !busy_) grabViewfinder();
  } else if (!loaded_) {
    // The list loads once; later appearances keep it.
    loadItems();
  }
}

// Cancels the next scheduled grab; a grab already on the camera queue still finishes, but
// scheduleViewfinder will not reschedule for an invisible controller.
void ImagePickerController::viewDidDisappear(bool) { RunLoop::main().cancelPerforms(this, kViewfinderOperation); }

void ImagePickerController::showMessage(const std::string& text, bool stays) {
  if (!isViewLoaded()) return;
  // A new message gets its full display time instead of what was left of the previous one's.
  RunLoop::main().cancelPerforms(this, kHideMessageOperation);
  message_->setText(text);
  message_->setHidden(text.empty());
  if (text.empty()) return;
  // Brought to front so it shows over the table, preview and viewfinder.
  view()->bringSubviewToFront(message_.get());
  if (stays) return;
  // Gone after a while, like any short notice: it sits over rows.
  std::weak_ptr<ViewController> weak = weak_from_this();
  RunLoop::main().performAfter(seconds(kMessageSeconds), this, kHideMessageOperation, [weak] {
    if (auto me = std::static_pointer_cast<ImagePickerController>(weak.lock())) me->showMessage(std::string());
  });
}

// ---- the library ----

void ImagePickerController::loadItems() {
  // The library property takes precedence over the shared one; when both are null only the folders
  // are listed.
  auto lib = library ? library : media::MediaLibrary::shared();
  bool photos = wants(kMediaTypeImage), movies = wants(kMediaTypeMovie);
  auto folders = userFolders();
  std::string roll = localized("PICKER_PHONE_LIBRARY");
  // Each load takes a new generation; a result posted back by an older load is dropped.
  std::uint64_t generation = ++generation_;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Everything is captured by value, so the background block reads no controller state.
  DispatchQueue::global().async([weak, lib, photos, movies, folders, roll, generation] {
    std::vector<PickerItem> all;
    auto keep = [&](bool movie) { return movie ? movies : photos; };
    if (lib) {
      std::vector<PickerItem> mine;
      for (const auto& a : lib->allAssets(media::AssetFilter::All)) {
        bool movie = a.type == media::AssetType::Video;
        auto file = lib->fileForURL(a.url);
        // Assets of an unwanted kind, or without a local file, are left out.
        if (!keep(movie) || !file) continue;
        mine.push_back({*file, a.fileName, roll, a.url, movie, a.date});
      }
      std::stable_sort(mine.begin(), mine.end(), [](const PickerItem& x, const PickerItem& y) { return x.date > y.date; });
      // Library assets come first, newest first, then each folder's items in folder order; the two
      // groups are not merged by date.
      all.insert(all.end(), mine.begin(), mine.end());
    }
    for (const auto& folder : folders) {
      for (auto& item : folderItems(folder)) {
        if (keep(item.movie)) all.push_back(std::move(item));
      }
    }
    DispatchQueue::main().async([weak, all, generation] {
      auto me = std::static_pointer_cast<ImagePickerController>(weak.lock());
      if (!me || generation != me->generation_) return;
      me->items_ = all;
      me->loaded_ = true;
      // Pending marks belong to requests for the previous list; cached thumbnails stay, as they
      // are keyed by file path.
      me->thumbnailsPending_.clear();
      if (me->table_) me->table_->reloadData();
      // An empty list keeps its notice on screen; a non-empty one hides any message.
      me->showMessage(all.empty() ? localized("PICKER_EMPTY") : std::string(), true);
    });
  });
}

// Pictures of the rows on screen, made one at a time off the main thread and
// kept for the last kThumbnailCacheLimit files, so a folder of thousands of
// photos costs no more than a screenful and some.
void ImagePickerController::requestThumbnail(int row) {
  if (row < 0 || row >= static_cast<int>(items_.size())) return;
  const PickerItem& item = items_[static_cast<std::size_t>(row)];
  std::string key = item.file.string();
  // One request per file: a file with a cached thumbnail or one already in flight is not asked for
  // again.
  if (thumbnails_.count(key) || !thumbnailsPending_.insert(key).second) return;
  // A serial queue, so thumbnails are made one at a time.
  if (!thumbnailQueue_) thumbnailQueue_ = DispatchQueue::createSerial("picker.thumbnails");
  auto lib = library ? library : media::MediaLibrary::shared();
  std::weak_ptr<ViewController> weak = weak_from_this();
  std::uint64_t generation = generation_;
  thumbnailQueue_->async([weak, lib, item, key, generation] {
    // Work queued for a controller that has since gone is skipped.
    if (weak.expired()) return;
    // A library item is asked of the library by its asset URL; a folder file is decoded into a
    // square.
    std::optional<media::Picture> p = !item.assetUrl.empty() && lib
                                          ? lib->thumbnail(item.assetUrl, kThumbSide)
                                          : media::decodePicture(item.file, kThumbSide, media::Fit::Square);
    auto image = p ? imageOf(*p) : nullptr;
    DispatchQueue::main().async([weak, image, key, generation] {
      auto me = std::static_pointer_cast<ImagePickerController>(weak.lock());
      if (!me || generation != me->generation_) return;
      // Cleared even when no picture came, so a later cellForRow may try that file again.
      me->thumbnailsPending_.erase(key);
      if (!image) return;  // the row keeps its icon
      me->thumbnails_[key] = image;
      me->thumbnailOrder_.push_back(key);
      // The oldest insertion is evicted first once the cache passes kThumbnailCacheLimit entries.
      while (me->thumbnailOrder_.size() > kThumbnailCacheLimit) {
        me->thumbnails_.erase(me->thumbnailOrder_.front());
        me->thumbnailOrder_.pop_front();
      }
      if (!me->table_) return;
      for (const auto& cell : me->table_->visibleCells()) {
        if (cell->accessibilityIdentifier().rfind("picker.item.", 0) != 0) continue;
        // The row number follows the 12-character prefix "picker.item."; the file comparison skips
        // a cell whose row now holds another file.
        int row = std::atoi(cell->accessibilityIdentifier().c_str() + 12);
        if (row >= 0 && row < static_cast<int>(me->items_.size()) &&
            me->items_[static_cast<std::size_t>(row)].file.string() == key) {
          cell->imageView()->setImage(image);
        }
      }
    });
  });
}

int ImagePickerController::numberOfRowsInSection(TableView&, int) { return static_cast<int>(items_.size()); }

std::shared_ptr<TableViewCell> ImagePickerController::cellForRowAtIndexPath(TableView& table, IndexPath ip) {
  auto cell = table.dequeueReusableCellWithIdentifier("picker");
  if (!cell) cell = std::make_shared<TableViewCell>("picker", 3);
  const PickerItem& item = items_[static_cast<std::size_t>(ip.row)];
  cell->textLabel()->setText(item.name);
  cell->detailTextLabel()->setText(item.place + " · " + localized(item.movie ? "PICKER_KIND_MOVIE" : "PICKER_KIND_PHOTO"));
  auto it = thumbnails_.find(item.file.string());
  cell->imageView()->setImage(it != thumbnails_.end()
                                  ? it->second
                                  : Image::icon(item.movie ? "movie" : "photo", Color::white(0.7), {56, 56}));
  // A row without a cached thumbnail shows a placeholder icon and starts a request, which sets the
  // picture on the visible cell when it arrives.
  if (it == thumbnails_.end()) requestThumbnail(ip.row);
  cell->setAccessibilityIdentifier("picker.item." + std::to_string(ip.row));
  return cell;
}

void ImagePickerController::didSelectRowAtIndexPath(TableView& table, IndexPath ip) {
  table.deselectRowAtIndexPath(ip, false);
  // Taps during a pending check are ignored; busy_ stays set until its result comes back.
  if (busy_ || ip.row < 0 || ip.row >= static_cast<int>(items_.size())) return;
  // A copy, since a reload may replace items_ before the check ends.
  PickerItem item = items_[static_cast<std::size_t>(ip.row)];
  busy_ = true;
  showMessage(std::string());
  bool editing = allowsEditing;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // A movie is read to its end: off the main thread.
  DispatchQueue::global().async([weak, item, editing] {
    auto check = media::checkMediaFile(item.file);
    std::optional<media::Picture> picture;
    // The 720-pixel preview is decoded only when a review will show it.
    if (check.ok() && editing) picture = media::decodePicture(item.file, 720, media::Fit::Inside);
    DispatchQueue::main().async([weak, item, check, picture] {
      auto me = std::static_pointer_cast<ImagePickerController>(weak.lock());
      if (!me) return;
      me->busy_ = false;
      if (!check.ok()) {
        using Problem = media::MediaCheck::Problem;
        // Each problem has its own notice: still being written, damaged, or not a picture or movie
        // at all.
        me->showMessage(localized(check.problem == Problem::BeingWritten ? "PICKER_BEING_WRITTEN"
                                  : check.problem == Problem::Damaged    ? "PICKER_DAMAGED"
                                                                         : "PICKER_NOT_MEDIA"));
        me->layoutForState();
        return;
      }
      PickedMediaInfo info{check.kind == media::MediaKind::Movie ? kMediaTypeMovie : kMediaTypeImage, item.file,
                           item.assetUrl, check.state};
      // allowsEditing is read again here; a review whose picture could not be decoded shows an
      // empty preview.
      if (me->allowsEditing) me->review(info, picture ? imageOf(*picture) : nullptr);
      else me->pick(info);
    });
  });
}

// ---- review and the outcome ----

void ImagePickerController::review(const PickedMediaInfo& info, std::shared_ptr<Image> picture) {
  review_ = info;
  // No viewfinder refresh runs while the item is shown.
  RunLoop::main().cancelPerforms(this, kViewfinderOperation);
  preview_->setImage(std::move(picture));
  title_->setText(info.mediaURL.filename().string());
  showMessage(std::string());
  layoutForState();
}

void ImagePickerController::onUse() {
  if (!review_ || busy_) return;
  pick(*review_);
}

void ImagePickerController::onRetake() {
  if (!review_) return;
  // A capture not used is dropped at once; a library file is left alone.
  if (sourceType == ImagePickerSourceType::Camera) {
    std::error_code ec;
    fs::remove(review_->mediaURL, ec);
  }
  review_.reset();
  title_->setText(localized(sourceType == ImagePickerSourceType::Camera ? "PICKER_CAMERA_TITLE" : "PICKER_LIBRARY_TITLE"));
  layoutForState();
  // A failed camera stays stopped.
  if (sourceType == ImagePickerSourceType::Camera && !failed_) grabViewfinder();
}

void ImagePickerController::pick(const PickedMediaInfo& info) {
  RunLoop::main().cancelPerforms(this, kViewfinderOperation);
  // Without a delegate the pick goes nowhere and the picker stays as it is.
  if (auto d = delegate.lock()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void ImagePickerController::onCancel() {
  RunLoop::main().cancelPerforms(this, kViewfinderOperation);
  if (auto d = delegate.lock()) d->imagePickerControllerDidCancel(*this);
}

// ---- the camera ----

void ImagePickerController::scheduleViewfinder() {
  // The loop runs only while the picker is visible and idle; each shown frame schedules the next
  // grab kViewfinderSeconds later, so at most one refresh is pending.
  if (!isVisible() || review_ || busy_ || failed_) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  RunLoop::main().performAfter(seconds(kViewfinderSeconds), this, kViewfinderOperation, [weak] {
    if (auto me = std::static_pointer_cast<ImagePickerController>(weak.lock())) me->grabViewfinder();
  });
}

void ImagePickerController::grabViewfinder() {
  if (!capture_ || failed_) return;
  // A direct call drops any scheduled grab, so it never starts a second loop.
  RunLoop::main().cancelPerforms(this, kViewfinderOperation);
  // The block holds the capture itself, so the CameraCapture lives while the camera queue uses it
  // even if the controller is destroyed.
  auto capture = capture_;
  std::weak_ptr<ViewController> weak = weak_from_this();
  cameraQueue_->async([weak, capture] {
    CameraCapture::Error e = CameraCapture::Error::None;
    auto picture = capture->grabPicture(720, &e);
    auto image = picture ? imageOf(*picture) : nullptr;
    DispatchQueue::main().async([weak, e, image] {
      auto me = std::static_pointer_cast<ImagePickerController>(weak.lock());
      // Once the camera has failed, late results are ignored.
      if (!me || me->failed_) return;
      if (e != CameraCapture::Error::None) {
        // Any grab error ends the camera through captured, since a grab writes no file.
        me->captured(e, {});
        return;
      }
      // A frame arriving during a review or a capture is dropped without rescheduling; Retake and
      // a failed write restart the loop.
      if (me->review_ || me->busy_) return;
      ++me->viewfinderFrames_;
      me->viewfinder_->setImage(image);
      me->scheduleViewfinder();
    });
  });
}

void ImagePickerController::onTakePhoto() {
  if (!capture_ || busy_ || failed_ || review_) return;
  onTakeOrRecord(false);
}

void ImagePickerController::onRecordMovie() {
  if (!capture_ || busy_ || failed_ || review_) return;
  onTakeOrRecord(true);
}

void ImagePickerController::onTakeOrRecord(bool movie) {
  // busy_ is set first, so the buttons disable and viewfinder frames arriving meanwhile are
  // dropped.
  busy_ = true;
  RunLoop::main().cancelPerforms(this, kViewfinderOperation);
  if (captureDir_.empty()) {
    // One folder per controller, named by process id and object address so two live pickers never
    // share it; the destructor removes it.
    captureDir_ = AppPaths::tmp() / ("picker-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  }
  std::error_code ec;
  fs::create_directories(captureDir_, ec);
  std::string base = stamp(movie ? "MOV_" : "IMG_");
  // The first capture gets no suffix and later ones get _2, _3 and so on, so captures in the same
  // second get different names.
  if (captures_++ > 0) base += "_" + std::to_string(captures_);
  PickedMediaInfo info{movie ? kMediaTypeMovie : kMediaTypeImage, captureDir_ / (base + (movie ? ".mp4" : ".jpg")),
                       {}, {}};
  // The recording notice stays until the capture ends, when the main-queue reply hides it.
  if (movie) showMessage(localized("PICKER_RECORDING"), true);
  layoutForState();
  auto capture = capture_;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The serial camera queue runs this after any viewfinder grab already queued; mutable because
  // info.state is filled in here.
  cameraQueue_->async([weak, capture, info, movie]() mutable {
    auto e = movie ? capture->recordMovie(info.mediaURL, kMovieSeconds) : capture->takePhoto(info.mediaURL);
    std::shared_ptr<Image> image;
    if (e == CameraCapture::Error::None) {
      info.state = media::fileStateOf(info.mediaURL);
      // The review picture is decoded from the written file, still off the main thread.
      if (auto p = media::decodePicture(info.mediaURL, 720, media::Fit::Inside)) image = imageOf(*p);
    }
    DispatchQueue::main().async([weak, e, info, image] {
      auto me = std::static_pointer_cast<ImagePickerController>(weak.lock());
      if (!me) return;
      me->busy_ = false;
      me->showMessage(std::string());
      if (e != CameraCapture::Error::None) {
        me->captured(e, info);
        return;
      }
      if (me->allowsEditing) me->review(info, image);
      else me->pick(info);
    });
  });
}

// A capture that did not work: a camera gone or unreadable ends the picker;
// a file that could not be written only says so.
void ImagePickerController::captured(CameraCapture::Error error, PickedMediaInfo) {
  // A write failure leaves the camera usable: a notice, and the viewfinder resumes.
  if (error == CameraCapture::Error::WriteFailed) {
    showMessage(localized("PICKER_WRITE_FAILED"));
    layoutForState();
    scheduleViewfinder();
    return;
  }
  // Any other error is final: failed_ disables the camera buttons and stops every further grab
  // before the delegate is told.
  failed_ = true;
  layoutForState();
  std::string message = localized(error == CameraCapture::Error::Gone ? "PICKER_CAMERA_GONE" : "PICKER_CAMERA_UNAVAILABLE");
  if (auto d = delegate.lock()) d->imagePickerControllerDidFail(*this, message);
}

// Used when no camera source exists at all, which is reported as Unavailable.
void ImagePickerController::cameraFailed() { captured(CameraCapture::Error::Unavailable, {}); }

}  // namespace platform
