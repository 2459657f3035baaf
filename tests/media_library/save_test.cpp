// Saving a picked or captured file into the camera roll: only a whole picture
// or movie goes in, under a free name, and the library knows it at once.

#include <gtest/gtest.h>

#include <algorithm>

#include "library_test_support.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaCheck.h"
#include "platform/media/MediaLibrary.h"

using namespace platform::media;
using namespace libtest;

namespace {

void Cut(const fs::path& from, const fs::path& to, double keep) {
  std::string bytes = ReadAll(from);
  std::ofstream(to, std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(bytes.size() * keep));
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whole files and their damaged, mislabelled or foreign variants, made once.
class SaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    src_ = new TempTree;
    fs::path d = src_->dir;
    WriteJpeg(d / "a.jpg", 320, 240);
    ASSERT_TRUE(libtest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=320x240", "-frames:v", "1", (d / "a.png").string()}));
    ASSERT_TRUE(MakeVideo(d / "clip.mp4", 2));
    ASSERT_TRUE(libtest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=160x120:rate=10:duration=2", "-c:v", "mpeg4", "-movflags", "+faststart",
                     (d / "fast.mp4").string()}));
    ASSERT_TRUE(MakeSong(d / "song.mp3", "t", "a", "b", ""));
    Cut(d / "a.jpg", d / "half.jpg", 0.6);
    Cut(d / "a.png", d / "half.png", 0.6);
    Cut(d / "clip.mp4", d / "half.mp4", 0.6);
    Cut(d / "fast.mp4", d / "halffast.mp4", 0.6);
    std::ofstream(d / "notes.jpg") << "shopping list: bread, milk\n";
    std::ofstream(d / "notes.txt") << "shopping list: bread, milk\n";
    std::ofstream(d / "empty.jpg");
    fs::copy_file(d / "song.mp3", d / "song.mp4");
    fs::copy_file(d / "a.jpg", d / "picture.mp4");
    fs::copy_file(d / "a.jpg", d / "named%03d.jpg");
  }
  static void TearDownTestSuite() {
    delete src_;
    src_ = nullptr;
  }
  static fs::path Src(const std::string& name) { return src_->dir / name; }

  static TempTree* src_;
  TempTree tree_;
  fs::path root() const { return tree_.dir / "lib"; }
};
TempTree* SaveTest::src_ = nullptr;

TEST_F(SaveTest, OnlyWholePicturesAndMoviesPassTheCheck) {
  using P = MediaCheck::Problem;
  struct Case {
    const char* file;
    MediaKind kind;
    P problem;
  } cases[] = {
      {"a.jpg", MediaKind::Picture, P::None},
      {"a.png", MediaKind::Picture, P::None},
      {"named%03d.jpg", MediaKind::Picture, P::None},  // a name is never a pattern
      {"clip.mp4", MediaKind::Movie, P::None},
      {"fast.mp4", MediaKind::Movie, P::None},
      {"half.jpg", MediaKind::Picture, P::Damaged},
      {"half.png", MediaKind::Picture, P::Damaged},
      {"half.mp4", MediaKind::Movie, P::Damaged},      // index at the end, cut off
      {"halffast.mp4", MediaKind::Movie, P::Damaged},  // index first, frames cut off
      {"notes.jpg", MediaKind::Picture, P::NotMedia},
      {"empty.jpg", MediaKind::Picture, P::NotMedia},
      {"notes.txt", MediaKind::None, P::NotMedia},
      {"song.mp3", MediaKind::None, P::NotMedia},
      {"song.mp4", MediaKind::Movie, P::NotMedia},     // sound only
      {"picture.mp4", MediaKind::Movie, P::NotMedia},  // a picture under a movie's name
      {"missing.jpg", MediaKind::Picture, P::NotMedia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto check = checkMediaFile(Src(c.file));
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.problem, c.problem);
  }
}

TEST_F(SaveTest, ASavedFileIsAnAssetOfTheCameraRollAtOnceUnderAFreeName) {
  fs::create_directories(root() / "Photos");
  auto lib = MediaLibrary::open({root(), {}, false});
  ASSERT_TRUE(lib);
  Counter changes;
  auto observer = std::make_shared<int>(0);
  platform::NotificationCenter::defaultCenter().addObserver(
      observer, kAssetsLibraryChangedNotification, [&](const platform::Notification&) { changes.Hit(); }, lib.get());

  auto first = lib->saveToCameraRoll(Src("a.jpg"));
  ASSERT_TRUE(first.asset) << first.error;
  EXPECT_EQ(first.asset->type, AssetType::Photo);
  EXPECT_EQ(first.asset->fileName, "a.jpg");
  auto second = lib->saveToCameraRoll(Src("a.jpg"));
  ASSERT_TRUE(second.asset) << second.error;
  EXPECT_EQ(second.asset->fileName, "a 2.jpg");
  EXPECT_NE(first.asset->url, second.asset->url);
  auto movie = lib->saveToCameraRoll(Src("clip.mp4"), "MOV_1.mp4");
  ASSERT_TRUE(movie.asset) << movie.error;
  EXPECT_EQ(movie.asset->type, AssetType::Video);
  EXPECT_EQ(movie.asset->fileName, "MOV_1.mp4");
  // A name of the wrong kind or a dot name is not used.
  auto renamed = lib->saveToCameraRoll(Src("a.jpg"), ".hidden.jpg");
  ASSERT_TRUE(renamed.asset);
  EXPECT_EQ(renamed.asset->fileName, "Imported.jpg");

  EXPECT_EQ(Listing(root() / "Photos"),
            (std::vector<std::string>{"Imported.jpg", "MOV_1.mp4", "a 2.jpg", "a.jpg"}));
  EXPECT_EQ(ReadAll(root() / "Photos/a 2.jpg"), ReadAll(Src("a.jpg")));
  auto roll = lib->groups(kGroupSavedPhotos);
  ASSERT_TRUE(roll && !roll->empty());
  EXPECT_EQ(roll->front().assetIds.size(), 4u);
  ASSERT_TRUE(lib->assetForURL(movie.asset->url));
  EXPECT_EQ(changes.Count(), 4);  // each save told, without waiting for the watcher
  platform::NotificationCenter::defaultCenter().removeObserver(observer.get());
}

TEST_F(SaveTest, NothingIsWrittenForAFileThatIsNotAWholePictureOrMovie) {
  WriteJpeg(root() / "Photos/old.jpg");
  auto lib = MediaLibrary::open({root(), {}, false});
  ASSERT_TRUE(lib);
  for (const char* name : {"half.jpg", "halffast.mp4", "notes.jpg", "song.mp4", "missing.jpg"}) {
    SCOPED_TRACE(name);
    auto saved = lib->saveToCameraRoll(Src(name));
    EXPECT_FALSE(saved.asset);
    EXPECT_FALSE(saved.check.ok());
    EXPECT_EQ(Listing(root() / "Photos"), std::vector<std::string>{"old.jpg"});  // no copy, no leftover
  }
  EXPECT_EQ(lib->counts().photos, 1);
}

}  // namespace
