// Change announcements: masks, order, the announcing thread, and listeners
// that the registry must not keep alive.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/AppContext.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"

namespace {

// One delivery as seen by a listener: its name, the device and mask it was given, and the thread
// that called it.
struct Call {
  std::string who;
  int device, mask;
  std::thread::id thread;
};

// Subscribes with the mask given at construction, through getListenType, and logs each call.
// onCall runs after the entry is logged, so a test can re-enter the registry in the middle of a
// dispatch.
class Recorder : public MediaUpdateDelegate {
 public:
  Recorder(std::string name, int wants, std::vector<Call>* log) : name_(std::move(name)), wants_(wants), log_(log) {}
  void mediaUpdated(int deviceId, int mediaType) override {
    log_->push_back({name_, deviceId, mediaType, std::this_thread::get_id()});
    if (onCall) onCall();
  }
  int getListenType() override { return wants_; }
  std::function<void()> onCall;

 private:
  std::string name_;
  int wants_;
  std::vector<Call>* log_;
};

TEST(MediaListeners, MaskDecidesWhoHears) {
  std::vector<Call> log;
  auto music = std::make_shared<Recorder>("music", MediaEventAudio, &log);
  auto photos = std::make_shared<Recorder>("photos", MediaEventImage | MediaEventFolder, &log);
  // The scope is made after the listeners, so it is destroyed first and the registry goes before
  // they do.
  platform::AppContext::Scope context;  // a registry of the test's own
  auto registry = MediaListenerManager::getInstance();
  registry->addMediaBrowseListener(music);
  registry->addMediaBrowseListener(photos);
  // A null listener is accepted without effect: no case hears anything extra.
  registry->addMediaBrowseListener(nullptr);

  // The mask delivered is the one announced, not cut down to the listener's interest. For {5,
  // Folder|Video}, photos matches only on Folder but receives Folder|Video.
  struct Case { int device, mask; std::vector<std::string> heard; } cases[] = {
      {0, MediaEventAudio, {"music"}},
      {0, MediaEventImage, {"photos"}},
      {5, MediaEventAll, {"music", "photos"}},
      {5, MediaEventFolder | MediaEventVideo, {"photos"}},
      {5, 0, {}},
      {0, MediaEventPlayHistory, {}},
  };
  for (const auto& c : cases) {
    log.clear();
    registry->processListeners(c.device, c.mask);
    std::vector<std::string> heard;
    for (const auto& call : log) {
      heard.push_back(call.who);
      EXPECT_EQ(call.device, c.device);
      EXPECT_EQ(call.mask, c.mask);
    }
    EXPECT_EQ(heard, c.heard) << "mask " << c.mask;
  }

  // The scan's reports are the phone's changes, delivered on the reporting thread.
  log.clear();
  std::thread::id scanThread;
  // localDataChanged is reported as device 0 and runs the listeners synchronously, on the
  // announcing thread.
  std::thread t([&] {
    scanThread = std::this_thread::get_id();
    registry->localDataChanged(MediaEventAudio);
  });
  t.join();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].device, 0);
  EXPECT_EQ(log[0].thread, scanThread);
}

TEST(MediaListeners, RegisteredOnceAtTheEnd) {
  std::vector<Call> log;
  auto a = std::make_shared<Recorder>("a", MediaEventAll, &log);
  auto b = std::make_shared<Recorder>("b", MediaEventAll, &log);
  platform::AppContext::Scope context;  // a registry of the test's own
  auto registry = MediaListenerManager::getInstance();
  registry->addMediaBrowseListener(a);
  registry->addMediaBrowseListener(b);
  // Adding a again does not duplicate it but moves it to the end, so dispatch order becomes b,
  // then a.
  registry->addMediaBrowseListener(a);
  registry->processListeners(1, MediaEventImage);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].who, "b");
  EXPECT_EQ(log[1].who, "a");

  log.clear();
  registry->removeMediaBrowseListener(b);
  registry->processListeners(1, MediaEventImage);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].who, "a");
}

TEST(MediaListeners, ReleasedListenersAreNotKeptOrCalled) {
  std::vector<Call> log;
  auto gone = std::make_shared<Recorder>("gone", MediaEventAll, &log);
  std::weak_ptr<Recorder> watch = gone;
  platform::AppContext::Scope context;  // a registry of the test's own
  auto registry = MediaListenerManager::getInstance();
  registry->addMediaBrowseListener(gone);
  gone.reset();
  // The registry keeps only weak references, so the released listener expires and is skipped.
  EXPECT_TRUE(watch.expired()) << "the registry holds no strong reference";
  registry->processListeners(2, MediaEventAll);
  EXPECT_TRUE(log.empty());

  // A listener that registers another while it is being called neither
  // deadlocks nor changes the dispatch under way.
  auto first = std::make_shared<Recorder>("first", MediaEventAll, &log);
  auto late = std::make_shared<Recorder>("late", MediaEventAll, &log);
  // first adds late from inside its own call. The running dispatch does not pick it up (one call),
  // but the next dispatch calls both, bringing the log to 3.
  first->onCall = [&] { registry->addMediaBrowseListener(late); };
  registry->addMediaBrowseListener(first);
  registry->processListeners(2, MediaEventVideo);
  ASSERT_EQ(log.size(), 1u);
  registry->processListeners(2, MediaEventVideo);
  EXPECT_EQ(log.size(), 3u);
}

}  // namespace
