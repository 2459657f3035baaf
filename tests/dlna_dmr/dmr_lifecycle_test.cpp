// The renderer with a running engine: the init options that include it, its
// description and subscriptions, re-announcement, and stop/start cycles that
// must leave no subscription, eventing job, descriptor, thread or heap behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../dlna_stack/stack_test_support.h"
#include "../support/wait.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/common/dlnastack/dlna_bringup.h"
#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_private.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"

// Live heap bytes (heap_counter.cpp).
size_t DmrTestHeapInUse();

namespace {

using stacktest::Has;
using stacktest::StackStart;

// A control point's event endpoint on loopback: answers every NOTIFY with
// 200 and keeps the bodies.
class EventSink {
 public:
  EventSink() {
    fd_ = stacktest::ListenOnLoopback(64, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~EventSink() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ev"; }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_.clear();
    bodies_.shrink_to_fit();
  }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  bool WaitFor(const std::string& part, size_t from = 0, int ms = 20000) {
    return testsupport::WaitUntil(
        [&] {
          auto b = Bodies();
          for (size_t i = from; i < b.size(); ++i)
            if (Has(b[i], part)) return true;
          return false;
        },
        std::chrono::milliseconds(ms), std::chrono::milliseconds(10));
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string msg;
      char buf[8192];
      // Headers, then as many body bytes as CONTENT-LENGTH says.
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20000) <= 0) break;  // the rest of a message that has begun
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        msg.append(buf, static_cast<size_t>(n));
        size_t head = msg.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        size_t cl = msg.find("CONTENT-LENGTH:");
        if (cl == std::string::npos) cl = msg.find("Content-Length:");
        size_t want = cl == std::string::npos ? 0 : std::stoul(msg.substr(cl + 15));
        if (msg.size() >= head + 4 + want) break;
      }
      const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
      close(c);
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(msg);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

uint16_t RendererPort() { return UpnpGetServerPort(gstDlnaDmrHdl.iDevHdl); }

// The first line of the answer to one SUBSCRIBE.
std::string Subscribe(const std::string& path, const std::string& callback) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(RendererPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "SUBSCRIBE " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" +
                      std::to_string(RendererPort()) + "\r\nCALLBACK: <" + callback +
                      ">\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) > 0) {  // a hang guard: the answer must come
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) line.assign(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return line.substr(0, line.find("\r\n"));
}

// Pending timer events that run one of the renderer's jobs: eventing and the
// re-announcement (that one may have run already by the time it is counted).
int RendererJobs(bool withAnnouncement = false) {
  if (UpnpSdkInit != 1) return 0;
  pthread_mutex_lock(&gTimerThread.mutex);
  int n = 0;
  for (ListNode* node = ListHead(&gTimerThread.eventQ); node != nullptr;
       node = ListNext(&gTimerThread.eventQ, node)) {
    auto* ev = static_cast<TimerEvent*>(node->item);
    n += ev->job.func == DlnaDmrAVTEventNotifyTimeout || ev->job.func == DlnaDmrRcsEventNotifyTimeout ||
         (withAnnouncement && ev->job.func == UpnpDmrResendAdvertisement);
  }
  pthread_mutex_unlock(&gTimerThread.mutex);
  return n;
}

bool WaitJobs(int n) {
  return testsupport::WaitUntil([n] { return RendererJobs() == n; });
}

size_t HeapInUse() { return DmrTestHeapInUse(); }

// The heap once the work a cycle leaves in flight (event deliveries, workers
// on their way out) has ended: the lowest reading within `ms`, or the first
// at or below `goal`.
size_t SettledHeap(size_t goal, int ms) {
  size_t low = HeapInUse();
  testsupport::WaitUntil([&] { return (low = std::min(low, HeapInUse())) <= goal; }, std::chrono::milliseconds(ms),
                         std::chrono::milliseconds(10));
  return low;
}

class DmrLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(enginetest::OwnNetwork()); }
  void TearDown() override {
    DlnaApiStackDestroy();
    EXPECT_EQ(g_ulCurrentRunningModules, 0u);
    EXPECT_EQ(UpnpSdkInit, 0);
  }
  StackStart stack;
};

TEST_F(DmrLifecycle, OptionsThatIncludeTheRendererStartItAndStopClearsItsSlots) {
  void* open = reinterpret_cast<void*>(+[](const char*) -> void* { return nullptr; });
  for (int option : {0, 1, 5, 6, 8, 10}) {
    ASSERT_EQ(DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_OPEN, open), 0);
    ASSERT_EQ(stack.Start(option), 0) << option;
    EXPECT_TRUE(g_ulCurrentRunningModules & DLNA_MODULE_DMR) << option;
    EXPECT_EQ(gstDlnaDmrHdl.bIsInit, 1);
    std::string base = "http://127.0.0.1:" + std::to_string(RendererPort());
    std::string desc = stacktest::HttpGet(base + "/description.xml");
    EXPECT_TRUE(Has(desc, "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>")) << desc;
    EXPECT_TRUE(Has(desc, "-1111-" UPNP_STACK_UDN_GROUP2)) << desc;
    for (const char* s : {"ConnectionManager:1", "AVTransport:1", "RenderingControl:1",
                          "X-KXT_RemoteControl:1"})
      EXPECT_TRUE(Has(desc, std::string("urn:schemas-upnp-org:service:") + s)) << s;
    EXPECT_TRUE(Has(stacktest::HttpGet(base + "/upnp/service/avt.xml"), "SetAVTransportURI"));
    DlnaApiStackDestroy();
    EXPECT_EQ(gstDlnaDmrHdl.bIsInit, 0);
    EXPECT_EQ(DlnaDmrGetCallback(DLNA_DMR_FILE_OPEN), nullptr) << "a renderer stop clears every slot";
  }
}

TEST_F(DmrLifecycle, SubscriptionsGetInitialEventsAndShareOneJobPerService) {
  ASSERT_EQ(stack.Start(5), 0);
  EventSink sink;
  ASSERT_EQ(Subscribe("/upnp/service/AVTransport/Event", sink.Url()), "HTTP/1.1 200 OK");
  ASSERT_TRUE(sink.WaitFor("NO_MEDIA_PRESENT"));
  ASSERT_EQ(Subscribe("/upnp/service/AVTransport/Event", sink.Url()), "HTTP/1.1 200 OK");
  ASSERT_EQ(Subscribe("/upnp/service/RenderingControl/Event", sink.Url()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(sink.WaitFor("InstallationDefaults"));
  ASSERT_EQ(Subscribe("/upnp/service/ConnectionManager/Event", sink.Url()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(sink.WaitFor("MPEG_PS_PAL"));
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    EXPECT_NE(gstDlnaDmrHdl.iAvtTimerId, -1);
    EXPECT_NE(gstDlnaDmrHdl.iRcsTimerId, -1);
  }
  EXPECT_TRUE(WaitJobs(2)) << "one job per evented service, whatever the subscribers";
  // The remote-key service sends no events: its subscription gets nothing.
  size_t before = sink.Bodies().size();
  Subscribe("/upnp/service/X-KXT_RemoteControl/Event", sink.Url());
  EXPECT_FALSE(sink.WaitFor("propertyset", before, 500));

  // A volume change set by the host side reaches the subscribers by the next tick.
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    gstDlnaDmrHdl.ulCurrentVolume = 17;
    gstDlnaDmrHdl.ulRcsChangeFlags |= 2;
  }
  EXPECT_TRUE(sink.WaitFor("Volume channel=&quot;&quot; val=&quot;17&quot;", before));
}

TEST_F(DmrLifecycle, ReAnnouncementKeepsLevelsAndLosesMedia) {
  ASSERT_EQ(stack.Start(5), 0);
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    gstDlnaDmrHdl.ulCurrentVolume = 40;
    gstDlnaDmrHdl.enTransportState = DLNA_DMR_PLAYING;
    dmr::ReplaceText(&gstDlnaDmrHdl.pcCurrentURI, "http://a/b");
  }
  ASSERT_EQ(DlnaApiSetDeviceName("Kitchen"), 0);
  std::string desc = stacktest::HttpGet("http://127.0.0.1:" + std::to_string(RendererPort()) + "/description.xml");
  EXPECT_TRUE(Has(desc, "<friendlyName>Kitchen</friendlyName>")) << desc;
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  EXPECT_EQ(gstDlnaDmrHdl.ulCurrentVolume, 40u) << "the host's volume did not change";
  EXPECT_EQ(gstDlnaDmrHdl.pcCurrentURI, nullptr);
  EXPECT_EQ(gstDlnaDmrHdl.enTransportState, DLNA_DMR_NO_MEDIA_PRESENT);
  EXPECT_STREQ(gstDlnaDmrHdl.pcPlayMode, "NORMAL");
}

TEST_F(DmrLifecycle, StopStartCyclesLeaveNothingBehind) {
  // A media server keeps the engine running, so leftovers of the renderer
  // would stay visible; no controller, whose discoveries would change the heap.
  DlnaApiSetLogLevel(0);
  ASSERT_EQ(stack.Start(3), 0);
  EventSink sink;
  auto cycle = [&](int i) {
    ASSERT_EQ(DlnaApiInitModule(DLNA_MODULE_DMR, nullptr), 0) << i;
    sink.Clear();
    size_t seen = 0;
    ASSERT_EQ(Subscribe("/upnp/service/AVTransport/Event", sink.Url()), "HTTP/1.1 200 OK") << i;
    ASSERT_EQ(Subscribe("/upnp/service/RenderingControl/Event", sink.Url()), "HTTP/1.1 200 OK") << i;
    // The device is told of a subscription after its answer went out.
    ASSERT_TRUE(sink.WaitFor("NO_MEDIA_PRESENT", seen)) << i;
    ASSERT_TRUE(sink.WaitFor("InstallationDefaults", seen)) << i;
    ASSERT_TRUE(WaitJobs(2)) << i;
    int handle = gstDlnaDmrHdl.iDevHdl;
    ASSERT_EQ(DlnaApiDestroyModule(DLNA_MODULE_DMR), 0) << i;
    EXPECT_EQ(RendererJobs(true), 0) << i;
    EXPECT_EQ(g_ulCurrentRunningModules & DLNA_MODULE_DMR, 0u);
    EXPECT_EQ(UpnpGetServerPort(handle), 0) << "the device's handle is gone";
  };
  for (int i = 0; i < 5; ++i) cycle(i);  // warm-up: pools and caches reach their size
  int fds = enginetest::OpenFds();
  int threads = enginetest::SettledThreads(enginetest::Threads());
  size_t heap = SettledHeap(0, 300);
  for (int i = 0; i < 50; ++i) cycle(i);
  EXPECT_EQ(enginetest::OpenFds(), fds);
  EXPECT_LE(enginetest::SettledThreads(threads), threads);
  size_t after = SettledHeap(heap + 8192, 20000);
  // 50 cycles: even 200 bytes kept per cycle would pass 8 KiB.
  EXPECT_LT(after, heap + 8192) << heap << " -> " << after;
}

}  // namespace
