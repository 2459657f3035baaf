// The lyric view with the real lyrics sources: the cache in Documents/lyric
// and the download helper against the loopback lyrics-service peer.
#include <fstream>

#include "Castora/DLNA/LyricDownload/DownloadHelper.h"
#include "Castora/DLNA/UI/MediaPlayer/ZVLyricView.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/RunLoop.h"
#include "tests/ui/UiFixture.h"
// The peer lives with the lyrics helper's own tests.
#undef CASTORA_TEST_DATA
#define CASTORA_TEST_DATA CASTORA_LYRICS_PEER_DIR
#include "tests/dlna_images/HttpPeer.h"

using namespace ui;

namespace {
struct Player : ZVLyricDelegate {
  std::vector<std::pair<std::string, bool>> loads;
  double getCurrentPlayPosition(const std::string&) override { return 0; }
  void onLyricLoadComplete(const std::string& name, bool has) override { loads.push_back({name, has}); }
};

// "[ti:Song]" then two timed lines, the first "你好" in GB18030.
const std::string kLrc = "[ti:Song]\r\n[ar:Artist]\r\n[00:01.00]\xC4\xE3\xBA\xC3\r\n[00:03.00]end\r\n";
}  // namespace

class LyricLoadTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("castora-lyricview-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "service");
    platform::AppPaths::setHome(dir_ / "home");
    std::ofstream(dir_ / "service" / "index.txt") << "Song\tArtist\t12345\n";
    std::ofstream(dir_ / "service" / "12345.lrc", std::ios::binary) << kLrc;
    peer_ = std::make_unique<testpeer::HttpPeer>(dir_ / "peer", (dir_ / "service").string());
    DownloadHelper::setBaseUrl(peer_->url(""));
    view = make<ZVLyricView>(Rect{0, 100, 320, 400});
    view->delegate = player;
    root->addSubview(view);
    driver.idle();
  }
  void TearDown() override {
    view->destroy();
    // Let a download still running end before the peer goes.
    platform::RunLoop::main().runUntil(
        [] { return !DownloadHelper::sharedInstance().isDownloading() && !DownloadHelper::sharedInstance().isRequestLrcId(); },
        std::chrono::seconds(15));
    DownloadHelper::sharedInstance().setDelegate(nullptr);
    peer_.reset();
    std::filesystem::remove_all(dir_);
    UiTest::TearDown();
  }
  bool loaded(std::size_t n = 1) {
    return platform::RunLoop::main().runUntil([&] { return player->loads.size() >= n; }, std::chrono::seconds(60));
  }

  std::filesystem::path dir_;
  std::unique_ptr<testpeer::HttpPeer> peer_;
  std::shared_ptr<ZVLyricView> view;
  std::shared_ptr<Player> player = std::make_shared<Player>();
};

TEST_F(LyricLoadTest, DownloadsOnceThenReadsTheCache) {
  ASSERT_TRUE(view->initLyricViewWithMusicName("Song", "Artist"));
  EXPECT_EQ(view->state(), 1);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(player->loads[0], (std::pair<std::string, bool>{"Song", true}));
  EXPECT_EQ(view->itemCount(), 5u);  // two lines and three empty rows
  EXPECT_EQ(peer_->lines("SEARCH ").size(), 1u);
  // The bytes are kept as they came, under the song's cache name.
  EXPECT_EQ(view->lyricSavePath(), LyricCache::pathForSong("Song", "Artist").string());
  EXPECT_EQ(LyricCache::load("Song", "Artist"), kLrc);
  driver.idle();
  EXPECT_TRUE(Driver::isOnScreen(driver.findText("你好")));

  view->stopPlayLyric();
  EXPECT_FALSE(DownloadHelper::sharedInstance().delegate());
  ASSERT_TRUE(view->initLyricViewWithMusicName("Song", "Artist"));
  ASSERT_TRUE(loaded(2));
  EXPECT_TRUE(player->loads[1].second);
  EXPECT_EQ(peer_->lines("SEARCH ").size(), 1u);  // from the cache this time
  EXPECT_FALSE(view->isDownloadDelegate());
}

TEST_F(LyricLoadTest, LyricsOfAnotherTitleOrNoneShowTheNoLyricText) {
  struct Case {
    std::string song;
    std::optional<std::string> cached;
  } cases[] = {
      {"song", kLrc},        // the title differs in case
      {"Song ", kLrc},       // and in blanks
      {"Unknown", std::nullopt},  // the service has nothing
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.song);
    view->stopPlayLyric();
    player->loads.clear();
    if (c.cached) {
      ASSERT_TRUE(LyricCache::save(c.song, "Artist", *c.cached));
    }
    ASSERT_TRUE(view->initLyricViewWithMusicName(c.song, "Artist"));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(player->loads[0], (std::pair<std::string, bool>{c.song, false}));
    EXPECT_FALSE(view->infoLabel()->isHidden());
    EXPECT_EQ(view->infoLabel()->text(), platform::localized("NO_LYRIC"));
    EXPECT_FALSE(view->startPlayLyric());
    EXPECT_EQ(view->state(), 5);
  }
  EXPECT_EQ(peer_->lines("SEARCH ").size(), 1u);
}
