// The controller against rygel's playbin renderer on lo: admission, the
// transport and rendering calls, LastChange events, byebye and the heartbeat.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "../support/wait.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dmc_test_support.h"
#include "upnp/api/upnpapi.h"

using namespace dmctest;

namespace {

// Over a literal, which lives for the whole run.
DlnaStringS Counted(const char* s) {
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(s)),
                     static_cast<unsigned int>(std::strlen(s))};
}

DlnaStringS Counted(const std::string& s) {
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
                     static_cast<unsigned int>(s.size())};
}

std::string Take(DlnaStringS* s) {
  std::string out = s->pucBuf ? std::string(reinterpret_cast<char*>(s->pucBuf), s->ulLen) : "";
  std::free(s->pucBuf);
  s->pucBuf = nullptr;
  return out;
}

int Seconds(const std::string& hms) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(hms.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// The mute and volume indications heard so far, for failure messages.
std::string Levels() {
  std::string out;
  for (const auto& e : Recorder::Get().All())
    if (e.slot == 3 || e.slot == 4)
      out += (e.slot == 3 ? " mute " : " volume ") + std::to_string(e.channel) + ":" +
             std::to_string(e.value);
  return out;
}

constexpr char kRcs[] = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr char kRenderer[] = "Castora Test Renderer";
constexpr char kAvt[] = "urn:schemas-upnp-org:service:AVTransport:1";

// Admission announces a peer, then subscribes to its services one by one; the
// renderer's initial event may come before its SID is stored and is then
// dropped, so what tells that a subscription is in place is the stored SID.
bool WaitSubscribed(uint32_t id, const char* type, int ms) {
  return testsupport::WaitUntil(
      [&] {
        std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
        DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
        DlnaServiceInfo* s = dev ? DlnaClientGetServiceInfo(dev, type) : nullptr;
        return s != nullptr && s->acSID[0] != '\0';
      },
      std::chrono::milliseconds(ms), std::chrono::milliseconds(20));
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = TempDir("renderer");
    ASSERT_TRUE(StartRygel(&rygel_, dir_, kRenderer)) << RygelNeverCame(kRenderer);
  }
  void TearDown() override {
    rygel_.Stop();
    enginetest::Shell("rm -rf '" + dir_ + "'");
  }
  // Starts the stack and waits for the renderer's admission.
  void Admit() {
    ASSERT_EQ(stack_.Start(), 0);
    ASSERT_TRUE(Recorder::Get().WaitUp(1, &up_, kPeerStartMs))
        << NeverWithin("rygel renderer \"" + std::string(kRenderer) + "\" was never admitted");
    ASSERT_NE(up_.id, 0u);
  }
  bool WaitDown(uint32_t id, int ms) {
    return Recorder::Get().WaitFor([id](const std::vector<Event>& all) {
      for (const auto& e : all)
        if (e.slot == 1 && e.id == id) return true;
      return false;
    }, ms);
  }
  std::string dir_;
  Peer rygel_;
  Stack stack_;
  Event up_;
};

// What the renderer answers to GetTransportInfo: state and status, -1 when
// the call fails.
std::pair<int, int> TransportOf(uint32_t id) {
  int state = -1, status = -1;
  DlnaStringS current{};
  if (DlnaApiDmcGetTransportInfo(id, 0, &state, &status, &current, nullptr) != 0) return {-1, -1};
  Take(&current);
  return {state, status};
}

// What it answers to GetPositionInfo, in seconds; -1 when the call fails.
struct Position {
  int rel = -1;
  int duration = -1;
  std::string uri;
};
Position PositionOf(uint32_t id) {
  Position out;
  DlnaTrackPosition p{};
  if (DlnaApiDmcGetPositionInfo(id, 0, &p, nullptr) != 0) return out;
  out.rel = Seconds(Take(&p.stRelTime));
  out.duration = Seconds(Take(&p.stTrackDuration));
  out.uri = Take(&p.stTrackURI);
  DlnaDmcFreeTrackPosition(&p);
  return out;
}

// One renderer, driven step by step; a step that cannot go on ends the run.
TEST_F(RendererTest, AdmittedAndDrivenThroughItsTransportAndRenderingCalls) {
  Peer media;
  ASSERT_TRUE(media.Start({"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/../peers/http_media.py", "48321", dir_, "--wav",
                           "tone.wav", "30"},
                          {}, dir_ + "/http.log"));
  ASSERT_TRUE(WaitFileHas(dir_ + "/http.log", "ready", kPeerStartMs))
      << NeverWithin("the media HTTP server never said ready");
  Admit();
  const uint32_t id = up_.id;
  const std::string uri = "http://127.0.0.1:48321/tone.wav";
  // The seek target is read by its length: a buffer without a terminator.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[8]);
  std::memcpy(bytes.get(), "00:00:20", 8);
  DlnaStringS seek{bytes.get(), 8};
  const auto every = std::chrono::milliseconds(100);

  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"admitted as a renderer",
       [&] {
         EXPECT_EQ(up_.type, 1);
         EXPECT_EQ(up_.udn.rfind("uuid:", 0), 0u);
       }},
      {"protocol info",
       [&] {
         DlnaStringS source{}, sink{};
         ASSERT_EQ(DlnaApiDmcGetProtocolInfo(id, 0, &source, &sink, nullptr), 0);
         EXPECT_NE(Take(&sink).find("http-get"), std::string::npos);
         Take(&source);
       }},
      {"plays the URI it is given",
       [&] {
         DlnaStringS uriText = Counted(uri), meta = Counted("");
         ASSERT_EQ(DlnaApiDmcSetAVTransportURI(id, 0, &uriText, &meta, nullptr), 0);
         DlnaStringS speed = Counted("1");
         ASSERT_EQ(DlnaApiDmcPlay(id, 0, &speed, nullptr), 0);
         std::pair<int, int> transport;
         ASSERT_TRUE(testsupport::WaitUntil(
             [&] { return (transport = TransportOf(id)).first == DLNA_TRANSPORT_PLAYING; }, std::chrono::seconds(60),
             every))
             << "state " << transport.first;
         EXPECT_EQ(transport.second, DLNA_TRANSPORT_STATUS_OK);
       }},
      {"seeks within the track",
       [&] {
         // The renderer refuses a seek beyond what it knows of the track, and
         // on a busy machine it learns the length some time after it reports
         // playing.
         ASSERT_TRUE(testsupport::WaitUntil([&] { return PositionOf(id).duration > 20; }, std::chrono::seconds(60),
                                            every));
         ASSERT_EQ(DlnaApiDmcSeek(id, 0, DLNA_SEEK_REL_TIME, DLNA_SEEK_DATA_STRING, &seek, nullptr), 0);
         Position at;
         EXPECT_TRUE(testsupport::WaitUntil([&] { return (at = PositionOf(id)).rel >= 20; },
                                            std::chrono::seconds(60), every))
             << "at " << at.rel;
         EXPECT_EQ(at.uri, uri);
       }},
      {"pauses and stops",
       [&] {
         EXPECT_EQ(DlnaApiDmcPause(id, 0, nullptr), 0);
         EXPECT_EQ(DlnaApiDmcStop(id, 0, nullptr), 0);
       }},
      {"volume and mute come back as LastChange events",
       [&] {
         // This renderer reports volume 0 while muted, so volume goes first.
         auto heard = [id](int slot, int value) {
           return Recorder::Get().WaitFor([=](const std::vector<Event>& all) {
             for (const auto& e : all)
               if (e.slot == slot && e.id == id && e.channel == 6 && e.value == value) return true;
             return false;
           }, 60000);
         };
         ASSERT_EQ(DlnaApiDmcSetVolume(id, 0, 6, 37, nullptr), 0);
         EXPECT_TRUE(heard(4, 37)) << Levels();
         uint32_t volume = 0, muted = 0;
         EXPECT_EQ(DlnaApiDmcGetVolume(id, 0, 6, &volume, nullptr), 0);
         EXPECT_EQ(volume, 37u);
         ASSERT_EQ(DlnaApiDmcSetMute(id, 0, 6, 1, nullptr), 0);
         EXPECT_TRUE(heard(3, 1)) << Levels();
         EXPECT_EQ(DlnaApiDmcGetMute(id, 0, 6, &muted, nullptr), 0);
         EXPECT_EQ(muted, 1u);
       }},
      {"calls to an id no admitted peer has, and unknown seek units and forms",
       [&] {
         EXPECT_EQ(DlnaApiDmcStop(9999, 0, nullptr), 1);
         EXPECT_EQ(DlnaApiDmcSetVolume(9999, 0, 6, 1, nullptr), -1);
         EXPECT_EQ(DlnaApiDmcSeek(id, 0, 7, DLNA_SEEK_DATA_STRING, &seek, nullptr), 1);
         EXPECT_EQ(DlnaApiDmcSeek(id, 0, DLNA_SEEK_REL_TIME, 4, &seek, nullptr), 1000);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    if (HasFatalFailure()) return;
  }
}

TEST_F(RendererTest, IdsStartFromOneAfterEveryControllerStart) {
  Admit();
  EXPECT_EQ(up_.id, 1u);
  // Admission has ended once both event services are subscribed.
  ASSERT_TRUE(WaitSubscribed(up_.id, kAvt, 20000));
  ASSERT_TRUE(WaitSubscribed(up_.id, kRcs, 20000));
  DlnaApiStackDestroy();
  size_t mark = Recorder::Get().All().size();
  // The stop zeroed the slots: the host registers them again and starts.
  ASSERT_EQ(stack_.Start(), 0);
  ASSERT_TRUE(Recorder::Get().WaitFor([mark](const std::vector<Event>& all) {
    for (size_t i = mark; i < all.size(); ++i)
      if (all[i].slot == 0 && all[i].type == 1) return all[i].id == 1;
    return false;
  }, 20000));
  // Stopping raised no device-down for the peers it dropped.
  for (const auto& e : Recorder::Get().All()) EXPECT_NE(e.slot, 1);
}

// A failed automatic renewal subscribes afresh; the new subscription's
// events reach the host.
TEST_F(RendererTest, FailedRenewalSubscribesAgain) {
  Admit();
  uint32_t id = up_.id;
  ASSERT_TRUE(WaitSubscribed(id, kRcs, 20000));
  GenaSubscriptionResult failed{};
  std::string oldSid;
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
    ASSERT_NE(dev, nullptr);
    DlnaServiceInfo* rcs = DlnaClientGetServiceInfo(dev, kRcs);
    ASSERT_NE(rcs, nullptr);
    std::memcpy(failed.Sid, rcs->acSID, sizeof failed.Sid);
    std::snprintf(failed.PublisherUrl, sizeof failed.PublisherUrl, "%s", rcs->pcEventURL);
    oldSid.assign(rcs->acSID, strnlen(rcs->acSID, sizeof rcs->acSID));
  }
  failed.ErrCode = -1;
  DlnaDmcDevCallbackHandler(UPNP_EV_AUTORENEWAL_FAILED, &failed, nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
    ASSERT_NE(dev, nullptr);
    DlnaServiceInfo* rcs = DlnaClientGetServiceInfo(dev, kRcs);
    EXPECT_NE(std::string(rcs->acSID, strnlen(rcs->acSID, sizeof rcs->acSID)), oldSid);
    EXPECT_GT(rcs->iTimeOut, 0);
  }
  ASSERT_EQ(DlnaApiDmcSetVolume(id, 0, 6, 23, nullptr), 0);
  EXPECT_TRUE(Recorder::Get().WaitFor([id](const std::vector<Event>& all) {
    for (const auto& e : all)
      if (e.slot == 4 && e.id == id && e.value == 23) return true;
    return false;
  }, 60000));
}

TEST_F(RendererTest, ByeByeRemovesAtOnce) {
  // No liveness probe comes due within the test: only the byebye can remove it.
  const int heartBeat = gDlnaDmcHeartBeatMs;
  gDlnaDmcHeartBeatMs = 3600 * 1000;
  Admit();
  rygel_.Signal(SIGTERM);
  EXPECT_TRUE(WaitDown(up_.id, 60000));
  gDlnaDmcHeartBeatMs = heartBeat;
  ASSERT_FALSE(HasFailure());
  // No call reaches it any more.
  EXPECT_EQ(DlnaApiDmcStop(up_.id, 0, nullptr), 1);
}

TEST_F(RendererTest, FrozenPeerRemovedAfterTheFourthFailedProbe) {
  gDlnaDmcHeartBeatMs = 150;
  gDlnaDmcProbeWaitMs = 200;
  Admit();
  // Probes keep succeeding while it runs: four in a row, none failed. Each
  // probe schedules the next, so a new timer id marks a finished probe.
  int probes = 0, failures = 0, last = -1;
  bool gone = false;
  testsupport::WaitUntil(
      [&] {
        std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
        DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, up_.id);
        if (dev == nullptr) return gone = true;
        if (dev->iHeartBeatTimerId != last) {
          if (last != -1) ++probes;
          last = dev->iHeartBeatTimerId;
          failures += dev->iHeartBeatFailCount;
        }
        return probes >= 4;
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(gone) << "the renderer left the list while it answered";
  EXPECT_EQ(probes, 4);
  EXPECT_EQ(failures, 0);
  for (const auto& e : Recorder::Get().All()) ASSERT_NE(e.slot, 1);
  rygel_.Signal(SIGSTOP);
  // A stopped process's kernel still completes connects until its accept
  // queue is full; from then on each probe fails.
  ASSERT_TRUE(WaitDown(up_.id, 20000));
  rygel_.Signal(SIGCONT);
}

// A host that hands every indication to its own worker, which then calls the
// controller synchronously, keeps running while events and calls interleave.
TEST_F(RendererTest, HostQueueingIndicationsDoesNotDeadlock) {
  Admit();
  uint32_t id = up_.id;
  std::mutex m;
  std::condition_variable cv;
  int pending = 0;
  bool stop = false;
  std::atomic<int> worked{0};
  Recorder::Get().onEvent = [&] {
    std::lock_guard<std::mutex> lock(m);
    ++pending;
    cv.notify_all();
  };
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(m);
    while (!stop) {
      cv.wait(lock, [&] { return pending > 0 || stop; });
      while (pending > 0) {
        --pending;
        lock.unlock();
        uint32_t v = 0;
        if (DlnaApiDmcGetVolume(id, 0, 6, &v, nullptr) == 0) ++worked;
        lock.lock();
        cv.notify_all();
      }
    }
  });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(DlnaApiDmcSetMute(id, 0, 6, (i + 1) % 2, nullptr), 0);
    EXPECT_EQ(DlnaApiDmcSetVolume(id, 0, 6, 10 + i, nullptr), 0);
  }
  // Unmuted at the end, so the last volume is what the renderer reports.
  EXPECT_TRUE(Recorder::Get().WaitFor([id](const std::vector<Event>& all) {
    for (const auto& e : all)
      if (e.slot == 4 && e.id == id && e.value == 19) return true;
    return false;
  }, 60000));
  {
    // The worker has had its turn at every indication before it stops: a
    // loaded machine may not have run it at all yet.
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return pending == 0 && worked.load() > 0; }))
        << pending << " indications not handled, " << worked.load() << " calls made";
    stop = true;
    cv.notify_all();
  }
  worker.join();
  Recorder::Get().onEvent = nullptr;
  EXPECT_GT(worked.load(), 0);
}

}  // namespace
