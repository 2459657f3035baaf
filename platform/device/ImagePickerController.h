#pragma once

// The image picker: a modal screen that gives one photo or movie to its
// delegate. Its source is the camera (CameraCapture: a viewfinder, a photo
// button and a button for a short movie) or the photo library: a list of the
// phone library's photos and videos and of the user's picture and video
// folders (XDG Pictures and Videos under $HOME). With editing allowed a picked
// item is shown first, to be used or taken again. A file that is not a whole
// picture or movie, or that another program still holds open for writing, is
// refused on the list with a message; the message goes after kMessageSeconds
// or when tapped, so that the rows beneath it can be tapped. The picker never
// dismisses itself: its delegate does, on every outcome.
//
// Threads: the screen lives on the main thread; the camera is read on a serial
// queue of its own, the list is made on a global queue and the rows' pictures
// on a serial queue.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/CameraCapture.h"
#include "platform/media/MediaCheck.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace platform {

extern const char* const kMediaTypeImage;  // "public.image"
extern const char* const kMediaTypeMovie;  // "public.movie"

enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1 };

// What was picked: its kind and the file that holds it. A camera's file lives
// in the picker's own temporary folder, removed with the picker.
struct PickedMediaInfo {
  std::string mediaType;  // kMediaTypeImage or kMediaTypeMovie
  std::filesystem::path mediaURL;
  std::string referenceURL;  // the asset's URL when it came from the phone library
  // The file as it was when checked and shown: what is saved must still be so.
  std::optional<media::FileState> state;
};

class ImagePickerController;

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                                  const PickedMediaInfo& info) = 0;
  virtual void imagePickerControllerDidCancel(ImagePickerController& picker) = 0;
  // The camera went away or cannot be read: nothing more can be picked.
  virtual void imagePickerControllerDidFail(ImagePickerController& picker, const std::string& message) = 0;
};

// One row of the library list.
struct PickerItem {
  std::filesystem::path file;
  std::string name;
  std::string place;  // the phone library's name, or the folder's (from the user's folder's parent)
  std::string assetUrl;
  bool movie = false;
  std::int64_t date = 0;
};

class ImagePickerController : public ui::ViewController,
                              public ui::TableViewDataSource,
                              public ui::TableViewDelegate {
 public:
  static constexpr double kMovieSeconds = 5;
  static constexpr double kViewfinderSeconds = 0.25;  // between viewfinder pictures
  static constexpr std::size_t kThumbnailCacheLimit = 200;
  static constexpr double kMessageSeconds = 3;  // how long a refusal shows

  ImagePickerController();
  ~ImagePickerController() override;
  const char* className() const override { return "ImagePickerController"; }

  static bool isSourceTypeAvailable(ImagePickerSourceType type);
  // The user's picture and video folders: the XDG ones under $HOME
  // ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures and ~/Videos).
  static std::vector<std::filesystem::path> userFolders();
  // Replaces the folders (tests); nullopt restores the lookup.
  static void setUserFolders(std::optional<std::vector<std::filesystem::path>> folders);

  ImagePickerSourceType sourceType = ImagePickerSourceType::PhotoLibrary;
  std::vector<std::string> mediaTypes{kMediaTypeImage};
  bool allowsEditing = false;
  std::weak_ptr<ImagePickerControllerDelegate> delegate;
  // The phone library listed (the shared one when unset).
  std::shared_ptr<media::MediaLibrary> library;
  // The camera read (the default source when unset).
  std::optional<CameraSource> camera;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Buttons.
  void onCancel();
  void onTakePhoto();
  void onRecordMovie();
  void onUse();
  void onRetake();

  // The library list.
  int numberOfRowsInSection(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 64; }

  // State, for tests and hosts.
  const std::vector<PickerItem>& items() const { return items_; }
  bool isLoaded() const { return loaded_; }
  bool isBusy() const { return busy_; }
  bool isReviewing() const { return review_.has_value(); }
  ui::TableView* tableView() const { return table_.get(); }
  ui::Label* messageLabel() const { return message_.get(); }
  // Row pictures kept now.
  std::size_t thumbnailCount() const { return thumbnails_.size(); }
  bool hasThumbnail(const std::filesystem::path& file) const { return thumbnails_.count(file.string()) > 0; }
  // Camera pictures shown in the viewfinder so far.
  int viewfinderFrames() const { return viewfinderFrames_; }

 private:
  std::shared_ptr<ImagePickerController> self();
  std::shared_ptr<ui::Button> barButton(ui::Rect frame, const std::string& title, const std::string& id);
  void loadItems();
  void requestThumbnail(int row);
  // An empty text hides the message. A message that stays (the list is
  // empty, a movie is being recorded) goes only when replaced or tapped.
  void showMessage(const std::string& text, bool stays = false);
  void pick(const PickedMediaInfo& info);
  void review(const PickedMediaInfo& info, std::shared_ptr<ui::Image> picture);
  void scheduleViewfinder();
  void grabViewfinder();
  void onTakeOrRecord(bool movie);
  void captured(CameraCapture::Error error, PickedMediaInfo info);
  void cameraFailed();
  void layoutForState();
  bool wants(const std::string& mediaType) const;

  std::shared_ptr<ui::View> bar_, bottom_;
  std::shared_ptr<ui::Label> title_, message_;
  std::shared_ptr<ui::Button> cancel_, photo_, movie_, use_, retake_;
  std::shared_ptr<ui::TableView> table_;
  std::shared_ptr<ui::ImageView> viewfinder_, preview_;
  std::shared_ptr<ui::TapGestureRecognizer> messageTap_;

  std::vector<PickerItem> items_;
  std::map<std::string, std::shared_ptr<ui::Image>> thumbnails_;  // by file, the newest kept
  std::deque<std::string> thumbnailOrder_;
  std::set<std::string> thumbnailsPending_;
  std::shared_ptr<DispatchQueue> thumbnailQueue_;
  std::uint64_t generation_ = 0;
  bool loaded_ = false;
  bool busy_ = false;
  bool failed_ = false;
  int viewfinderFrames_ = 0;
  std::optional<PickedMediaInfo> review_;

  // The camera, read on its own queue; shared with the jobs queued there.
  std::shared_ptr<CameraCapture> capture_;
  std::shared_ptr<DispatchQueue> cameraQueue_;
  std::filesystem::path captureDir_;
  int captures_ = 0;
};

}  // namespace platform
