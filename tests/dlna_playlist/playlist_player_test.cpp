// The play-list players' requests, automatic continuation and events, through
// a scripted single-item player; time-outs on the virtual clock.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "../support/wait.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/runtime/VirtualTime.h"

namespace {

// A single-item player whose play() answers what the test scripted; a held
// gate keeps play() busy.
class FakePlayer : public IMediaPlayerProtocol {
 public:
  // Fixed answers for the getters: through the play-list player a duration reads 100 and a
  // position 7, so any other position read there comes from the play-list player's own pending
  // seek.
  int getBufferPercent() override { return 100; }
  int getDuration() override { return 100; }
  std::optional<std::string> getPlayingDeviceId() override { return deviceId; }
  std::optional<std::string> getPlayingUrl() override { return std::nullopt; }
  int getPlayPosition() override { return 7; }
  int getPlayState() override { return 0; }
  int getVolume() override { return 0; }
  int pause() override { return 0; }
  int play(int start, const std::optional<std::string>& url, const std::optional<std::string>&) override {
    std::unique_lock lk(m);
    played.push_back(url.value_or("") + "@" + std::to_string(start));
    cv.notify_all();
    // The wait releases m while blocked, so hold(false) on the test thread can take the lock and
    // open the gate.
    cv.wait(lk, [&] { return !held; });
    return url && url->find("refuse") != std::string::npos ? -1 : 0;
  }
  int resume() override { return 0; }
  int reSyncWithDMR() override { return 0; }
  // Reads the atomic, so the test can change the answer while the message thread is seeking.
  int seekTo(int) override { return seekAnswer; }
  void setPlayingDeviceId(const std::optional<std::string>& id) override { deviceId = id; }
  int setMute(bool) override { return 0; }
  int setVolume(int) override { return 0; }
  int stop(bool) override { return 0; }
  // Kept weak: the artwork test locks it to play the part of this player and deliver events
  // straight to the play-list player's inner listener.
  void setMediaPlayerListener(const std::shared_ptr<MediaPlayerListenerProtocol>& l) override { listener = l; }

  // notify_all wakes a play() held at the gate, and also any waitPlays waiter, which just checks
  // its count again.
  void hold(bool on) {
    std::lock_guard lk(m);
    held = on;
    cv.notify_all();
  }
  std::vector<std::string> plays() {
    std::lock_guard lk(m);
    return played;
  }
  // Shares the condition variable that play() signals, and answers false once kWaitLimit passes
  // without n recorded calls.
  bool waitPlays(std::size_t n) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, testsupport::kWaitLimit, [&] { return played.size() >= n; });
  }

  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  std::vector<std::string> played;
  std::optional<std::string> deviceId;
  std::weak_ptr<MediaPlayerListenerProtocol> listener;
  std::atomic<int> seekAnswer{0};
};

struct PlaylistEvent {
  std::string what;
  int value;
  std::string text;
};

// Records every event under its mutex; values() and waitCount() read snapshots, so no lock is held
// while filtering or waiting.
class PlaylistListener : public MediaPlayerListenerProtocol, public MediaPlayerListListenerProtocol {
 public:
  void onPlayStateChanged(int state, IMediaPlayerProtocol*) override { add("state", state); }
  void onPlayError(int code, const MediaPlayError& e, IMediaPlayerProtocol*) override {
    // The hook runs before the event is recorded, so a hook that blocks also delays what waitCount
    // can see.
    if (onError) onError(code);
    add("error", code, e ? e->description : "");
  }
  void onPlayFinish(int reason, IMediaPlayerProtocol*) override { add("finish", reason); }
  void onPlayPositionChanged(int position, int, IMediaPlayerProtocol*) override { add("position", position); }
  void onSeekComplete(IMediaPlayerProtocol*) override { add("seek", 0); }
  void onPlayListComplete(IMediaPlayerProtocol*) override { add("complete", 0); }
  void onPlayItemChange(int index, IMediaPlayerProtocol*) override { add("item", index); }

  void add(const std::string& what, int v, const std::string& text = {}) {
    std::lock_guard lk(m);
    events.push_back({what, v, text});
    cv.notify_all();
  }
  std::vector<PlaylistEvent> all() {
    std::lock_guard lk(m);
    return events;
  }
  std::vector<int> values(const std::string& what) {
    std::vector<int> out;
    for (auto& e : all())
      if (e.what == what) out.push_back(e.value);
    return out;
  }
  // Turns the main run loop rather than sleeping, because time-out errors are delivered there and
  // would never arrive otherwise.
  bool waitCount(const std::string& what, std::size_t n) {
    // Events may come from the main loop (time-outs): keep it turning.
    return platform::RunLoop::main().runUntil([&] { return values(what).size() >= n; },
                                               testsupport::kWaitLimit);
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<PlaylistEvent> events;
  std::function<void(int)> onError;
};

std::shared_ptr<PlayListItems> items(int n, const std::string& prefix = "http://server/item") {
  auto list = std::make_shared<PlayListItems>();
  for (int i = 0; i < n; ++i) {
    auto info = std::make_shared<DLNAAudioInfo>();
    info->setUrl(prefix + std::to_string(i));
    info->setDeviceId(3);
    list->push_back(std::make_shared<PlayListItemInfo>(info));
  }
  return list;
}

class PlayListPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakePlayer>();
    // The first callable makes the single-item player and the second is the Wi-Fi check; it reads
    // the atomic on each call, so a test can drop Wi-Fi part-way through.
    player_ = RemotePlayListPlayer::create([this] { return RemotePlayerParts{fake_, nullptr}; },
                                           [this] { return wifi_.load(); });
    // Background tasks are dropped, so nothing runs off the message thread besides the requests
    // under test.
    player_->setBackgroundRunner([](std::function<void()>) {});  // no history here
    listener_ = std::make_shared<PlaylistListener>();
    player_->setMediaPlayerListener(listener_);
    player_->setMediaPlayerListListener(listener_);
    player_->setPlayingDeviceId(std::string("3"));
  }
  void TearDown() override {
    // Opens the gate first, so a play() still blocked on the message thread can return before the
    // play-list player is released.
    fake_->hold(false);
    player_.reset();
  }

  // Declared first, so it is destroyed after the player, the fake and the listener.
  platform::VirtualTime time_;
  std::atomic<bool> wifi_{true};
  std::shared_ptr<FakePlayer> fake_;
  std::shared_ptr<RemotePlayListPlayer> player_;
  std::shared_ptr<PlaylistListener> listener_;
};

TEST_F(PlayListPlayer, QuickPlayRequestsReachThePlayerOnlyAsTheLastOne) {
  player_->setPlayList(items(6), 0);
  fake_->hold(true);
  player_->play(0, 0);
  // Item 0 is now held inside play(); the next two requests queue behind it.
  ASSERT_TRUE(fake_->waitPlays(1));  // the message thread is busy with item 0
  player_->play(3, 0);
  player_->play(4, 0);
  fake_->hold(false);
  ASSERT_TRUE(fake_->waitPlays(2));
  ASSERT_TRUE(listener_->waitCount("error", 1));
  time_.advanceSeconds(20);  // no time-out of a dropped or reported request
  platform::RunLoop::main().runUntilIdle();
  // Item 3 was superseded by item 4 before the busy call returned, so it never reached the fake.
  EXPECT_EQ(fake_->plays(), (std::vector<std::string>{"http://server/item0@0", "http://server/item4@0"}));
  EXPECT_EQ(listener_->values("error"), (std::vector<int>{0}));  // item 4 announced; item 0 only logged
  EXPECT_EQ(listener_->values("item"), (std::vector<int>{0, 3, 4}));
}

TEST_F(PlayListPlayer, RequestTimeOutAfterFifteenSecondsThenLateCompletionIsOnlyLogged) {
  player_->setPlayList(items(3), 0);
  fake_->hold(true);
  player_->play(1, 0);
  ASSERT_TRUE(fake_->waitPlays(1));
  // At 14.9 s the 15 s request limit has not passed; 0.2 s more crosses it and the time-out is
  // reported.
  time_.advanceSeconds(14.9);
  EXPECT_TRUE(listener_->values("error").empty());
  time_.advanceSeconds(0.2);
  ASSERT_EQ(listener_->values("error"), (std::vector<int>{MediaPlayErrorPlay}));
  EXPECT_EQ(listener_->all().back().text, "PUSH_TIMEOUT,CHECK_NETWORK");
  EXPECT_EQ(player_->getPlayState(), MediaPlayStateStopped);
  fake_->hold(false);
  ASSERT_TRUE(player_->messageHandler());
  // The late return of the held call is handled as one message without adding a second error.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return player_->messageHandler()->handledCount() == 1; }));
  EXPECT_EQ(listener_->values("error").size(), 1u);

  // A refused seek: -8 with the renderer's text alone; without Wi-Fi: at once, not posted.
  fake_->seekAnswer = -1;
  player_->seekTo(30);
  ASSERT_TRUE(listener_->waitCount("error", 2));
  EXPECT_EQ(listener_->all().back().value, MediaPlayErrorSeek);
  EXPECT_EQ(listener_->all().back().text, "STB_SEEK_FAILED");
  wifi_ = false;
  // Refused at once without Wi-Fi: -1 is returned, an error is reported, and the fake still has
  // only its first call.
  EXPECT_EQ(player_->play(2, 0), -1);
  EXPECT_EQ(listener_->all().back().value, MediaPlayErrorPlay);
  EXPECT_EQ(listener_->all().back().text, "PUSH_FAILED,CHECK_NETWORK");
  EXPECT_EQ(fake_->plays().size(), 1u);
}

TEST_F(PlayListPlayer, AutomaticContinuationFollowsTheMode) {
  struct Case {
    int mode, start;
    std::vector<int> expectPlayed;  // after the first item, one per finish
    bool completes;
  };
  const Case cases[] = {
      {MediaPlayModeOrdered, 0, {0, 1, 2}, true},
      {MediaPlayModeRepeatOne, 1, {1, 1, 1}, false},
      {MediaPlayModeLoop, 1, {1, 2, 0, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // Each case rebuilds the fixture, with a fresh fake and play-list player, and tears it down at
    // its end.
    SetUp();
    player_->setPlayList(items(3), c.start);
    player_->setPlayMode(c.mode);
    player_->play(c.start, 0);
    for (std::size_t i = 1; i <= c.expectPlayed.size(); ++i) {
      ASSERT_TRUE(fake_->waitPlays(i));
      ASSERT_TRUE(listener_->waitCount("error", i));  // the request is reported before the next finish
      // A finish is sent after each play except the last of a looping mode. For Loop from 1 over
      // three items, three finishes give 1, 2, 0, 1; Ordered from 0 gets a finish after item 2 and
      // then completes.
      if (i < c.expectPlayed.size() || c.completes) player_->onPlayFinish(0, fake_.get());
    }
    if (c.completes) {
      ASSERT_TRUE(listener_->waitCount("complete", 1));
    }
    std::vector<int> played;
    for (auto& p : fake_->plays()) played.push_back(p[p.find('@') - 1] - '0');
    EXPECT_EQ(played, c.expectPlayed);
    EXPECT_EQ(!listener_->values("complete").empty(), c.completes);
    TearDown();
  }
}

TEST_F(PlayListPlayer, FailingItemMovesOnAndAnAllFailingListStopsAfterOneRound) {
  player_->setPlayList(items(3), 0);
  player_->setPlayMode(MediaPlayModeLoop);
  player_->setAutoPlayNext(false);  // a failing item moves on anyway
  player_->play(0, 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(fake_->waitPlays(i));
    // Each play adds its done report; the injected failure adds a second error, so 2*i - 1 events
    // are present before the i-th injection and 6 after the third.
    ASSERT_TRUE(listener_->waitCount("error", 2 * i - 1));
    player_->onPlayError(MediaPlayErrorPlayerFailed, MediaPlayErrorMake(-6, std::string("gone")), fake_.get());
  }
  // Three failures in a row in a list of three: no fourth play.
  ASSERT_TRUE(listener_->waitCount("error", 6));
  // A fourth play would be queued before this marker, and carried out before it.
  auto handler = player_->messageHandler();
  ASSERT_TRUE(handler);
  int handled = handler->handledCount();
  // The handler works through its messages in order, so once this marker is handled and the queue
  // is empty, any fourth play queued earlier would already have reached the fake.
  handler->sendMessage(MessageHandler::obtainMessage(-1, 0, 0));
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return handler->handledCount() > handled && handler->queuedCount() == 0; }, testsupport::kWaitLimit));
  EXPECT_EQ(fake_->plays().size(), 3u);
  auto errors = listener_->values("error");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), MediaPlayErrorPlayerFailed), 3);
  EXPECT_EQ(listener_->all().back().text, "gone");
  EXPECT_EQ(player_->getPlayState(), MediaPlayStateStopped);

  // One that plays resets the count: the next failure moves on again.
  player_->play(0, 0);
  ASSERT_TRUE(fake_->waitPlays(4));
  // A playing state between failures resets the run of failures, so this error moves on to a fifth
  // play.
  player_->onPlayStateChanged(MediaPlayStatePlaying, fake_.get());
  player_->onPlayError(MediaPlayErrorPlayerFailed, std::nullopt, fake_.get());
  ASSERT_TRUE(fake_->waitPlays(5));
}

TEST_F(PlayListPlayer, PendingSeekHoldsBackPositionsAndVolumes) {
  player_->setPlayList(items(2), 0);
  player_->play(0, 0);
  ASSERT_TRUE(listener_->waitCount("error", 1));
  player_->seekTo(120);
  // While the seek is pending, the position reads as its target rather than the player's own
  // value.
  EXPECT_EQ(player_->getPlayPosition(), 120);
  player_->onPlayPositionChanged(5, 100, fake_.get());
  // A position reported before the seek completes is held back.
  EXPECT_TRUE(listener_->values("position").empty());
  player_->onSeekComplete(fake_.get());
  EXPECT_EQ(player_->getPlayPosition(), 7);  // the player's own again
  player_->onPlayPositionChanged(119, 200, fake_.get());
  EXPECT_EQ(listener_->values("position"), (std::vector<int>{119}));
}

// Listeners run with no lock of the play-list player held: a listener that
// hands work to another thread, which uses the player, and waits for it does
// not deadlock.
TEST_F(PlayListPlayer, ListenersAreCalledOutsideThePlayersLocks) {
  player_->setPlayList(items(3), 0);
  fake_->seekAnswer = -1;
  std::atomic<int> finished{0};
  auto player = player_;
  // Each error hands work to another thread that uses the player, then waits for it. That wait can
  // finish only if no player lock is held around the listener call.
  listener_->onError = [&finished, player](int code) {
    auto other = std::async(std::launch::async, [player, code] {
      player->getPlayPosition();
      player->getPlayInfo();
      player->setPlayMode(MediaPlayModeLoop);
      // On the done report (code 0), this extra seek fails because seekAnswer is -1, which gives
      // the second error.
      if (code == 0) player->sendSeekRequest(1);
    });
    if (other.wait_for(testsupport::kWaitLimit) == std::future_status::ready) ++finished;
  };
  player_->play(0, 0);  // done, then the seek fails: both on the message thread
  ASSERT_TRUE(listener_->waitCount("error", 2));
  EXPECT_EQ(listener_->values("error"), (std::vector<int>{0, MediaPlayErrorSeek}));
  fake_->hold(true);
  player_->play(1, 0);
  ASSERT_TRUE(fake_->waitPlays(2));
  time_.advanceSeconds(16);  // a time-out, reported on the main loop
  ASSERT_TRUE(listener_->waitCount("error", 3));
  // One per error: the done report, the failed seek and the time-out.
  EXPECT_EQ(finished.load(), 3);
  listener_->onError = nullptr;
}

TEST_F(PlayListPlayer, NegativeStartOfTheCurrentIndexPlaysNothingButIsDone) {
  player_->setPlayList(items(5), 4);
  // A negative start on the current index sends no play to the fake, yet it still reports the item
  // and a done result.
  player_->play(4, -1);
  ASSERT_TRUE(listener_->waitCount("error", 1));
  EXPECT_EQ(listener_->values("error"), (std::vector<int>{0}));
  EXPECT_EQ(listener_->values("item"), (std::vector<int>{4}));
  EXPECT_TRUE(fake_->plays().empty());
  // Buttons at the ends of an ordered list play nothing but tell the index result.
  player_->playNext();
  player_->setPlayList(items(5), 0);
  player_->playPre();
  // playNext at the end of the ordered list reports PlayIndexEnd; playPre at index 0 reports
  // PlayIndexNoPrevious.
  EXPECT_EQ(listener_->values("item"), (std::vector<int>{4, PlayIndexEnd, PlayIndexNoPrevious}));
  EXPECT_TRUE(fake_->plays().empty());
}

TEST_F(PlayListPlayer, DeviceChangeRestartsTheLoopAndMakesANewPlayer) {
  int made = 0;
  player_ = RemotePlayListPlayer::create(
      [&] {
        // Counts how many times the factory is called, which shows when a new single-item player
        // is made.
        ++made;
        return RemotePlayerParts{fake_, nullptr};
      },
      [] { return true; });
  player_->setMediaPlayerListener(listener_);
  player_->setPlayList(items(2), 0);
  player_->setPlayingDeviceId(std::string("3"));
  auto loop = player_->messageHandler();
  player_->setPlayingDeviceId(std::string("3"));
  // Setting the same device id again keeps the message loop.
  EXPECT_EQ(player_->messageHandler(), loop);
  player_->play(0, 0);
  ASSERT_TRUE(listener_->waitCount("error", 1));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(fake_->deviceId, std::optional<std::string>("3"));
  player_->setPlayingDeviceId(std::string("5"));
  // A different id replaces the loop, and the next play makes a new player for device 5.
  EXPECT_NE(player_->messageHandler(), loop);
  player_->play(1, 0);
  ASSERT_TRUE(listener_->waitCount("error", 2));
  EXPECT_EQ(made, 2);
  EXPECT_EQ(fake_->deviceId, std::optional<std::string>("5"));
}

// The artwork of a server song playing on the phone is fetched by a background
// task before the player's lock is taken: while the artwork server keeps the
// request waiting, the player still answers and reports at once.
TEST(PhoneNowPlaying, ArtworkIsFetchedOutsideThePlayersLock) {
  // Binding port 0 on loopback lets the system choose a free port, which getsockname then reads
  // back for the artwork URI.
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 4), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  auto fake = std::make_shared<FakePlayer>();
  auto player = RemotePlayListPlayer::create([fake] { return RemotePlayerParts{fake, nullptr}; }, [] { return true; });
  std::atomic<bool> armed{false};
  std::vector<std::thread> tasks;
  // Runs a task on its own thread only while armed; the exchange disarms it, so exactly one fetch
  // is started.
  player->setBackgroundRunner([&](std::function<void()> task) {
    // One artwork fetch; the play history and later fetches are not this test's.
    if (armed.exchange(false)) tasks.emplace_back(std::move(task));
  });
  auto list = std::make_shared<PlayListItems>();
  auto song = std::make_shared<DLNAAudioInfo>();
  song->setUrl("http://server/song.mp3");
  song->setTitle("song");
  song->setAlbumartUri("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/art.jpg");
  list->push_back(std::make_shared<PlayListItemInfo>(song));
  player->setPlayList(list, 0);  // the phone: no renderer selected
  ASSERT_EQ(player->play(0, 0), 0);
  // Waits until the play request has been handled before arming, so the task started next is the
  // artwork fetch.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return player->messageHandler()->handledCount() == 1; }));
  armed = true;
  auto events = fake->listener.lock();
  ASSERT_TRUE(events);
  // A playing state and the first position start the fetch of the now-playing artwork.
  events->onPlayStateChanged(MediaPlayStatePlaying, fake.get());
  events->onPlayPositionChanged(1, 100, fake.get());
  ASSERT_EQ(tasks.size(), 1u);
  // The connection is accepted but never answered, so the fetch stays blocked while the rest of
  // the test runs.
  int held = accept(server, nullptr, nullptr);  // the artwork request waits here
  ASSERT_GE(held, 0);

  // Runs on another thread while the fetch is blocked; the future becomes ready only if these
  // calls do not wait on it.
  auto answered = std::async(std::launch::async, [&] {
    player->getPlayInfo();
    events->onPlayPositionChanged(2, 100, fake.get());
    return player->nowPlayingInfo().empty();
  });
  EXPECT_EQ(answered.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  // Closing the connection ends the fetch without artwork, so the task thread can be joined.
  close(held);  // no artwork after all
  for (auto& t : tasks) t.join();
  EXPECT_TRUE(answered.get());
  auto info = player->nowPlayingInfo();
  EXPECT_EQ(info.count(platform::media::MPMediaItemPropertyTitle), 1u);
  // The title was set without waiting for the fetch, and the failed fetch added no artwork.
  EXPECT_EQ(info.count(platform::media::MPMediaItemPropertyArtwork), 0u);
  close(server);
  player.reset();
}

}  // namespace
