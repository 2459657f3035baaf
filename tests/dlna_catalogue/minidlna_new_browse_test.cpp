// A live minidlna in the test's own network namespace: the stack's automatic
// browse fills the catalogue; when the server's content changes the walk
// starts again, and its first page clears the server's rows and reaches every
// listener as one change with mask 0xFFFF, whatever mask it follows. The
// phone's scan finish is asked per job, and 0xFFFF is never a finished job.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "../dlna_bridge/bridge_support.h"
#include "../dlna_dmc/dmc_test_support.h"
#include "../media_library/library_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_dev.h"
#include "platform/foundation/AppPaths.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/AppContext.h"
#include "upnp/api/upnpapi.h"
#include "upnp/ixml/ixml.h"
#include "recording_listener.h"

namespace {

using cataloguetest::Listener;

std::set<std::string> AudioTitles(int device) {
  std::set<std::string> out;
  auto c = SqliteDao().query({"SELECT title FROM Audio WHERE device_id=?", {std::int64_t{device}}});
  while (c && c->next()) out.insert(c->stringForColumn("title").value_or(""));
  return out;
}

std::int64_t NewBrowseRows(const char* table, int device) {
  return SqliteDao().intForQuery({std::string("SELECT count(*) FROM ") + table + " WHERE device_id=?",
                                  {std::int64_t{device}}});
}

// Polls the catalogue (the walk's pages land on stack threads) until `done`.
bool WaitCatalogue(const std::function<bool()>& done, int seconds) {
  return testsupport::WaitUntil(done, std::chrono::seconds(seconds), std::chrono::milliseconds(100));
}

// This minidlna accepts subscriptions but sends no change events, so its new
// SystemUpdateID is handed to the controller as its engine would hand it.
void AnnounceSystemUpdate(int server) {
  GenaEvent event{};
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, static_cast<uint32_t>(server));
    ASSERT_NE(dev, nullptr);
    DlnaServiceInfo* cds = DlnaClientGetCdsServiceInfo(dev);
    ASSERT_NE(cds, nullptr);
    ASSERT_NE(cds->acSID[0], '\0') << "not subscribed";
    std::memcpy(event.Sid, cds->acSID, sizeof event.Sid);
  }
  ASSERT_EQ(ixmlParseBufferEx("<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
                              "<SystemUpdateID>4000000</SystemUpdateID></e:property></e:propertyset>",
                              &event.ChangedVariables),
            IXML_SUCCESS);
  DlnaDmcDevCallbackHandler(UPNP_EV_EVENT_RECEIVED, &event, nullptr);
  ixmlDocument_free(event.ChangedVariables);
}

TEST(MinidlnaNewBrowse, EachWalkStartsWithAClearingChangeOfEverything) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  bridgetest::SetNetwork("127.0.0.1");
  std::string dir = dmctest::TempDir("newbrowse");
  std::string media = dir + "/media";
  platform::AppPaths::setHome(dir + "/home");
  libtest::WriteJpeg(dir + "/phone/Photos/p.jpg");
  platform::media::MediaLibrary::setDefaultRoot(dir + "/phone");
  // Six tracks in "many" and two in each of three nested folders.
  ASSERT_EQ(enginetest::Shell("mkdir -p " + dir + "/db && /usr/bin/python3 " + std::string(CASTORA_TEST_DATA) +
                              "/../dlna_dmc/peers/make_tree.py " + media + " 6"),
            0);
  std::set<std::string> tracks;
  for (const auto& f : std::filesystem::recursive_directory_iterator(media))
    if (f.path().extension() == ".wav") tracks.insert(f.path().stem().string());
  ASSERT_EQ(tracks.size(), 12u);
  dmctest::Peer minidlna;
  ASSERT_TRUE(dmctest::StartMinidlna(&minidlna, dir, media, "Castora New Browse", 48250));
  ASSERT_TRUE(dmctest::WaitFileHas(dir + "/minidlna.log", "finished", dmctest::kPeerStartMs))
      << dmctest::NeverWithin("minidlna \"Castora New Browse\" never finished its scan");

  platform::AppContext::Scope context;  // a registry, catalogue and delegates of the test's own
  auto registry = DeviceManager::getInstance();
  DLNACallBackDiscovery::setDeviceUpDelegate(registry);
  DLNACallBackDiscovery::setDeviceDownDelegate(registry);
  auto browser = MediaBrowser::getInstance();
  // One listener of photos only (the server has none) and one of audio.
  auto photos = std::make_shared<Listener>(1);
  auto audio = std::make_shared<Listener>(2);
  MediaListenerManager::getInstance()->addMediaBrowseListener(photos);
  MediaListenerManager::getInstance()->addMediaBrowseListener(audio);
  browser->LocalMediaBrowse();
  gDlnaDmcBrowsePauseMs = 100;  // the walk's pacing, shortened for the test
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));

  // The first walk fills the catalogue with the server's tracks, one row per
  // file (its references are not stored); each page announces the bits of
  // the tables it filled.
  int server = -1;
  ASSERT_TRUE(WaitCatalogue([&] {
    auto servers = registry->dmsDictionary();
    if (servers.size() != 1) return false;
    server = static_cast<int>(servers.begin()->second->dlnaDeviceID());
    return AudioTitles(server) == tracks;
  }, 90)) << (server < 0 ? dmctest::NeverWithin("minidlna \"Castora New Browse\" never reached the registry")
                         : "server " + std::to_string(server) + ", Audio rows: " +
                               std::to_string(NewBrowseRows("Audio", server)));
  EXPECT_EQ(NewBrowseRows("Audio", server), static_cast<std::int64_t>(tracks.size()));
  EXPECT_GT(NewBrowseRows("Folder", server), 0);
  EXPECT_GT(audio->count(server, 2) + audio->count(server, 2 | 8), 0);

  // The phone's scan has finished its jobs by now, and none of them is 0xFFFF.
  ASSERT_TRUE(WaitCatalogue([&] {
    for (int mask : {1, 2, 4, 32})
      if (!browser->isLocalMediaBrowseFinish(mask)) return false;
    return true;
  }, 20));
  EXPECT_EQ(photos->count(0, 1), 1);
  EXPECT_FALSE(browser->isLocalMediaBrowseFinish(0xFFFF));

  // A content change: minidlna indexes a new file, the controller is told,
  // and the walk starts again. Its first page clears the server's rows (a row
  // the server never had goes) and announces 0xFFFF, which reaches the
  // photos listener too although the server holds no photos.
  ASSERT_TRUE(dmctest::WaitForInotifyWatches(minidlna.pid(), media, dmctest::kPeerStartMs))
      << dmctest::NeverWithin("minidlna never watched all its folders");
  SqliteDao().execSQL({"INSERT INTO Audio(item_id,title,parent_id,device_id) VALUES('gone','Gone','x',?)",
                       {std::int64_t{server}}});
  int walks = audio->count(server, 0xFFFF);
  int photoWalks = photos->count(server, 0xFFFF);
  enginetest::Shell("cp " + media + "/many/track0000.wav " + media + "/nested/added_later.wav");
  std::string indexed = "/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect('file:" + dir +
                        "/db/files.db?mode=ro', uri=True); sys.exit(0 if c.execute(\\\"SELECT count(*) FROM DETAILS "
                        "WHERE PATH LIKE '%added_later.wav'\\\").fetchone()[0] else 1)\"";
  ASSERT_TRUE(WaitCatalogue([&] { return enginetest::Shell(indexed + " 2>/dev/null") == 0; }, 30)) << "minidlna index";
  AnnounceSystemUpdate(server);
  ASSERT_TRUE(audio->counter.WaitUntil([&] { return audio->count(server, 0xFFFF) > walks; }, 60000));
  tracks.insert("added_later");
  ASSERT_TRUE(WaitCatalogue([&] { return AudioTitles(server) == tracks; }, 60))
      << "Audio rows: " << NewBrowseRows("Audio", server);
  EXPECT_EQ(NewBrowseRows("Audio", server), static_cast<std::int64_t>(tracks.size()));
  EXPECT_GT(photos->count(server, 0xFFFF), photoWalks);
  EXPECT_EQ(photos->count(server, 0xFFFF), audio->count(server, 0xFFFF));
  // The server's other changes do not share a bit with the photos listener.
  for (auto [device, mask] : photos->all()) {
    if (device == server) {
      EXPECT_EQ(mask, 0xFFFF);
    }
  }
  EXPECT_FALSE(browser->isLocalMediaBrowseFinish(0xFFFF));
  // The phone's rows were never touched by the server's walks.
  EXPECT_EQ(NewBrowseRows("Image", 0), 1);

  DLNAApiCommon::DlnaApiStackDestroy();
  minidlna.Stop();
  bridgetest::ResetNetwork();
  enginetest::Shell("rm -rf '" + dir + "'");
}

}  // namespace
