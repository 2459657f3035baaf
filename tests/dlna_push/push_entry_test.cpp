// Pushed-file entries and their DIDL-Lite, without the network: the ten-slot
// table, reuse by path and size, eviction and id wrap, refusals, lyric and
// subtitle files, and the metadata document as xmllint reads it.

#include <gtest/gtest.h>

#include "dlna/common/dlna_stack_config.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"
#include "upnp/api/upnp_init.h"
#include "push_test_support.h"

using namespace pushtest;

namespace {

const char* TestAddress() { return "10.1.2.3"; }
int TestPort(uint32_t) { return 50001; }

// Each test starts from the default MIME list, registered host file slots, a fresh private list,
// entry ids from 0, the fixed address hooks and reset token 77; TearDown undoes all of it and
// deletes the temporary directory.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dmctest::TempDir("entry");
    ASSERT_EQ(DlnaApiSetDmsMimeTypeList(gstDlnaDmsMimeTypeListDefault, DLNA_DMS_DEFAULT_MIME_ROWS), 0);
    RegisterFileSlots();
    ASSERT_EQ(DlnaDmsCreatePrivateList(7), 0);
    // The first accepted file therefore gets id 0, which several asserts rely on.
    giDlnaEntryID = 0;
    g_pfnDlnaDmsServerIpAddress = TestAddress;
    g_pfnDlnaDmsServerPort = TestPort;
    // This token shows up in pushed URLs, as in "/upnp/service/local/77/4/<id>.jpg" below.
    ulDlnaResetToken = 77;
  }
  void TearDown() override {
    DlnaDmsFreeAllPrivateList();
    DlnaDmsFreeMimeTypeList();
    // Tests null out single host slots, so they are reset here to keep later tests from inheriting
    // a missing slot.
    gstDlnaHostFiles = DlnaHostFileSlots{};
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().sizeOverride.clear();
    enginetest::Shell("rm -rf " + Quote(dir_));
  }
  // Writes the bytes (4 by default) under the temporary directory and returns the full path.
  std::string Make(const std::string& name, const std::string& bytes = "data") {
    std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
  // The add runs under the private-file mutex; `update` becomes the update id of a newly made
  // entry only.
  DlnaDmsEntry* Add(const std::string& path, uint32_t update = 3) {
    std::lock_guard<std::recursive_mutex> lock(gPrivateFileMutex);
    return DlnaDmsAddPrivateFile(path.c_str(), update);
  }
  std::string dir_;
};

// Reuse is keyed on path and size: the same 3-byte file returns the same entry even with update 9,
// while a 6-byte rewrite makes entry 1 and drops entry 0.
TEST_F(EntryTest, RepeatPushReusesTheEntryUntilTheSizeChanges) {
  std::string song = Make("song.mp3", "abc");
  DlnaDmsEntry* first = Add(song, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->iEntryId, 0);
  EXPECT_EQ(first->ulUpdateId, 3u);
  EXPECT_STREQ(first->pcUrl, "0.mp3");
  EXPECT_STREQ(first->pcTitle, "song");
  EXPECT_STREQ(first->pstMimeType->pcUpnpClass, "object.item.audioItem.musicTrack");
  EXPECT_EQ(first->llSize, 3);

  DlnaDmsEntry* again = Add(song, 9);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->iEntryId, 0);
  EXPECT_EQ(again->ulUpdateId, 3u) << "a reused entry keeps its update id and so its URL";

  WriteFile(song, "abcdef");
  DlnaDmsEntry* changed = Add(song, 9);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->iEntryId, 1);
  EXPECT_EQ(changed->ulUpdateId, 9u);
  EXPECT_EQ(DlnaDmsGetPrivateEntry(0), nullptr) << "the old entry is gone";
}

TEST_F(EntryTest, SizesAbove4GiBAreKeptWhole) {
  std::string big = Make("big.mp4");
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    // 2^32 + 5 = 4294967301 bytes, reported through the size override instead of the 4 real bytes.
    Log().sizeOverride[big] = (int64_t{1} << 32) + 5;
  }
  DlnaDmsEntry* e = Add(big);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->llSize, (int64_t{1} << 32) + 5);
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().sizeOverride[big] = 5;  // same low 32 bits: still a different file
  }
  // Size 5 matches the low 32 bits of the previous size, so a new nonzero id shows the comparison
  // uses all 64 bits.
  DlnaDmsEntry* e2 = Add(big);
  ASSERT_NE(e2, nullptr);
  EXPECT_NE(e2->iEntryId, 0);
  EXPECT_EQ(e2->llSize, 5);
}

TEST_F(EntryTest, TheEleventhPushTakesTheFirstSlotAndOldIdsFindNothing) {
  // Ids 0 to 10 are handed out; with ten slots the eleventh file (id 10) lands in slot 0,
  // replacing id 0.
  for (int i = 0; i < 11; ++i) ASSERT_NE(Add(Make("p" + std::to_string(i) + ".jpg")), nullptr);
  DlnaDmsEntry* slot0 = DlnaDmsGetPrivateEntry(0);
  ASSERT_NE(slot0, nullptr);
  EXPECT_EQ(slot0->iEntryId, 10);
  // Get reaches slot 0 through both 0 and 10, while Find also requires the stored id to match, so
  // only 10 finds it.
  EXPECT_EQ(DlnaDmsGetPrivateEntry(10), slot0);
  EXPECT_EQ(DlnaDmsFindPrivateEntry(0), nullptr) << "an old id must not reach the newer file";
  EXPECT_EQ(DlnaDmsFindPrivateEntry(10), slot0);
  EXPECT_EQ(DlnaDmsGetPrivateEntry(-1), nullptr);

  // Id 100000 also lands in slot 0; the next add wraps the counter to 0, which again takes slot 0
  // and evicts 100000.
  giDlnaEntryID = 100000;
  DlnaDmsEntry* last = Add(Make("wrap1.jpg"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->iEntryId, 100000);
  DlnaDmsEntry* wrapped = Add(Make("wrap2.jpg"));
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->iEntryId, 0);
  EXPECT_EQ(DlnaDmsFindPrivateEntry(100000), nullptr) << "id 0 evicts 100000 from slot 0";
}

TEST_F(EntryTest, FilesTheHostCannotDescribeAreRefused) {
  struct Case {
    const char* name;
    int64_t size;  // -2: the real size
  } cases[] = {{"unknown.xyz", -2}, {"noext", -2}, {"empty.jpg", 0}, {"gone.jpg", -1}};
  for (const auto& c : cases) {
    std::string path = Make(c.name);
    if (c.size != -2) {
      std::lock_guard<std::mutex> lock(Log().mutex);
      Log().sizeOverride[path] = c.size;
    }
    EXPECT_EQ(Add(path), nullptr) << c.name;
  }
  // Refusals take no slot: all ten stay empty.
  for (int i = 0; i < DLNA_PRIVATE_FILE_SLOTS; ++i) EXPECT_EQ(gstPrivateFileList[i], nullptr);

  // Missing slots are failures, never calls through a null pointer.
  std::string ok = Make("ok.jpg");
  // Each pass re-registers every slot, then clears just one text slot, so only that one is
  // missing.
  for (DlnaIosFileTextFn DlnaHostFileSlots::*slot :
       {&DlnaHostFileSlots::pFnGetDlnaIosFileExtension, &DlnaHostFileSlots::pFnGetDlnaIosFileTitle}) {
    RegisterFileSlots();
    gstDlnaHostFiles.*slot = nullptr;
    EXPECT_EQ(Add(ok), nullptr);
  }
  // The size slot is checked on its own, after all slots are registered again.
  RegisterFileSlots();
  gstDlnaHostFiles.pFnGetDlnaIosFileSize = nullptr;
  EXPECT_EQ(Add(ok), nullptr);
}

TEST_F(EntryTest, PathLengthLimit) {
  // 1023 characters pass (0) and 1024 fail (1); a null buffer of length 0 and a null pointer also
  // fail.
  std::string p1023(1023, 'a'), p1024(1024, 'a');
  DlnaStringS ok = Counted(p1023), tooLong = Counted(p1024), empty{nullptr, 0};
  EXPECT_EQ(DlnaValidatePrivateFile(&ok), 0);
  EXPECT_EQ(DlnaValidatePrivateFile(&tooLong), 1);
  EXPECT_EQ(DlnaValidatePrivateFile(&empty), 1);
  EXPECT_EQ(DlnaValidatePrivateFile(nullptr), 1);
}

// Song.lrc sits beside Song.mp3 under the same stem; the film has subtitles but no lyric.
TEST_F(EntryTest, LyricAndSubtitlesBesideTheFile) {
  std::string song = Make("Song.mp3");
  std::string lrc = Make("Song.lrc", "[00:01]la");
  std::string film = Make("Film.mp4");
  std::string zh = Make("Film_zh_CN.srt", "zh"), en = Make("Film_en_US.srt", "en");
  DlnaDmsEntry* s = Add(song);
  DlnaDmsEntry* f = Add(film);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(f, nullptr);
  // Returned paths are heap strings the caller frees.
  char* lyric = DlnaDmsLocalGetLyricPath(s->iEntryId);
  ASSERT_NE(lyric, nullptr);
  EXPECT_EQ(std::string(lyric), lrc);
  std::free(lyric);
  EXPECT_EQ(DlnaDmsLocalGetLyricPath(f->iEntryId), nullptr);
  char* first = DlnaDmsLocalGetSubTitlePath(f->iEntryId, 0);
  char* second = DlnaDmsLocalGetSubTitlePath(f->iEntryId, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Index 0 is en_US although the zh_CN file was written first, so the order is not creation
  // order; index 2 finds nothing.
  EXPECT_EQ(std::string(first), en);
  EXPECT_EQ(std::string(second), zh);
  std::free(first);
  std::free(second);
  EXPECT_EQ(DlnaDmsLocalGetSubTitlePath(f->iEntryId, 2), nullptr);

  int id = -1;
  // The entry id is read from a subtitle path: 12 here, and 1 is returned for text that does not
  // parse.
  EXPECT_EQ(DlnaDmsGetVideoId("/upnp/service/local/subtitle/12/1", &id), 0);
  EXPECT_EQ(id, 12);
  EXPECT_EQ(DlnaDmsGetVideoId("nothing", &id), 1);
}

// The metadata of a pushed file, read back by xmllint: one item, parentID -1,
// restricted 1, every text escaped once.
TEST_F(EntryTest, MetadataIsOneEscapedItemThatXmllintReads) {
  // Both texts from the engine's address (none while it is down), as in a
  // running stack.
  g_pfnDlnaDmsServerIpAddress = [] { return UpnpGetServerIpAddress(); };
  g_pfnDlnaDmsServerPort = [](uint32_t h) { return static_cast<int>(UpnpGetServerPort(static_cast<int>(h))); };
  // The title holds &, <, > and both quote kinds and also forms the file name, so escaping is
  // checked on a real path.
  std::string title = "Tom & Jerry <\"live\"> 'x'";
  // 1000 bytes, read back below as the res size attribute.
  std::string path = Make(title + ".jpg", std::string(1000, 'j'));
  DlnaDmsEntry* e = Add(path, 4);
  ASSERT_NE(e, nullptr);
  char* meta = DlnaGeneratePrivateFileMetadata(e);
  char* url = DlnaGeneratePrivateFileURI(e, 7);
  ASSERT_NE(meta, nullptr);
  ASSERT_NE(url, nullptr);
  std::string doc = meta;
  std::free(meta);
  // rfind at position 0 is a starts-with check on the exact DIDL-Lite root element.
  EXPECT_EQ(doc.rfind("<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" "
                      "xmlns:zorvan=\"urn:schemas-upnp-org:metadata-1-0/upnp/zorvan/\">",
                      0),
            0u);
  // A doubled escape would mean the title was escaped twice.
  EXPECT_EQ(doc.find("&amp;amp;"), std::string::npos);
  EXPECT_NE(doc.find("<dc:title>Tom &amp; Jerry &lt;"), std::string::npos);
  std::string file = dir_ + "/meta.xml";
  WriteFile(file, doc);
  // Runs xmllint on the saved document and drops its trailing newline.
  auto xpath = [&](const std::string& expr) {
    std::string out;
    enginetest::Shell("xmllint --xpath " + Quote(expr) + " " + Quote(file), &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  // local-name() matches elements without binding the namespaces in the XPath.
  const std::string ns = "/*[local-name()='DIDL-Lite']/*[local-name()='item']";
  EXPECT_EQ(xpath("count(" + ns + ")"), "1");
  EXPECT_EQ(xpath("string(" + ns + "/@parentID)"), "-1");
  EXPECT_EQ(xpath("string(" + ns + "/@restricted)"), "1");
  EXPECT_EQ(xpath("string(" + ns + "/@id)"), std::to_string(e->iEntryId));
  // xmllint unescapes the text, so getting the original title back proves it was escaped exactly
  // once.
  EXPECT_EQ(xpath("string(" + ns + "/*[local-name()='title'])"), title);
  EXPECT_EQ(xpath("string(" + ns + "/*[local-name()='res'])"), std::string(url));
  EXPECT_EQ(xpath("string(" + ns + "/*[local-name()='res']/@size)"), "1000");
  EXPECT_EQ(xpath("string(" + ns + "/*[local-name()='res']/@protocolInfo)"),
            "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01");
  // The URL is the address, then the reset token 77, update id 4, entry id and the extension.
  EXPECT_EQ(std::string(url), "http://:0"
                                  "/upnp/service/local/77/4/" + std::to_string(e->iEntryId) + ".jpg");
  std::free(url);
}

TEST_F(EntryTest, MetadataCarriesLyricAndSubtitleAddresses) {
  Make("Song.lrc", "[00:01]la");
  Make("Film_zh_CN.srt", "zh");
  DlnaDmsEntry* s = Add(Make("Song.mp3"));
  DlnaDmsEntry* f = Add(Make("Film.mp4"));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(f, nullptr);
  char* sm = DlnaGeneratePrivateFileMetadata(s);
  char* fm = DlnaGeneratePrivateFileMetadata(f);
  ASSERT_NE(sm, nullptr);
  ASSERT_NE(fm, nullptr);
  EXPECT_NE(std::string(sm).find("<upnp:lyricsURI>http://10.1.2.3:50001/upnp/service/local/lyric/" +
                                 std::to_string(s->iEntryId) + "</upnp:lyricsURI>"),
            std::string::npos);
  EXPECT_NE(std::string(fm).find("<upnp:subtitleList><upnp:subtitleuri language=\"zh_CN\">"
                                 "http://10.1.2.3:50001/upnp/service/local/subtitle/" +
                                 std::to_string(f->iEntryId) + "/0</upnp:subtitleuri></upnp:subtitleList>"),
            std::string::npos);
  std::free(sm);
  std::free(fm);
}

}  // namespace
