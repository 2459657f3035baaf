/*
 * Checks lyric download and parsing. The fixture writes a search index and two lyric files under a
 * temporary service folder, serves them from a local test peer, and points the shared download
 * helper at it with a recorder as its delegate. Each search then turns the main loop until the
 * recorder sees data or a failure, and until the helper's downloading and id-request flags are
 * both clear. Further tests feed text straight into the parser, compare its sort and thinning with
 * a literal reference on random input, and push very large and odd files through it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "Castora/DLNA/LyricDownload/DownloadHelper.h"
#include "Castora/DLNA/LyricDownload/Lyric.h"
#include "HttpPeer.h"
#include "platform/foundation/AppPaths.h"

namespace {

// Records delegate calls in order as strings, and keeps the last delivered bytes and the last
// reported fraction.
class LyricsRecorder : public DownloadHelperDelegate {
 public:
  void didReceiveData(const std::string& d) override {
    data = d;
    events.push_back("data");
  }
  void didReceiveFilename(const std::string& n) override { events.push_back("name:" + n); }
  void dataDownloadFailed(const std::string& r) override { events.push_back("fail:" + r); }
  void dataDownloadAtPercent(float f) override { last = f; }
  // A search is over once data arrives or any failure is reported; a file name alone does not end
  // it.
  bool ended() const {
    for (auto& e : events)
      if (e == "data" || e.rfind("fail:", 0) == 0) return true;
    return false;
  }
  std::vector<std::string> events;
  std::string data;
  float last = -1;
};

// "你好" in GB18030.
const std::string kHello = "\xC4\xE3\xBA\xC3";

class Lyrics : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("castora-lyrics-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "service");
    platform::AppPaths::setHome(dir_ / "home");
    // Each index row holds a title, an artist and a lyric id; some rows add a fourth field that
    // the cases below tie to chunked, 404, oversized or tagless answers.
    std::ofstream(dir_ / "service" / "index.txt")
        << "Title\tA&B $x\t12345\nZero\tNobody\t0\nLost\tNobody\t99\n"
        << "Streamed\tNobody\t777\tchunked\nMissing\tNobody\t12345\t404\nHuge\tNobody\t12345\thuge\n"
        << "NoTags\tNobody\t0\tnotags\n";
    // The file has Windows line ends, a 1500 ms offset, a tag-only line and lines out of time
    // order, so the parser has real work to do.
    lrc_ = "[ti:Song]\r\n[offset:1500]\r\n[00:01.00]\r\n[00:42.00]" + kHello + "\r\n[00:20.00]end\r\n";
    std::ofstream(dir_ / "service" / "12345.lrc", std::ios::binary) << lrc_;
    std::ofstream(dir_ / "service" / "777.lrc", std::ios::binary) << lrc_;
    // The second argument points the peer at the service folder that holds the index and the lyric
    // files.
    peer_ = std::make_unique<testpeer::HttpPeer>(dir_ / "peer", (dir_ / "service").string());
    DownloadHelper::setBaseUrl(peer_->url(""));
    rec_ = std::make_shared<LyricsRecorder>();
    DownloadHelper::sharedInstance().setDelegate(rec_);
  }
  void TearDown() override {
    peer_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> search(const std::optional<std::string>& song, const std::optional<std::string>& artist) {
    rec_->events.clear();
    DownloadHelper::searchLrc(song, artist);
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return rec_->ended(); }, std::chrono::seconds(60)));
    // Let both flags settle before the next search.
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [] {
          auto& h = DownloadHelper::sharedInstance();
          // Both flags must be clear, or the next search would be refused as overlapping, as the
          // last lyrics test shows.
          return !h.isDownloading() && !h.isRequestLrcId();
        },
        std::chrono::seconds(60)));
    return rec_->events;
  }

  std::filesystem::path dir_;
  std::string lrc_;
  std::unique_ptr<testpeer::HttpPeer> peer_;
  std::shared_ptr<LyricsRecorder> rec_;
};

TEST_F(Lyrics, TwoStepLookupDeliversTheFileAndItParses) {
  // The delegate first gets a file name built from the full song string, then the bytes.
  auto events = search("Singer-Title", "A&B $x");
  EXPECT_EQ(events, (std::vector<std::string>{"name:Singer-Title.lrc", "data"}));
  EXPECT_EQ(rec_->data, lrc_);
  EXPECT_FLOAT_EQ(rec_->last, 1.0f);
  // Only the part after "-" is searched, and "&" or "$" in a name stay inside it.
  ASSERT_EQ(peer_->lines("SEARCH ").size(), 1u);
  EXPECT_EQ(peer_->lines("SEARCH ")[0], "SEARCH title=Title artist=A&B $x");
  // The lyric path puts file 12345 under folder 123, and below 777 lands under 7, so the folder is
  // the id without its last two digits.
  EXPECT_EQ(peer_->lines("START /bdlrc/123/12345.lrc").size(), 1u);

  auto text = decodeGb18030(rec_->data);
  ASSERT_TRUE(text);
  Lyric lyric(*text);
  ASSERT_TRUE(lyric.isLRC());
  EXPECT_EQ(lyric.getMusicName(), "Song");
  auto list = lyric.getList();
  // The tag-only line takes the next line's text; the offset adds 1 s.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], LyricItem("2.000000", "你好"));
  EXPECT_EQ(list[1], LyricItem("21.000000", "end"));
  EXPECT_EQ(list[2], LyricItem("43.000000", "你好"));

  // The cache keeps bytes unchanged under a name that no title can steer.
  for (std::string title : {std::string("Singer-Title"), std::string("../../escape"), std::string("a/b\\c")}) {
    ASSERT_TRUE(LyricCache::save(title, "A&B $x", rec_->data));
    auto p = LyricCache::pathForSong(title, "A&B $x");
    EXPECT_EQ(p.parent_path(), platform::AppPaths::documents() / "lyric") << title;
    EXPECT_EQ(LyricCache::load(title, "A&B $x"), rec_->data);
  }
  // Songs of one title by two artists keep their own lyrics.
  EXPECT_NE(LyricCache::pathForSong("a", "x"), LyricCache::pathForSong("b", "x"));
  EXPECT_NE(LyricCache::pathForSong("Title", "One"), LyricCache::pathForSong("Title", "Two"));
  // The path keeps title and artist apart, so moving a letter from one to the other gives a
  // different file.
  EXPECT_NE(LyricCache::pathForSong("ab", "c"), LyricCache::pathForSong("a", "bc"));
  // The title saved above cannot be loaded under another artist.
  EXPECT_FALSE(LyricCache::load("Singer-Title", "Someone else"));
}

TEST_F(Lyrics, AnswersWithoutALengthAreReadAndErrorStatusesRefused) {
  // Chunked search and lyric answers are read whole.
  EXPECT_EQ(search("Streamed", "Nobody"), (std::vector<std::string>{"data"}));
  EXPECT_EQ(rec_->data, lrc_);
  EXPECT_EQ(peer_->lines("START /bdlrc/7/777.lrc").size(), 1u);
  // A search answered 404 names no song, whatever its body holds.
  size_t lyricFetches = peer_->lines("START /bdlrc/").size();
  EXPECT_EQ(search("Missing", "Nobody"), std::vector<std::string>{"fail:Failed Connection"});
  // And a chunked answer past the cap fails like one too long.
  EXPECT_EQ(search("Huge", "Nobody"), std::vector<std::string>{"fail:Failed Connection"});
  EXPECT_EQ(peer_->lines("START /bdlrc/").size(), lyricFetches);
}

TEST_F(Lyrics, FailuresAreReportedWithTheirTexts) {
  EXPECT_EQ(search("Zero", "Nobody"), std::vector<std::string>{"fail:lrcid number = 0"});
  // A missing lyric file answers 404: an error page is never handed over.
  EXPECT_EQ(search("Lost", "Nobody"), std::vector<std::string>{"fail:Failed Connection"});
  // With no song or no artist, the search fails at once with empty text.
  EXPECT_EQ(search(std::nullopt, "Nobody"), std::vector<std::string>{"fail:"});
  EXPECT_EQ(search("Title", std::nullopt), std::vector<std::string>{"fail:"});

  EXPECT_EQ(search("NoTags", "Nobody"), std::vector<std::string>{"fail:no <lrcid> or </lrcid>"});
  // A service that is not there answers 404: no answer to read an id from.
  DownloadHelper::setBaseUrl(peer_->url("/elsewhere"));
  EXPECT_EQ(search("Title", "A&B $x"), std::vector<std::string>{"fail:Failed Connection"});
  // Nothing is expected to accept a connection on port 1 of the loopback address.
  DownloadHelper::setBaseUrl("http://127.0.0.1:1");
  EXPECT_EQ(search("Title", "A&B $x"), std::vector<std::string>{"fail:Failed Connection"});
  DownloadHelper::setBaseUrl("file:///etc");
  auto bad = search("Title", "A&B $x");
  ASSERT_EQ(bad.size(), 1u);
  // A file base cannot form a request URL, and the failure text quotes the URL built from it.
  EXPECT_EQ(bad[0].rfind("fail:Could not create URL from string file:///etc/x?", 0), 0u);

  // A second search while one runs is refused; the first goes on.
  DownloadHelper::setBaseUrl(peer_->url(""));
  rec_->events.clear();
  DownloadHelper::searchLrc("Title", "A&B $x");
  DownloadHelper::searchLrc("Other", "Someone");
  // The second call fails at once with empty text while the first is still running; the first then
  // adds its name and data, which makes three events.
  ASSERT_EQ(rec_->events, std::vector<std::string>{"fail:"});
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return rec_->events.size() == 3; },
                                                 std::chrono::seconds(60)));
  EXPECT_EQ(rec_->events[2], "data");
  EXPECT_EQ(rec_->data, lrc_);
}

TEST(LyricParsing, LinesTagsOffsetsAndThinning) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<LyricItem> expect;
  } cases[] = {
      {"several tags on a line",
       "[ti:x]\n[00:12.30][01:05.00]La\n[00:03.00]Do\n",
       {{"3.000000", "Do"}, {"12.300000", "La"}, {"65.000000", "La"}}},
      {"tags without text take the next text", "[ti:x]\n[00:01.00]\n[00:32.00]Hi\n",
       {{"1.000000", "Hi"}, {"32.000000", "Hi"}}},
      {"and are thinned like any repeat", "[ti:x]\n[00:01.00]\n[00:02.00]Hi\n", {{"2.000000", "Hi"}}},
      {"offset below a second adds nothing", "[ti:x]\n[offset:500]\n[00:01.00]A\n", {{"1.000000", "A"}}},
      {"quick repeats keep the later lines", "[ti:x]\n[00:10.00]R\n[00:12.00]R\n[00:14.00]R\n",
       {{"12.000000", "R"}, {"14.000000", "R"}}},
      {"a chorus 15 s later keeps both", "[ti:x]\n[00:10.00]R\n[00:25.00]R\n",
       {{"10.000000", "R"}, {"25.000000", "R"}}},
      {"times before the start or past a day are dropped",
       "[ti:x]\n[-01:01.00]early\n[153722867280912:00.00]far\n[1440:00.01]late\n[00:05.00]ok\n",
       {{"5.000000", "ok"}}},
      {"text without a tag and odd tags give nothing", "[ti:x]\nplain\n[ar:someone]Hey\n[aa:bb]x\n[00:05.00]ok\n",
       {{"5.000000", "ok"}}},
  };
  // The 10, 12, 14 case shows the skip. 10 is dropped because 12 matches it within 15 s, and 12
  // then slides into the checked slot. It is never looked at again, so 12 and 14 both stay. -01:01
  // lies before the start and 1440:00.01 lies past the 86400 s of a day.
  for (auto& c : cases) {
    Lyric l(c.text);
    // Every case holds a 00: tag, so each must be recognised as LRC.
    EXPECT_TRUE(l.isLRC() || c.text.find("00:") == std::string::npos) << c.name;
    EXPECT_EQ(l.getList(), c.expect) << c.name;
  }
  // A title alone does not make an LRC file; a time tag is needed, and the title tag is matched
  // without regard to case.
  EXPECT_FALSE(Lyric("[ti:only a title]").isLRC());
  Lyric titled("[TI:Upper]\n[00:01.00]x");
  EXPECT_TRUE(titled.isLRC());
  EXPECT_EQ(titled.getMusicName(), "Upper");
  // Unbracketed text still counts as LRC, but it yields no title.
  Lyric untitled("ti:open 00:00");
  EXPECT_TRUE(untitled.isLRC());
  EXPECT_FALSE(untitled.getMusicName());
  // Leading space is accepted; trailing text and empty input are not.
  for (auto [text, pure] : std::vector<std::pair<std::string, bool>>{
           {"1.5", true}, {" 2", true}, {"1.5x", false}, {"", false}, {"abc", false}})
    EXPECT_EQ(Lyric::isPureFloat(text), pure) << text;
  EXPECT_FALSE(decodeGb18030("\x81"));  // a cut multi-byte sequence
  EXPECT_EQ(decodeGb18030("abc" + kHello), "abc你好");
}

// The sort and the thinning, literally as the lyric view's list is defined:
// an exchange sort, and removal scans that skip the item after a removed one.
void ReferenceSort(std::vector<LyricItem>& items) {
  // Swapping item p with a later one jumps it over the items between, so equal times can change
  // order; the test therefore demands this exact order, not just any sorted one.
  for (std::size_t p = 0; p + 1 < items.size(); ++p)
    for (std::size_t q = p + 1; q < items.size(); ++q)
      if (std::strtof(items[p].first.c_str(), nullptr) > std::strtof(items[q].first.c_str(), nullptr))
        std::swap(items[p], items[q]);
}
void ReferenceThin(std::vector<LyricItem>& items) {
  // After item p is erased, the next item slides into slot p and the loop moves past it; each p
  // removes at most the earlier item of one close pair.
  for (std::size_t p = 0; p + 1 < items.size(); ++p) {
    float tp = std::strtof(items[p].first.c_str(), nullptr);
    for (std::size_t q = p + 1; q < items.size(); ++q)
      if (items[q].second == items[p].second && std::strtof(items[q].first.c_str(), nullptr) - tp < 15) {
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(p));
        break;
      }
  }
}

TEST(LyricParsing, SortAndThinningMatchTheLiteralAlgorithm) {
  // A fixed seed makes every round repeat exactly, so a failing round can be reproduced.
  std::mt19937 rng(26);
  for (int round = 0; round < 3000; ++round) {
    std::vector<LyricItem> items(1 + rng() % 14);
    // Times are half-seconds below spread/2, at most 29.5 s, so many items fall inside the 15 s
    // window.
    int spread = 1 + static_cast<int>(rng() % 60);
    for (std::size_t i = 0; i < items.size(); ++i) {
      char t[32];
      std::snprintf(t, sizeof t, "%f", static_cast<double>(rng() % spread) / 2);
      // Each text is a letter a to c plus a digit, which is 0 for odd indexes and 0 or 1 for even
      // ones; that gives six texts and frequent repeats.
      items[i] = {t, std::string(1, static_cast<char>('a' + rng() % 3)) + std::to_string(i % 2 ? 0 : rng() % 2)};
    }
    auto want = items;
    ReferenceSort(want);
    auto got = items;
    Lyric::sortAllItem(got);
    ASSERT_EQ(got, want) << "sort, round " << round;
    ReferenceThin(want);
    Lyric::deleteItem(got);
    ASSERT_EQ(got, want) << "thinning, round " << round;
  }
}

TEST(LyricParsing, HugeAndOddFilesParseWhole) {
  // Near the download cap: 60,000 timed lines in reverse order, another
  // 60,000 tags on one line, and times that are no numbers.
  std::string text = "[ti:big]\n";
  // The tag [m:s] for line i gives exactly i seconds, from 60000 down to 1, and the distinct texts
  // mean none of these lines is thinned.
  for (int i = 60000; i > 0; --i) text += "[" + std::to_string(i / 60) + ":" + std::to_string(i % 60) + "]l" + std::to_string(i) + "\n";
  for (int i = 0; i < 60000; ++i) text += "[1400:00]";
  // The 60,000 tags at minute 1400 are 84000 s, inside a day; the nan, inf and 1e38 tags must
  // produce nothing.
  text += "same\n[nan:00]x\n[00:inf]y\n[1e38:00]z\n";
  Lyric lyric(text);
  ASSERT_TRUE(lyric.isLRC());
  auto list = lyric.getList();
  // Of the 60,000 equal lines every other one goes: the line after a removed
  // one is not looked at.
  ASSERT_EQ(list.size(), 90000u);
  for (std::size_t i = 1; i < list.size(); ++i)
    ASSERT_LE(std::strtof(list[i - 1].first.c_str(), nullptr), std::strtof(list[i].first.c_str(), nullptr)) << i;
  EXPECT_EQ(list.front(), (LyricItem{"1.000000", "l1"}));
  EXPECT_EQ(list.back(), (LyricItem{"84000.000000", "same"}));
}

}  // namespace
