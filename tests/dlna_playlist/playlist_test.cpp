// The index rules of a play list per mode, shuffle rounds, and the message loop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "../support/wait.h"
#include "Castora/DLNA/MessageHandler/MessageHandler.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/PlayList.h"

namespace {

std::shared_ptr<PlayListItems> NumberedItems(int n) {
  auto list = std::make_shared<PlayListItems>();
  for (int i = 0; i < n; ++i) {
    auto info = std::make_shared<DLNAAudioInfo>();
    info->setUrl("http://server/item" + std::to_string(i));
    list->push_back(std::make_shared<PlayListItemInfo>(info));
  }
  return list;
}

struct IndexCase {
  int mode, count, cur;
  int next, ordlyNext, pre, ordlyPre;
};

TEST(PlayList, IndexRulesPerMode) {
  const IndexCase cases[] = {
      // ordered: the list ends
      {MediaPlayModeOrdered, 3, 2, PlayIndexEnd, PlayIndexEnd, 1, 1},
      {MediaPlayModeOrdered, 3, 0, 1, 1, PlayIndexNoPrevious, PlayIndexNoPrevious},
      // loop: wraps both ways
      {MediaPlayModeLoop, 3, 2, 0, 0, 1, 1},
      {MediaPlayModeLoop, 3, 0, 1, 1, 2, 2},
      // repeat one: automatic next replays, the buttons wrap
      {MediaPlayModeRepeatOne, 3, 2, 2, 0, 2, 1},
      {MediaPlayModeRepeatOne, 3, 0, 0, 1, 0, 2},
      {MediaPlayModeRepeatOne, 1, 0, 0, PlayIndexEnd, 0, PlayIndexNoPrevious},
      // shuffle of one: nothing to move to
      {MediaPlayModeShuffle, 1, 0, 0, PlayIndexEnd, 0, PlayIndexNoPrevious},
      {MediaPlayModeShuffle, 2, 0, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " count " + std::to_string(c.count) + " cur " +
                 std::to_string(c.cur));
    PlayList list;
    ASSERT_EQ(list.setPlayList(NumberedItems(c.count), c.cur), 0);
    list.setPlayMode(c.mode);
    EXPECT_EQ(list.getNextPlayIndex(false), c.next);
    EXPECT_EQ(list.getOrdlyNextPlayIndex(false), c.ordlyNext);
    EXPECT_EQ(list.getPrePlayIndex(false), c.pre);
    EXPECT_EQ(list.getOrdlyPrePlayIndex(false), c.ordlyPre);
    EXPECT_EQ(list.getCurrentPlayingIndex(), c.cur);  // no update flag: nothing stored
  }
}

TEST(PlayList, StartIndexUpdateAndClear) {
  PlayList list;
  EXPECT_EQ(list.setPlayList(nullptr, 0), -1);
  EXPECT_EQ(list.setPlayList(std::make_shared<PlayListItems>(), 0), -1);
  ASSERT_EQ(list.setPlayList(NumberedItems(6), 4), 0);
  // -1 keeps a current index that fits, else 0; the count itself gives 0.
  ASSERT_EQ(list.setPlayList(NumberedItems(5), -1), 0);
  EXPECT_EQ(list.getCurrentPlayingIndex(), 4);
  ASSERT_EQ(list.setPlayList(NumberedItems(3), -1), 0);
  EXPECT_EQ(list.getCurrentPlayingIndex(), 0);
  ASSERT_EQ(list.setPlayList(NumberedItems(3), 3), 0);
  EXPECT_EQ(list.getCurrentPlayingIndex(), 0);

  // The current item moved from 5 to 2; a missing item keeps the index.
  ASSERT_EQ(list.setPlayList(NumberedItems(6), 5), 0);
  auto moved = NumberedItems(3);
  (*moved)[2] = (*list.getPlayList())[5];
  ASSERT_EQ(list.updatePlayList(moved), 0);
  EXPECT_EQ(list.getCurrentPlayingIndex(), 2);
  ASSERT_EQ(list.setPlayList(NumberedItems(6), 5), 0);
  auto other = NumberedItems(3);
  for (auto& i : *other) i->mediaInfo->setUrl("http://elsewhere/" + i->url());
  ASSERT_EQ(list.updatePlayList(other), 0);
  EXPECT_EQ(list.getCurrentPlayingIndex(), 5);
  EXPECT_EQ(list.getPlayingItem(), nullptr);

  list.clearPlayList();
  EXPECT_EQ(list.getPlayingItem(), nullptr);
  EXPECT_EQ(list.getCurrentPlayingIndex(), 5);  // the start index of the last accepted list
  list.setPlayMode(7);
  EXPECT_EQ(list.getPlayMode(), 0);
  list.setPlayMode(-1);
  EXPECT_EQ(list.getPlayMode(), 0);
}

// Every round of shuffle plays each item once, and no item follows itself.
TEST(PlayList, ShufflePlaysEveryItemOncePerRound) {
  for (int n : {2, 3, 7}) {
    PlayList list;
    ASSERT_EQ(list.setPlayList(NumberedItems(n), 0), 0);
    list.setPlayMode(MediaPlayModeShuffle);
    std::set<int> round{0};
    int last = 0;
    for (int step = 1; step < n * 20; ++step) {
      int i = list.getNextPlayIndex(true);
      ASSERT_GE(i, 0);
      ASSERT_LT(i, n);
      ASSERT_NE(i, last);
      if (static_cast<int>(round.size()) == n) round.clear();
      ASSERT_TRUE(round.insert(i).second) << "item " << i << " twice in a round of " << n;
      last = i;
    }
  }
}

class MessageRecorder : public MessageHandleProtocol {
 public:
  void handleMessage(const std::shared_ptr<Message>& msg) override {
    if (gate) gate->wait(false);  // hold the loop until released
    commands.push_back(msg->command());
    handled = handled + 1;
  }
  std::vector<int> commands;
  std::atomic<int> handled{0};
  std::atomic<bool>* gate = nullptr;
};

TEST(MessageHandler, RemovedCommandsAreSkippedAndDestroyEndsTheThread) {
  auto delegate = std::make_shared<MessageRecorder>();
  std::atomic<bool> gate{false};
  delegate->gate = &gate;
  auto h = MessageHandler::initWithHandler(delegate);
  // 9 holds the loop while 1, 4, 1 queue behind it; removing 1 leaves the 4.
  h->sendMessage(MessageHandler::obtainMessage(9, 0, 0));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return h->wakeCount() == 1; }));
  h->sendMessage(MessageHandler::obtainMessage(1, 0, 0));
  h->sendMessage(MessageHandler::obtainMessage(4, 0, 0));
  h->sendMessage(MessageHandler::obtainMessage(1, 0, 0));
  h->removeMessages(1);
  gate = true;
  gate.notify_all();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return h->wakeCount() == 4 && h->queuedCount() == 0; }));
  EXPECT_EQ(delegate->commands, (std::vector<int>{9, 4}));

  // Destroying while a message is in hand: it finishes, nothing queued runs.
  gate = false;
  h->sendMessage(MessageHandler::obtainMessage(2, 0, 0));
  h->sendMessage(MessageHandler::obtainMessage(3, 0, 0));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return h->wakeCount() == 5; }));
  h->destroyMessageHandler();
  EXPECT_TRUE(h->sendMessage(MessageHandler::obtainMessage(5, 0, 0)));  // dropped
  gate = true;
  gate.notify_all();
  ASSERT_TRUE(h->waitUntilFinished(testsupport::kWaitLimit));
  EXPECT_EQ(delegate->commands, (std::vector<int>{9, 4, 2}));

  auto idle = MessageHandler::initWithHandler(delegate);
  idle->destroyMessageHandler();
  ASSERT_TRUE(idle->waitUntilFinished(testsupport::kWaitLimit));
}

// Threads of this process whose name is `name`.
int ThreadsNamed(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// A player makes a handler per renderer change; handlers share the runtime's
// threads instead of each starting one that nobody joins.
TEST(MessageHandler, HandlersStartNoThreadOfTheirOwn) {
  std::vector<std::shared_ptr<MessageRecorder>> delegates;
  std::vector<std::shared_ptr<MessageHandler>> handlers;
  for (int i = 0; i < 8; ++i) {
    delegates.push_back(std::make_shared<MessageRecorder>());
    handlers.push_back(MessageHandler::initWithHandler(delegates.back()));
    handlers.back()->sendMessage(MessageHandler::obtainMessage(i, 0, 0));
  }
  for (auto& d : delegates) ASSERT_TRUE(testsupport::WaitUntil([&] { return d->handled == 1; }));
  EXPECT_EQ(ThreadsNamed("MessageHandler"), 0);
  for (auto& h : handlers) h->destroyMessageHandler();
  for (auto& h : handlers) EXPECT_TRUE(h->waitUntilFinished(testsupport::kWaitLimit));
}

}  // namespace
