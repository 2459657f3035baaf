// Upload entries without the network: CreateObject through the dispatcher, the
// engine's upload hooks called as the web server calls them, and the automatic
// destroy on a running timer with a short delay.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "../dlna_db/db_fixture.h"
#include "../support/wait.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_upload_entry.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds_upload.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_mime_default.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/threadutil/TimerThread.h"

namespace {
// Returns the text after the last dot, or "" when there is none; "/x/song.mp3" gives "mp3".
std::string Ext(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot + 1);
}
// The rfind of '/' gives npos when there is no slash, and npos + 1 wraps to 0, so the whole path
// is kept; the part from the last dot is dropped. "/x/song.mp3" gives "song", and a name without a
// dot is kept whole.
std::string Base(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}
// Copies text into one of eight thread-local slots in turn and returns a malloc'd DlnaStringS that
// points into that slot. The ninth call on a thread overwrites the first slot, so a returned
// string's bytes last only until eight more calls.
DlnaStringS* Record(const std::string& text) {
  static thread_local std::string keep[8];
  static thread_local int next = 0;
  std::string& slot = keep[next++ % 8];
  slot = text;
  auto* r = static_cast<DlnaStringS*>(std::malloc(sizeof(DlnaStringS)));
  *r = {reinterpret_cast<unsigned char*>(slot.data()), static_cast<unsigned>(slot.size())};
  return r;
}
// SetUp installs these as the host's extension and title hooks, so extensions and titles come
// straight from the path.
DlnaStringS* HostExtension(const char* path) { return Record(Ext(path)); }
DlnaStringS* HostTitle(const char* path) { return Record(Base(path)); }

// The constructor sends one CreateObject request through DlnaDmsHandleActionRequest and returns
// once it has been handled. The destructor frees the request and result documents, so Out, Id and
// UploadPath must be called while the object lives.
struct Create {
  SoapActionRequest req{};
  explicit Create(const std::string& title, const std::string& cls = "object.item.audioItem.musicTrack",
                  const std::string& protocolInfo = "") {
    std::strcpy(req.ServiceID, "urn:upnp-org:serviceId:ContentDirectory");
    std::strcpy(req.ActionName, "CreateObject");
    // The DIDL is escaped with &lt; and &gt; because it travels as the text of Elements. A res
    // element is added only when protocolInfo is given, which lets a case choose another MIME type
    // and so another file extension, such as audio/wav giving .wav.
    std::string didl =
        "&lt;DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"&gt;"
        "&lt;item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"&gt;&lt;dc:title&gt;" +
        title + "&lt;/dc:title&gt;&lt;upnp:class&gt;" + cls + "&lt;/upnp:class&gt;" +
        (protocolInfo.empty() ? "" : "&lt;res protocolInfo=\"" + protocolInfo + "\"/&gt;") +
        "&lt;/item&gt;&lt;/DIDL-Lite&gt;";
    std::string text = "<u:CreateObject xmlns:u=\"urn:x\"><ContainerID>DLNA.ORG_AnyContainer</ContainerID><Elements>" +
                       didl + "</Elements></u:CreateObject>";
    EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &req.ActionRequest), IXML_SUCCESS);
    DlnaDmsHandleActionRequest(&req);
  }
  ~Create() {
    ixmlDocument_free(req.ActionRequest);
    if (req.ActionResult) ixmlDocument_free(req.ActionResult);
  }
  // Returns the text of the first element named name in the result. It returns "" when there is no
  // result, no such element or no text child.
  std::string Out(const char* name) {
    IXML_NodeList* l = req.ActionResult ? ixmlDocument_getElementsByTagName(req.ActionResult, name) : nullptr;
    std::string v;
    if (l) {
      IXML_Node* t = ixmlNode_getFirstChild(ixmlNodeList_item(l, 0));
      v = t ? ixmlNode_getNodeValue(t) : "";
      ixmlNodeList_free(l);
    }
    return v;
  }
  // atoi of an empty string gives 0, so a failed action reads as Id 0.
  int Id() { return std::atoi(Out("ObjectID").c_str()); }
  // The path of the importUri, as the web server hands it to the start hook.
  std::string UploadPath() {
    std::smatch m;
    std::string result = Out("Result");
    return std::regex_search(result, m, std::regex("importUri=\"http://[^/]*(/[^\"]*)\"")) ? m[1].str() : "";
  }
};

// SetUp starts a thread pool and the timer thread that runs the destroy timers, loads the default
// MIME list, installs the host hooks and points the default upload folder into dir_. TearDown
// stops the timer thread and pool before it frees the entries and restores the globals.
class UploadEntryTest : public DbTest {
 public:
  void SetUp() override {
    DbTest::SetUp();
    gbSharedDirInvk = 0;
    pgstDlnaDmsHdl->ulDmsState = 1;
    ASSERT_EQ(ThreadPoolInit(&pool_, nullptr), 0);
    ASSERT_EQ(TimerThreadInit(&gTimerThread, &pool_), 0);
    ASSERT_EQ(DlnaApiSetDmsMimeTypeList(gstDlnaDmsMimeTypeListDefault, DLNA_DMS_DEFAULT_MIME_ROWS), 0);
    // The host slots are saved so that TearDown can put them back for the tests that follow.
    saved_ = gstDlnaHostFiles;
    gstDlnaHostFiles.pFnGetDlnaIosFileExtension = HostExtension;
    gstDlnaHostFiles.pFnGetDlnaIosFileTitle = HostTitle;
    gstDlnaHostFiles.pFnGetDlnaIosFileSize = nullptr;
    folder_ = dir_ + "/NuvaroDmsDefaultUploadDir";
    // strdup is used because TearDown releases the name with std::free.
    g_DLNADefaultDownloadContainerName = strdup(folder_.c_str());
    g_ulCurrentRunningModules |= DLNA_MODULE_DMS;
    // A 30 s default keeps the entries alive through a test unless that test lowers the delay;
    // TearDown restores the value.
    gDlnaDmsAutoDestroyMs = 30000;
  }
  void TearDown() override {
    TimerThreadShutdown(&gTimerThread);
    ThreadPoolShutdown(&pool_);
    g_ulCurrentRunningModules &= ~static_cast<uint32_t>(DLNA_MODULE_DMS);
    DlnaDmsFreeBrotherMemory();
    std::free(g_DLNADefaultDownloadContainerName);
    g_DLNADefaultDownloadContainerName = nullptr;
    gstDlnaHostFiles = saved_;
    DlnaDmsFreeMimeTypeList();
    gDlnaDmsAutoDestroyMs = 30000;
    DbTest::TearDown();
  }
  // Returns "1" while the object's row exists and "0" once it is gone. Listed reports whether the
  // entry is still in the linked list.
  std::string Count(int id) { return Q1("SELECT COUNT(*) FROM DLNAObjectTable WHERE ObjectId = " + std::to_string(id)); }
  bool Listed(int id) { return DlnaDmsGetEntryFromLinkedList(id) != nullptr; }

  ThreadPool pool_{};
  DlnaHostFileSlots saved_{};
  std::string folder_;
};

TEST_F(UploadEntryTest, AnEntryWithoutContentIsDestroyedByTheTimer) {
  // Long enough that a loaded machine still looks at the entry before it goes.
  gDlnaDmsAutoDestroyMs = 2000;
  Create c("song");
  ASSERT_EQ(c.req.ErrCode, 0) << c.req.ErrStr;
  int id = c.Id();
  EXPECT_TRUE(Listed(id));
  EXPECT_EQ(Count(id), "1");
  // The new object is marked as waiting for its upload.
  EXPECT_EQ(Q1("SELECT UploadInprogress FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(id)), "1");
  // Polls every 10 ms, up to kWaitLimit, for the timer to take the entry out of the list.
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return !Listed(id); }, testsupport::kWaitLimit, std::chrono::milliseconds(10)));
  EXPECT_EQ(Count(id), "0");
  // The shared delete list and notify flag are read while holding gMetaDataMutex.
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  bool inLastDel = false;
  for (uint32_t i = 0; i < pgstDlnaDmsHdl->uiDelIdCnt; ++i)
    inLastDel |= pgstDlnaDmsHdl->pstDelIdList[i].objID == id;
  // The destroyed id is among the ids of the last deletion, and a notify is pending.
  EXPECT_TRUE(inLastDel);
  EXPECT_EQ(pgstDlnaDmsHdl->bNeedNotify, 1u);
}

TEST_F(UploadEntryTest, UploadHooksAcceptOnlyTheEntrysOwnAddress) {
  // The short delay makes the timer a real race: only a start that stops it keeps the entry alive
  // for the rest of the test.
  gDlnaDmsAutoDestroyMs = 300;
  Create c("song");
  ASSERT_EQ(c.req.ErrCode, 0) << c.req.ErrStr;
  int id = c.Id();
  std::string path = c.UploadPath();
  ASSERT_NE(path.find("/item?id=" + std::to_string(id)), std::string::npos) << path;
  char* target = nullptr;
  int oid = 0, upd = 0;
  // Another update id, another object, no object: refused, nothing handed out.
  std::string other = std::regex_replace(path, std::regex("/(\\d+)/item"), "/999/item");
  // The refused addresses are a wrong update id, an unknown object, id 0 and a path outside the
  // upload form. Each refusal returns 1 and leaves target null.
  for (const std::string& p : {other, path.substr(0, path.find("item?id=")) + "item?id=99999",
                               path.substr(0, path.find("item?id=")) + "item?id=0", std::string("/upnp/service/x")}) {
    EXPECT_EQ(DlnaDmsProcStartUploadMsg(p.c_str(), &target, &oid, &upd), 1) << p;
    EXPECT_EQ(target, nullptr);
  }
  ASSERT_EQ(DlnaDmsProcStartUploadMsg(path.c_str(), &target, &oid, &upd), 0);
  ASSERT_NE(target, nullptr);
  // The file name is the title plus the extension of the track class's default MIME type.
  EXPECT_EQ(std::string(target), folder_ + "/song.mp3");
  EXPECT_EQ(oid, id);
  // The start stopped the automatic destroy: no timer is left for the entry.
  EXPECT_EQ(DlnaDmsGetEntryFromLinkedList(id)->iDestroyTimerId, -1);
  std::ofstream(target) << std::string(4321, 'x');
  // A finish with the wrong update id is refused. The right one, with the success flag 1, clears
  // UploadInprogress and records the size of the 4321 bytes written.
  EXPECT_EQ(DlnaDmsProcFinishUploadMsg(oid, upd + 1, 1), 1);
  EXPECT_EQ(DlnaDmsProcFinishUploadMsg(oid, upd, 1), 0);
  EXPECT_EQ(Q1("SELECT UploadInprogress FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(id)), "0");
  EXPECT_EQ(Q1("SELECT Size FROM DLNARerezoDuzAudioItemTable WHERE ObjectId = " + std::to_string(id)), "4321");
  EXPECT_TRUE(Listed(id));
  // target is released here with std::free, so the start hook hands the caller a malloc'd path.
  std::free(target);
}

TEST_F(UploadEntryTest, AFailedBodyTakesEntryObjectAndPartialFile) {
  Create c("song");
  ASSERT_EQ(c.req.ErrCode, 0);
  int id = c.Id();
  char* target = nullptr;
  int oid = 0, upd = 0;
  ASSERT_EQ(DlnaDmsProcStartUploadMsg(c.UploadPath().c_str(), &target, &oid, &upd), 0);
  std::ofstream(target) << "partial";
  // A finish with the flag 0 removes the entry, its object and the partial file.
  EXPECT_EQ(DlnaDmsProcFinishUploadMsg(oid, upd, 0), 0);
  EXPECT_FALSE(Listed(id));
  EXPECT_EQ(Count(id), "0");
  struct stat st{};
  EXPECT_NE(::stat(target, &st), 0) << "the partial file is removed";
  std::free(target);
}

TEST_F(UploadEntryTest, SeveralUploadsShareOneFolderEntry) {
  Create a("first");
  Create b("second");
  Create again("first");
  Create video("first", "object.item.videoItem");
  ASSERT_EQ(a.req.ErrCode, 0) << a.req.ErrStr;
  ASSERT_EQ(b.req.ErrCode, 0) << b.req.ErrStr;
  // The second "first" track would get the same file name as the waiting one, so it is refused
  // with 501.
  EXPECT_EQ(again.req.ErrCode, 501) << "the name is taken while the first waits";
  EXPECT_EQ(video.req.ErrCode, 0) << "first.mpeg is titled as first.mp3 is, but its name is free";
  EXPECT_NE(a.Id(), b.Id());
  EXPECT_NE(video.Id(), a.Id());
  // All three accepted uploads share one folder object titled after the default folder.
  EXPECT_EQ(Q1("SELECT COUNT(*) FROM DLNAObjectBasePropertiesTable WHERE Title = 'NuvaroDmsDefaultUploadDir'"), "1");
  DlnaDmsEntry* head = DlnaDmsGetDefaultUploadContainer();
  ASSERT_NE(head, nullptr);
  // The head of the list is the folder entry, and the newest upload follows it directly.
  EXPECT_EQ(head->pstNext->iEntryId, video.Id()) << "new entries go right after the head";
}

// A title may come again; a file name may not while its file or a waiting
// entry holds it.
TEST_F(UploadEntryTest, ASecondUploadOfATitleGetsItsOwnObjectUnlessItsFileNameIsTaken) {
  struct Case {
    const char* what;
    const char* title;
    const char* cls;
    // An empty string adds no res element, so the class's default MIME type decides the extension.
    const char* first_protocol;   // the first upload of the title
    bool first_arrives;           // its content is posted and finished
    const char* second_cls;       // the second CreateObject of the same title
    const char* second_protocol;
    int answer;                   // of the second
    // This is compared with the start hook's target under the upload folder.
    const char* second_file;      // the second's file, when made
  };
  const Case cases[] = {
      // Tracks and videos are titled without their extension: both are "song".
      {"video after a track, first waiting", "song", "object.item.audioItem.musicTrack", "", false,
       "object.item.videoItem", "", 0, "song.mpeg"},
      {"video after a track, first arrived", "tune", "object.item.audioItem.musicTrack", "", true,
       "object.item.videoItem", "", 0, "tune.mpeg"},
      {"track under another extension, first arrived", "air", "object.item.audioItem.musicTrack", "", true,
       "object.item.audioItem.musicTrack", "http-get:*:audio/wav:*", 0, "air.wav"},
      {"photo under another extension, first waiting", "holiday", "object.item.imageItem.photo", "", false,
       "object.item.imageItem.photo", "http-get:*:image/png:*", 0, "holiday.png"},
      {"photo under another extension, first arrived", "beach", "object.item.imageItem.photo", "", true,
       "object.item.imageItem.photo", "http-get:*:image/png:*", 0, "beach.png"},
      {"the same file name while the first waits", "sunset", "object.item.imageItem.photo", "", false,
       "object.item.imageItem.photo", "", 501, nullptr},
      {"the same file name once the first arrived", "garden", "object.item.imageItem.photo", "", true,
       "object.item.imageItem.photo", "", 501, nullptr},
      {"a track after a photo", "party", "object.item.imageItem.photo", "", true,
       "object.item.audioItem.musicTrack", "", 0, "party.mp3"},
  };
  // Each case uses its own title, so the objects left by earlier cases do not collide with it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Create first(c.title, c.cls, c.first_protocol);
    ASSERT_EQ(first.req.ErrCode, 0) << first.req.ErrStr;
    int firstId = first.Id();
    // A first upload that arrives is started and finished, which turns its waiting entry into a
    // stored file of that name.
    if (c.first_arrives) {
      char* target = nullptr;
      int oid = 0, upd = 0;
      ASSERT_EQ(DlnaDmsProcStartUploadMsg(first.UploadPath().c_str(), &target, &oid, &upd), 0);
      std::ofstream(target) << "first";
      EXPECT_EQ(DlnaDmsProcFinishUploadMsg(oid, upd, 1), 0);
      std::free(target);
    }
    Create second(c.title, c.second_cls, c.second_protocol);
    EXPECT_EQ(second.req.ErrCode, c.answer) << second.req.ErrStr;
    // The first keeps its object whatever happened to the second.
    EXPECT_TRUE(Listed(firstId));
    EXPECT_EQ(Count(firstId), "1");
    // A refused second has no object, so there is nothing more to check.
    if (c.answer != 0) continue;
    int secondId = second.Id();
    EXPECT_NE(secondId, firstId);
    EXPECT_TRUE(Listed(secondId));
    EXPECT_EQ(Count(secondId), "1");
    // Its content lands in its own file and finishes its own object.
    char* target = nullptr;
    int oid = 0, upd = 0;
    ASSERT_EQ(DlnaDmsProcStartUploadMsg(second.UploadPath().c_str(), &target, &oid, &upd), 0);
    EXPECT_EQ(oid, secondId);
    EXPECT_EQ(std::string(target), folder_ + "/" + c.second_file);
    std::ofstream(target) << "second";
    EXPECT_EQ(DlnaDmsProcFinishUploadMsg(oid, upd, 1), 0);
    EXPECT_EQ(Q1("SELECT UploadInprogress FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(secondId)),
              "0");
    std::free(target);
  }
}
}  // namespace
