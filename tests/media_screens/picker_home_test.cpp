// The media home's camera button: the picker over the photo library where
// there is no camera, over the camera (FFmpeg's test pattern) where there is;
// what is picked is saved to the phone library, shows in the photo list and
// is pushed alone through the play launcher; cancel only closes the picker; a
// bad file or a camera that goes away saves and pushes nothing.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <regex>

#include "../support/wait.h"
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "MediaFixture.h"
#include "platform/device/ImagePickerController.h"
#include "platform/media/Picture.h"

using namespace ui;
namespace fs = std::filesystem;
using platform::CameraCapture;
using platform::CameraSource;
using platform::ImagePickerController;
using platform::ImagePickerSourceType;

namespace {

MediaViewController* pickerListOf(const std::shared_ptr<BaseUIViewController>& page) {
  return page ? dynamic_cast<MediaViewController*>(page->tableViewController.get()) : nullptr;
}

void writeJpeg(const fs::path& file, std::uint8_t shade) {
  fs::create_directories(file.parent_path());
  platform::media::Picture p;
  p.width = 320;
  p.height = 240;
  p.rgb.assign(320 * 240 * 3, shade);
  auto bytes = platform::media::encodeJpeg(p);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> photosFolder(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The phone library empty, the user's Pictures with a photo and a damaged
// one, the phone's catalogue filled by the real scan of the library.
class HomePickerTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    platform::media::MediaLibrary::setDefaultRoot(home / "library");
    pictures = home / "user/Pictures";
    writeJpeg(pictures / "beach.jpg", 90);
    std::string bytes = readAll(pictures / "beach.jpg");
    std::ofstream(pictures / "cut.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    fs::last_write_time(pictures / "cut.jpg", fs::file_time_type::clock::now() - std::chrono::hours(1));
    ImagePickerController::setUserFolders(std::vector<fs::path>{pictures});
    CameraCapture::setSource(CameraCapture::noCamera());
    toasts = std::make_shared<RecordingToastPresenter>();
    ToastQueue::shared().setPresenter(toasts);
    loader = LocalMediaLoader::getInstance();
    loader->addFileListener();
    std::atomic<bool> scanned{false};  // set on the scan's thread
    loader->loadData([&] { scanned = true; });
    waitFor([&] { return scanned.load(); });
    homeScreen = std::make_shared<MainMediaViewController>();
    show(homeScreen);
    waitFor([&] { return photos() && photos()->loadsFinished() >= 1; });
    if (homeScreen->helpView()) homeScreen->handleGestureClick();
  }
  void TearDown() override {
    loader->removeFileListener();
    if (homeScreen && homeScreen->presentedViewController()) homeScreen->dismissViewController(false);
    platform::RunLoop::main().runUntil([&] { return !homeScreen || homeScreen->cameraSavesInFlight() == 0; },
                                       std::chrono::seconds(20));
    MediaTest::TearDown();
    homeScreen.reset();
    CameraCapture::setSource(std::nullopt);
    ImagePickerController::setUserFolders(std::nullopt);
    platform::media::MediaLibrary::setDefaultRoot({});
  }

  MediaViewController* photos() const { return pickerListOf(homeScreen->imageShowController()); }
  std::shared_ptr<ImagePickerController> openPicker() {
    EXPECT_TRUE(driver.tap(driver.find("home.camera")));
    driver.advance(0.5);
    return std::dynamic_pointer_cast<ImagePickerController>(homeScreen->presentedViewController());
  }
  void tapRow(const std::string& name) {
    auto picker = std::dynamic_pointer_cast<ImagePickerController>(homeScreen->presentedViewController());
    ASSERT_TRUE(picker);
    for (std::size_t i = 0; i < picker->items().size(); ++i) {
      if (picker->items()[i].name == name) {
        ASSERT_TRUE(driver.tap(driver.find("picker.item." + std::to_string(i))));
        return;
      }
    }
    FAIL() << name << " is not listed";
  }
  // Runs the loop and the virtual clock until `done`, with a deadline of real time.
  void runUntil(const std::function<bool()>& done) {
    testsupport::WaitUntil(done, std::chrono::seconds(30), std::chrono::milliseconds(0), [&] {
      platform::RunLoop::main().runUntil(done, std::chrono::milliseconds(50));
      driver.advance(0.25);
    });
    ASSERT_TRUE(done());
  }
  bool listed(const std::string& url) {
    auto items = photos()->dlnaInfoArray();
    if (!items) return false;
    for (auto& i : *items) {
      auto m = std::dynamic_pointer_cast<DLNAMediaInfo>(i);
      if (m && m->url() == url) return true;
    }
    return false;
  }

  fs::path pictures;
  std::shared_ptr<RecordingToastPresenter> toasts;
  std::shared_ptr<LocalMediaLoader> loader;
  std::shared_ptr<MainMediaViewController> homeScreen;
};

TEST_F(HomePickerTest, APhotoPickedFromTheUsersFolderIsSavedListedAndPushedAlone) {
  auto picker = openPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->sourceType, ImagePickerSourceType::PhotoLibrary);
  waitFor([&] { return picker->isLoaded(); });

  // The damaged file is refused on the list: nothing saved, nothing pushed.
  tapRow("cut.jpg");
  waitFor([&] { return !picker->isBusy(); });
  EXPECT_EQ(picker->messageLabel()->text(), "This file is damaged or incomplete");
  EXPECT_EQ(homeScreen->presentedViewController(), picker);

  tapRow("beach.jpg");
  waitFor([&] { return picker->isReviewing(); });
  ASSERT_TRUE(driver.tap(driver.find("picker.use")));
  driver.advance(0.5);
  EXPECT_FALSE(homeScreen->presentedViewController());
  waitFor([&] { return !launcher->calls.empty(); });

  ASSERT_EQ(launcher->calls.size(), 1u);
  const auto& call = launcher->calls[0];
  EXPECT_TRUE(call.push);
  EXPECT_EQ(call.index, 0);
  EXPECT_EQ(call.mode, 0);
  ASSERT_EQ(call.items.size(), 1u);
  auto item = std::dynamic_pointer_cast<DLNAImageInfo>(call.items[0]);
  ASSERT_TRUE(item);
  auto library = platform::media::MediaLibrary::shared();
  auto asset = library->assetForURL(item->url());
  ASSERT_TRUE(asset) << item->url();
  EXPECT_EQ(asset->fileName, "beach.jpg");
  EXPECT_TRUE(item->isLocal());
  EXPECT_FALSE(item->shareUrl().empty());
  EXPECT_TRUE(std::regex_match(item->title(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << item->title();
  EXPECT_EQ(photosFolder(library->root() / "Photos"), std::vector<std::string>{"beach.jpg"});
  EXPECT_EQ(readAll(library->root() / "Photos/beach.jpg"), readAll(pictures / "beach.jpg"));
  EXPECT_TRUE(LocalImageProvider::getInstence()->assetDictionary().count(item->url()));
  // The phone's photo list shows it once the library's change has been scanned.
  runUntil([&] { return listed(item->url()); });

  // Cancel only closes the picker; a second tap while it slides in opens no other.
  ASSERT_TRUE(driver.tap(driver.find("home.camera")));
  driver.advance(0.1);
  ASSERT_TRUE(driver.tap(driver.find("home.camera")));
  driver.advance(0.5);
  picker = std::dynamic_pointer_cast<ImagePickerController>(homeScreen->presentedViewController());
  ASSERT_TRUE(picker);
  EXPECT_FALSE(picker->presentedViewController());
  waitFor([&] { return picker->isLoaded(); });
  ASSERT_TRUE(driver.tap(driver.find("picker.cancel")));
  driver.advance(0.5);
  EXPECT_FALSE(homeScreen->presentedViewController());
  EXPECT_TRUE(homeScreen->isVisible());
  EXPECT_EQ(launcher->calls.size(), 1u);
  EXPECT_EQ(photosFolder(library->root() / "Photos"), std::vector<std::string>{"beach.jpg"});
  EXPECT_TRUE(toasts->presented().empty());
}

// What was shown is what is saved: a file still being written, taken away or
// cut while it is shown for review is not saved and nothing is pushed, and a
// toast tells the user so. A file that another program opened for writing
// meanwhile, size and time unchanged, is refused as still being written.
TEST_F(HomePickerTest, AFileThatChangesWhileShownIsNotSavedAndTheUserIsTold) {
  writeJpeg(pictures / "growing.jpg", 60);
  writeJpeg(pictures / "gone.jpg", 30);
  const fs::path movie = pictures / "clip.mkv";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
                         "-c:v mpeg4 '" + movie.string() + "'").c_str()),
            0);
  fs::copy_file(movie, pictures / "recording.mkv");
  int writer = -1;
  const std::string told = "The photo or movie was not saved: it changed, went away or is incomplete";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> meanwhile;
    std::string told;
  } cases[] = {
      {"growing.jpg",
       [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::app) << std::string(4096, 'x'); }, told},
      {"gone.jpg", [](const fs::path& f) { fs::remove(f); }, told},
      {"clip.mkv", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, told},
      {"recording.mkv", [&](const fs::path& f) { writer = ::open(f.c_str(), O_WRONLY); },
       "The photo or movie was not saved: another program is still writing it"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    waitFor([&] { return picker->isLoaded(); });
    tapRow(c.name);
    waitFor([&] { return picker->isReviewing(); });
    c.meanwhile(pictures / c.name);
    ASSERT_TRUE(driver.tap(driver.find("picker.use")));
    driver.advance(0.5);
    EXPECT_FALSE(homeScreen->presentedViewController());
    expected.push_back(c.told);
    runUntil([&] { return toasts->presented().size() == expected.size(); });
    EXPECT_EQ(toasts->presented(), expected);
    waitFor([&] { return homeScreen->cameraSavesInFlight() == 0; });
    // The same text again is shown only once this one has gone.
    runUntil([&] {
      return static_cast<std::size_t>(std::count_if(toasts->events.begin(), toasts->events.end(), [](const auto& e) {
               return e.what == "remove";
             })) == expected.size();
    });
  }
  ASSERT_GE(writer, 0);
  ::close(writer);
  EXPECT_TRUE(launcher->calls.empty());
  EXPECT_TRUE(photosFolder(platform::media::MediaLibrary::shared()->root() / "Photos").empty());
}

TEST_F(HomePickerTest, TheCameraTakesAMovieThatIsSavedAndPushedAndOneThatGoesAwayEndsThePicker) {
  CameraCapture::setSource(CameraSource{"lavfi", "testsrc=size=320x240:rate=10"});
  auto picker = openPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->sourceType, ImagePickerSourceType::Camera);
  waitFor([&] { return picker->viewfinderFrames() >= 1; });
  ASSERT_TRUE(driver.tap(driver.find("picker.movie")));
  waitFor([&] { return picker->isReviewing(); });
  ASSERT_TRUE(driver.tap(driver.find("picker.use")));
  driver.advance(0.5);
  waitFor([&] { return !launcher->calls.empty(); });
  ASSERT_EQ(launcher->calls[0].items.size(), 1u);
  auto movie = std::dynamic_pointer_cast<DLNAVideoInfo>(launcher->calls[0].items[0]);
  ASSERT_TRUE(movie);
  auto library = platform::media::MediaLibrary::shared();
  auto asset = library->assetForURL(movie->url());
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->type, platform::media::AssetType::Video);
  EXPECT_TRUE(std::regex_match(asset->fileName, std::regex(R"(MOV_\d{8}_\d{6}\.mp4)"))) << asset->fileName;
  // The capture's own file went with the picker once it was saved.
  picker.reset();
  waitFor([&] { return homeScreen->cameraSavesInFlight() == 0; });

  // A camera that shows three pictures and goes away.
  CameraCapture::setSource(CameraSource{"lavfi", "testsrc=size=320x240:rate=10:duration=0.3"});
  picker = openPicker();
  ASSERT_TRUE(picker);
  runUntil([&] { return !homeScreen->presentedViewController(); });
  driver.advance(0.5);
  EXPECT_EQ(toasts->presented(), std::vector<std::string>{"The camera is no longer available"});
  EXPECT_EQ(launcher->calls.size(), 1u);
  EXPECT_EQ(library->counts().videos, 1);
  EXPECT_EQ(library->counts().photos, 0);
}

}  // namespace
