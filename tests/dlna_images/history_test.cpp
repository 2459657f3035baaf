#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <cmath>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "../support/wait.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PropertyList.h"

using testsupport::WaitUntil;

namespace {

class FakeLibrary : public AudioLibraryAccess {
 public:
  std::vector<std::string> audioUrls() override {
    if (onAudioUrls) onAudioUrls();
    std::lock_guard<std::mutex> g(m);
    return urls;
  }
  void notify(int deviceId, int event) override {
    std::lock_guard<std::mutex> g(m);
    events.push_back({deviceId, event});
    if (onNotify) onNotify();
  }
  std::mutex m;
  std::vector<std::string> urls;
  std::vector<std::pair<int, int>> events;
  std::function<void()> onNotify;
  std::function<void()> onAudioUrls;
};

std::vector<std::string> fileUrls(const std::filesystem::path& p, bool entries) {
  std::vector<std::string> out;
  auto v = platform::readPropertyListFile(p);
  if (!v || !v->asArray()) return out;
  for (auto& e : *v->asArray()) {
    const platform::Value& s = entries ? e["URL"] : e;
    if (s.asString()) out.push_back(*s.asString());
  }
  return out;
}

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inside the process's own home (test_main): a write still queued when
    // the test ends lands there, and goes with the process.
    home_ = std::filesystem::path(std::getenv("HOME")) / "castora-history";
    std::filesystem::remove_all(home_);
    platform::AppPaths::setHome(home_);
    library_ = std::make_shared<FakeLibrary>();
    for (int i = 0; i < 60; ++i) library_->urls.push_back("ipod-library://item?id=" + std::to_string(i));
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::string track(int i) { return library_->urls[i]; }

  std::filesystem::path home_;
  std::shared_ptr<FakeLibrary> library_;
};

TEST_F(History, KeepsFiftyNewestFirstAndMovesReplays) {
  // Writer jobs may still be queued at the end: the manager lives on.
  static auto* m = new AudioPlayHistoryManager(library_);
  m->setPassInterval(std::chrono::milliseconds(50));
  m->loadAudioPlayHistoryFromFile();  // no file: empty
  EXPECT_EQ(m->getAudioPlayHistoryCount(), 0);
  for (int i = 0; i < 55; ++i) m->addAudioPlayHistory(track(i));
  auto stored = m->storedEntries();
  ASSERT_EQ(stored.size(), 50u);
  EXPECT_EQ(*stored[0]["URL"].asString(), track(54));
  EXPECT_EQ(*stored[49]["URL"].asString(), track(5));
  // Replaying one of the newest 49 keeps 50 and moves it to the front.
  m->addAudioPlayHistory(track(30));
  stored = m->storedEntries();
  EXPECT_EQ(stored.size(), 49u);  // cut to 49 before the replay moved up
  EXPECT_EQ(*stored[0]["URL"].asString(), track(30));
  EXPECT_TRUE(m->isAudioPlayHistory(track(30)));
  EXPECT_FALSE(m->isAudioPlayHistory(track(0)));

  // Something that is not a phone track drops out at the writer's pass.
  m->addAudioPlayHistory("http://10.0.0.2/song.mp3");
  ASSERT_TRUE(WaitUntil([&] { return !m->isAudioPlayHistory("http://10.0.0.2/song.mp3"); }));
  ASSERT_TRUE(WaitUntil([&] {
    auto f = fileUrls(AudioPlayHistoryManager::dataFilePath(), true);
    return !f.empty() && f[0] == track(30) && f.size() == 49;
  }));
  EXPECT_EQ(m->getAudioPlayHistory().front(), track(30));
  // Every change was announced as event 32 of device 0.
  EXPECT_EQ(library_->events.size(), 57u);
  EXPECT_EQ(library_->events[0], std::make_pair(0, 32));

  // A fresh load reads the file back in the same order.
  AudioPlayHistoryManager other(library_);
  other.loadAudioPlayHistoryFromFile();
  EXPECT_EQ(other.getAudioPlayHistory(), m->getAudioPlayHistory());
}

TEST_F(History, WritesAreCoalescedAndNoUpdateIsLost) {
  static auto* m = new AudioPlayHistoryManager(library_);
  m->setPassInterval(std::chrono::milliseconds(400));
  // Listeners hear of a play before the records show it.
  std::vector<std::size_t> seen;
  library_->onNotify = [&] { seen.push_back(m->getAudioPlayHistory().size()); };
  for (int i = 0; i < 10; ++i) m->addAudioPlayHistory(track(i));
  ASSERT_TRUE(WaitUntil([&] {
    auto f = fileUrls(AudioPlayHistoryManager::dataFilePath(), true);
    return f.size() == 10 && f[0] == track(9);
  }));
  // Ten requests within one pass interval cost at most two writes.
  EXPECT_LE(m->writeCount(), 2);
  EXPECT_EQ(seen.front(), 0u);
  // Concurrent plays from several threads: the last state always reaches the file.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) m->addAudioPlayHistory(track(10 + t * 5 + i));
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(WaitUntil([&] { return fileUrls(AudioPlayHistoryManager::dataFilePath(), true).size() == 30; }));
  library_->onNotify = nullptr;
}

TEST_F(History, TheCatalogueMayAskTheHistoryWhileItAnswersTheWriter) {
  // A catalogue that, while it lists its songs for the writer, waits for
  // another thread reading the history (as a library whose lock its change
  // listeners also take): the writer must not hold the list meanwhile.
  static auto* m = new AudioPlayHistoryManager(library_);
  m->setPassInterval(std::chrono::milliseconds(10));
  m->loadAudioPlayHistoryFromFile();
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto stuck = std::make_shared<std::atomic<bool>>(false);
  library_->onAudioUrls = [answered, stuck] {
    auto read = std::make_shared<std::promise<void>>();
    auto done = read->get_future();
    std::thread([read] {
      m->getAudioPlayHistory();
      read->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) ++*answered;
    else *stuck = true;
  };
  m->addAudioPlayHistory(track(3));
  ASSERT_TRUE(WaitUntil([&] { return !fileUrls(AudioPlayHistoryManager::dataFilePath(), true).empty() || *stuck; },
                      std::chrono::seconds(60)));
  EXPECT_FALSE(*stuck) << "the history was locked while the catalogue answered";
  EXPECT_GT(answered->load(), 0);
  library_->onAudioUrls = nullptr;
}

TEST_F(History, FavouritesFollowTheCatalogueOrderAndAreStored) {
  static auto* f = new MyLoveAudioManager(library_);
  f->setPassInterval(std::chrono::milliseconds(50));
  EXPECT_TRUE(f->myLoveAudioUriListFromFile().empty());
  f->addFavorite(track(7));
  f->addFavorite(track(2));
  f->addFavorite(track(7));  // already there: no save
  f->addFavorite("http://elsewhere/x.mp3");
  EXPECT_EQ(f->audioCount(), 3);
  EXPECT_TRUE(f->isAudioInFavorite(track(2)));
  f->removeFavorite(track(2));
  EXPECT_FALSE(f->isAudioInFavorite(track(2)));
  EXPECT_EQ(library_->events.size(), 4u);
  EXPECT_EQ(library_->events[0], std::make_pair(0, 16));
  f->saveAudioUriListWithArray({track(9), track(1), track(3)});
  // Stored in the catalogue's order, only phone tracks.
  ASSERT_TRUE(WaitUntil([&] {
    return fileUrls(MyLoveAudioManager::dataFilePath(), false) ==
           std::vector<std::string>{track(1), track(3), track(9)};
  }));
  std::vector<std::string> left{track(1), track(9)};
  library_->urls.erase(library_->urls.begin() + 3);  // a track leaves the phone
  EXPECT_EQ(f->myLoveAudioUriListFromFile(), left);
}

}  // namespace

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The writer of the next test, in a process of its own: started afresh (a
// forked copy of this threaded process may inherit a worker pool whose
// threads it does not have, and then never writes).
TEST_F(History, DISABLED_WriterToBeKilled) {
  const char* home = std::getenv("CASTORA_HISTORY_WRITER_HOME");
  if (!home) GTEST_SKIP() << "started by AKilledWriterNeverLeavesATornFile";
  platform::AppPaths::setHome(home);
  AudioPlayHistoryManager m(library_);
  m.setPassInterval(std::chrono::milliseconds(0));
  for (int i = 0;; ++i) m.addAudioPlayHistory(track(i % 60));
}

TEST_F(History, AKilledWriterNeverLeavesATornFile) {
  auto path = AudioPlayHistoryManager::dataFilePath();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string env = "CASTORA_HISTORY_WRITER_HOME=" + home_.string();
  std::vector<std::string> args{self, "--gtest_also_run_disabled_tests",
                                "--gtest_filter=History.DISABLED_WriterToBeKilled"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp{env.data()};
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &quiet, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&quiet);
  // Whatever happens here, the writer does not outlive the test.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};
  // Let the writer replace the file many times, then kill it mid-stream.
  std::filesystem::file_time_type seen{};
  int changes = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (!ec && t != seen) {
      seen = t;
      ++changes;
    }
    return changes >= 20;
  }, std::chrono::seconds(60)));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  reap.pid = -1;
  auto v = platform::readPropertyListFile(path);
  ASSERT_TRUE(v && v->asArray());
  EXPECT_GT(v->asArray()->size(), 0u);
  EXPECT_LE(v->asArray()->size(), 50u);
}

TEST_F(History, ADamagedFileLoadsWhatItCanAndNothingElse) {
  auto m = std::make_unique<AudioPlayHistoryManager>(library_);
  platform::Dictionary nanTime{{"URL", track(1)}, {"ADDTime", std::nan("")}};
  platform::Dictionary huge{{"URL", track(2)}, {"ADDTime", 1e300}};
  platform::Dictionary tiny{{"URL", track(3)}, {"ADDTime", -1e300}};
  platform::Dictionary plain{{"URL", track(4)}, {"ADDTime", 5.0}};
  platform::Dictionary textTime{{"URL", track(5)}, {"ADDTime", "soon"}};
  platform::Dictionary noUrl{{"ADDTime", 7.0}};
  platform::Dictionary numberUrl{{"URL", 12}, {"ADDTime", 8.0}};
  platform::Array entries{platform::Value(nanTime), platform::Value(huge), platform::Value(tiny),
                          platform::Value(plain), platform::Value(textTime), platform::Value(noUrl),
                          platform::Value(numberUrl), platform::Value("just text"), platform::Value(3)};
  std::filesystem::create_directories(AudioPlayHistoryManager::dataFilePath().parent_path());
  ASSERT_TRUE(platform::writePropertyListFile(AudioPlayHistoryManager::dataFilePath(), platform::Value(entries)));
  m->loadAudioPlayHistoryFromFile();
  // Times that read as no time sort as 0, after the plain one.
  EXPECT_EQ(m->getAudioPlayHistory(), (std::vector<std::string>{track(2), track(4), track(1), track(5), track(3)}));

  // Not an array, not a property list, an empty file: an empty history.
  for (const std::string& text : {std::string("<plist><dict/></plist>"), std::string("\x01garbage"), std::string()}) {
    std::ofstream(AudioPlayHistoryManager::dataFilePath(), std::ios::binary | std::ios::trunc) << text;
    m->loadAudioPlayHistoryFromFile();
    EXPECT_EQ(m->getAudioPlayHistoryCount(), 0) << text;
  }
}

}  // namespace

namespace {

// Standard error into a file of the test's own, read back while it runs (the
// writer reports from its queue's thread).
class StderrFile {
 public:
  explicit StderrFile(std::filesystem::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  bool has(const std::string& text) const {
    std::ifstream in(path_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

std::string bytesOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// A history file that cannot be read, or that is not ours yet, is reported
// and left as it is; an empty list never replaces stored entries; a write
// that fails is reported and the plays stay listed.
TEST_F(History, AFileThatCannotBeReadOrWrittenIsReportedAndNeverOverwritten) {
  namespace fs = std::filesystem;
  const fs::path file = AudioPlayHistoryManager::dataFilePath();
  const fs::path docs = file.parent_path();
  platform::Array stored{platform::Value(platform::Dictionary{{"URL", "http://gone/1"}, {"ADDTime", 2.0}}),
                         platform::Value(platform::Dictionary{{"URL", "http://gone/2"}, {"ADDTime", 1.0}})};
  struct Case {
    const char* name;
    std::function<void()> lay;  // what stands at the file's place
    bool load;                  // the scan loaded the history before the play
    const char* played;         // a phone track, or something that drops out
    const char* report;         // what the log says
    bool listed;                // the play is listed
  };
  const Case cases[] = {
      {"damaged bytes", [&] { std::ofstream(file, std::ios::binary) << "\x01garbage"; }, true, "0",
       "audio play history file cannot be read", true},
      {"not a list", [&] { std::ofstream(file) << "<plist><dict/></plist>"; }, true, "0",
       "audio play history file cannot be read", true},
      {"a folder", [&] { fs::create_directories(file / "inside"); }, true, "0",
       "audio play history file cannot be read", true},
      {"a link", [&] {
         ASSERT_TRUE(platform::writePropertyListFile(home_ / "target.plist", platform::Value(stored)));
         fs::create_symlink(home_ / "target.plist", file);
       }, true, "0", "audio play history file cannot be read", true},
      {"not loaded yet", [&] { ASSERT_TRUE(platform::writePropertyListFile(file, platform::Value(stored))); }, false,
       "0", "the file is not loaded yet", true},
      {"only unknown tracks", [&] { ASSERT_TRUE(platform::writePropertyListFile(file, platform::Value(stored))); },
       true, "http://not/a/phone/track", "an empty list is not written over stored entries", false},
      {"no folder to write in", [&] {
         fs::remove_all(docs);
         std::ofstream(docs) << "a file where the folder belongs";
       }, true, "0", "save audio play history fail", true},
  };
  // Writer jobs may still be queued at the end: the managers live on.
  static auto* kept = new std::vector<AudioPlayHistoryManager*>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(docs);
    fs::remove(home_ / "target.plist");
    fs::create_directories(docs);
    c.lay();
    std::string before = fs::is_regular_file(fs::symlink_status(file)) ? bytesOf(file) : std::string();
    bool wasLink = fs::is_symlink(fs::symlink_status(file));
    std::string targetBefore = wasLink ? bytesOf(home_ / "target.plist") : std::string();

    StderrFile log(home_ / "stderr.log");
    auto* m = new AudioPlayHistoryManager(library_);
    kept->push_back(m);
    m->setPassInterval(std::chrono::milliseconds(0));
    if (c.load) m->loadAudioPlayHistoryFromFile();
    std::string url = std::string(c.played) == "0" ? track(0) : c.played;
    m->addAudioPlayHistory(url);
    EXPECT_TRUE(WaitUntil([&] { return log.has(c.report); })) << c.report;
    EXPECT_EQ(m->isAudioPlayHistory(url), c.listed);
    EXPECT_EQ(m->writeCount(), 0);
    // What stood there is still there, byte for byte.
    if (wasLink) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
      EXPECT_EQ(bytesOf(home_ / "target.plist"), targetBefore);
    } else if (fs::is_directory(file)) {
      EXPECT_TRUE(fs::exists(file / "inside"));
    } else if (!before.empty()) {
      EXPECT_EQ(bytesOf(file), before);
    }
  }
  fs::remove(docs);
}
