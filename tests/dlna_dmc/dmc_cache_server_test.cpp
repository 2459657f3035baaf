// The media cache against media servers in a namespace of its own: minidlna
// over a generated tree (photos, tagged songs, videos, nested folders,
// Chinese names) checked against independent GUPnP Searches, change events
// handed to the controller (this minidlna sends none), a server's byebye, and
// Python servers that answer with changed ranges or hostile pages.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <set>

#include "../support/wait.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "../upnp/fixtures/raw_http.h"
#include "dmc_test_support.h"
#include "upnp/api/upnpapi.h"

using namespace dmctest;

namespace {

constexpr int kCacheSlot = 100;  // media-change callback, as the Recorder logs it

int MediaChange(uint32_t id, int) {
  Event e;
  e.slot = kCacheSlot;
  e.id = id;
  Recorder::Get().Push(e);
  return 0;
}

// Searches the cache sent, in order.
std::mutex gSearchMutex;
std::vector<std::pair<uint32_t, std::string>> gSearches;
void ObserveSearch(uint32_t id, const char* criteria, uint32_t) {
  std::lock_guard<std::mutex> lock(gSearchMutex);
  gSearches.emplace_back(id, criteria);
}
std::vector<std::string> SearchesSince(uint32_t id, size_t mark) {
  std::lock_guard<std::mutex> lock(gSearchMutex);
  std::vector<std::string> out;
  for (size_t i = mark; i < gSearches.size(); ++i)
    if (gSearches[i].first == id) out.push_back(gSearches[i].second);
  return out;
}
size_t SearchMark() {
  std::lock_guard<std::mutex> lock(gSearchMutex);
  return gSearches.size();
}

// Rows of a query on the cache's file, read as a host reads it.
std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* v = sqlite3_column_text(st, c);
        row.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

long Count(const std::string& path, const std::string& sql) {
  auto rows = Query(path, sql);
  return rows.empty() ? -1 : std::atol(rows[0][0].c_str());
}

int Status(uint32_t id) {
  int status = -1;
  if (DlnaDmcCacheGetCacheStatus(id, &status) != 0) return -1;
  return status;
}

uint32_t CachedCount(uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
  return dev ? dev->ulCacheItemCount : 0xffffffffu;
}

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  return testsupport::WaitUntil(pred, std::chrono::milliseconds(ms), std::chrono::milliseconds(50));
}

// The controller's engine callback gets a SystemUpdateID event of the
// server, as the engine would hand it a NOTIFY.
void HandEvent(uint32_t id, const std::string& properties) {
  GenaEvent event{};
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
    ASSERT_NE(dev, nullptr);
    DlnaServiceInfo* cds = DlnaClientGetCdsServiceInfo(dev);
    ASSERT_NE(cds, nullptr);
    ASSERT_NE(cds->acSID[0], '\0');
    std::memcpy(event.Sid, cds->acSID, sizeof event.Sid);
  }
  std::string text = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">" + properties +
                     "</e:propertyset>";
  ASSERT_EQ(ixmlParseBufferEx(text.c_str(), &event.ChangedVariables), IXML_SUCCESS);
  DlnaDmcDevCallbackHandler(UPNP_EV_EVENT_RECEIVED, &event, nullptr);
  ixmlDocument_free(event.ChangedVariables);
}

std::string Prop(const std::string& name, const std::string& value) {
  return "<e:property><" + name + ">" + value + "</" + name + "></e:property>";
}

// The stack started with the cache on, in `dir`, with room for maxK thousand items.
struct CacheStack {
  std::string dir = TempDir("cache");
  Stack stack;
  int Start(uint32_t maxK) {
    DlnaCacheConfig config{maxK, {reinterpret_cast<unsigned char*>(dir.data()),
                                  static_cast<unsigned int>(dir.size())}};
    DlnaStackInitParams params{1, &config};
    if (DlnaApiSetStackInitParams(&params) != 0) return -1;
    g_MediaChangeCallback = MediaChange;
    g_pfnDlnaDmcCacheSearchObserver = ObserveSearch;
    return stack.Start();
  }
  std::string db() const { return dir + "/dmc_cache.db"; }
  ~CacheStack() {
    g_pfnDlnaDmcCacheSearchObserver = nullptr;
    enginetest::Shell("rm -rf '" + dir + "'");
  }
};

// One JSON line of gupnp_search.py per criteria; `all` gets all it printed,
// its errors included, for a failure's message.
std::vector<std::string> GupnpSearch(const std::string& name, const std::vector<std::string>& criteria,
                                     const std::string& extra = "", std::string* all = nullptr) {
  std::string cmd = "/usr/bin/python3 " + Peers("gupnp_search.py") + " '" + name + "' " + extra;
  for (const auto& c : criteria) {
    std::string quoted;
    for (char ch : c) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    cmd += " \"" + quoted + "\"";
  }
  std::string out;
  enginetest::Shell(cmd, &out);
  if (all) *all = out;
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < out.size()) {
    size_t q = out.find('\n', p);
    if (q == std::string::npos) q = out.size();
    if (q > p && out[p] == '{') lines.push_back(out.substr(p, q - p));
    p = q + 1;
  }
  return lines;
}

// Why a search gave fewer lines than criteria: the server never found, or
// what the search printed instead.
std::string SearchFailure(const std::string& name, const std::string& out) {
  std::string tail = out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  if (out.find("\"error\": \"not found\"") != std::string::npos)
    return NeverWithin("minidlna \"" + name + "\" was never found by the GUPnP search") + "\n" + tail;
  return "the GUPnP search printed:\n" + tail;
}

long JsonNumber(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + key.size() + 4);
}

// The "result" string of a line, JSON escapes undone (\uXXXX to UTF-8).
std::string JsonResult(const std::string& line) {
  size_t at = line.find("\"result\": \"");
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + 11; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    char c = line[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'u') {
      unsigned cp = std::stoul(line.substr(i + 1, 4), nullptr, 16);
      i += 4;
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    } else out += c;
  }
  return out;
}

std::string Attr(IXML_Element* e, const char* name) {
  const char* v = e ? ixmlElement_getAttribute(e, name) : nullptr;
  return v ? v : "";
}
std::string Child(IXML_Element* e, const char* tag) {
  const char* v = DlnaDmcCacheGetChildElementValue(e, tag);
  return v ? v : "";
}
IXML_Element* FirstRes(IXML_Element* e) {
  IXML_NodeList* l = ixmlElement_getElementsByTagName(e, "res");
  auto* r = l ? reinterpret_cast<IXML_Element*>(ixmlNodeList_item(l, 0)) : nullptr;
  ixmlNodeList_free(l);
  return r;
}

// The fixture tree, made once per build folder and copied for each test.
// Tests running side by side each make their own and the first rename wins.
std::string MediaTree() {
  std::string tree = std::string(CASTORA_BINARY_DIR) + "/test-media/dmc_cache_tree";
  struct stat st {};
  if (stat((tree + "/.done").c_str(), &st) != 0) {
    std::string mine = tree + ".part" + std::to_string(getpid());
    enginetest::Shell("mkdir -p '" + std::string(CASTORA_BINARY_DIR) + "/test-media' && /usr/bin/python3 " +
                      Peers("make_media_tree.py") + " '" + mine + "' 120 && touch '" + mine +
                      "/.done' && (mv -T '" + mine + "' '" + tree + "' 2>/dev/null || true); rm -rf '" + mine + "'");
  }
  return tree;
}

class MinidlnaCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = TempDir("cachedms");
    media_ = dir_ + "/media";
    std::string tree = MediaTree();
    ASSERT_EQ(enginetest::Shell("cp -r '" + tree + "' '" + media_ + "' && rm -f '" + media_ + "/.done'"), 0);
    enginetest::Shell("mkdir -p " + dir_ + "/db");
    ASSERT_TRUE(StartMinidlna(&minidlna_, dir_, media_, "Castora Cache Library", 48210));
    ASSERT_TRUE(WaitFileHas(dir_ + "/minidlna.log", "finished", kPeerStartMs))
        << NeverWithin("minidlna \"Castora Cache Library\" never finished its scan");
  }
  void TearDown() override {
    minidlna_.Stop();
    enginetest::Shell("rm -rf '" + dir_ + "'");
  }
  // Starts the stack and waits for minidlna to be cached whole.
  uint32_t StartAndFill() {
    EXPECT_EQ(cache_.Start(50), 0);
    Event up;
    EXPECT_TRUE(Recorder::Get().WaitUp(0, &up, kPeerStartMs))
        << NeverWithin("minidlna \"Castora Cache Library\" was never admitted");
    EXPECT_TRUE(WaitUntil([&] { return Status(up.id) == DLNA_CACHE_STATUS_CACHED; }, 60000));
    return up.id;
  }
  std::string dir_, media_;
  Peer minidlna_;
  CacheStack cache_;
};

const std::map<std::string, std::string> kClassTables = {
    {"object.item.audioItem", "AudioTable"}, {"object.item.videoItem", "VideoTable"},
    {"object.item.imageItem", "ImageTable"}, {"object.item.pvr", "PVRTable"},
    {"object.item.download", "DownloadTable"}, {"object.container", "ContainerTable"},
};

TEST_F(MinidlnaCacheTest, FillMatchesIndependentSearchesWhileReadersSeeWholePages) {
  // A host reading the file during the fill sees whole pages of 100 only.
  std::atomic<bool> stop{false};
  std::set<long> audioSeen, containersSeen;
  std::thread reader([&] {
    while (!stop) {
      struct stat st {};
      if (stat(cache_.db().c_str(), &st) == 0) {
        auto rows = Query(cache_.db(), "select (select count(*) from AudioTable), "
                                       "(select count(*) from ContainerTable)");
        if (!rows.empty()) {
          audioSeen.insert(std::atol(rows[0][0].c_str()));
          containersSeen.insert(std::atol(rows[0][1].c_str()));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  uint32_t id = StartAndFill();
  stop = true;
  reader.join();
  ASSERT_NE(id, 0u);

  std::vector<std::string> criteria;
  for (const auto& [cls, table] : kClassTables) criteria.push_back("upnp:class derivedfrom \"" + cls + "\"");
  std::string out;
  std::vector<std::string> lines = GupnpSearch("Castora Cache Library", criteria, "", &out);
  ASSERT_EQ(lines.size(), criteria.size()) << SearchFailure("Castora Cache Library", out);
  std::map<std::string, long> totals;
  size_t i = 0;
  for (const auto& [cls, table] : kClassTables) {
    long total = JsonNumber(lines[i++], "total");
    totals[table] = total;
    EXPECT_EQ(Count(cache_.db(), "select count(*) from " + table + " where DevId = " + std::to_string(id)), total)
        << cls;
  }
  EXPECT_EQ(totals["AudioTable"], 125);  // 120 tracks, 4 songs, one nested
  EXPECT_EQ(totals["ImageTable"], 3);
  EXPECT_EQ(totals["VideoTable"], 2);
  for (long n : audioSeen) EXPECT_TRUE(n % 100 == 0 || n == totals["AudioTable"]) << n;
  for (long n : containersSeen) EXPECT_TRUE(n % 100 == 0 || n == totals["ContainerTable"]) << n;

  // Every record holds what minidlna serves for it.
  lines = GupnpSearch("Castora Cache Library",
                      {"upnp:class derivedfrom \"object.item.audioItem\"",
                       "upnp:class derivedfrom \"object.item.videoItem\"",
                       "upnp:class derivedfrom \"object.item.imageItem\""},
                      "--count 500 --result", &out);
  ASSERT_EQ(lines.size(), 3u) << SearchFailure("Castora Cache Library", out);
  const char* tables[] = {"AudioTable", "VideoTable", "ImageTable"};
  int checked = 0;
  std::set<std::string> artists;
  for (int t = 0; t < 3; ++t) {
    std::string didl = JsonResult(lines[t]);
    IXML_Document* doc = nullptr;
    ASSERT_EQ(ixmlParseBufferEx(didl.c_str(), &doc), IXML_SUCCESS) << didl.substr(0, 200);
    IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
    for (unsigned long k = 0; k < ixmlNodeList_length(items); ++k) {
      auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, k));
      IXML_Element* res = FirstRes(e);
      std::string oid = Attr(e, "id");
      std::string extra = t == 0 ? "Duration, Artist, Album" : t == 1 ? "Duration, Resolution, ''" : "'', Resolution, Album";
      auto rows = Query(cache_.db(), "select Title, ResUri, Size, ProtocolInfo, Class, " + extra + " from " +
                                         tables[t] + " where DevId = " + std::to_string(id) +
                                         " and ObjectId = '" + oid + "'");
      ASSERT_EQ(rows.size(), 1u) << oid;
      const auto& r = rows[0];
      EXPECT_EQ(r[0], Child(e, "dc:title")) << oid;
      EXPECT_EQ(r[1], Child(e, "res")) << oid;
      EXPECT_EQ(r[2], Attr(res, "size").empty() ? "0" : Attr(res, "size")) << oid;
      EXPECT_EQ(r[3], Attr(res, "protocolInfo")) << oid;
      EXPECT_EQ(r[4], Child(e, "upnp:class")) << oid;
      if (t == 0) {
        EXPECT_EQ(r[5], Attr(res, "duration")) << oid;
        EXPECT_EQ(r[6], Child(e, "upnp:artist")) << oid;
        EXPECT_EQ(r[7], Child(e, "upnp:album")) << oid;
        if (!r[6].empty()) artists.insert(r[6]);
      } else if (t == 1) {
        EXPECT_EQ(r[5], Attr(res, "duration")) << oid;
        EXPECT_EQ(r[6], Attr(res, "resolution")) << oid;
      } else {
        EXPECT_EQ(r[6], Attr(res, "resolution")) << oid;
        EXPECT_EQ(r[7], Child(e, "upnp:album")) << oid;
      }
      ++checked;
    }
    ixmlNodeList_free(items);
    ixmlDocument_free(doc);
  }
  EXPECT_EQ(checked, 130);
  // The tags made it, Chinese and quoted ones included.
  EXPECT_EQ(artists, (std::set<std::string>{"邓丽君", "The Testers", "周杰伦", "Quote \"Band\""}));
  EXPECT_EQ(Count(cache_.db(), "select count(*) from ImageTable where Title = '海滩' and Resolution = '64x48'"), 1);
  EXPECT_EQ(Count(cache_.db(), "select count(*) from VideoTable where Title = '片段' and Resolution = '320x240'"), 1);
}

TEST_F(MinidlnaCacheTest, ChangeEventsFetchAgainOnlyWhatChangedAndByeByeDropsTheRows) {
  uint32_t id = StartAndFill();
  ASSERT_NE(id, 0u);
  std::string dev = std::to_string(id);
  auto snapshot = [&](const std::string& table) {
    std::map<std::string, std::string> rows;
    for (auto& r : Query(cache_.db(), "select ObjectId, rowid from " + table + " where DevId = " + dev))
      rows[r[0]] = r[1];
    return rows;
  };
  auto audio = snapshot("AudioTable");
  long containers = Count(cache_.db(), "select count(*) from ContainerTable where DevId = " + dev);
  ASSERT_EQ(audio.size(), 125u);
  auto gone = Query(cache_.db(), "select ObjectId from AudioTable where Title = 'track0007'");
  ASSERT_EQ(gone.size(), 1u);

  // LastDel: that row goes, the containers are fetched again, every other
  // item row stays as it was (same rowid: not stored again).
  uint32_t cachedId = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    cachedId = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id)->ulCacheSystemUpdateId;
  }
  size_t mark = SearchMark();
  size_t events = Recorder::Get().All().size();
  HandEvent(id, Prop("SystemUpdateID", std::to_string(cachedId + 1)) +
                    Prop("LastDel", "&lt;objDel objID=\"" + gone[0][0] + "\" updateID=\"9\"/&gt;"));
  auto changed = [&](size_t from) {
    return Recorder::Get().WaitFor([&](const std::vector<Event>& all) {
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].slot == kCacheSlot && all[i].id == id) return true;
      return false;
    }, 30000);
  };
  ASSERT_TRUE(changed(events));
  auto after = snapshot("AudioTable");
  audio.erase(gone[0][0]);
  EXPECT_EQ(after, audio);
  EXPECT_EQ(Count(cache_.db(), "select count(*) from ContainerTable where DevId = " + dev), containers);
  std::vector<std::string> sent = SearchesSince(id, mark);
  EXPECT_FALSE(sent.empty());
  for (const auto& c : sent) EXPECT_EQ(c, "upnp:class derivedfrom \"object.container\"");
  EXPECT_EQ(Status(id), DLNA_CACHE_STATUS_CACHED);
  EXPECT_EQ(CachedCount(id), 124u + 3 + 2);

  // An update range: this server does not answer the range's Search, so the
  // cache drops its copy and fetches it afresh, the added file included.
  ASSERT_TRUE(WaitForInotifyWatches(minidlna_.pid(), media_, kPeerStartMs))
      << NeverWithin("minidlna never watched all its folders");
  enginetest::Shell("cp '" + media_ + "/tracks/track0000.wav' '" + media_ + "/nested/新的.wav'");
  ASSERT_TRUE(WaitUntil([&] {
    auto l = GupnpSearch("Castora Cache Library", {"upnp:class derivedfrom \"object.item.audioItem\""});
    return !l.empty() && JsonNumber(l[0], "total") == 126;
  }, 20000));
  mark = SearchMark();
  events = Recorder::Get().All().size();
  HandEvent(id, Prop("SystemUpdateID", std::to_string(cachedId + 2)));
  ASSERT_TRUE(WaitUntil([&] {
    return Status(id) == DLNA_CACHE_STATUS_CACHED &&
           Count(cache_.db(), "select count(*) from AudioTable where DevId = " + dev) == 126;
  }, 30000));
  sent = SearchesSince(id, mark);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "upnp:class derivedfrom \"object.container\" and upnp:objectUpdateID:[" +
                         std::to_string(cachedId) + "," + std::to_string(cachedId + 2) + "]");
  EXPECT_EQ(Count(cache_.db(), "select count(*) from AudioTable where Title = '新的'"), 1);

  // The server says byebye: its rows go.
  minidlna_.Stop();
  EXPECT_TRUE(WaitUntil([&] {
    return Count(cache_.db(), "select (select count(*) from AudioTable) + (select count(*) from ContainerTable) + "
                              "(select count(*) from ImageTable) + (select count(*) from VideoTable)") == 0;
  }, 60000));
}

// Python media servers, each answering in its own way, side by side.
class FakeServerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = TempDir("cachefake");
  }
  void TearDown() override {
    for (auto& p : peers_) p->Stop();
    enginetest::Shell("rm -rf '" + dir_ + "'");
  }
  void Serve(const std::string& mode, int port) {
    peers_.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers_.back()->Start({"/usr/bin/python3", Peers("fake_cds.py"), std::to_string(port),
                                      "Fake " + mode, mode, dir_ + "/" + mode + ".log"},
                                     {}, dir_ + "/" + mode + ".out"));
    ASSERT_TRUE(WaitFileHas(dir_ + "/" + mode + ".out", "ready", 60000));
  }
  // Device ids of the servers by mode, once all are up.
  std::map<std::string, uint32_t> WaitServers(size_t n) {
    std::map<std::string, uint32_t> ids;
    Recorder::Get().WaitFor([&](const std::vector<Event>& all) {
      ids.clear();
      for (const auto& e : all)
        if (e.slot == 0 && e.text.rfind("Fake ", 0) == 0) ids[e.text.substr(5)] = e.id;
      return ids.size() >= n;
    }, 30000);
    return ids;
  }
  std::vector<std::string> Log(const std::string& mode) {
    std::vector<std::string> lines;
    std::string text = ReadFile(dir_ + "/" + mode + ".log");
    size_t p = 0, q;
    while ((q = text.find('\n', p)) != std::string::npos) {
      lines.push_back(text.substr(p, q - p));
      p = q + 1;
    }
    return lines;
  }
  std::string dir_;
  std::vector<std::unique_ptr<Peer>> peers_;
  CacheStack cache_;
};

TEST_F(FakeServerCacheTest, HostilePagesLeaveTheCacheConsistentAndBounded) {
  const std::vector<std::string> modes = {"good", "liar", "empty", "badxml", "huge", "badclass", "many", "epg"};
  for (size_t i = 0; i < modes.size(); ++i) Serve(modes[i], 48501 + static_cast<int>(i));
  gDlnaDmcCacheMaxTextBytes = 64 * 1024;  // below the huge server's page
  ASSERT_EQ(cache_.Start(1), 0);  // room for 1,000 items
  auto ids = WaitServers(modes.size());
  ASSERT_EQ(ids.size(), modes.size());
  auto rows = [&](const std::string& mode) {
    std::string dev = std::to_string(ids[mode]);
    return Count(cache_.db(), "select (select count(*) from AudioTable where DevId = " + dev +
                                  ") + (select count(*) from ContainerTable where DevId = " + dev + ")");
  };
  auto audioPages = [&](const std::string& mode) {
    int n = 0;
    for (const auto& l : Log(mode)) n += l.find("object.item.audioItem") != std::string::npos;
    return n;
  };
  // A good server is cached whole; a server whose pages count nothing ends
  // at its first empty page.
  EXPECT_TRUE(WaitUntil([&] {
    return Status(ids["good"]) == DLNA_CACHE_STATUS_CACHED && Status(ids["empty"]) == DLNA_CACHE_STATUS_CACHED;
  }, 60000));
  EXPECT_EQ(rows("good"), 51);
  EXPECT_EQ(rows("empty"), 0);
  EXPECT_EQ(audioPages("empty"), 1);
  // A server that would not fit is not fetched at all: it is only probed,
  // again whenever room may have come free. (A server waits in "need cache"
  // before its turn too: the probe in its log tells its turn came.)
  auto onlyProbed = [&] {
    for (const auto& l : Log("many"))
      if (l.rfind("upnp:class derivedfrom \"object.item\"|0|1|", 0) != 0) return false;
    return !Log("many").empty();
  };
  EXPECT_TRUE(WaitUntil([&] {
    return !Log("many").empty() && Status(ids["many"]) == DLNA_CACHE_STATUS_NEED_CACHE;
  }, 30000));
  EXPECT_TRUE(onlyProbed());
  // Servers whose pages fail, or that send more than they announced and room
  // allows, leave no rows and no reservation behind. The bad-XML server's
  // rows of its good first page go only once its second page has failed.
  for (const std::string mode : {"liar", "badxml", "huge", "badclass"}) {
    const int pages = mode == "badxml" ? 2 : 1;
    EXPECT_TRUE(WaitUntil([&] {
      return audioPages(mode) >= pages && CachedCount(ids[mode]) == 0 && rows(mode) == 0;
    }, 60000)) << mode;
    EXPECT_NE(Status(ids[mode]), DLNA_CACHE_STATUS_CACHED) << mode;
  }
  EXPECT_EQ(audioPages("badxml"), 2);
  // Servers that send more than they announced are stopped once the room is
  // used up, EPG items counted though no row keeps them, and then wait with
  // their rows dropped instead of being paged again.
  for (const std::string mode : {"liar", "epg"}) {
    EXPECT_TRUE(WaitUntil([&] {
      return audioPages(mode) >= 1 && Status(ids[mode]) == DLNA_CACHE_STATUS_NEED_CACHE;
    }, 60000)) << mode;
    EXPECT_EQ(CachedCount(ids[mode]), 0u) << mode;
  }
  int liarPages = audioPages("liar"), epgPages = audioPages("epg");
  EXPECT_LE(liarPages, 11);
  EXPECT_LE(epgPages, 11);
  // Nothing more is asked of them while no server leaves.
  // The server without room is probed again whenever the others are looked
  // at. A look that meets its probe of an earlier look still running passes
  // it by, so the test looks again every few seconds; the servers that were
  // stopped must stay unpaged however often it looks.
  size_t mark = SearchMark();
  ASSERT_EQ(DlnaDmcCacheOtherDevTask(0), 0);
  auto lastLook = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] {
    if (!SearchesSince(ids["many"], mark).empty()) return true;
    if (std::chrono::steady_clock::now() - lastLook > std::chrono::seconds(3)) {
      lastLook = std::chrono::steady_clock::now();
      DlnaDmcCacheOtherDevTask(0);
    }
    return false;
  }, 60000));
  EXPECT_EQ(audioPages("liar"), liarPages);
  EXPECT_EQ(audioPages("epg"), epgPages);
  EXPECT_TRUE(onlyProbed());
  EXPECT_EQ(rows("good"), 51);
  EXPECT_EQ(Count(cache_.db(), "select count(*) from AudioTable"), 50);
  auto check = Query(cache_.db(), "pragma integrity_check");
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(check[0][0], "ok");
}

TEST_F(FakeServerCacheTest, AnUpdateRangeFetchesOnlyTheChangedObjects) {
  Serve("range", 48520);
  ASSERT_EQ(cache_.Start(1), 0);
  auto ids = WaitServers(1);
  uint32_t id = ids["range"];
  ASSERT_NE(id, 0u);
  std::string dev = std::to_string(id);
  ASSERT_TRUE(WaitUntil([&] { return Status(id) == DLNA_CACHE_STATUS_CACHED; }, 30000));
  ASSERT_EQ(Count(cache_.db(), "select count(*) from AudioTable where DevId = " + dev), 30);
  auto before = Query(cache_.db(), "select ObjectId, rowid from AudioTable order by ObjectId");

  size_t logged = Log("range").size();
  size_t events = Recorder::Get().All().size();
  HandEvent(id, Prop("SystemUpdateID", "40"));
  ASSERT_TRUE(Recorder::Get().WaitFor([&](const std::vector<Event>& all) {
    for (size_t i = events; i < all.size(); ++i)
      if (all[i].slot == kCacheSlot && all[i].id == id) return true;
    return false;
  }, 30000));
  EXPECT_EQ(Status(id), DLNA_CACHE_STATUS_CACHED);
  EXPECT_EQ(Count(cache_.db(), "select count(*) from AudioTable where DevId = " + dev), 40);
  // Only the range was asked for, once per class, and the rows already held stay.
  std::vector<std::string> sent = Log("range");
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(logged));
  ASSERT_EQ(sent.size(), 6u);
  for (const auto& l : sent) EXPECT_NE(l.find("and upnp:objectUpdateID:[30,40]|0|100"), std::string::npos) << l;
  auto after = Query(cache_.db(), "select ObjectId, rowid from AudioTable where ObjectId <= 'r30' order by ObjectId");
  EXPECT_EQ(after, before);
  EXPECT_EQ(CachedCount(id), 40u);
}

// A server is fetched by one job at a time: asked for again while its fetch
// runs (a change event, room handed on by another server), nothing more
// starts, and the running fetch is not reset under it.
TEST_F(FakeServerCacheTest, AServerIsFetchedOnceWhileItsFetchRuns) {
  Serve("hold", 48532);
  ASSERT_EQ(cache_.Start(50), 0);
  auto ids = WaitServers(1);
  uint32_t id = ids["hold"];
  ASSERT_NE(id, 0u);
  auto count = [&](const std::string& what) {
    int n = 0;
    for (const auto& l : Log("hold")) n += l.find(what) != std::string::npos;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return count("held") == 1; }, 30000));
  ASSERT_EQ(Status(id), DLNA_CACHE_STATUS_CACHING);
  EXPECT_EQ(DlnaDmcCacheAllTask(id), 0);
  EXPECT_EQ(DlnaDmcCacheAllTask(id), 0);
  EXPECT_EQ(Status(id), DLNA_CACHE_STATUS_CACHING);
  std::string answer = calctest::Exchange(48532, "GET /release HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_TRUE(WaitUntil([&] { return Status(id) == DLNA_CACHE_STATUS_CACHED; }, 30000));
  EXPECT_EQ(Count(cache_.db(), "select count(*) from AudioTable where DevId = " + std::to_string(id)), 50);
  EXPECT_EQ(count("object.item.audioItem\"|0|"), 1);
  EXPECT_EQ(count("held"), 1);
}

// A server that holds a Search open keeps neither the scheduling of other
// servers nor the host's playback calls waiting.
TEST_F(FakeServerCacheTest, HeldSearchesBlockNeitherOtherServersNorPlaybackCalls) {
  Peer renderer;
  std::string rlog = dir_ + "/renderer.log";
  int ssdp = OpenSsdpListener();
  ASSERT_TRUE(renderer.Start({"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/../dlna_push/peers/gupnp_renderer.py",
                              "120"}, {}, rlog));
  ASSERT_TRUE(WaitFileHas(rlog, "\"ready\"", kPeerStartMs))
      << NeverWithin("the GUPnP renderer never said ready") << "\n" << ReadFile(rlog);
  ASSERT_GE(ssdp, 0);
  bool settled = WaitForSsdpSettled(ssdp, "MediaRenderer", 120000);
  close(ssdp);
  ASSERT_TRUE(settled) << NeverWithin("the GUPnP renderer's start-up announcements never ended",
                                      std::chrono::seconds(120));
  auto logHas = [&](const std::string& mode, const std::string& text) {
    for (const auto& l : Log(mode))
      if (l == text) return true;
    return false;
  };
  Serve("holdprobe", 48530);
  ASSERT_EQ(cache_.Start(50), 0);
  ASSERT_TRUE(WaitUntil([&] { return logHas("holdprobe", "held"); }, 30000));
  // The probe of the first server is held; the second is scheduled and its
  // first audio page goes out all the same.
  Serve("hold", 48531);
  ASSERT_TRUE(WaitUntil([&] { return logHas("hold", "held"); }, 30000));
  uint32_t rendererId = 0;
  ASSERT_TRUE(Recorder::Get().WaitFor([&](const std::vector<Event>& all) {
    for (const auto& e : all)
      if (e.slot == 0 && e.text == "Push Test Renderer") rendererId = e.id;
    return rendererId != 0;
  }, 30000));
  // With both Searches still held, a Seek is answered.
  const char target[] = "0:00:05";
  DlnaStringS seek{reinterpret_cast<unsigned char*>(const_cast<char*>(target)), sizeof target - 1};
  EXPECT_EQ(DlnaApiDmcSeek(rendererId, 0, DLNA_SEEK_REL_TIME, DLNA_SEEK_DATA_STRING, &seek, nullptr), 0);
  EXPECT_FALSE(logHas("hold", "released"));
  EXPECT_FALSE(logHas("holdprobe", "released"));

  for (uint16_t port : {48531, 48530}) {
    std::string answer = calctest::Exchange(port, "GET /release HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << port << ": " << answer;
  }
  auto ids = WaitServers(2);
  for (const std::string mode : {"hold", "holdprobe"}) {
    EXPECT_TRUE(WaitUntil([&] { return Status(ids[mode]) == DLNA_CACHE_STATUS_CACHED; }, 30000)) << mode;
    EXPECT_EQ(Count(cache_.db(), "select count(*) from AudioTable where DevId = " + std::to_string(ids[mode])), 50)
        << mode;
  }
  renderer.Stop();
}

}  // namespace
