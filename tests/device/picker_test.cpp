// The image picker as a finger uses it, headless on the virtual clock: the
// photo library's list over the phone library and the user's folders, and
// the camera over FFmpeg's test pattern.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "DeviceFixture.h"
#include "platform/device/ImagePickerController.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MediaCheck.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace devtest;

namespace {

struct RecordingDelegate : ImagePickerControllerDelegate {
  std::vector<PickedMediaInfo> picked;
  int cancels = 0;
  std::vector<std::string> failures;
  void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&, const PickedMediaInfo& info) override {
    picked.push_back(info);
  }
  void imagePickerControllerDidCancel(ImagePickerController&) override { ++cancels; }
  void imagePickerControllerDidFail(ImagePickerController&, const std::string& message) override {
    failures.push_back(message);
  }
};

// A 320 x 568 key window whose root screen presents the picker; a phone
// library with one photo; the user's Pictures and Videos folders.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application->setPreferredLanguages({"en"});
    LocalizedStrings::clear();
    application->loadLocalizedStrings();
    AppPaths::setHome(tree.dir / "home");
    WriteJpeg(tree.dir / "lib/Photos/roll.jpg", 320, 240, 200);
    library = media::MediaLibrary::open({tree.dir / "lib", {}, false});
    ASSERT_TRUE(library);
    pictures = tree.dir / "user/Pictures";
    videos = tree.dir / "user/Videos";
    WriteJpeg(pictures / "beach.jpg", 320, 240, 90);
    WriteJpeg(pictures / "Trip/hill.jpg", 240, 320, 60);
    Cut(pictures / "beach.jpg", pictures / "cut.jpg", 0.5);
    std::ofstream(pictures / "list.jpg") << "shopping list: bread, milk\n";
    std::ofstream(pictures / "readme.txt") << "not listed\n";
    WriteJpeg(pictures / ".hidden.jpg");
    ASSERT_TRUE(MakeVideo(videos / "clip.mp4", 1));
    // Oldest first, so that newest first is a known order.
    auto t = fs::file_time_type::clock::now();
    int age = 0;
    for (auto f : {"Trip/hill.jpg", "list.jpg", "cut.jpg", "beach.jpg"}) {
      fs::last_write_time(pictures / f, t - std::chrono::hours(10 - age++));
    }
    ImagePickerController::setUserFolders(std::vector<fs::path>{pictures, videos});
    window = std::make_shared<ui::Window>(application->screenBounds());
    window->makeKeyAndVisible();
    root = std::make_shared<ui::ViewController>();
    root->setView(std::make_shared<ui::View>(application->screenBounds()));
    window->setRootViewController(root);
    driver.idle();
  }
  void TearDown() override {
    if (picker) root->dismissViewController(false);
    picker.reset();
    driver.idle();
    window->setHidden(true);
    ImagePickerController::setUserFolders(std::nullopt);
  }

  void present(ImagePickerSourceType type, std::vector<std::string> kinds,
               std::optional<CameraSource> camera = std::nullopt) {
    picker = std::make_shared<ImagePickerController>();
    picker->sourceType = type;
    picker->mediaTypes = std::move(kinds);
    picker->allowsEditing = true;
    picker->library = library;
    picker->camera = camera;
    picker->delegate = delegate;
    root->presentViewController(picker, false);
    driver.idle();
  }
  void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(RunLoop::main().runUntil(done, std::chrono::seconds(30)));
    driver.idle();
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& i : picker->items()) out.push_back(i.place + "/" + i.name);
    return out;
  }
  // As a person would: a message over the row's middle is tapped away first.
  void tapRow(int row) {
    picker->tableView()->scrollToRowAtIndexPath({0, row}, ui::TableScrollPosition::Middle, false);
    driver.idle();
    ui::View* cell = driver.find("picker.item." + std::to_string(row));
    ASSERT_TRUE(cell);
    ui::Label* label = picker->messageLabel();
    if (!label->isHidden() && label->convertRectTo(label->bounds(), nullptr).contains(ui::Driver::centerOf(cell))) {
      ASSERT_TRUE(driver.tap(label));
      ASSERT_TRUE(label->isHidden());
    }
    ASSERT_TRUE(driver.tap(cell));
  }
  std::string message() const {
    auto* label = picker->messageLabel();
    return label->isHidden() ? std::string() : label->text();
  }

  TempTree tree;
  ui::Application::Scope application;
  VirtualTime time;
  ui::Driver driver{&time};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<media::MediaLibrary> library;
  fs::path pictures, videos;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<ImagePickerController> picker;
};

TEST_F(PickerTest, TheLibraryListsThePhoneLibraryThenTheUsersFoldersNewestFirst) {
  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeMovie, kMediaTypeImage});
  waitFor([&] { return picker->isLoaded(); });
  EXPECT_EQ(rows(), (std::vector<std::string>{"Phone library/roll.jpg", "Pictures/beach.jpg", "Pictures/cut.jpg",
                                              "Pictures/list.jpg", "Pictures/Trip/hill.jpg", "Videos/clip.mp4"}));
  EXPECT_EQ(picker->items().front().assetUrl, library->allAssets(media::AssetFilter::All).front().url);
  EXPECT_TRUE(picker->items().back().movie);
  // Pictures of the rows come after the list: the photos and the movie's first frame.
  waitFor([&] { return picker->thumbnailCount() >= 4; });
  EXPECT_TRUE(driver.findText("Photos and videos"));
  // Pictures only: no movie row.
  picker->dismissViewController(false);
  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeImage});
  waitFor([&] { return picker->isLoaded(); });
  EXPECT_EQ(rows().size(), 5u);
  // Nothing anywhere: the list says so.
  picker->dismissViewController(false);
  ImagePickerController::setUserFolders(std::vector<fs::path>{tree.dir / "none"});
  library = media::MediaLibrary::open({tree.dir / "empty", {}, false});
  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeImage});
  waitFor([&] { return picker->isLoaded(); });
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(message(), "No photos or videos here yet");
  // Nothing beneath it to tap: it stays.
  driver.advance(ImagePickerController::kMessageSeconds + 1);
  EXPECT_EQ(message(), "No photos or videos here yet");
}

TEST_F(PickerTest, RowPicturesComeForTheRowsOnScreenAndOnlyTheNewestAreKept) {
  const int count = static_cast<int>(ImagePickerController::kThumbnailCacheLimit) + 60;
  for (int i = 0; i < count; ++i) WriteJpeg(pictures / "Many" / ("p" + std::to_string(i) + ".jpg"), 32, 24);
  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeImage});
  waitFor([&] { return picker->isLoaded(); });
  ASSERT_EQ(picker->items().size(), static_cast<std::size_t>(count) + 5);
  auto onScreenHavePictures = [&] {
    for (const auto& cell : picker->tableView()->visibleCells()) {
      int row = std::atoi(cell->accessibilityIdentifier().c_str() + std::string("picker.item.").size());
      const auto& item = picker->items()[static_cast<std::size_t>(row)];
      if (item.name == "list.jpg" || item.name == "cut.jpg") continue;  // no picture: they keep their icon
      if (!picker->hasThumbnail(item.file)) return false;
    }
    return true;
  };
  for (int row = 0; row < count; row += 8) {
    picker->tableView()->scrollToRowAtIndexPath({0, row}, ui::TableScrollPosition::Top, false);
    driver.idle();
    waitFor(onScreenHavePictures);
  }
  EXPECT_LE(picker->thumbnailCount(), ImagePickerController::kThumbnailCacheLimit);
  for (const auto& cell : picker->tableView()->visibleCells()) {
    int row = std::atoi(cell->accessibilityIdentifier().c_str() + std::string("picker.item.").size());
    const auto& item = picker->items()[static_cast<std::size_t>(row)];
    ASSERT_TRUE(cell->imageView()->image());
    // A picture, not the kind's icon (icons are named after their glyph).
    bool icon = !cell->imageView()->image()->name().empty();
    if (item.name != "cut.jpg") {  // a cut one may decode in part
      EXPECT_EQ(icon, item.name == "list.jpg") << item.name;
    }
  }
  // Back at the top: the first rows' pictures, dropped on the way, come again.
  picker->tableView()->scrollToRowAtIndexPath({0, 0}, ui::TableScrollPosition::Top, false);
  driver.idle();
  waitFor(onScreenHavePictures);
}

TEST_F(PickerTest, APickedFileIsShownThenUsedAndABadOneIsRefusedWithAMessage) {
  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeMovie, kMediaTypeImage});
  waitFor([&] { return picker->isLoaded(); });

  // Damaged, then not a picture: a message on the list, nothing picked.
  tapRow(2);
  waitFor([&] { return !picker->isBusy(); });
  EXPECT_EQ(message(), "This file is damaged or incomplete");
  EXPECT_FALSE(picker->isReviewing());
  tapRow(3);
  waitFor([&] { return !picker->isBusy(); });
  EXPECT_EQ(message(), "This file is not a picture or a movie");
  EXPECT_FALSE(picker->isReviewing());

  // A user's photo: shown for review; Back returns to the list.
  tapRow(1);
  waitFor([&] { return picker->isReviewing(); });
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(ui::Driver::isOnScreen(driver.find("picker.preview")));
  ASSERT_TRUE(driver.tap(driver.find("picker.retake")));
  EXPECT_FALSE(picker->isReviewing());
  EXPECT_TRUE(fs::exists(pictures / "beach.jpg"));  // a library file is never removed

  // The movie, then the phone library's photo, are used.
  tapRow(5);
  waitFor([&] { return picker->isReviewing(); });
  ASSERT_TRUE(driver.tap(driver.find("picker.use")));
  ASSERT_EQ(delegate->picked.size(), 1u);
  EXPECT_EQ(delegate->picked[0].mediaType, kMediaTypeMovie);
  EXPECT_EQ(delegate->picked[0].mediaURL, videos / "clip.mp4");
  EXPECT_EQ(delegate->picked[0].referenceURL, "");
  ASSERT_TRUE(driver.tap(driver.find("picker.retake")));
  tapRow(0);
  waitFor([&] { return picker->isReviewing(); });
  ASSERT_TRUE(driver.tap(driver.find("picker.use")));
  ASSERT_EQ(delegate->picked.size(), 2u);
  EXPECT_EQ(delegate->picked[1].mediaType, kMediaTypeImage);
  EXPECT_EQ(delegate->picked[1].referenceURL, picker->items()[0].assetUrl);
  EXPECT_EQ(delegate->cancels, 0);

  ASSERT_TRUE(driver.tap(driver.find("picker.cancel")));
  EXPECT_EQ(delegate->cancels, 1);
  EXPECT_EQ(delegate->picked.size(), 2u);
}

// The refusal's message sits over the last row (clip.mp4, a whole movie): a
// tap on it puts it away and the next one picks the row; left alone, it goes
// after kMessageSeconds and the row takes the first tap.
TEST_F(PickerTest, AMessageGoesWhenTappedOrAfterAWhileAndTheRowBeneathItCanThenBeTapped) {
  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeMovie, kMediaTypeImage});
  waitFor([&] { return picker->isLoaded(); });
  ASSERT_EQ(picker->items()[5].name, "clip.mp4");
  auto* label = picker->messageLabel();
  auto* row = driver.find("picker.item.5");
  ASSERT_TRUE(row);
  const ui::Point middle = ui::Driver::centerOf(row);
  auto refused = [&] {
    tapRow(2);  // cut.jpg
    waitFor([&] { return !picker->isBusy(); });
    ASSERT_EQ(message(), "This file is damaged or incomplete");
    // The message covers the row's middle.
    ui::Rect box = label->convertRectTo(label->bounds(), nullptr);
    ASSERT_TRUE(box.contains(middle));
  };
  auto tapMiddle = [&] {
    driver.tap(middle);
    waitFor([&] { return !picker->isBusy(); });
  };

  refused();
  tapMiddle();
  EXPECT_EQ(message(), "");
  EXPECT_FALSE(picker->isReviewing());
  tapMiddle();
  EXPECT_TRUE(picker->isReviewing());
  ASSERT_TRUE(driver.tap(driver.find("picker.retake")));

  refused();
  driver.advance(ImagePickerController::kMessageSeconds - 0.5);
  EXPECT_EQ(message(), "This file is damaged or incomplete");
  // A newer message starts its own while.
  tapRow(3);  // list.jpg
  waitFor([&] { return !picker->isBusy(); });
  driver.advance(1);
  EXPECT_EQ(message(), "This file is not a picture or a movie");
  driver.advance(ImagePickerController::kMessageSeconds);
  EXPECT_EQ(message(), "");
  tapMiddle();
  EXPECT_TRUE(picker->isReviewing());
  EXPECT_EQ(picker->tableView()->numberOfRowsInSection(0), 6);
  EXPECT_TRUE(delegate->picked.empty());
}

namespace {

// The colour channels of the middle half of a view as it is drawn.
std::vector<int> DrawnMiddle(ui::View& v) {
  std::vector<int> out;
  cairo_surface_t* s = ui::renderViewToSurface(v);
  if (!s) return out;
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = h / 4; y < h * 3 / 4; ++y) {
    for (int x = w / 4; x < w * 3 / 4; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
      for (int shift : {16, 8, 0}) out.push_back(static_cast<int>((px >> shift) & 0xff));
    }
  }
  cairo_surface_destroy(s);
  return out;
}

double Mean(const std::vector<int>& v) {
  double sum = 0;
  for (int c : v) sum += c;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double Spread(const std::vector<int>& v) {
  double m = Mean(v), sum = 0;
  for (int c : v) sum += (c - m) * (c - m);
  return v.empty() ? 0 : std::sqrt(sum / static_cast<double>(v.size()));
}

double MeanDifference(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

}  // namespace

// An MPEG program stream (.mpg, .mpeg) gets its row's picture and its review
// picture as the MP4 of the same pattern does: testsrc's colour bars, not
// black and not the kind's icon.
TEST_F(PickerTest, AProgramStreamHasARowPictureAndAReviewPictureAsAnMp4Has) {
  auto encode = [&](const std::string& name, std::vector<std::string> codec) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=25:duration=3"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back((videos / name).string());
    return devtest::Run(argv);
  };
  ASSERT_TRUE(encode("control.mp4", {"-c:v", "mpeg4", "-q:v", "2"}));
  ASSERT_TRUE(encode("whole.mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-f", "mpeg"}));
  ASSERT_TRUE(encode("whole.mpeg", {"-c:v", "mpeg1video", "-q:v", "2", "-f", "mpeg"}));
  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeMovie});
  waitFor([&] { return picker->isLoaded(); });
  auto rowOf = [&](const std::string& name) {
    for (std::size_t i = 0; i < picker->items().size(); ++i) {
      if (picker->items()[i].name == name) return static_cast<int>(i);
    }
    return -1;
  };
  // What a row and the review show of a movie.
  auto drawn = [&](const std::string& name, std::vector<int>* rowPicture, std::vector<int>* review) {
    int row = rowOf(name);
    ASSERT_GE(row, 0);
    waitFor([&] { return picker->hasThumbnail(videos / name); });
    auto* cell = dynamic_cast<ui::TableViewCell*>(driver.find("picker.item." + std::to_string(row)));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->imageView()->image());
    EXPECT_TRUE(cell->imageView()->image()->name().empty());  // a picture, not the icon
    *rowPicture = DrawnMiddle(*cell->imageView());
    tapRow(row);
    waitFor([&] { return picker->isReviewing(); });
    auto* preview = driver.find("picker.preview");
    ASSERT_TRUE(ui::Driver::isOnScreen(preview));
    *review = DrawnMiddle(*preview);
    ASSERT_TRUE(driver.tap(driver.find("picker.retake")));
  };
  std::vector<int> mp4Row, mp4Review;
  drawn("control.mp4", &mp4Row, &mp4Review);
  EXPECT_GT(Mean(mp4Row), 60);
  EXPECT_GT(Spread(mp4Row), 40);
  EXPECT_GT(Mean(mp4Review), 60);
  EXPECT_GT(Spread(mp4Review), 40);
  for (const char* name : {"whole.mpg", "whole.mpeg"}) {
    SCOPED_TRACE(name);
    std::vector<int> rowPicture, review;
    drawn(name, &rowPicture, &review);
    EXPECT_GT(Spread(rowPicture), 40);
    EXPECT_LT(MeanDifference(rowPicture, mp4Row), 15);
    EXPECT_GT(Spread(review), 40);
    EXPECT_LT(MeanDifference(review, mp4Review), 15);
  }
  EXPECT_TRUE(delegate->picked.empty());
}

namespace {

// Where each video packet of a movie ends in the file, as ffprobe reads it.
std::vector<std::int64_t> PacketEnds(const fs::path& movie, const fs::path& scratch) {
  std::vector<std::int64_t> ends;
  if (!Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,size", "-of",
            "default=noprint_wrappers=1", "-o", scratch.string(), movie.string()})) {
    return ends;
  }
  std::ifstream in(scratch);
  std::string line;
  std::int64_t pos = -1, size = -1;
  while (std::getline(in, line)) {
    if (line.rfind("pos=", 0) == 0) pos = std::stoll(line.substr(4));
    if (line.rfind("size=", 0) == 0) size = std::stoll(line.substr(5));
    if (pos >= 0 && size >= 0) {
      ends.push_back(pos + size);
      pos = size = -1;
    }
  }
  std::sort(ends.begin(), ends.end());
  return ends;
}

void CutAt(const fs::path& from, const fs::path& to, std::int64_t bytes) {
  std::ofstream(to, std::ios::binary) << ReadAll(from).substr(0, static_cast<std::size_t>(bytes));
}

}  // namespace

// Movies whose packets stop before the length they declare, or whose last
// packet is cut, are refused on the list like any damaged file: a Matroska
// cut anywhere from a quarter to nine tenths in, an MP4 with its index first
// cut right after a packet or inside one. Their whole originals are shown.
TEST_F(PickerTest, AMovieCutShortIsRefusedAndAWholeOneIsShown) {
  fs::path made = tree.dir / "made";
  fs::create_directories(made);
  auto encode = [&](const fs::path& out, std::vector<std::string> extra) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=25:duration=10", "-c:v", "mpeg4"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out.string());
    return devtest::Run(argv);
  };
  ASSERT_TRUE(encode(videos / "whole.mkv", {}));
  ASSERT_TRUE(encode(videos / "whole.mp4", {"-movflags", "+faststart"}));
  // With sound too: the longest stream is what must be there.
  ASSERT_TRUE(devtest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i", "sine=duration=4",
                            "-c:v", "mpeg4", "-c:a", "aac", (videos / "sound.mkv").string()}));
  const auto mkvSize = static_cast<std::int64_t>(fs::file_size(videos / "whole.mkv"));
  for (int share : {25, 50, 75, 90}) {
    CutAt(videos / "whole.mkv", videos / ("cut" + std::to_string(share) + ".mkv"), mkvSize * share / 100);
  }
  auto ends = PacketEnds(videos / "whole.mp4", made / "packets.txt");
  ASSERT_EQ(ends.size(), 250u);
  CutAt(videos / "whole.mp4", videos / "boundary.mp4", ends[149]);
  CutAt(videos / "whole.mp4", videos / "inside.mp4", ends[149] + (ends[150] - ends[149]) / 2);

  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeMovie});
  waitFor([&] { return picker->isLoaded(); });
  struct Case {
    const char* name;
    bool shown;
  } cases[] = {{"whole.mkv", true}, {"whole.mp4", true},    {"sound.mkv", true},
               {"cut25.mkv", false}, {"cut50.mkv", false},   {"cut75.mkv", false},
               {"cut90.mkv", false}, {"boundary.mp4", false}, {"inside.mp4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int row = -1;
    for (std::size_t i = 0; i < picker->items().size(); ++i) {
      if (picker->items()[i].name == c.name) row = static_cast<int>(i);
    }
    ASSERT_GE(row, 0);
    tapRow(row);
    waitFor([&] { return !picker->isBusy(); });
    EXPECT_EQ(picker->isReviewing(), c.shown);
    EXPECT_EQ(message(), c.shown ? "" : "This file is damaged or incomplete");
    if (picker->isReviewing()) {
      ASSERT_TRUE(driver.tap(driver.find("picker.retake")));
    }
  }
  EXPECT_TRUE(delegate->picked.empty());
}

namespace {

// The first bytes of a program stream up to the pack that starts nearest to
// `share` of it, and `extra` bytes into that pack.
void CutAtPack(const fs::path& from, const fs::path& to, double share, std::size_t extra = 0) {
  std::string bytes = ReadAll(from);
  const std::string packStart("\x00\x00\x01\xba", 4);
  auto target = static_cast<std::size_t>(bytes.size() * share);
  auto distance = [&](std::size_t at) { return at > target ? at - target : target - at; };
  std::size_t best = 0;
  for (std::size_t at = bytes.find(packStart); at != std::string::npos; at = bytes.find(packStart, at + 1)) {
    if (distance(at) < distance(best)) best = at;
  }
  std::ofstream(to, std::ios::binary) << bytes.substr(0, best + extra);
}

}  // namespace

// A program stream declares no length to fall short of: one cut at a pack
// boundary a quarter, half or three quarters in, or inside a packet, is
// refused like any damaged file. One whose writer paused at 40 % with the file
// still open is refused as still being written, and once closed as cut.
TEST_F(PickerTest, AProgramStreamCutOrStillBeingWrittenIsRefused) {
  ASSERT_TRUE(devtest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25:duration=10", "-f", "mpeg", (videos / "whole.mpg").string()}));
  for (int share : {25, 50, 75}) {
    CutAtPack(videos / "whole.mpg", videos / ("pack" + std::to_string(share) + ".mpg"), share / 100.0);
  }
  CutAtPack(videos / "whole.mpg", videos / "inpacket.mpg", 0.5, 1000);
  std::string bytes = ReadAll(videos / "whole.mpg");
  int writer = ::open((videos / "writing.mpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(writer, 0);
  std::size_t part = bytes.size() * 4 / 10;
  ASSERT_EQ(::write(writer, bytes.data(), part), static_cast<ssize_t>(part));

  present(ImagePickerSourceType::PhotoLibrary, {kMediaTypeMovie});
  waitFor([&] { return picker->isLoaded(); });
  auto tapNamed = [&](const std::string& name) {
    int row = -1;
    for (std::size_t i = 0; i < picker->items().size(); ++i) {
      if (picker->items()[i].name == name) row = static_cast<int>(i);
    }
    ASSERT_GE(row, 0);
    tapRow(row);
    waitFor([&] { return !picker->isBusy(); });
  };
  const std::string damaged = "This file is damaged or incomplete";
  struct Case {
    const char* name;
    std::string told;  // empty: shown
  } cases[] = {{"whole.mpg", ""},        {"pack25.mpg", damaged},   {"pack50.mpg", damaged},
               {"pack75.mpg", damaged},  {"inpacket.mpg", damaged},
               {"writing.mpg", "Another program is still writing this file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tapNamed(c.name);
    EXPECT_EQ(picker->isReviewing(), c.told.empty());
    EXPECT_EQ(message(), c.told);
    if (picker->isReviewing()) {
      ASSERT_TRUE(driver.tap(driver.find("picker.retake")));
    }
  }
  ::close(writer);
  tapNamed("writing.mpg");
  EXPECT_FALSE(picker->isReviewing());
  EXPECT_EQ(message(), damaged);
  EXPECT_TRUE(delegate->picked.empty());
}

TEST_F(PickerTest, TheCameraShowsItsPicturesTakesAPhotoAndAMovieAndCleansUp) {
  present(ImagePickerSourceType::Camera, {kMediaTypeMovie, kMediaTypeImage}, Pattern());
  waitFor([&] { return picker->viewfinderFrames() >= 1; });
  driver.advance(ImagePickerController::kViewfinderSeconds);
  waitFor([&] { return picker->viewfinderFrames() >= 2; });
  EXPECT_TRUE(driver.findText("Camera"));

  // A photo, taken again, then used.
  ASSERT_TRUE(driver.tap(driver.find("picker.photo")));
  waitFor([&] { return picker->isReviewing(); });
  ASSERT_TRUE(ui::Driver::isOnScreen(driver.find("picker.use")));
  EXPECT_FALSE(ui::Driver::isOnScreen(driver.find("picker.photo")));
  ASSERT_TRUE(driver.tap(driver.find("picker.retake")));
  EXPECT_FALSE(picker->isReviewing());
  ASSERT_TRUE(driver.tap(driver.find("picker.photo")));
  waitFor([&] { return picker->isReviewing(); });
  ASSERT_TRUE(driver.tap(driver.find("picker.use")));
  ASSERT_EQ(delegate->picked.size(), 1u);
  PickedMediaInfo photo = delegate->picked[0];
  EXPECT_EQ(photo.mediaType, kMediaTypeImage);
  EXPECT_EQ(photo.mediaURL.extension(), ".jpg");
  EXPECT_TRUE(media::checkMediaFile(photo.mediaURL).ok());
  // The photo not used has gone already.
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(photo.mediaURL.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  // A short movie.
  ASSERT_TRUE(driver.tap(driver.find("picker.retake")));
  ASSERT_TRUE(driver.tap(driver.find("picker.movie")));
  waitFor([&] { return picker->isReviewing(); });
  ASSERT_TRUE(driver.tap(driver.find("picker.use")));
  ASSERT_EQ(delegate->picked.size(), 2u);
  PickedMediaInfo movie = delegate->picked[1];
  EXPECT_EQ(movie.mediaType, kMediaTypeMovie);
  auto check = media::checkMediaFile(movie.mediaURL);
  EXPECT_EQ(check.kind, media::MediaKind::Movie);
  EXPECT_TRUE(check.ok());
  EXPECT_TRUE(delegate->failures.empty());

  // The captures live as long as the picker.
  fs::path folder = movie.mediaURL.parent_path();
  root->dismissViewController(false);
  picker.reset();
  driver.idle();
  waitFor([&] { return !fs::exists(folder); });
}

TEST_F(PickerTest, ACameraThatGoesAwayEndsThePickerWithAMessage) {
  struct Case {
    const char* what;
    std::optional<CameraSource> camera;
    bool recordMovie;
    const char* message;
  } cases[] = {
      {"while it shows its pictures", Pattern(0.3), false, "The camera is no longer available"},
      {"while a movie is recorded", Pattern(2), true, "The camera is no longer available"},
      {"never there", CameraCapture::noCamera(), false, "The camera cannot be used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate->failures.clear();
    CameraCapture::setSource(c.camera->format.empty() ? std::optional<CameraSource>(*c.camera) : std::nullopt);
    present(ImagePickerSourceType::Camera, {kMediaTypeMovie, kMediaTypeImage},
            c.camera->format.empty() ? std::nullopt : c.camera);
    if (c.recordMovie) {
      waitFor([&] { return picker->viewfinderFrames() >= 1; });
      ASSERT_TRUE(driver.tap(driver.find("picker.movie")));
      EXPECT_EQ(message(), "Recording a short movie...");
    }
    // The viewfinder keeps asking for pictures until there are none. The
    // source runs dry as fast as the machine reads it: look until the picker
    // gives up, however long that takes (the guard only stops a hang).
    auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (delegate->failures.empty() && std::chrono::steady_clock::now() < guard) {
      RunLoop::main().runUntil([&] { return !delegate->failures.empty(); }, std::chrono::milliseconds(200));
      driver.advance(ImagePickerController::kViewfinderSeconds);
    }
    ASSERT_EQ(delegate->failures, std::vector<std::string>{c.message});
    EXPECT_TRUE(delegate->picked.empty());
    EXPECT_FALSE(picker->isReviewing());
    root->dismissViewController(false);
    picker.reset();
    driver.idle();
  }
  CameraCapture::setSource(std::nullopt);
}

}  // namespace

namespace {

// $HOME and $XDG_CONFIG_HOME for one test, put back after it.
struct EnvScope {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  ~EnvScope() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
};

TEST(PickerFolders, TheUsersFoldersComeFromTheXdgSettingsUnderHome) {
  TempTree tree;
  fs::path home = tree.dir / "home";
  struct Case {
    const char* what;
    const char* dirs;  // user-dirs.dirs, or null for none
    std::vector<fs::path> expected;
  } cases[] = {
      {"no settings", nullptr, {home / "Pictures", home / "Videos"}},
      {"renamed under home and elsewhere",
       "# written by the desktop\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"/srv/films\"\n",
       {home / "Bilder", "/srv/films"}},
      {"switched off (the home itself) and shared",
       "XDG_PICTURES_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME/Media\"\nXDG_MUSIC_DIR=\"$HOME/Media\"\n",
       {home / "Media"}},
      {"the same folder for both", "XDG_PICTURES_DIR=\"$HOME/Media\"\nXDG_VIDEOS_DIR=\"$HOME/Media\"\n",
       {home / "Media"}},
  };
  ImagePickerController::setUserFolders(std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvScope env;
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    std::error_code ec;
    fs::remove_all(home, ec);
    if (c.dirs) {
      fs::create_directories(home / ".config");
      std::ofstream(home / ".config/user-dirs.dirs") << c.dirs;
    }
    EXPECT_EQ(ImagePickerController::userFolders(), c.expected);
  }
  // XDG_CONFIG_HOME moves the settings file.
  EnvScope env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (tree.dir / "cfg").string());
  fs::create_directories(tree.dir / "cfg");
  std::ofstream(tree.dir / "cfg/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
  EXPECT_EQ(ImagePickerController::userFolders(), (std::vector<fs::path>{home / "Fotos", home / "Videos"}));
}

}  // namespace
