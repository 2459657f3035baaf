// The stack's automatic browse of minidlna, delivered through the bridge to
// the media browser, fills the catalogue with what an independent GUPnP
// Browse walk of the same server says it must hold: per table, the number of
// rows and their titles (photos, tagged songs, videos, nested folders, names
// with "&", quotes and Chinese, a folder of more than one page).

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "../dlna_bridge/bridge_support.h"
#include "../dlna_dmc/dmc_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"

namespace {

std::vector<std::string> Titles(const std::string& table, int device) {
  std::vector<std::string> out;
  auto c = SqliteDao().query({"SELECT title FROM " + table + " WHERE device_id=?", {std::int64_t{device}}});
  while (c && c->next()) out.push_back(c->stringForColumn("title").value_or(""));
  std::sort(out.begin(), out.end());
  return out;
}

std::int64_t WalkRows(const std::string& table, int device) {
  return SqliteDao().intForQuery({"SELECT count(*) FROM " + table + " WHERE device_id=?", {std::int64_t{device}}});
}

std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

const char* const kTables[] = {"Image", "Audio", "Video", "Folder"};

TEST(MinidlnaWalk, CatalogueOfTheStacksBrowseEqualsAnIndependentWalk) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  bridgetest::SetNetwork("127.0.0.1");
  std::string dir = dmctest::TempDir("catalogue");
  std::string media = dir + "/media";
  platform::AppPaths::setHome(dir + "/home");
  platform::media::MediaLibrary::setDefaultRoot(dir + "/phone");
  ASSERT_EQ(std::system(("mkdir -p " + media + " " + dir + "/db " + dir + "/phone && /usr/bin/python3 " +
                         std::string(CASTORA_TEST_DATA) + "/../dlna_dmc/peers/make_media_tree.py" + " " + media + " 120")
                            .c_str()),
            0);
  dmctest::Peer minidlna;
  ASSERT_TRUE(dmctest::StartMinidlna(&minidlna, dir, media, "Castora Catalogue Walk", 48230));
  ASSERT_TRUE(dmctest::WaitFileHas(dir + "/minidlna.log", "finished", dmctest::kPeerStartMs))
      << dmctest::NeverWithin("minidlna \"Castora Catalogue Walk\" never finished its scan");

  platform::AppContext::Scope context;  // a registry, catalogue and delegates of the test's own
  auto registry = DeviceManager::getInstance();
  DLNACallBackDiscovery::setDeviceUpDelegate(registry);
  DLNACallBackDiscovery::setDeviceDownDelegate(registry);
  auto browser = MediaBrowser::getInstance();
  gDlnaDmcBrowsePauseMs = 100;  // the walk's pacing, shortened for the test
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));

  auto expected = nlohmann::json::parse(
      Output("/usr/bin/python3 " + std::string(CASTORA_TEST_DATA) + "/peers/catalogue_expect.py 'Castora Catalogue Walk' 90"),
      nullptr, false);
  ASSERT_TRUE(expected.is_object() && expected.contains("Audio")) << expected.dump();
  EXPECT_GE(expected["Audio"]["count"].get<int>(), 125);
  EXPECT_EQ(expected["Image"]["count"].get<int>(), 3);
  EXPECT_EQ(expected["Video"]["count"].get<int>(), 2);

  int server = -1;
  auto matches = [&] {
    if (server < 0) {
      auto servers = registry->dmsDictionary();
      if (servers.empty()) return false;
      server = static_cast<int>(servers.begin()->second->dlnaDeviceID());
    }
    for (const char* t : kTables)
      if (WalkRows(t, server) != expected[t]["count"].get<int>()) return false;
    return true;
  };
  testsupport::WaitUntil(matches, std::chrono::seconds(120), std::chrono::milliseconds(200));
  ASSERT_GE(server, 0) << dmctest::NeverWithin("minidlna \"Castora Catalogue Walk\" never reached the registry",
                                               std::chrono::seconds(120));
  for (const char* t : kTables) {
    EXPECT_EQ(WalkRows(t, server), expected[t]["count"].get<int>()) << t;
    EXPECT_EQ(Titles(t, server), expected[t]["titles"].get<std::vector<std::string>>()) << t;
  }
  // The names the tree was made with are there as written.
  auto audio = Titles("Audio", server);
  EXPECT_NE(std::find(audio.begin(), audio.end(), "O'Brien & Sons"), audio.end());
  EXPECT_NE(std::find(audio.begin(), audio.end(), "月亮代表我的心"), audio.end());

  DLNAApiCommon::DlnaApiStackDestroy();
  minidlna.Stop();
  bridgetest::ResetNetwork();
  enginetest::Shell("rm -rf '" + dir + "'");
}

}  // namespace
