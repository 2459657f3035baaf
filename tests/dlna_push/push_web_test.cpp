// The hidden media server's web server for pushed files, checked with curl in
// a network namespace of its own: DLNA features, ranges, a 1 GiB file, the
// URL checks (token, entry id, update id), lyric and subtitle files, every
// service description, compressed photos and missing host slots.

#include <gtest/gtest.h>

#include "../support/wait.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"
#include "dlna/dms/dlnadms/dlna_dms_share.h"
#include "push_test_support.h"

using namespace pushtest;

namespace {

// code is 0 when curl got no response, since the '000' it prints parses as 0.
struct Http {
  int code = 0;
  std::string headers;
  std::string body;
};

// Each test gets its own network namespace, a fresh temporary folder, both slot sets and a started
// stack; TearDown empties only the copies and size overrides of the shared log, then deletes the
// folder.
class PushWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = dmctest::TempDir("pushweb");
    RegisterFileSlots();
    RegisterPhotoSlots();
    ASSERT_EQ(stack_.Start(9), 0);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(Log().mutex);
      Log().copies.clear();
      Log().sizeOverride.clear();
    }
    enginetest::Shell("rm -rf " + Quote(dir_));
  }
  std::string Make(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
  // Pushes to an id no peer has: the entry and URL are made, the send fails.
  std::string Push(const std::string& path, int* rc = nullptr) {
    // Zeroed, so the returned URL is empty whenever the call writes none.
    char url[1025] = {};
    DlnaStringS file = Counted(path);
    int r = DlnaApiDmcSetPrivateAVTransportURI(9999, 0, &file, url);
    if (rc) *rc = r;
    return url;
  }
  Http Get(const std::string& url, const std::string& extra = "") {
    Http h;
    std::string hdr = dir_ + "/h.txt", body = dir_ + "/b.bin", code;
    // Headers and body go to files in the temporary folder, and -w leaves only the status code on
    // stdout.
    enginetest::Shell("curl -s -m 60 -D " + Quote(hdr) + " -o " + Quote(body) + " -w '%{http_code}' " +
                          extra + " " + Quote(url),
                      &code);
    h.code = std::atoi(code.c_str());
    h.headers = dmctest::ReadFile(hdr);
    h.body = dmctest::ReadFile(body);
    return h;
  }
  std::string Base(const std::string& url) {
    // Keeps scheme, host and port; a URL without the push path comes back whole.
    return url.substr(0, url.find("/upnp/service/local/"));
  }
  std::string dir_;
  dmctest::Stack stack_;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Byte i is (i*131+7)&0xFF: 7, 138, 13 and so on; 131 is odd, so the 256 bytes of each period
  // all differ and a range read from a wrong offset fails to match unless it is off by a multiple
  // of 256.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

TEST_F(PushWebTest, PushedFileServedWithFeaturesAndRanges) {
  std::string bytes = Pattern(70000);
  std::string photo = Make("pic.jpg", bytes);
  int rc = 0;
  std::string url = Push(photo, &rc);
  EXPECT_EQ(rc, -1) << "no peer has id 9999";
  ASSERT_NE(url.find("/upnp/service/local/" + std::to_string(ulDlnaResetToken.load()) + "/"),
            std::string::npos);

  // Only a request carrying getcontentFeatures.dlna.org gets contentFeatures back; the plain GET
  // below checks the opposite.
  Http whole = Get(url, "-H 'getcontentFeatures.dlna.org: 1'");
  EXPECT_EQ(whole.code, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_NE(whole.headers.find("contentFeatures.dlna.org: DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01"),
            std::string::npos)
      << whole.headers;
  EXPECT_NE(whole.headers.find("CONTENT-TYPE: image/jpeg"), std::string::npos);
  Http plain = Get(url);
  EXPECT_EQ(plain.headers.find("contentFeatures.dlna.org"), std::string::npos);

  // Bytes 1000 to 1999 inclusive are 1000 bytes; the open range below is the last 10 of 70000.
  Http part = Get(url, "-r 1000-1999");
  EXPECT_EQ(part.code, 206);
  EXPECT_EQ(part.body, bytes.substr(1000, 1000));
  Http tail = Get(url, "-r 69990-");
  EXPECT_EQ(tail.code, 206);
  EXPECT_EQ(tail.body, bytes.substr(69990));

  // The same file pushed again keeps its URL.
  EXPECT_EQ(Push(photo), url);
}

TEST_F(PushWebTest, OnlyTheCurrentUrlOfAnEntryIsServed) {
  std::string first = Make("a.mp3", "first");
  std::string url = Push(first);
  ASSERT_FALSE(url.empty());
  std::string base = Base(url);
  std::string token = std::to_string(ulDlnaResetToken.load());
  // 20 is the length of '/upnp/service/local/'.
  std::string tail = url.substr(url.find("/upnp/service/local/") + 20);  // token/update/segment
  ASSERT_EQ(tail.rfind(token + "/", 0), 0u);
  // Example: tail '5/3/0.mp3' with token '5' gives update id '3' and segment '0.mp3'.
  std::string updateId = tail.substr(token.size() + 1, tail.rfind('/') - token.size() - 1);
  std::string seg = tail.substr(tail.rfind('/') + 1);
  ASSERT_EQ(Get(url).code, 200);
  // Each URL changes one part of the valid one: token, update id, segment twice, an encoded parent
  // path, and a raw file path in place of token and id.
  const std::string bad[] = {
      base + "/upnp/service/local/" + std::to_string(ulDlnaResetToken.load() + 1) + "/" + updateId + "/" + seg,
      base + "/upnp/service/local/" + token + "/" + std::to_string(std::stoul(updateId) + 1) + "/" + seg,
      base + "/upnp/service/local/" + token + "/" + updateId + "/10.mp3",
      base + "/upnp/service/local/" + token + "/" + updateId + "/x.mp3",
      base + "/upnp/service/local/" + token + "/" + updateId + "/..%2F..%2Fetc%2Fpasswd",
      base + "/upnp/service/local/" + dir_ + "/a.mp3",
  };
  for (const auto& u : bad) EXPECT_EQ(Get(u).code, 404) << u;

  // Ten newer pushes take the slot: the first URL finds nothing.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(Push(Make("n" + std::to_string(i) + ".mp3", "x")).empty());
  // After ten newer pushes the first URL must answer 404.
  EXPECT_EQ(Get(url).code, 404);
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    // Checks that every path handed to the open slot lay inside the temporary folder, so none of
    // the bad URLs opened a file elsewhere.
    for (const auto& p : Log().opened) EXPECT_EQ(p.rfind(dir_ + "/", 0), 0u) << p;
  }
}

TEST_F(PushWebTest, TrackUriMapsBackOnlyForOurOwnUrl) {
  std::string song = Make("t.mp3", "song");
  std::string url = Push(song);
  ASSERT_FALSE(url.empty());
  // The returned path is heap memory the caller frees.
  char* file = DlnaDmcPrivateFileOfUri(url.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file), song);
  std::free(file);
  std::string token = std::to_string(ulDlnaResetToken.load());
  // Starting at 7 skips the colon of 'http:'; the port is the text between the next colon and the
  // first slash after the host.
  std::string port = url.substr(url.find(':', 7) + 1, url.find('/', 7) - url.find(':', 7) - 1);
  // Other host, other port, other token, other segment, foreign host name: none may map back to a
  // file.
  const std::string others[] = {
      "http://127.0.0.2:" + port + url.substr(url.find('/', 7)),
      "http://127.0.0.1:1" + url.substr(url.find('/', 7)),
      url.substr(0, url.find(token)) + "1" + url.substr(url.find(token) + token.size()),
      url.substr(0, url.rfind('/')) + "/5.mp3",
      "http://example.com/upnp/service/local/" + token + "/0/0.mp3",
  };
  for (const auto& u : others) EXPECT_EQ(DlnaDmcPrivateFileOfUri(u.c_str()), nullptr) << u;
}

TEST_F(PushWebTest, LyricSubtitleAndServiceDescriptions) {
  // The lyric and subtitle files sit beside the pushed media with matching stems; the indices
  // asked below are checked against this order of pushes.
  std::string lrc = Make("Song.lrc", "[00:01]la la");
  std::string srt = Make("Film_en_US.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
  Push(Make("Song.mp3", "mp3"));
  Push(Make("Film.mp4", "mp4"));
  std::string base = Base(Push(Make("Song.mp3", "mp3")));
  Http lyric = Get(base + "/upnp/service/local/lyric/0");
  EXPECT_EQ(lyric.code, 200);
  EXPECT_EQ(lyric.body, "[00:01]la la");
  EXPECT_NE(lyric.headers.find("CONTENT-TYPE: text/lrc"), std::string::npos);
  Http sub = Get(base + "/upnp/service/local/subtitle/1/0");
  EXPECT_EQ(sub.code, 200);
  EXPECT_EQ(sub.body, dmctest::ReadFile(srt));
  EXPECT_NE(sub.headers.find("CONTENT-TYPE: text/srt"), std::string::npos);
  // Neighbouring indices with no file behind them must answer 404.
  for (const char* miss : {"/upnp/service/local/lyric/1", "/upnp/service/local/lyric/11",
                           "/upnp/service/local/subtitle/1/1", "/upnp/service/local/subtitle/0/0"})
    EXPECT_EQ(Get(base + miss).code, 404) << miss;

  // Each service description must come back as text/xml and parse with xmllint.
  for (const char* scpd : {"cds", "cms", "avt", "rcs", "RemoteControlSCPD", "ruic", "ruircuc"}) {
    Http h = Get(base + "/upnp/service/" + scpd + ".xml");
    EXPECT_EQ(h.code, 200) << scpd;
    EXPECT_NE(h.headers.find("text/xml"), std::string::npos) << scpd;
    std::string file = dir_ + "/" + scpd + ".xml";
    WriteFile(file, h.body);
    EXPECT_EQ(enginetest::Shell("xmllint --noout " + Quote(file)), 0) << scpd;
  }
  EXPECT_EQ(Get(base + "/upnp/service/srs.xml").code, 404);
}

TEST_F(PushWebTest, OneGiBFileWholeAndByRange) {
  // 1 GiB made sparse by truncate, so the disk holds little beyond the three marks.
  const int64_t size = int64_t{1} << 30;
  std::string big = dir_ + "/big.mp4";
  std::string head = "HEAD-MARK", mid = "MIDDLE-MARK", end = "END-MARK-0123456";
  ASSERT_EQ(enginetest::Shell("truncate -s " + std::to_string(size) + " " + Quote(big)), 0);
  auto put = [&](int64_t at, const std::string& text) {
    enginetest::Shell("printf %s " + Quote(text) + " | dd of=" + Quote(big) + " bs=1 seek=" +
                      std::to_string(at) + " conv=notrunc status=none");
  };
  put(0, head);
  put(size / 2, mid);
  // The end mark is 16 bytes, so it fills bytes 1073741808 to 1073741823 exactly.
  put(size - static_cast<int64_t>(end.size()), end);
  std::string url = Push(big);
  ASSERT_FALSE(url.empty());
  std::string out;
  // The whole body is counted through size_download and discarded, not kept.
  enginetest::Shell("curl -s -m 120 -o /dev/null -w '%{http_code} %{size_download}' " + Quote(url), &out);
  EXPECT_EQ(out, "200 " + std::to_string(size));
  // The middle mark starts at 536870912 and is 11 bytes long.
  Http h = Get(url, "-r " + std::to_string(size / 2) + "-" + std::to_string(size / 2 + mid.size() - 1));
  EXPECT_EQ(h.code, 206);
  EXPECT_EQ(h.body, mid);
  h = Get(url, "-r " + std::to_string(size - 16) + "-");
  EXPECT_EQ(h.code, 206);
  EXPECT_EQ(h.body, end);
  // Content-Range must state the exact span and the total size.
  EXPECT_NE(h.headers.find("CONTENT-RANGE: bytes " + std::to_string(size - 16) + "-" +
                           std::to_string(size - 1) + "/" + std::to_string(size)),
            std::string::npos)
      << h.headers;
}

TEST_F(PushWebTest, LargePhotoServedFromTheHostsCompressedCopy) {
  // Photos above 524288 bytes go out as the host's copy: 600000 does, 1000 does not.
  ASSERT_EQ(DlnaApiSetConfig(DLNA_CONFIG_COMPRESS_SIZE, 524288), 0);
  std::string photo = Make("large.jpg", Pattern(600000));
  std::string small = Make("small.jpg", Pattern(1000));
  std::string copy = Make("copy-of-large.jpeg", "COMPRESSED");
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().copies[photo] = copy;
    Log().copies[small] = copy;  // below the threshold: never asked
  }
  // The copy keeps the JPEG_SM profile of the original.
  Http h = Get(Push(photo), "-H 'getcontentFeatures.dlna.org: 1'");
  EXPECT_EQ(h.code, 200);
  EXPECT_EQ(h.body, "COMPRESSED");
  EXPECT_NE(h.headers.find("contentFeatures.dlna.org: DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01"),
            std::string::npos);
  EXPECT_EQ(Get(Push(small)).body, Pattern(1000));
  // The close runs on the server's thread after the body went out.
  bool reported = testsupport::WaitUntil(
      [] {
        std::lock_guard<std::mutex> lock(Log().mutex);
        return !Log().compressedClosed.empty();
      },
      std::chrono::seconds(5), std::chrono::milliseconds(50));
  ASSERT_TRUE(reported);
  std::lock_guard<std::mutex> lock(Log().mutex);
  // The close names the copy's path, not the photo's.
  EXPECT_EQ(Log().compressedClosed.front(), copy);
}

// A shared database photo above the threshold goes out as the host's copy too.
TEST_F(PushWebTest, LargeSharedPhotoServedFromTheHostsCompressedCopy) {
  ASSERT_EQ(DlnaApiSetConfig(DLNA_CONFIG_COMPRESS_SIZE, 524288), 0);
  std::string folder = dir_ + "/shared";
  ASSERT_EQ(enginetest::Shell("mkdir -p " + Quote(folder)), 0);
  std::string photo = folder + "/big.jpg";
  WriteFile(photo, Pattern(600000));
  std::string copy = Make("copy.jpeg", "SMALLER");
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().copies[photo] = copy;
  }
  std::vector<char> text(folder.begin(), folder.end());
  text.push_back('\0');
  // The vector gives a writable, terminated copy of the folder's path for the record.
  DlnaDmsShareDir record{1, 1, text.data(), static_cast<uint32_t>(folder.size()), nullptr, 0};
  ASSERT_EQ(DlnaApiDmsUpdateSharedFiles(&record, 1), 0);
  int id = -1;
  // Scans ids 100 to 199 and stops at the first whose URI is the photo; each URI is freed.
  for (int i = 100; i < 200 && id < 0; ++i) {
    char* file = DlnaDBGetItemUri(i, nullptr);
    if (file != nullptr && photo == file) id = i;
    std::free(file);
  }
  ASSERT_GE(id, 0) << "the photo is not in the database";
  // Any push yields the server's base URL.
  std::string base = Base(Push(Make("any.mp3", "x")));
  // A database entry is served at /upnp/service/<token>/<id>, without 'local'.
  Http h = Get(base + "/upnp/service/" + std::to_string(ulDlnaResetToken.load()) + "/" + std::to_string(id),
               "-H 'getcontentFeatures.dlna.org: 1'");
  EXPECT_EQ(h.code, 200);
  EXPECT_EQ(h.body, "SMALLER");
  EXPECT_NE(h.headers.find("contentFeatures.dlna.org: DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01"),
            std::string::npos)
      << h.headers;
}

TEST_F(PushWebTest, RefusalsAndMissingSlots) {
  std::string ok = Make("ok.jpg", "jpeg");
  // A 1024-byte path is refused with 1000, an unknown extension with 1.
  std::string long1024(1024, 'a');
  int rc = 0;
  Push(long1024, &rc);
  EXPECT_EQ(rc, 1000);
  Push(Make("odd.xyz", "?"), &rc);
  EXPECT_EQ(rc, 1);
  std::string url = Push(ok, &rc);
  ASSERT_FALSE(url.empty());

  // Missing slots: the GET fails instead of calling through a null pointer.
  gstDlnaHostFiles.pFnDlnaIosFileOpen = nullptr;
  EXPECT_EQ(Get(url).code, 404);
  // Restores every slot before nulling the size slot alone.
  RegisterFileSlots();
  gstDlnaHostFiles.pFnGetDlnaIosFileSize = nullptr;
  EXPECT_EQ(Get(url).code, 404);
  // Without the size slot a new push is refused with 1.
  Push(Make("new.jpg", "n"), &rc);
  EXPECT_EQ(rc, 1);
  RegisterFileSlots();

  // Once the stack is destroyed a push returns 1004.
  DlnaApiStackDestroy();
  Push(ok, &rc);
  EXPECT_EQ(rc, 1004);
}

}  // namespace
