// The phone player on libmpv with null outputs, alone and under the phone's
// play-list player: real songs made by ffmpeg, positions, seeks, a broken
// file, a failing item, the now-playing information and the play history.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "../support/wait.h"
#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/LocalPlayListPlayer.h"
#include "platform/foundation/AppPaths.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"

namespace fs = std::filesystem;

namespace {

struct Event {
  std::string what;
  int a, b;
  std::string text;
};

class Listener : public MediaPlayerListenerProtocol, public MediaPlayerListListenerProtocol {
 public:
  void onPlayStateChanged(int state, IMediaPlayerProtocol*) override { add("state", state); }
  void onPlayError(int code, const MediaPlayError& e, IMediaPlayerProtocol*) override {
    add("error", code, 0, e ? e->domain + "|" + e->description : "");
  }
  void onPlayFinish(int reason, IMediaPlayerProtocol*) override { add("finish", reason); }
  void onPlayPositionChanged(int position, int duration, IMediaPlayerProtocol*) override {
    add("position", position, duration);
  }
  void onSeekComplete(IMediaPlayerProtocol*) override { add("seek", 0); }
  void onPlayerChanged(IMediaPlayerProtocol*) override { add("changed", 0); }
  void onPlayListComplete(IMediaPlayerProtocol*) override { add("complete", 0); }
  void onPlayItemChange(int index, IMediaPlayerProtocol*) override { add("item", index); }

  void add(const std::string& what, int a, int b = 0, const std::string& text = {}) {
    std::lock_guard lk(m);
    events.push_back({what, a, b, text});
  }
  std::vector<Event> of(const std::string& what) {
    std::lock_guard lk(m);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.what == what) out.push_back(e);
    return out;
  }
  bool waitFor(const std::function<bool()>& done, int seconds = 20) {
    return testsupport::WaitUntil(platform::RunLoop::main(), done, std::chrono::seconds(seconds));
  }
  bool waitCount(const std::string& what, std::size_t n, int seconds = 20) {
    return waitFor([&] { return of(what).size() >= n; }, seconds);
  }

  std::mutex m;
  std::vector<Event> events;
};

// The phone's music as the play history sees it.
class Songs : public AudioLibraryAccess {
 public:
  explicit Songs(std::vector<std::string> urls) : urls_(std::move(urls)) {}
  std::vector<std::string> audioUrls() override { return urls_; }
  void notify(int, int) override {}

 private:
  std::vector<std::string> urls_;
};

class PhonePlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("castora-phone-player-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    for (int seconds : {4, 9}) {
      std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                        std::to_string(seconds) + " -metadata title=Sine \"" +
                        (dir_ / ("song" + std::to_string(seconds) + ".mp3")).string() + "\"";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::ofstream broken(dir_ / "broken.mp3", std::ios::binary);
    for (int i = 0; i < 20000; ++i) broken.put(static_cast<char>((i * 7919) % 251));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    platform::AppPaths::setHome(dir_ / "home");
    platform::media::MoviePlayer::setOutputs("null", "null");
    player_ = LocalMediaPlayer::create();
    ASSERT_TRUE(player_->getPlayer());
    listener_ = std::make_shared<Listener>();
  }
  void TearDown() override {
    if (player_) player_->destroyPlayer();
  }

  static std::string song(int seconds) { return (dir_ / ("song" + std::to_string(seconds) + ".mp3")).string(); }
  static std::shared_ptr<PlayListItemInfo> item(const std::string& url) {
    auto info = std::make_shared<DLNAAudioInfo>();
    info->setUrl(url);
    info->setTitle("Sine");
    info->setArtist("Tester");
    return std::make_shared<PlayListItemInfo>(info);
  }

  static fs::path dir_;
  std::shared_ptr<LocalMediaPlayer> player_;
  std::shared_ptr<Listener> listener_;
};
fs::path PhonePlayer::dir_;

TEST_F(PhonePlayer, SongPlaysWithWholeSecondPositionsAndOneSeekCompletion) {
  player_->setMediaPlayerListener(listener_);
  ASSERT_EQ(player_->play(0, song(9), std::nullopt), 0);
  ASSERT_TRUE(listener_->waitFor([&] {
    auto p = listener_->of("position");
    return !p.empty() && p.back().a >= 1;
  }));
  EXPECT_EQ(listener_->of("state").front().a, MediaPlayStatePlaying);
  EXPECT_EQ(player_->getPlayState(), MediaPlayStatePlaying);
  EXPECT_EQ(player_->getDuration(), 9);
  EXPECT_EQ(listener_->of("position").front().b, 9);

  ASSERT_EQ(player_->seekTo(6), 0);
  ASSERT_TRUE(listener_->waitCount("seek", 1, 3));  // reached before the 4 s fallback
  auto positions = listener_->of("position");
  EXPECT_GE(positions.back().a, 5);
  // The fallback of that seek never fires afterwards.
  listener_->waitFor([] { return false; }, 5);
  EXPECT_EQ(listener_->of("seek").size(), 1u);

  // A natural end: paused at the end, one finish with reason 0.
  ASSERT_TRUE(listener_->waitCount("finish", 1, 10));
  EXPECT_EQ(listener_->of("finish").front().a, 0);
  EXPECT_EQ(listener_->of("state").back().a, MediaPlayStatePaused);
  // Positions were reported once per whole second, in order.
  positions = listener_->of("position");
  for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_NE(positions[i].a, positions[i - 1].a);
  EXPECT_GE(positions.back().a, 8);
}

TEST_F(PhonePlayer, SeekThatIsNeverReachedCompletesAfterFourSecondsAndStopSendsNoFinish) {
  player_->setMediaPlayerListener(listener_);
  ASSERT_EQ(player_->play(0, song(9), std::nullopt), 0);
  ASSERT_TRUE(listener_->waitCount("state", 1));
  ASSERT_EQ(player_->pause(), 0);
  ASSERT_TRUE(listener_->waitFor([&] { return listener_->of("state").back().a == MediaPlayStatePaused; }));
  {
    platform::VirtualTime time;
    ASSERT_EQ(player_->seekTo(30), 0);  // beyond the end: never seen by the progress loop
    time.advanceSeconds(3.9);
    EXPECT_TRUE(listener_->of("seek").empty());
    time.advanceSeconds(0.2);
    ASSERT_TRUE(listener_->waitCount("seek", 1, 5));
  }
  EXPECT_EQ(listener_->of("seek").size(), 1u);

  // The player itself may meet the end of the file on that seek and finish
  // the song, so the stop is checked on the song started again and paused:
  // it adds no finish.
  std::size_t states = listener_->of("state").size();
  ASSERT_EQ(player_->play(0, song(9), std::nullopt), 0);
  ASSERT_TRUE(listener_->waitCount("state", states + 1));
  ASSERT_EQ(player_->pause(), 0);
  ASSERT_TRUE(listener_->waitFor([&] { return listener_->of("state").back().a == MediaPlayStatePaused; }));
  // The system hears each state of its movie player.
  auto& centre = platform::media::NowPlayingInfoCenter::defaultCenter();
  EXPECT_EQ(centre.playbackState(), platform::media::NowPlayingPlaybackState::Paused);
  std::size_t finishes = listener_->of("finish").size();
  ASSERT_EQ(player_->stop(false), 0);
  ASSERT_TRUE(listener_->waitFor([&] { return listener_->of("state").back().a == MediaPlayStateStopped; }));
  EXPECT_EQ(centre.playbackState(), platform::media::NowPlayingPlaybackState::Stopped);
  listener_->waitFor([] { return false; }, 1);
  EXPECT_EQ(listener_->of("finish").size(), finishes);
  EXPECT_EQ(listener_->of("seek").size(), 1u);
}

TEST_F(PhonePlayer, BrokenFileGivesTheFormatErrorAndMissingFileThePlayersOwn) {
  player_->setMediaPlayerListener(listener_);
  ASSERT_EQ(player_->play(0, (dir_ / "broken.mp3").string(), std::nullopt), 0);
  ASSERT_TRUE(listener_->waitCount("error", 1));
  auto e = listener_->of("error").front();
  EXPECT_EQ(e.a, MediaPlayErrorFormat);
  EXPECT_EQ(e.text, std::string(kMediaPlayErrorDomain) + "|SHOW_ERROR_FORMAT_VIDEO_MSG");

  ASSERT_EQ(player_->play(0, (dir_ / "missing.mp3").string(), std::nullopt), 0);
  ASSERT_TRUE(listener_->waitCount("error", 2));
  e = listener_->of("error").back();
  EXPECT_EQ(e.a, MediaPlayErrorPlayerFailed);
  EXPECT_EQ(e.text.rfind("MediaPlayerErrorDomain|", 0), 0u) << e.text;

  // Schemes that would run something other than a plain read are refused.
  for (const char* url : {"lavfi://sine", "edl://a.mp3", "memory://abc", "av://lavfi:sine"}) {
    ASSERT_EQ(player_->play(0, std::string(url), std::nullopt), 0);
    ASSERT_TRUE(listener_->waitCount("error", listener_->of("error").size() + 1)) << url;
    EXPECT_EQ(listener_->of("error").back().a, MediaPlayErrorPlayerFailed) << url;
  }
  EXPECT_TRUE(listener_->of("position").empty());
}

// A play that fails never leaves the movie player's stopped state, so the
// movie player reports no change; the listener still hears the player stopped
// after the error, whether it stood stopped before, or played and the movie
// player was replaced for a start position.
TEST_F(PhonePlayer, FailedPlayLeavesTheListenerWithTheStoppedState) {
  player_->setMediaPlayerListener(listener_);
  struct Case {
    const char* what;
    std::string url;
    int start;
    bool songFirst;
    int error;
  };
  const Case cases[] = {
      {"broken file on a fresh player", (dir_ / "broken.mp3").string(), 0, false, MediaPlayErrorFormat},
      {"missing file after a stop", (dir_ / "missing.mp3").string(), 0, false, MediaPlayErrorPlayerFailed},
      {"broken file from 3 s after a song", (dir_ / "broken.mp3").string(), 3, true, MediaPlayErrorFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.songFirst) {
      std::size_t states = listener_->of("state").size();
      ASSERT_EQ(player_->play(0, song(9), std::nullopt), 0);
      ASSERT_TRUE(listener_->waitFor([&] {
        auto s = listener_->of("state");
        return s.size() > states && s.back().a == MediaPlayStatePlaying;
      }));
    }
    std::size_t states = listener_->of("state").size(), errors = listener_->of("error").size();
    ASSERT_EQ(player_->play(c.start, c.url, std::nullopt), 0);
    ASSERT_TRUE(listener_->waitCount("error", errors + 1));
    EXPECT_EQ(listener_->of("error").back().a, c.error);
    EXPECT_TRUE(listener_->waitFor([&] {
      auto s = listener_->of("state");
      return s.size() > states && s.back().a == MediaPlayStateStopped;
    })) << "no stopped state after the failure";
    EXPECT_EQ(player_->getPlayState(), MediaPlayStateStopped);
    ASSERT_EQ(player_->stop(false), 0);
  }
}

TEST_F(PhonePlayer, StartPositionReplacesTheMoviePlayer) {
  player_->setMediaPlayerListener(listener_);
  auto before = player_->getPlayer();
  ASSERT_EQ(player_->play(5, song(9), std::nullopt), 0);
  EXPECT_EQ(listener_->of("changed").size(), 1u);
  EXPECT_NE(player_->getPlayer(), before);
  ASSERT_TRUE(listener_->waitCount("position", 1));
  // The decoder may land on the frame boundary just before 5 s (4.99 s reads 4).
  EXPECT_GE(listener_->of("position").front().a, 4);
}

TEST_F(PhonePlayer, ListPlaysOnFailingItemMovesOnAndKeepsNowPlayingAndHistory) {
  AudioPlayHistoryManager::getInstence().setLibrary(std::make_shared<Songs>(std::vector<std::string>{song(4)}));
  auto list = LocalPlayListPlayer::create(player_);
  list->setMediaPlayerListener(listener_);
  list->setMediaPlayerListListener(listener_);
  auto items = std::make_shared<PlayListItems>();
  items->push_back(item((dir_ / "missing.mp3").string()));
  items->push_back(item(song(4)));
  list->setPlayList(items, 0);
  ASSERT_EQ(list->play(0, 0), 0);

  // The missing item fails with its own error and the song starts.
  ASSERT_TRUE(listener_->waitFor([&] {
    auto s = listener_->of("state");
    return !s.empty() && s.back().a == MediaPlayStatePlaying;
  }));
  auto errors = listener_->of("error");
  ASSERT_FALSE(errors.empty());
  bool failed = false;
  for (auto& e : errors) failed = failed || e.a == MediaPlayErrorPlayerFailed;
  EXPECT_TRUE(failed);
  auto itemsSeen = listener_->of("item");
  ASSERT_EQ(itemsSeen.size(), 2u);
  EXPECT_EQ(itemsSeen[1].a, 1);
  EXPECT_EQ(list->getPlayingIndex(), 1);

  // The first position fills the now-playing information once.
  ASSERT_TRUE(listener_->waitCount("position", 1));
  ASSERT_TRUE(listener_->waitFor([&] { return !list->nowPlayingInfo().empty(); }));
  auto info = platform::media::NowPlayingInfoCenter::defaultCenter().nowPlayingInfo();
  EXPECT_EQ(*info[platform::media::MPMediaItemPropertyTitle].asString(), "Sine");
  EXPECT_EQ(*info[platform::media::MPMediaItemPropertyArtist].asString(), "Tester");
  EXPECT_EQ(info[platform::media::MPMediaItemPropertyPlaybackDuration].asInteger(), 4);
  EXPECT_EQ(info[platform::media::MPNowPlayingInfoPropertyPlaybackQueueIndex].asInteger(), 1);
  EXPECT_EQ(info[platform::media::MPNowPlayingInfoPropertyPlaybackQueueCount].asInteger(), 2);
  EXPECT_EQ(info[platform::media::MPNowPlayingInfoPropertyPlaybackRate].asInteger(), 1);

  // The end of an ordered list: complete, no finish event; the movie player
  // told the system it stands paused at the end.
  ASSERT_TRUE(listener_->waitCount("complete", 1));
  EXPECT_TRUE(listener_->of("finish").empty());
  EXPECT_EQ(platform::media::NowPlayingInfoCenter::defaultCenter().playbackState(),
            platform::media::NowPlayingPlaybackState::Paused);

  // The song that played is in the audio play history.
  ASSERT_TRUE(listener_->waitFor([&] {
    for (auto& e : AudioPlayHistoryManager::getInstence().storedEntries())
      if (e["URL"].asString() && *e["URL"].asString() == song(4)) return true;
    return false;
  }));
}

}  // namespace

// A play replaced by the next before libmpv started it (two taps handled in
// one turn of a busy main loop): the second item plays and ends, and the
// player stays usable afterwards.
TEST_F(PhonePlayer, PlayReplacedBeforeItStartedPlaysTheNewItemAndTheNextOnes) {
  player_->setMediaPlayerListener(listener_);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::size_t states = listener_->of("state").size(), finishes = listener_->of("finish").size();
    ASSERT_EQ(player_->play(0, song(9), std::nullopt), 0);
    ASSERT_EQ(player_->play(0, song(4), std::nullopt), 0);
    ASSERT_TRUE(listener_->waitFor([&] {
      auto s = listener_->of("state");
      return s.size() > states && s.back().a == MediaPlayStatePlaying;
    })) << "the second play never started";
    EXPECT_EQ(player_->getPlayState(), MediaPlayStatePlaying);
    ASSERT_TRUE(listener_->waitFor([&] { return player_->getDuration() > 0; }));
    EXPECT_EQ(player_->getDuration(), 4);
    // Its natural end is reported (the end of the 4 s song, not of the replaced one).
    ASSERT_TRUE(listener_->waitCount("finish", finishes + 1));
    EXPECT_EQ(listener_->of("finish").back().a, 0);
  }
}
