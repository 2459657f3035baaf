// A scripted media server with hostile Browse pages (entity bombs, an
// external entity, missing attributes, a page of many items, a page over the
// XML size caps, a page of 50 MB), walked by the stack and delivered through
// the bridge: every page is refused or read safely, and the catalogue stays
// consistent.
// The sizes are bounded here; pages of 100,000 items are measured in
// bench/dlna_catalogue.

#include <gtest/gtest.h>

#include "../dlna_bridge/bridge_support.h"
#include "../dlna_dmc/dmc_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/RemoteMediaData/MediaXmlLoader.h"
#include "platform/foundation/AppPaths.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/AppContext.h"
#include "upnp/ixml/ixml.h"

namespace {

std::int64_t Count(const std::string& sql, std::vector<SqlValue> values = {}) {
  return SqliteDao().intForQuery({sql, std::move(values)});
}

// Many items, yet one page well under the size caps: it reaches the catalogue.
constexpr int kManyItems = 5000;
// One byte over the larger of the stack's and the catalogue's document caps.
const std::size_t kBigBytes =
    std::max<std::size_t>(IXML_MAX_DOCUMENT_BYTES, MediaXmlLoader::kMaxDocumentBytes) + 1;

TEST(HostileServer, PagesAreRefusedOrReadSafelyAndTheCatalogueStaysConsistent) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  bridgetest::SetNetwork("127.0.0.1");
  std::string dir = dmctest::TempDir("hostile");
  platform::AppPaths::setHome(dir + "/home");
  platform::media::MediaLibrary::setDefaultRoot(dir + "/phone");
  enginetest::Shell("mkdir -p " + dir + "/phone");
  dmctest::Peer peer;
  ASSERT_TRUE(peer.Start({"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/peers/hostile_browse.py", "48240",
                          "Castora Hostile Server", dir + "/browses.log", std::to_string(kManyItems),
                          std::to_string(kBigBytes)},
                         {}, dir + "/peer.out"));
  ASSERT_TRUE(dmctest::WaitFileHas(dir + "/peer.out", "ready", 10000));

  platform::AppContext::Scope context;  // a registry, catalogue and delegates of the test's own
  auto registry = DeviceManager::getInstance();
  DLNACallBackDiscovery::setDeviceUpDelegate(registry);
  DLNACallBackDiscovery::setDeviceDownDelegate(registry);
  MediaBrowser::getInstance();
  gDlnaDmcBrowsePauseMs = 100;
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));

  // The good container is browsed last: once its rows are in, every hostile
  // page has been handled.
  testsupport::WaitUntil([&] { return Count("SELECT count(*) FROM Audio WHERE parent_id='good'") >= 3; },
                         std::chrono::seconds(120), std::chrono::milliseconds(200));
  ASSERT_EQ(Count("SELECT count(*) FROM Audio WHERE parent_id='good'"), 3) << dmctest::ReadFile(dir + "/browses.log");
  std::string browsed = dmctest::ReadFile(dir + "/browses.log");
  for (const char* c : {"laughs", "external", "noattrs", "many", "big", "huge"})
    EXPECT_NE(browsed.find(std::string(c) + "|0\n"), std::string::npos) << c << " never asked for";
  auto servers = registry->dmsDictionary();
  ASSERT_EQ(servers.size(), 1u);
  std::int64_t id = servers.begin()->second->dlnaDeviceID();

  // No entity was expanded or fetched.
  for (const char* table : {"Image", "Audio", "Video", "Folder"}) {
    EXPECT_EQ(Count(std::string("SELECT count(*) FROM ") + table +
                    " WHERE title LIKE '%lol%' OR title LIKE '%root:%' OR length(title) > 1000000"),
              0)
        << table;
  }
  // The many items are one page, stored whole; the page over the caps is not.
  EXPECT_EQ(Count("SELECT count(*) FROM Audio WHERE parent_id='many'"), kManyItems);
  EXPECT_EQ(Count("SELECT count(*) FROM Audio WHERE parent_id IN ('big','huge')"), 0);
  // Items without attributes: stored only as far as their keys allow; the
  // reference is never stored.
  EXPECT_EQ(Count("SELECT count(*) FROM Audio WHERE item_id='n4'"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM Audio WHERE item_id='n2'"), 0) << "no class, no table";
  // Every row belongs to the server, and its seven containers are there.
  EXPECT_EQ(Count("SELECT count(*) FROM Folder WHERE device_id=? AND parent_id='0'", {id}), 7);
  EXPECT_EQ(Count("SELECT count(*) FROM Audio WHERE device_id != ?", {id}), 0);

  DLNAApiCommon::DlnaApiStackDestroy();
  peer.Stop();
  bridgetest::ResetNetwork();
  enginetest::Shell("rm -rf '" + dir + "'");
}

}  // namespace
