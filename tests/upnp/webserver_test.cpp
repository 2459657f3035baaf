// The web server over real sockets: the raw-socket Python client
// (web/web_client.py) and curl talk to a started engine on loopback.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>
#include "upnp/ixml/ixml.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "../support/wait.h"
#include "engine_test_support.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_init.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/webserver.h"
#include "upnp/genlib/net/sock_array.h"

namespace {

using enginetest::Shell;

// Byte i of every test file is (offset % 251), so any slice can be checked.
struct TestFile {
  // By default a file is readable, not a directory, reads stop at its length (produced -1) and
  // bytes follow the offset pattern (empty text).
  TestFile(int64_t l, const char* t, const char* f, int r = 1, int d = 0, int64_t p = -1,
           std::string x = {})
      : length(l), type(t), features(f), readable(r), directory(d), produced(p), text(std::move(x)) {}
  // Negative values mean the length is unknown; -3 also makes Read hand out at most 1000 bytes per
  // call.
  int64_t length;
  const char* type;
  const char* features;
  int readable;
  int directory;
  int64_t produced;  // for unknown lengths: bytes the reads give before the end
  std::string text;  // fixed content instead of the pattern
};

// Five gibibytes plus seven bytes, so sizes and offsets need more than 32 bits.
const int64_t kBig = 5LL * 1024 * 1024 * 1024 + 7;

std::map<std::string, TestFile>& Files() {
  static std::map<std::string, TestFile> files = {
      {"/upnp/service/file1000.bin", {1000, "video/mpeg", "DLNA.ORG_OP=01;DLNA.ORG_CI=0"}},
      {"/upnp/service/photo.jpg", {300, "image/jpeg", "DLNA.ORG_PN=JPEG_SM"}},
      {"/upnp/service/song.mp3", {500, "audio/mpeg", nullptr}},
      {"/upnp/service/live.ts", {-3, "video/mpeg", nullptr, 1, 0, 5000}},
      {"/upnp/service/stream.bin", {-1, "application/octet-stream", nullptr, 1, 0, 700}},
      {"/upnp/service/secret.bin", {10, "text/plain", nullptr, 0}},
      {"/upnp/service/folder", {0, "text/html", nullptr, 1, 1}},
      {"/upnp/service/folder/index.html",
       {20, "text/html", nullptr, 1, 0, -1, "<html>index</html>\n\n"}},
      {"/upnp/service/big.bin", {kBig, "video/mpeg", nullptr}},
      {"/upnp/service/empty.bin", {0, "audio/mpeg", nullptr}},
      {"/upnp/service/broken.bin", {1000, "audio/mpeg", nullptr, 1, 0, 400}},
      // Known and sized, but the host refuses to open it (a read it does not allow).
      {"/upnp/service/refused.wav", {800, "audio/wav", nullptr}},
  };
  return files;
}

struct OpenFile {
  const TestFile* file;
  int64_t pos;
};

// Strips one trailing slash so "/upnp/service/folder/" finds the folder entry, while "/" alone is
// kept; unknown names give -1.
int GetInfo(const char* name, VirtualFileInfo* info) {
  std::string key(name);
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  auto it = Files().find(key);
  if (it == Files().end()) return -1;
  const TestFile& f = it->second;
  info->file_length = f.length;
  info->last_modified = 1700000000;
  info->is_directory = f.directory;
  info->is_readable = f.readable;
  // Type and features are strdup copies; an entry with null features reports null.
  info->content_type = strdup(f.type);
  info->content_features = f.features ? strdup(f.features) : nullptr;
  return 0;
}

// Unlike GetInfo, the lookup needs the exact key, and only read mode opens; each handle is a heap
// OpenFile released by Close.
UpnpWebFileHandle Open(const char* name, int mode) {
  auto it = Files().find(name);
  if (it == Files().end() || mode != UPNP_READ) return nullptr;
  // GetInfo still reports this entry as present and readable, so only the open step fails.
  if (it->first == "/upnp/service/refused.wav") return nullptr;
  return new OpenFile{&it->second, 0};
}

int Read(UpnpWebFileHandle h, char* buf, size_t len) {
  auto* of = static_cast<OpenFile*>(h);
  // Reads end at produced when set, else at length, and fixed text overrides both; broken.bin ends
  // at 400 while its length says 1000.
  int64_t end = of->file->produced >= 0 ? of->file->produced : of->file->length;
  if (!of->file->text.empty()) end = static_cast<int64_t>(of->file->text.size());
  int64_t left = end - of->pos;
  // End of data is a 0 return, which also covers zero-length files and unknown lengths with no
  // produced count.
  if (left <= 0) return 0;
  size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(len)));
  // Live streams come in small parts, as a tuner would deliver them.
  if (of->file->length == -3) n = std::min<size_t>(n, 1000);
  // Pattern byte = absolute offset % 251, so the byte at offset 300 is 49 whatever slice is read.
  for (size_t i = 0; i < n; ++i)
    buf[i] = of->file->text.empty() ? static_cast<char>((of->pos + static_cast<int64_t>(i)) % 251)
                                    : of->file->text[static_cast<size_t>(of->pos) + i];
  of->pos += static_cast<int64_t>(n);
  return static_cast<int>(n);
}

// Writes are never accepted: 0 bytes each time.
int Write(UpnpWebFileHandle, char*, size_t) { return 0; }

int64_t Seek(UpnpWebFileHandle h, int64_t offset, int origin) {
  auto* of = static_cast<OpenFile*>(h);
  // Origin 0 counts from the start, 1 from the current position, anything else from the length;
  // for file1000.bin origin 2 with offset -100 gives 900.
  int64_t base = origin == 0 ? 0 : origin == 1 ? of->pos : of->file->length;
  // A target before the start returns -1 and leaves the position unchanged; targets past the end
  // are kept, and Read then returns 0.
  if (base + offset < 0) return -1;
  of->pos = base + offset;
  return of->pos;
}

int Close(UpnpWebFileHandle h) {
  delete static_cast<OpenFile*>(h);
  return 0;
}

// Upload hooks: "ok" and "short" are accepted into the test's folder,
// "refuse" is refused, "failfinish" fails at the end.
std::string gUploadDir;
// Guards gFinished and gLastUploadPath, which the hooks write on server threads while the test
// thread reads them.
std::mutex gUploadMutex;
struct Finished {
  int object_id, update_id, success;
};
std::vector<Finished> gFinished;
std::string gLastUploadPath;

// Records every path before deciding; a path containing "refuse" returns 1 with no target,
// otherwise the target is the last path segment plus ".bin" in the upload folder, so
// "/upnp/service/upload/ok?id=5" becomes "ok?id=5.bin".
int StartUpload(const char* path, char** target, int* object_id, int* update_id) {
  std::string p(path);
  {
    std::lock_guard<std::mutex> lock(gUploadMutex);
    gLastUploadPath = p;
  }
  if (p.find("refuse") != std::string::npos) return 1;
  *target = strdup((gUploadDir + "/" + p.substr(p.rfind('/') + 1) + ".bin").c_str());
  *object_id = 7;
  *update_id = p.find("failfinish") != std::string::npos ? -1 : 9;
  return 0;
}

// Records each call in order; an update id of -1, set for "failfinish" paths, makes it return 1.
int FinishUpload(int object_id, int update_id, int success) {
  std::lock_guard<std::mutex> lock(gUploadMutex);
  gFinished.push_back({object_id, update_id, success});
  return update_id == -1 ? 1 : 0;
}

// Minimal root device description, parsed into the test handle's DescDocument.
const char kDescription[] =
    "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<friendlyName>Castora Test</friendlyName><UDN>uuid:test-device</UDN></device></root>";

class WebServer : public testing::Test {
 protected:
  void SetUp() override {
    // SetUp stops at once outside a private network namespace, since the engine binds real
    // sockets.
    ASSERT_TRUE(enginetest::OwnNetwork()) << "no private network namespace";
    enginetest::Address() = {};
    UpnpSetGetIPAndMACCallback(enginetest::LoopbackAddress);
    // A one-second keep-alive lets the idle-timeout case finish quickly; TearDown puts back 30.
    gMiniServerKeepAliveSeconds = 1;
    ASSERT_EQ(UpnpInit(), 0);
    ASSERT_EQ(UpnpEnableWebserver(1), 0);
    ASSERT_EQ(UpnpSetWebServerRootDir("/upnp/"), 0);
    // All six file callbacks are set before the virtual directories are added.
    UpnpVirtualDir_set_GetInfoCallback(GetInfo);
    UpnpVirtualDir_set_OpenCallback(Open);
    UpnpVirtualDir_set_ReadCallback(Read);
    UpnpVirtualDir_set_WriteCallback(Write);
    UpnpVirtualDir_set_SeekCallback(Seek);
    UpnpVirtualDir_set_CloseCallback(Close);
    ASSERT_EQ(UpnpAddVirtualDir("upnp/service"), 0);
    // The directory is added both without and with its leading slash; both calls must return 0.
    ASSERT_EQ(UpnpAddVirtualDir("/upnp/service"), 0);
    // The tests talk to the first IPv4 listen port, the one the installed device uses.
    port_ = LOCAL_PORT_V4[0];
    char tmpl[] = "/tmp/castora-web-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    gUploadDir = tmpl;
    gFinished.clear();
    // Runs after UpnpInit because it reads the miniserver's socket and port for slot 0.
    InstallDevice();
  }

  void TearDown() override {
    // After shutdown the upload folder is removed and the keep-alive default of 30 seconds is put
    // back.
    UpnpPreFinish();
    RemoveDevice();
    UpnpFinish();
    std::filesystem::remove_all(gUploadDir);
    gMiniServerKeepAliveSeconds = 30;
  }

  // A root device on listen slot 0, as the registration will leave it.
  void InstallDevice() {
    // The handle table is only written under the global handle lock.
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    handle_ = GetFreeHandle();
    ASSERT_GT(handle_, 0);
    // calloc zeroes every HandleInfo field not set below.
    auto* info = static_cast<HandleInfo*>(std::calloc(1, sizeof(HandleInfo)));
    info->HType = HND_DEVICE;
    info->DeviceSock = gstMiniServerSockArray.miniServerSock4[0];
    info->DevicePort = gstMiniServerSockArray.miniServerPort4[0];
    info->ListenSlot = 0;
    std::snprintf(info->DescURL, sizeof info->DescURL, "http://127.0.0.1:%d/description.xml", port_);
    ASSERT_EQ(ixmlParseBufferEx(kDescription, &info->DescDocument), IXML_SUCCESS);
    // The handle is published only once every field is filled, still under the lock.
    HandleTable[handle_] = info;
  }

  void RemoveDevice() {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* info = HandleTable[handle_];
    // An empty slot means nothing to free.
    if (info == nullptr) return;
    ixmlDocument_free(info->DescDocument);
    info->DescDocument = nullptr;
    FreeHandle(handle_);
  }

  // Runs one named scenario of the Python client against port_; the exit status is returned and
  // the output is collected for failure messages.
  int Client(const std::string& name, std::string* out) {
    return Shell("/usr/bin/python3 " + enginetest::TestData("web/web_client.py") + " " +
                   std::to_string(port_) + " " + name,
               out);
  }

  std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  int port_ = 0;
  int handle_ = -1;
};

// Each case passes only when the client scenario exits 0; its output is printed otherwise.
#define CLIENT_CASE(test, name)                 \
  TEST_F(WebServer, test) {                     \
    std::string out;                            \
    EXPECT_EQ(Client(name, &out), 0) << out;    \
  }

CLIENT_CASE(HeadersInOrderWithDlnaEcho, "headers")
CLIENT_CASE(HeadSendsHeadersOnly, "head_has_no_body")
CLIENT_CASE(ByteRanges, "ranges")
CLIENT_CASE(SizesAndOffsetsBeyondFourGigabytes, "big_offsets")
CLIENT_CASE(DlnaHeaderRules, "dlna_rules")
CLIENT_CASE(LiveStreamIsChunked, "live_chunked")
CLIENT_CASE(UnknownLengthEndsWithTheConnection, "unknown_length")
CLIENT_CASE(EmptyAndShortBodies, "short_bodies")
CLIENT_CASE(PathResolution, "paths")
CLIENT_CASE(DescriptionOfTheDeviceOnThisPort, "description")
CLIENT_CASE(Http10AnsweredAs11AndClosed, "http10")
CLIENT_CASE(KeepAliveUntilConnectionClose, "keepalive")
CLIENT_CASE(IdleConnectionTimesOut, "idle_timeout")
CLIENT_CASE(BadRequests, "bad_requests")

TEST_F(WebServer, StalledClientIsDropped) {
  // One second of stalled sending drops the client; EXPECT rather than ASSERT keeps the reset to
  // 30 reachable.
  gWebServerSendStallSeconds = 1;
  std::string out;
  EXPECT_EQ(Client("stalled_client", &out), 0) << out;
  gWebServerSendStallSeconds = 30;
}

TEST_F(WebServer, PostThroughUploadHooks) {
  UpnpSetUploadDMSCallback(StartUpload, FinishUpload);
  std::string out;
  EXPECT_EQ(Client("post_hooks", &out), 0) << out;
  std::lock_guard<std::mutex> lock(gUploadMutex);
  // Chunked ok, header-ignored ok, failfinish, short, empty, unframed.
  ASSERT_EQ(gFinished.size(), 6u);
  EXPECT_EQ(gFinished[0].success, 1);
  EXPECT_EQ(gFinished[0].object_id, 7);
  EXPECT_EQ(gFinished[0].update_id, 9);
  EXPECT_EQ(gFinished[2].success, 1);  // the body arrived; the hook itself failed
  EXPECT_EQ(gFinished[3].success, 0);  // cut short
  EXPECT_EQ(gFinished[4].success, 1);
  EXPECT_EQ(gFinished[5].success, 0);
  // The two accepted bodies and the empty one were appended to the same target.
  EXPECT_EQ(std::filesystem::file_size(gUploadDir + "/ok.bin"), 3000u + 100u);
}

TEST_F(WebServer, PostWithoutHookIsRefused) {
  UpnpSetUploadDMSCallback(nullptr, nullptr);
  std::string out;
  EXPECT_EQ(Client("post_no_hook", &out), 0) << out;
}

TEST_F(WebServer, HundredMegabytePostIsByteIdentical) {
  UpnpSetUploadDMSCallback(StartUpload, FinishUpload);
  std::string source = gUploadDir + "/source.bin";
  // 100 MiB (104857600 bytes) of random data, so any corrupted or reordered byte shows in cmp.
  ASSERT_EQ(Shell("head -c 104857600 /dev/urandom > " + source), 0);
  std::string out;
  // The query string stays in the path handed to StartUpload, which is why the target is named
  // "ok?id=5.bin".
  EXPECT_EQ(Shell("curl -sS -o /dev/null -w '%{http_code}' --data-binary @" + source + " " +
                    Url("/upnp/service/upload/ok?id=5"),
                &out),
            0);
  EXPECT_EQ(out, "200");
  out.clear();
  EXPECT_EQ(Shell("cmp " + source + " " + gUploadDir + "/ok?id=5.bin", &out), 0) << out;
  std::lock_guard<std::mutex> lock(gUploadMutex);
  EXPECT_EQ(gLastUploadPath, "/upnp/service/upload/ok?id=5");
  ASSERT_EQ(gFinished.size(), 1u);
  EXPECT_EQ(gFinished[0].success, 1);
}

// A connection to the loopback port, or -1.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket and returns -1.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A POST whose head and first body bytes are sent; the socket stays open.
int StartPost(int port, const std::string& path, size_t length, const std::string& first,
              const std::string& more_headers = "") {
  int fd = Connect(port);
  if (fd < 0) return -1;
  // Content-Length may announce more than `first` holds, so the server waits for the rest; each
  // extra header must end in CRLF.
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
                     "\r\n" + more_headers + "\r\n" + first;
  // MSG_NOSIGNAL keeps a server-closed socket from raising SIGPIPE in the test.
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  return fd;
}

// Everything the server answers until it closes (at most 10 s).
std::string Answer(int fd) {
  // The 10-second receive timeout ends the loop if the server never closes; the descriptor is
  // always closed, so callers must not use it afterwards.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Snapshots the five upload globals at construction and writes them back in the destructor, so the
// limits are restored even when an ASSERT leaves the test early.
struct UploadLimits {
  int max_uploads = gWebServerMaxUploads;
  int min_rate = gWebServerUploadMinRate;
  int window = gWebServerUploadRateWindowSeconds;
  int deadline = gWebServerUploadDeadlineSeconds;
  int64_t reserve = gUploadReserveBytes;
  ~UploadLimits() {
    gWebServerMaxUploads = max_uploads;
    gWebServerUploadMinRate = min_rate;
    gWebServerUploadRateWindowSeconds = window;
    gWebServerUploadDeadlineSeconds = deadline;
    gUploadReserveBytes = reserve;
  }
};

TEST_F(WebServer, UploadsOverTheCapAreToldToComeBackAndTricklesAreCutOff) {
  UploadLimits saved;
  UpnpSetUploadDMSCallback(StartUpload, FinishUpload);
  // Two upload slots, and a minimum rate of 1000 over a one-second window that the 10-byte
  // trickles below cannot meet.
  gWebServerMaxUploads = 2;
  gWebServerUploadMinRate = 1000;
  gWebServerUploadRateWindowSeconds = 1;
  int slow[2];
  for (int i = 0; i < 2; ++i) {
    // Each slow upload announces 100000 bytes but sends only 10.
    slow[i] = StartPost(port_, "/upnp/service/upload/slow" + std::to_string(i), 100000, "0123456789");
    ASSERT_GE(slow[i], 0);
  }
  // Waits until both trickles hold a slot; if they never do, the ASSERT below reports it.
  testsupport::WaitUntil([] { return UpnpUploadsInProgress() >= 2; }, testsupport::kWaitLimit,
                         std::chrono::milliseconds(10));
  ASSERT_EQ(UpnpUploadsInProgress(), 2);
  // A third upload is refused at once, before its entry is touched.
  std::string third = Answer(StartPost(port_, "/upnp/service/upload/ok", 10, "0123456789"));
  EXPECT_EQ(third.rfind("HTTP/1.1 503 ", 0), 0u) << third;
  EXPECT_NE(third.find("RETRY-AFTER: 5\r\n"), std::string::npos) << third;
  {
    std::lock_guard<std::mutex> lock(gUploadMutex);
    // The refused upload never reached StartUpload, so no "/ok" path was recorded.
    EXPECT_EQ(gLastUploadPath.find("/ok"), std::string::npos) << gLastUploadPath;
  }
  // The trickles fall under the minimum rate and end with 408; their entries fail.
  for (int fd : slow) {
    std::string answer = Answer(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
  }
  std::lock_guard<std::mutex> lock(gUploadMutex);
  // Only the two trickles reached FinishUpload, both with success 0.
  ASSERT_EQ(gFinished.size(), 2u);
  EXPECT_EQ(gFinished[0].success, 0);
  EXPECT_EQ(gFinished[1].success, 0);
}

// Uploads wait on their senders on workers of their own: as many stalled
// uploads as the cap lets in leave the description and other answers the
// workers they need (with only the pool's usual workers, 11 uploads would
// take every one and the description would wait for them).
class WebServerManyUploads : public WebServer {
 protected:
  // The cap is raised before the base SetUp so UpnpInit already sees 11.
  void SetUp() override {
    gWebServerMaxUploads = 11;
    WebServer::SetUp();
  }
  void TearDown() override {
    WebServer::TearDown();
    gWebServerMaxUploads = saved_;
  }
  // Initialised when the fixture is constructed, before SetUp changes the global.
  int saved_ = gWebServerMaxUploads;
};

TEST_F(WebServerManyUploads, StalledUploadsLeaveWorkersForAnswers) {
  UploadLimits saved;
  UpnpSetUploadDMSCallback(StartUpload, FinishUpload);
  // A rate of 0 lets the stalled uploads keep their slots indefinitely.
  gWebServerUploadMinRate = 0;  // they may stall as long as they like
  std::vector<int> stalled;
  for (int i = 0; i < 11; ++i) {
    stalled.push_back(StartPost(port_, "/upnp/service/upload/stalled" + std::to_string(i), 100000, "0"));
    ASSERT_GE(stalled.back(), 0);
  }
  EXPECT_TRUE(testsupport::WaitUntil([] { return UpnpUploadsInProgress() == 11; }, testsupport::kWaitLimit,
                                     std::chrono::milliseconds(10)))
      << UpnpUploadsInProgress();
  // Three GETs in turn must each get 200 while all 11 uploads hold their connections.
  for (int round = 0; round < 3; ++round) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /upnp/service/file1000.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    std::string answer = Answer(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << "round " << round << ": " << answer.substr(0, 200);
  }
  // Closing the stalled senders releases their slots before TearDown.
  for (int fd : stalled) close(fd);
}

TEST_F(WebServer, UploadThatWouldEatTheDiskReserveIsRefused) {
  UploadLimits saved;
  UpnpSetUploadDMSCallback(StartUpload, FinishUpload);
  // A reserve no disk has: nothing may be written.
  gUploadReserveBytes = INT64_MAX / 2;
  // The refusal must hold both for a Content-Length body and for a chunked one.
  for (bool chunked : {false, true}) {
    std::string out;
    EXPECT_EQ(Shell(std::string("curl -sS -o /dev/null -w '%{http_code}' ") +
                        (chunked ? "-H 'Transfer-Encoding: chunked' " : "") + "--data-binary 0123456789 " +
                        Url("/upnp/service/upload/ok"),
                    &out),
              0);
    // 507 Insufficient Storage.
    EXPECT_EQ(out, "507") << (chunked ? "chunked" : "with a length");
  }
  std::lock_guard<std::mutex> lock(gUploadMutex);
  ASSERT_EQ(gFinished.size(), 2u);
  EXPECT_EQ(gFinished[0].success, 0);
  EXPECT_EQ(gFinished[1].success, 0);
  // The target exists but holds no bytes.
  EXPECT_EQ(std::filesystem::file_size(gUploadDir + "/ok.bin"), 0u);
}

// The head of the server's next answer (up to its blank line), or what came
// before the connection ended (at most 10 s).
std::string NextHead(int fd) {
  // Reads one byte at a time so nothing past the blank line is consumed; after a 100 Continue the
  // final answer is still on the socket for Answer.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char c;
  while (out.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) out.push_back(c);
  return out;
}

TEST_F(WebServer, ExpectContinueIsAnsweredBeforeTheBody) {
  UploadLimits saved;
  UpnpSetUploadDMSCallback(StartUpload, FinishUpload);
  int held = -1;
  struct Case {
    const char* name;
    const char* path;
    const char* expect_header;
    std::function<void()> setup;
    // The first answer, sent while the body is held back; 100 means the
    // body then goes and this is the answer to it.
    const char* first;
    const char* final;
  };
  const Case cases[] = {
      {"taken", "/upnp/service/upload/taken", "Expect: 100-continue", [] {}, "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 "},
      {"header in capitals", "/upnp/service/upload/caps", "EXPECT: 100-CONTINUE", [] {}, "HTTP/1.1 100 Continue\r\n\r\n",
       "HTTP/1.1 200 "},
      {"refused by the hook", "/upnp/service/upload/refuse", "Expect: 100-continue", [] {}, "HTTP/1.1 500 ", nullptr},
      {"no room beyond the reserve", "/upnp/service/upload/full", "Expect: 100-continue",
       [] { gUploadReserveBytes = INT64_MAX / 2; }, "HTTP/1.1 507 ", nullptr},
      {"over the cap", "/upnp/service/upload/capped", "Expect: 100-continue",
       [&] {
         // The cases' setups run in order and their changes stay, so this one undoes the huge
         // reserve the previous case set.
         gUploadReserveBytes = saved.reserve;
         gWebServerMaxUploads = 1;
         gWebServerUploadMinRate = 0;  // the held upload trickles
         // The held upload announces 100 bytes, sends one and takes the only slot, so the next
         // POST is over the cap.
         held = StartPost(port_, "/upnp/service/upload/held", 100, "0");
         testsupport::WaitUntil([] { return UpnpUploadsInProgress() >= 1; }, testsupport::kWaitLimit,
                                std::chrono::milliseconds(10));
       },
       "HTTP/1.1 503 ", nullptr},
  };
  for (const Case& c : cases) {
    c.setup();
    std::string expect = c.expect_header;
    // Declares a 10-byte body but sends none of it, only the head with the Expect header.
    int fd = StartPost(port_, c.path, 10, "", expect + "\r\n");
    ASSERT_GE(fd, 0) << c.name;
    std::string first = NextHead(fd);
    EXPECT_EQ(first.rfind(c.first, 0), 0u) << c.name << ": " << first;
    // The body goes only after a 100 interim answer; refused cases just close.
    if (c.final != nullptr && first.rfind("HTTP/1.1 100 ", 0) == 0) {
      send(fd, "0123456789", 10, MSG_NOSIGNAL);
      std::string final = Answer(fd);
      EXPECT_EQ(final.rfind(c.final, 0), 0u) << c.name << ": " << final;
      // The target is the last path segment plus ".bin", e.g. "taken.bin", and must hold exactly
      // the 10 bytes sent.
      EXPECT_EQ(std::filesystem::file_size(gUploadDir + "/" + (std::strrchr(c.path, '/') + 1) + ".bin"), 10u)
          << c.name;
    } else {
      close(fd);
    }
  }
  if (held >= 0) close(held);
  // Without the header nothing changes: the body follows the head at once
  // and no interim answer comes before the final one.
  gWebServerMaxUploads = saved.max_uploads;
  // Waits until the held upload's slot is free, else the plain POST could be refused as over the
  // cap.
  testsupport::WaitUntil([] { return UpnpUploadsInProgress() == 0; }, testsupport::kWaitLimit,
                         std::chrono::milliseconds(10));
  std::string plain = Answer(StartPost(port_, "/upnp/service/upload/plain", 10, "0123456789"));
  EXPECT_EQ(plain.rfind("HTTP/1.1 200 ", 0), 0u) << plain;
  // curl's own upload, with its default headers, goes through whole.
  std::string source = gUploadDir + "/curl-source.bin";
  ASSERT_EQ(Shell("head -c 2000000 /dev/urandom > " + source), 0);
  std::string out;
  // -T sends the 2,000,000-byte file, large enough for curl to add its own Expect: 100-continue.
  EXPECT_EQ(Shell("curl -sS -o /dev/null -w '%{http_code}' -X POST -T " + source + " " +
                      Url("/upnp/service/upload/curl"),
                  &out),
            0);
  EXPECT_EQ(out, "200");
  out.clear();
  EXPECT_EQ(Shell("cmp " + source + " " + gUploadDir + "/curl.bin", &out), 0) << out;
}

TEST_F(WebServer, CurlRangesAndDlnaHeaders) {
  std::string out;
  // -D - prints the response headers; range 100-199 asks for 100 bytes, and the DLNA header asks
  // for content features.
  ASSERT_EQ(Shell("curl -sS -D - -o /dev/null -r 100-199 -H 'getcontentFeatures.dlna.org: 1' " +
                    Url("/upnp/service/file1000.bin"),
                &out),
            0);
  EXPECT_NE(out.find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CONTENT-RANGE: bytes 100-199/1000\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("contentFeatures.dlna.org: DLNA.ORG_OP=01;DLNA.ORG_CI=0\r\n"),
            std::string::npos);
  out.clear();
  // Counting the streamed bytes checks that all 5000 produced bytes arrive.
  ASSERT_EQ(Shell("curl -sS -o - " + Url("/upnp/service/live.ts") + " | wc -c", &out), 0);
  EXPECT_EQ(std::stoi(out), 5000);
}

// A file whose size is known but which the host will not open gets an error
// status and no success header, whole or as a range.
TEST_F(WebServer, RefusedOpenIsAnErrorStatus) {
  // The refusal is checked once for the whole file and once for a range request.
  for (const char* range : {"", "-r 100-199 "}) {
    std::string out;
    ASSERT_EQ(Shell(std::string("curl -sS -D - -o /dev/null ") + range + Url("/upnp/service/refused.wav"), &out),
              0);
    // The answer is 403 even though GetInfo reports the file as readable.
    EXPECT_EQ(out.rfind("HTTP/1.1 403 ", 0), 0u) << out;
    EXPECT_EQ(out.find("HTTP/1.1 20"), std::string::npos) << out;
    EXPECT_EQ(out.find("CONTENT-LENGTH: 800"), std::string::npos) << out;
  }
}

TEST(WebServerSettings, VirtualDirsAndStateChecks) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  // Before UpnpInit these calls report UPNP_E_FINISH, removing all directories still returns 0,
  // and a null read callback is rejected.
  EXPECT_EQ(UpnpAddVirtualDir("/upnp/service"), UPNP_E_FINISH);
  EXPECT_EQ(UpnpEnableWebserver(1), UPNP_E_FINISH);
  EXPECT_EQ(UpnpRemoveAllVirtualDirs(), 0);
  EXPECT_EQ(UpnpVirtualDir_set_ReadCallback(nullptr), UPNP_E_INVALID_PARAM);

  enginetest::Address() = {};
  UpnpSetGetIPAndMACCallback(enginetest::LoopbackAddress);
  ASSERT_EQ(UpnpInit(), 0);
  // An enable value of 2 is rejected.
  EXPECT_EQ(UpnpEnableWebserver(2), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpEnableWebserver(1), 0);
  EXPECT_EQ(UpnpSetWebServerRootDir(""), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpAddVirtualDir(""), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpAddVirtualDir("upnp/service"), 0);
  EXPECT_EQ(UpnpAddVirtualDir("/upnp/service"), 0);
  EXPECT_EQ(UpnpAddVirtualDir("/upnp/lyric/"), 0);
  // A path is inside only at a segment boundary of a registered directory: "/upnp/servicex" is
  // not, and "/upnp/lyric" is not, since that directory was registered with a trailing slash.
  struct {
    const char* path;
    int in;
  } table[] = {
      {"/upnp/service", 1},     {"/upnp/service/", 1}, {"/upnp/service?x", 1},
      {"/upnp/service/a/b", 1}, {"/upnp/servicex", 0}, {"/upnp/lyric", 0},
      {"/upnp/lyric/1", 1},     {"/upnp", 0},
  };
  for (auto& row : table) EXPECT_EQ(isFileInVirtualDir(row.path), row.in) << row.path;
  // The alias document is taken over and replaced without leaking (the leak
  // check at exit sees it); requests never read it.
  EXPECT_EQ(web_server_set_alias("description.xml", strdup("<a/>"), 4, 0), 0);
  EXPECT_EQ(web_server_set_alias("/description.xml", strdup("<b/>"), 4, 0), 0);
  // Enabling again keeps the directories.
  EXPECT_EQ(UpnpEnableWebserver(1), 0);
  EXPECT_EQ(isFileInVirtualDir("/upnp/service/x"), 1);
  UpnpPreFinish();
  EXPECT_EQ(UpnpFinish(), 0);
  // After UpnpFinish the web server state reads 0.
  EXPECT_EQ(bWebServerState, 0);
}

}  // namespace
