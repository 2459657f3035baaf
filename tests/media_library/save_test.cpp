// Saving a picked or captured file into the camera roll: only a whole picture
// or movie goes in, under a free name, and the library knows it at once.

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <functional>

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

// Where each video packet of a movie starts in the file, as ffprobe reads it.
std::vector<std::int64_t> VideoPacketStarts(const fs::path& movie, const fs::path& scratch) {
  std::vector<std::int64_t> starts;
  if (!libtest::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos", "-of",
                     "csv=p=0", "-o", scratch.string(), movie.string()})) {
    return starts;
  }
  std::ifstream in(scratch);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line != "N/A") starts.push_back(std::stoll(line));
  }
  std::sort(starts.begin(), starts.end());
  return starts;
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
    // Streams that declare no length: only their ends show that they are cut.
    auto encode = [&](const std::string& out, std::vector<std::string> codec) {
      std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=160x120:rate=25:duration=10"};
      argv.insert(argv.end(), codec.begin(), codec.end());
      argv.push_back((d / out).string());
      return libtest::Run(argv);
    };
    ASSERT_TRUE(encode("ps.mpg", {"-f", "mpeg"}));
    // Open groups of pictures: B-pictures at a group's start lean on the group before.
    ASSERT_TRUE(encode("bframes.mpg", {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f", "mpeg"}));
    // A transport stream, as broadcast recordings come, under a program stream's name.
    ASSERT_TRUE(encode("h264.mpg", {"-c:v", "libx264", "-bf", "3", "-crf", "8", "-x264-params",
                                    "keyint=25:open-gop=1", "-f", "mpegts"}));
    CutAtPack(d / "ps.mpg", d / "pack.mpg", 0.5);
    CutAtPack(d / "ps.mpg", d / "inpack.mpg", 0.5, 1000);
    CutAtPack(d / "bframes.mpg", d / "bpack.mpg", 0.75);
    // Three transport packets into a picture that takes more of them.
    auto starts = VideoPacketStarts(d / "h264.mpg", d / "packets.txt");
    ASSERT_EQ(starts.size(), 250u);
    ASSERT_GT(starts[151] - starts[150], 4 * 188);
    std::ofstream(d / "cutts.mpg", std::ios::binary) << ReadAll(d / "h264.mpg").substr(0, starts[150] + 3 * 188);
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
      {"ps.mpg", MediaKind::Movie, P::None},
      {"bframes.mpg", MediaKind::Movie, P::None},
      {"h264.mpg", MediaKind::Movie, P::None},
      {"pack.mpg", MediaKind::Movie, P::Damaged},    // at a pack boundary
      {"inpack.mpg", MediaKind::Movie, P::Damaged},  // inside a packet
      {"bpack.mpg", MediaKind::Movie, P::Damaged},
      {"cutts.mpg", MediaKind::Movie, P::Damaged},   // at a transport packet boundary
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

// Another program's hold on a file: a descriptor of this process or a child
// that keeps one open, for writing or only for reading.
class Holder {
 public:
  enum Kind { OwnWriter, OwnReadWrite, ChildWriter, OwnReader };
  Holder(Kind kind, const fs::path& file) {
    if (kind == ChildWriter) {
      posix_spawn_file_actions_t fa{};
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 3, file.c_str(), O_WRONLY | O_APPEND, 0);
      char sleep[] = "sleep", forever[] = "600";
      char* argv[] = {sleep, forever, nullptr};
      // Spawned once the child has the file open.
      if (posix_spawnp(&child_, "sleep", &fa, nullptr, argv, environ) != 0) child_ = -1;
      posix_spawn_file_actions_destroy(&fa);
      return;
    }
    fd_ = ::open(file.c_str(), kind == OwnWriter ? O_WRONLY : kind == OwnReadWrite ? O_RDWR : O_RDONLY);
  }
  ~Holder() { release(); }
  bool holding() const { return fd_ >= 0 || child_ > 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
    child_ = -1;
  }

 private:
  int fd_ = -1;
  pid_t child_ = -1;
};

// This thread without the capability to take leases on files of others, so
// that the check must find writers another way.
class WithoutLeaseCapability {
 public:
  WithoutLeaseCapability() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    less[CAP_TO_INDEX(CAP_LEASE)].effective &= ~CAP_TO_MASK(CAP_LEASE);
    dropped_ = ::syscall(SYS_capset, &header_, less) == 0;
  }
  ~WithoutLeaseCapability() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool dropped() const { return dropped_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// A movie that another program holds open for writing reads as whole so far,
// and its size and time stay put while a writer waits: it is refused when it
// is checked and when it is saved, also when it was picked before the writer
// came. Once the writer has gone it is taken.
void ExpectRefusedWhileAWriterHoldsIt(const fs::path& whole, const fs::path& root, bool anotherUsersFile) {
  auto lib = MediaLibrary::open({root, {}, false});
  ASSERT_TRUE(lib);
  struct Case {
    const char* what;
    Holder::Kind kind;
    bool writing;
  } cases[] = {
      {"a second descriptor for writing", Holder::OwnWriter, true},
      {"a descriptor for reading and writing", Holder::OwnReadWrite, true},
      {"a child process writing", Holder::ChildWriter, true},
      {"a descriptor for reading only", Holder::OwnReader, false},
  };
  int saves = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = root.parent_path() / "Videos" / "recording.mpg";
    fs::create_directories(file.parent_path());
    fs::remove(file);
    fs::copy_file(whole, file);
    if (anotherUsersFile) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    auto picked = checkMediaFile(file);
    ASSERT_TRUE(picked.ok());
    Holder holder(c.kind, file);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(isOpenForWriting(file), c.writing);
    auto check = checkMediaFile(file);
    EXPECT_EQ(check.problem, c.writing ? MediaCheck::Problem::BeingWritten : MediaCheck::Problem::None);
    auto saved = lib->saveToCameraRoll(file, {}, picked.state);
    EXPECT_EQ(saved.asset.has_value(), !c.writing) << saved.error;
    if (c.writing) {
      EXPECT_EQ(saved.check.problem, MediaCheck::Problem::BeingWritten);
      EXPECT_EQ(Listing(root / "Photos").size(), static_cast<std::size_t>(saves));  // no copy, no leftover
    } else {
      ++saves;
    }
    holder.release();
    EXPECT_FALSE(isOpenForWriting(file));
    EXPECT_TRUE(checkMediaFile(file).ok());
    auto later = lib->saveToCameraRoll(file, {}, picked.state);
    EXPECT_TRUE(later.asset) << later.error;
    ++saves;
  }
  EXPECT_EQ(lib->counts().videos, saves);
}

TEST_F(SaveTest, AMovieThatAnotherProgramIsWritingIsRefusedUntilItIsDone) {
  ExpectRefusedWhileAWriterHoldsIt(Src("ps.mpg"), root(), false);
}

// Without a lease on a file of another user, the writers are found among the
// open files of the processes this one may look into.
TEST_F(SaveTest, AWriterOfAnotherUsersFileIsFoundWithoutALease) {
  WithoutLeaseCapability without;
  if (::geteuid() != 0 || !without.dropped()) GTEST_SKIP() << "needs root to own a file to another user";
  fs::path probe = tree_.dir / "owned";
  std::ofstream(probe) << "x";
  if (::chown(probe.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "no other user to give a file to here";
  ExpectRefusedWhileAWriterHoldsIt(Src("ps.mpg"), root(), true);
}

}  // namespace
