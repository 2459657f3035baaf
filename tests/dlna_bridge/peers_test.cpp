// The bridge, the registry and renderer control against independent peers in
// a network namespace of the test's own: rygel's playbin renderer and minidlna.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiPlayControl.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackPlayControl.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "bridge_support.h"
#include "platform/runtime/AppContext.h"

using dmctest::Clock;
using dmctest::Peer;

namespace {

// Runs the bridge against real peers in a network namespace of the test's own: a Python HTTP media
// server, rygel as renderer and minidlna as media server. PeersTest's SetUp makes the
// DeviceManager registry the discovery delegate and Watch the listener for device events, volume
// events and browse requests. Waiter lets a test block until what Watch has recorded satisfies a
// predicate. The first test drives each renderer control call and checks the records it returns.
// The second registers both peers, waits for browse rows, then stops minidlna and checks that its
// entry and its Folder rows go. kRenderer is the name rygel is started under.
const char* const kRenderer = "Castora Bridge Renderer";

// Waits with a deadline for what the registry's listeners and the volume
// listener report.
class Waiter {
 public:
  // Taking m_ first means a notify cannot fall between Until's check of the predicate and its
  // wait, where it would be lost.
  void Poke() {
    std::lock_guard<std::mutex> g(m_);
    cv_.notify_all();
  }
  // Also looks now and then: not every change it waits for pokes it.
  bool Until(const std::function<bool()>& pred, int ms) {
    // The predicate runs with m_ held, so vectors Watch fills under m_ are read consistently.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> g(m_);
    while (!pred()) {
      // At the deadline the predicate is asked once more, so a change that landed during the last
      // 20 ms wait still counts.
      if (std::chrono::steady_clock::now() >= end) return pred();
      cv_.wait_for(g, std::chrono::milliseconds(20));
    }
    return true;
  }
  // Also guards Watch's volumes and down lists.
  std::mutex m_;
  std::condition_variable cv_;
};

// One object serves as all four delegates; every callback counts itself when off the application
// queue, then wakes the waiter.
struct Watch : DeviceUpDelegate, DeviceDownDelegate, DLNACallBackPlayControlDelegate,
               DLNAMediaBrowseDelegate {
  Waiter* waiter;
  std::vector<int> volumes;
  std::vector<int> down;
  // Counts browse calls, so each page's Folder row gets its own item_id: page1, page2 and so on.
  int pages = 0;
  // Calls heard anywhere but on the application queue.
  std::atomic<int> offQueue{0};
  explicit Watch(Waiter* w) : waiter(w) {}
  void Where() {
    if (!ApplicationQueue::isCurrent()) ++offQueue;
  }
  void deviceAdded(const std::shared_ptr<DLNADeviceInfo>&) override {
    Where();
    waiter->Poke();
  }
  void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& d) override {
    Where();
    {
      std::lock_guard<std::mutex> g(waiter->m_);
      down.push_back(static_cast<int>(d->dlnaDeviceID()));
    }
    waiter->Poke();
  }
  void dlnaDmrVolumeChanged(const std::shared_ptr<DLNAVolumeInfo>& v) override {
    Where();
    {
      std::lock_guard<std::mutex> g(waiter->m_);
      volumes.push_back(v->currentVolume());
    }
    waiter->Poke();
  }
  // A stand-in for the browse-result loader: one Folder row per page.
  void DLNADMediaBrowse(int id, const std::string&, int, unsigned char) override {
    Where();
    SqlObject row;
    row.setTableName("Folder");
    // The row is filed under the browsed device's id, which is what FolderRows(serverId) waits on.
    row.setColumnValues({{"item_id", "page" + std::to_string(++pages)}, {"device_id", std::int64_t{id}}});
    DataPersistencer().insertSqlObjectArray({row});
    waiter->Poke();
  }
};

std::int64_t FolderRows(int device) {
  return SqliteDao().intForQuery({"SELECT count(*) FROM Folder WHERE device_id = ?", {std::int64_t{device}}});
}

class PeersTest : public ::testing::Test {
 protected:
  // If the namespace cannot be made, the ASSERT ends SetUp and the test body is skipped.
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    bridgetest::SetNetwork("127.0.0.1");
    dir_ = dmctest::TempDir("bridge");
    registry_ = DeviceManager::getInstance();
    // Discovery indications go to the registry, while browse requests go straight to watch_ and
    // skip the registry.
    DLNACallBackDiscovery::setDeviceUpDelegate(registry_);
    DLNACallBackDiscovery::setDeviceDownDelegate(registry_);
    DLNACallBackDiscovery::setMediaBrowseDelegate(watch_);
    registry_->addDeviceUpListener(watch_);
    registry_->addDeviceDownListener(watch_);
    DLNACallBackPlayControl::addDLNACallBackPlayControlDelegate(watch_);
    DLNAApiCommon::DlnaApiSetLogLevel(0);
  }
  void TearDown() override {
    // The stack is destroyed before the drain, so indications it queued are delivered before
    // offQueue is checked.
    DLNAApiCommon::DlnaApiStackDestroy();
    ApplicationQueue::drain();
    EXPECT_EQ(watch_->offQueue, 0) << "the stack's indications reach the application on its queue";
    // Peers stop only after the stack is gone, and their logs are printed only when the test
    // failed.
    for (auto* p : {&rygel_, &minidlna_, &http_}) p->Stop();
    if (HasFailure()) dmctest::PrintLogTails(dir_, {"rygel.log", "http.log", "minidlna.log"});
    enginetest::Shell("rm -rf '" + dir_ + "'");
    bridgetest::ResetNetwork();
  }
  // The first device of that type in the registry, waiting for it.
  std::shared_ptr<DLNADeviceInfo> WaitFor(int type, int ms) {
    std::shared_ptr<DLNADeviceInfo> found;
    waiter_.Until([&] {
      auto table = type == DLNADeviceTypeDMR ? registry_->dmrDictionary() : registry_->dmsDictionary();
      if (!table.empty()) found = table.begin()->second;
      return found != nullptr;
    }, ms);
    return found;
  }
  // First, so that it is the last to go: it holds the delegates below.
  platform::AppContext::Scope context_;
  std::string dir_;
  Peer rygel_, minidlna_, http_;
  Waiter waiter_;
  // Holds a raw pointer to waiter_, which is declared earlier and so is destroyed later.
  std::shared_ptr<Watch> watch_ = std::make_shared<Watch>(&waiter_);
  std::shared_ptr<DeviceManager> registry_;
};

TEST_F(PeersTest, RendererAnswersEveryControlCallWithItsRecords) {
  // Serves dir_ on port 48321 with a generated tone.wav; the trailing 30 matches the 30-second
  // track duration checked below.
  ASSERT_TRUE(http_.Start({"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/../peers/http_media.py", "48321", dir_, "--wav",
                           "tone.wav", "30"}, {}, dir_ + "/http.log"));
  ASSERT_TRUE(dmctest::WaitFileHas(dir_ + "/http.log", "ready", dmctest::kPeerStartMs))
      << dmctest::NeverWithin("the media HTTP server never said ready");
  ASSERT_TRUE(dmctest::StartRygel(&rygel_, dir_, kRenderer)) << dmctest::RygelNeverCame(kRenderer);
  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
  auto dmr = WaitFor(DLNADeviceTypeDMR, dmctest::kPeerStartMs);
  ASSERT_TRUE(dmr) << dmctest::NeverWithin("rygel renderer \"" + std::string(kRenderer) +
                                           "\" never reached the registry");
  EXPECT_FALSE(dmr->deviceName().empty());
  // rfind from position 0 tests for the "uuid:" prefix only.
  EXPECT_EQ(dmr->udn().rfind("uuid:", 0), 0u);
  EXPECT_EQ(registry_->deviceWithUdn(dmr->udn()), dmr);
  int id = static_cast<int>(dmr->dlnaDeviceID());

  auto protocol = DLNAApiPlayControl::DlnaApiDmcGetProtocolInfo(id);
  ASSERT_TRUE(protocol->returnValue());
  ASSERT_TRUE(protocol->sink());
  EXPECT_NE(protocol->sink()->find("http-get:*:audio/"), std::string::npos);
  auto transport = DLNAApiPlayControl::DlnaApiDmcGetTransportInfo(id);
  ASSERT_TRUE(transport->returnValue());
  // Before any URI is set, either of two state codes is accepted.
  EXPECT_TRUE(transport->transportState() == 4 || transport->transportState() == 0)
      << transport->transportState();
  EXPECT_EQ(transport->transportStatus(), 0);

  std::string uri = "http://127.0.0.1:48321/tone.wav";
  ASSERT_TRUE(DLNAApiPlayControl::DlnaApiDmcSetTransportUri(id, uri, std::string()));
  ASSERT_TRUE(DLNAApiPlayControl::DlnaApiDmcSendPlay(id, 1));
  // Polls every 100 ms for up to 60 s; the outcome is asserted by the fresh query below, not by
  // the wait.
  testsupport::WaitUntil([&] { return DLNAApiPlayControl::DlnaApiDmcGetTransportInfo(id)->transportState() == 1; },
                         std::chrono::seconds(60), std::chrono::milliseconds(100));
  transport = DLNAApiPlayControl::DlnaApiDmcGetTransportInfo(id);
  ASSERT_EQ(transport->transportState(), 1);
  ASSERT_TRUE(DLNAApiPlayControl::DlnaApiDmcSendSeek(id, 2, 0, 20));
  std::shared_ptr<DLNAPositionInfo> position;
  // Waits until the reported relative time, converted to seconds, is at least 20.
  testsupport::WaitUntil(
      [&] {
        position = DLNAApiPlayControl::DlnaApiDmcGetPositionInfo(id);
        return position->returnValue() && DLNAApiPlayControl::trackDurationSeconds(position->relTime()) >= 20;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
  ASSERT_TRUE(position->returnValue());
  EXPECT_GE(DLNAApiPlayControl::trackDurationSeconds(position->relTime()), 20) << position->relTime();
  EXPECT_EQ(position->trackDur(), 30);
  EXPECT_EQ(position->trackURI(), uri);
  EXPECT_EQ(position->deviceID(), 0) << "queries leave the device id unset";

  EXPECT_TRUE(DLNAApiPlayControl::DlnaApiDmcSendPause(id));
  EXPECT_TRUE(DLNAApiPlayControl::DlnaApiDmcSendStop(id));

  // Volume and mute on the Master channel, read back and heard as events.
  ASSERT_TRUE(DLNAApiPlayControl::DlnaApiDmcSetVolume(id, 37));
  auto volume = DLNAApiPlayControl::DlnaApiDmcGetVolumeInfo(id);
  ASSERT_TRUE(volume->returnValue());
  EXPECT_EQ(volume->currentVolume(), 37);
  // The volume event arrives asynchronously and may follow the read-back, so the test waits up to
  // 60 s for 37 to appear.
  EXPECT_TRUE(waiter_.Until([&] {
    return std::find(watch_->volumes.begin(), watch_->volumes.end(), 37) != watch_->volumes.end();
  }, 60000)) << "volume event";
  ASSERT_TRUE(DLNAApiPlayControl::DlnaApiDmcSetMute(id, 1));
  auto mute = DLNAApiPlayControl::DlnaApiDmcGetMute(id);
  ASSERT_TRUE(mute->returnValue());
  EXPECT_TRUE(mute->currentMute());
  ASSERT_TRUE(DLNAApiPlayControl::DlnaApiDmcSetMute(id, 0));
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcGetMute(id)->currentMute());

  // An id no peer has: failure records, commands answer NO.
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcSendStop(9999));
  EXPECT_FALSE(DLNAApiPlayControl::DlnaApiDmcGetVolumeInfo(9999)->returnValue());
}

TEST_F(PeersTest, ServerAndRendererAreRegisteredAndAByeByeTakesTheServerWithItsRows) {
  std::string media = dir_ + "/media";
  // Creates the media and db folders and renders one 64x48 frame as p.jpg, so minidlna has an item
  // to serve.
  enginetest::Shell("mkdir -p " + media + " " + dir_ + "/db && ffmpeg -nostdin -loglevel error -f lavfi "
                    "-i testsrc=size=64x48 -frames:v 1 " + media + "/p.jpg");
  ASSERT_TRUE(dmctest::StartMinidlna(&minidlna_, dir_, media, "Castora Bridge Library", 48200));
  // minidlna writes "finished" once its scan is done, so only then is the stack started.
  ASSERT_TRUE(dmctest::WaitFileHas(dir_ + "/minidlna.log", "finished", dmctest::kPeerStartMs))
      << dmctest::NeverWithin("minidlna \"Castora Bridge Library\" never finished its scan");
  ASSERT_TRUE(dmctest::StartRygel(&rygel_, dir_, kRenderer)) << dmctest::RygelNeverCame(kRenderer);
  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
  auto dms = WaitFor(DLNADeviceTypeDMS, dmctest::kPeerStartMs);
  auto dmr = WaitFor(DLNADeviceTypeDMR, dmctest::kPeerStartMs);
  ASSERT_TRUE(dms) << dmctest::NeverWithin("minidlna \"Castora Bridge Library\" never reached the registry");
  ASSERT_TRUE(dmr) << dmctest::NeverWithin("rygel renderer \"" + std::string(kRenderer) +
                                           "\" never reached the registry");
  EXPECT_EQ(dms->deviceName(), "Castora Bridge Library");
  EXPECT_FALSE(dmr->deviceName().empty());
  EXPECT_EQ(registry_->dmsDictionary().size(), 1u);
  EXPECT_EQ(registry_->dmrDictionary().size(), 1u);
  int serverId = static_cast<int>(dms->dlnaDeviceID());
  ASSERT_TRUE(waiter_.Until([&] { return FolderRows(serverId) > 0; }, 20000)) << "no browse result";

  minidlna_.Stop();  // its byebye
  ASSERT_TRUE(waiter_.Until([&] {
    return std::find(watch_->down.begin(), watch_->down.end(), serverId) != watch_->down.end();
  }, 60000));
  // The renderer's entry is untouched by the server's departure.
  EXPECT_FALSE(registry_->deviceWithId(serverId));
  EXPECT_TRUE(registry_->dmsDictionary().empty());
  EXPECT_EQ(registry_->dmrDictionary().size(), 1u);
  // Rows of a page still being delivered may land after the removal; the
  // registry's purge is what is checked here, so wait for quiet first.
  EXPECT_TRUE(waiter_.Until([&] { return FolderRows(serverId) == 0; }, 60000));
}

}  // namespace
