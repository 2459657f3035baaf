// The device registry and the last-renderer memory, driven through the
// bridge's device callbacks as the stack calls them.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "../support/wait.h"
#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAUniSwitch.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/DeviceManager/CurrentDeviceUtil.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "platform/runtime/AppContext.h"

namespace {

// Drives DeviceManager through the stack's C entry points DlnaDmpDeviceUpInd and
// DlnaDmpDeviceDownInd, called as the stack calls them. Announce and Leave then drain the
// ApplicationQueue, so listener calls have finished before checks. Heard records each event as "up
// <id> <name>" or "down <id> <name>" and can run a hook. Rows puts one row per table under a
// device and RowCount sums them. The tests cover the record fields, the dictionaries, repeated
// announcements, removal with rows, weak and reentrant listeners, delivery off the stack's thread
// and lock, and CurrentDeviceUtil remembering the last renderer by UDN.
struct Heard : DeviceUpDelegate, DeviceDownDelegate {
  std::vector<std::string> events;
  std::mutex m;
  // Hooks run after the lock is released, so they may call the registry or block without holding
  // m.
  std::function<void(const std::shared_ptr<DLNADeviceInfo>&)> onUp, onDown;
  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>& d) override {
    {
      std::lock_guard<std::mutex> g(m);
      events.push_back("up " + std::to_string(d->dlnaDeviceID()) + " " + d->deviceName());
    }
    if (onUp) onUp(d);
  }
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& d) override {
    {
      std::lock_guard<std::mutex> g(m);
      events.push_back("down " + std::to_string(d->dlnaDeviceID()) + " " + d->deviceName());
    }
    if (onDown) onDown(d);
  }
};

// Announces a device the way the stack does: a record of counted texts that
// lives only for the call, and a name that carries no terminator at its length.
int Indicate(int stackType, unsigned id, const std::string& name, const std::string& udn,
             int owner = 0) {
  // The port 40000+id gives each device a base URL of its own, checked later as baseURL.
  std::string base = "http://127.0.0.1:" + std::to_string(40000 + id) + "/";
  // Only name.size() bytes are passed, so the bridge must copy the name by its length and never
  // reach "#garbage".
  std::string nameBuf = name + "#garbage";
  DlnaStringS b{reinterpret_cast<unsigned char*>(base.data()), static_cast<unsigned>(base.size())};
  DlnaStringS u{reinterpret_cast<unsigned char*>(const_cast<char*>(udn.data())), static_cast<unsigned>(udn.size())};
  DlnaStringS m{nullptr, 0};
  // Fields in order: base URL, UDN, an empty text, owner code and 0.
  DlnaDmpDeviceUploadS record{&b, &u, &m, owner, 0};
  return DlnaDmpDeviceUpInd(stackType, id, nameBuf.data(), static_cast<uint32_t>(name.size()), &record);
}

// The same, returning once the application has heard it.
int Announce(int stackType, unsigned id, const std::string& name, const std::string& udn,
             int owner = 0) {
  int rc = Indicate(stackType, id, name, udn, owner);
  // Waits for the listener calls queued by the indication, so events are in place on return.
  ApplicationQueue::drain();
  return rc;
}

int Leave(unsigned id) {
  int rc = DlnaDmpDeviceDownInd(id, nullptr);
  ApplicationQueue::drain();
  return rc;
}

void Rows(int device) {
  std::vector<SqlObject> rows;
  for (const char* table : {"Image", "Audio", "Video", "Folder"}) {
    SqlObject o;
    o.setTableName(table);
    o.setColumnValues({{"item_id", std::string("i")}, {"device_id", std::int64_t{device}}});
    // Folder rows get no url; the other three tables get url "u".
    if (std::string(table) != "Folder") o.columnValues()["url"] = std::string("u");
    rows.push_back(o);
  }
  DataPersistencer().insertSqlObjectArray(rows);
}

// Rows puts one row in each of four tables, so a full device counts 4.
std::int64_t RowCount(int device) {
  std::int64_t n = 0;
  for (const char* table : {"Image", "Audio", "Video", "Folder"}) {
    n += SqliteDao().intForQuery({std::string("SELECT count(*) FROM ") + table + " WHERE device_id = ?",
                                  {std::int64_t{device}}});
  }
  return n;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = DeviceManager::getInstance();
    DLNACallBackDiscovery::setDeviceUpDelegate(registry_);
    DLNACallBackDiscovery::setDeviceDownDelegate(registry_);
    registry_->addDeviceUpListener(heard_);
    registry_->addDeviceDownListener(heard_);
  }
  // Draining here keeps events queued by one test from reaching the next.
  void TearDown() override { ApplicationQueue::drain(); }
  platform::AppContext::Scope context_;
  std::shared_ptr<DeviceManager> registry_;
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
};

TEST_F(Registry, DevicesAreKeptByIdTypeAndUdn) {
  struct Case {
    int stackType;
    unsigned id;
    int owner;
    int type, isOwner;
    bool dms, dmr;
  };
  // Columns: stack type, id, owner code, then the expected type, isOwner and dictionary
  // membership.
  const Case cases[] = {
      {0, 5, 0, 2, 0, true, false},    // media server
      {1, 6, 2, 0, 2, false, true},    // renderer of the maker's box
      {7, 8, -1, -1, -1, false, false},  // any other device
      {1, 9, 4, 0, 0, false, true},    // owner code 4 is not kept
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Announce(c.stackType, c.id, "Dev" + std::to_string(c.id), "uuid:d-" + std::to_string(c.id), c.owner), 0);
    auto d = registry_->deviceWithId(static_cast<int>(c.id));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dlnaDeviceType(), c.type);
    EXPECT_EQ(d->isOwner(), c.isOwner);
    EXPECT_EQ(d->deviceName(), "Dev" + std::to_string(c.id)) << "copied by its length";
    EXPECT_EQ(d->udn(), "uuid:d-" + std::to_string(c.id));
    EXPECT_EQ(d->baseURL(), "http://127.0.0.1:" + std::to_string(40000 + c.id) + "/");
    EXPECT_EQ(registry_->dmsDictionary().count(std::to_string(c.id)), c.dms ? 1u : 0u);
    EXPECT_EQ(registry_->dmrDictionary().count(std::to_string(c.id)), c.dmr ? 1u : 0u);
    EXPECT_EQ(registry_->deviceWithUdn("uuid:d-" + std::to_string(c.id)), d);
  }
  // The device of unknown type is kept by id too, so all four are present.
  EXPECT_EQ(registry_->devDictionary().size(), 4u);
  EXPECT_EQ(heard_->events, (std::vector<std::string>{"up 5 Dev5", "up 6 Dev6", "up 8 Dev8", "up 9 Dev9"}));

  // Missing texts: the bridge answers -1 and the registry hears nothing.
  DlnaStringS empty{nullptr, 0};
  DlnaDmpDeviceUploadS broken{&empty, &empty, &empty, 0, 0};
  // Each call lacks something different: texts, the record, or the name, and each one is refused.
  EXPECT_EQ(DlnaDmpDeviceUpInd(0, 20, "x", 1, &broken), -1);
  EXPECT_EQ(DlnaDmpDeviceUpInd(0, 20, "x", 1, nullptr), -1);
  EXPECT_EQ(DlnaDmpDeviceUpInd(0, 20, nullptr, 0, &broken), -1);
  EXPECT_FALSE(registry_->deviceWithId(20));
}

TEST_F(Registry, ADeviceAnnouncedTwiceKeepsOneRecord) {
  Announce(0, 5, "Server", "uuid:s");
  // Same id: the record is replaced in place with the new name.
  Announce(0, 5, "Server renamed", "uuid:s");
  EXPECT_EQ(registry_->devDictionary().size(), 1u);
  EXPECT_EQ(registry_->deviceWithId(5)->deviceName(), "Server renamed");
  // The same UDN under a new id: the old id has gone, with its rows.
  Rows(5);
  // Same UDN under id 11: the id 5 entry is dropped with its four rows, and its down event is
  // heard before the new up.
  Announce(0, 11, "Server", "uuid:s");
  EXPECT_EQ(registry_->devDictionary().size(), 1u);
  EXPECT_EQ(registry_->dmsDictionary().count("11"), 1u);
  EXPECT_EQ(RowCount(5), 0);
  ASSERT_GE(heard_->events.size(), 2u);
  EXPECT_EQ(heard_->events[heard_->events.size() - 2], "down 5 Server renamed");
  EXPECT_EQ(heard_->events.back(), "up 11 Server");
}

TEST_F(Registry, ADepartingServerTakesItsRowsAlong) {
  Announce(0, 5, "Server", "uuid:s");
  Announce(1, 6, "Renderer", "uuid:r");
  Rows(5);
  Rows(6);
  Rows(0);
  // An unknown id still returns 0, removes no rows and raises no event.
  EXPECT_EQ(Leave(42), 0);  // never seen: nothing happens
  EXPECT_EQ(RowCount(5), 4);
  EXPECT_EQ(heard_->events.size(), 2u);
  EXPECT_EQ(Leave(5), 0);
  EXPECT_EQ(RowCount(5), 0);
  // Device 0's rows are untouched by the server's departure.
  EXPECT_EQ(RowCount(0), 4);
  EXPECT_FALSE(registry_->deviceWithId(5));
  EXPECT_TRUE(registry_->dmsDictionary().empty());
  EXPECT_EQ(heard_->events.back(), "down 5 Server");

  // The same listener is now listed twice for down events.
  registry_->addDeviceDownListener(heard_);  // twice: hears twice
  Announce(0, 7, "Other", "uuid:o");
  heard_->events.clear();
  // The dictionaries empty at once, but listeners hear on the queue, hence the drain. Devices 6
  // and 7 are each heard twice, giving 4 events.
  registry_->clearAllDevice();
  EXPECT_TRUE(registry_->devDictionary().empty()) << "empty on return";
  ApplicationQueue::drain();
  EXPECT_EQ(heard_->events.size(), 4u);
  EXPECT_EQ(RowCount(6), 0);
  EXPECT_EQ(RowCount(0), 4) << "the phone's rows stay";
  // Removal by raw pointer drops both entries, so clearing device 8 below reaches no down
  // listener.
  registry_->removeDeviceDownListener(heard_.get());
  Announce(0, 8, "Last", "uuid:l");
  heard_->events.clear();
  registry_->clearAllDevice();
  ApplicationQueue::drain();
  EXPECT_TRUE(heard_->events.empty()) << "removal drops every occurrence";
}

// The registry keeps no listener alive: one its owner lets go is dropped,
// and the others go on hearing.
TEST_F(Registry, ListenersAreHeldWeakly) {
  auto gone = std::make_shared<Heard>();
  std::weak_ptr<Heard> watch = gone;
  registry_->addDeviceUpListener(gone);
  registry_->addDeviceDownListener(gone);
  gone.reset();
  EXPECT_TRUE(watch.expired()) << "the registry kept a listener alive";
  // The expired listener no longer counts, leaving only heard_ in each list.
  EXPECT_EQ(registry_->arrayDeviceUpListener().size(), 1u);
  EXPECT_EQ(registry_->arrayDeviceDownListener().size(), 1u);
  Announce(0, 5, "Server", "uuid:s");
  EXPECT_EQ(Leave(5), 0);
  EXPECT_EQ(heard_->events, (std::vector<std::string>{"up 5 Server", "down 5 Server"}));
}

TEST_F(Registry, ListenersMayCallBackIntoTheRegistry) {
  std::atomic<int> calls{0};
  heard_->onUp = [&](const std::shared_ptr<DLNADeviceInfo>& d) {
    // Reads and writes of the registry from inside its own event.
    EXPECT_EQ(registry_->deviceWithId(static_cast<int>(d->dlnaDeviceID())), d);
    registry_->addDeviceUpListener(std::make_shared<Heard>());
    ++calls;
  };
  heard_->onDown = [&](const std::shared_ptr<DLNADeviceInfo>&) {
    registry_->removeDeviceDownListener(heard_.get());
    registry_->clearAllDevice();
    ++calls;
  };
  // The up for device 3 comes from another thread; its hook checks the registry and adds a
  // listener, making 1 call.
  std::thread t([] { Announce(1, 3, "R", "uuid:r3"); });
  t.join();
  Announce(0, 4, "S", "uuid:s4");
  // The second up made 2 calls. This down makes the third: its hook removes heard_ and clears the
  // registry, so device 4's removal is not heard.
  std::thread d([] { Leave(3); });
  d.join();
  EXPECT_EQ(calls.load(), 3);
  EXPECT_TRUE(registry_->devDictionary().empty());
}

// Whether another thread can take the stack's device-list lock while the
// caller waits for it: never when the caller holds it.
bool StackLockFree() {
  bool got = false;
  std::thread t([&] {
    got = testsupport::WaitUntil(
        [] {
          // try_lock on the recursive mutex fails while any other thread holds it, the caller
          // included, so the probe gives up after kWaitLimit.
          if (!gGetContentMutex.try_lock()) return false;
          gGetContentMutex.unlock();
          return true;
        },
        testsupport::kWaitLimit, std::chrono::milliseconds(1));
  });
  t.join();
  return got;
}

// The stack reports devices on its engine threads with its device-list lock
// held; the listeners hear them elsewhere, free to call the controller.
TEST_F(Registry, ListenersHearDevicesOffTheStacksThreadAndLock) {
  struct Call {
    std::string event;
    bool onQueue, lockFree;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Call> calls;
  auto record = [&](const std::string& event) {
    // Both facts are captured inside the listener call itself, before the result is stored.
    Call c{event, ApplicationQueue::isCurrent(), StackLockFree()};
    std::lock_guard<std::mutex> g(m);
    calls.push_back(c);
    cv.notify_all();
  };
  heard_->onUp = [&](const std::shared_ptr<DLNADeviceInfo>& d) { record("up " + d->deviceName()); };
  heard_->onDown = [&](const std::shared_ptr<DLNADeviceInfo>& d) { record("down " + d->deviceName()); };
  auto waitCalls = [&](std::size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  };
  auto asTheStack = [&](const std::function<void()>& indication) {
    // A fresh thread takes the lock and runs the indication, as an engine thread would. Had the
    // listener run inline, the probe would find the lock held.
    std::thread t([&] {
      std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
      indication();
    });
    t.join();
  };
  asTheStack([] { Indicate(0, 5, "Server", "uuid:s"); });
  ASSERT_TRUE(waitCalls(1));
  asTheStack([] { DlnaDmpDeviceDownInd(5, nullptr); });
  ASSERT_TRUE(waitCalls(2));
  // A clear from a thread of the application's own reports there too.
  asTheStack([] { Indicate(1, 6, "Renderer", "uuid:r"); });
  ASSERT_TRUE(waitCalls(3));
  // The clear runs on a plain thread, yet the renderer's down must still arrive on the queue as
  // the fourth call.
  std::thread c([&] { registry_->clearAllDevice(); });
  c.join();
  ASSERT_TRUE(waitCalls(4));
  std::lock_guard<std::mutex> g(m);
  for (const auto& call : calls) {
    SCOPED_TRACE(call.event);
    EXPECT_TRUE(call.lockFree) << "heard under the stack's lock";
    EXPECT_TRUE(call.onQueue) << "heard off the application queue";
  }
  EXPECT_EQ(calls[3].event, "down Renderer");
}

TEST_F(Registry, TheLastRendererFollowsItsUdn) {
  // Creates the shared instance; before any renderer is set, the first-set flag is true and there
  // is no last renderer.
  CurrentDeviceUtil::getInstance();
  EXPECT_TRUE(CurrentDeviceUtil::isFirstSetLastDMR());
  EXPECT_FALSE(CurrentDeviceUtil::getLastPushDMR());
  Announce(1, 6, "TV", "uuid:tv");
  CurrentDeviceUtil::setLastPushDMR(registry_->deviceWithId(6));
  EXPECT_FALSE(CurrentDeviceUtil::isFirstSetLastDMR());
  // The renderer's departure empties the memory, but the first-set flag stays false.
  Leave(6);
  EXPECT_FALSE(CurrentDeviceUtil::getLastPushDMR());
  EXPECT_FALSE(CurrentDeviceUtil::isFirstSetLastDMR());
  // A different UDN does not bring it back, while "uuid:tv" under id 12 does.
  Announce(1, 9, "Another TV", "uuid:other");
  EXPECT_FALSE(CurrentDeviceUtil::getLastPushDMR());
  Announce(1, 12, "TV", "uuid:tv");
  auto back = CurrentDeviceUtil::getLastPushDMR();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dlnaDeviceID(), 12u);
  // Setting none forgets the renderer but keeps its UDN.
  CurrentDeviceUtil::setLastPushDMR(nullptr);
  EXPECT_FALSE(CurrentDeviceUtil::getLastPushDMR());
  Announce(1, 13, "TV", "uuid:tv");
  EXPECT_EQ(CurrentDeviceUtil::getLastPushDMR()->dlnaDeviceID(), 13u);
}

}  // namespace
