// Pushing host files to rygel's playbin renderer on lo: for a JPEG, an MP3
// and an MP4 made by ffmpeg, the renderer fetches the pushed URL, our server
// hands it the file's exact bytes, the transport reaches PLAYING and
// GetPositionInfo reports the pushed file reference.

#include <gtest/gtest.h>

#include "push_test_support.h"

using namespace pushtest;

namespace {

std::string Take(DlnaStringS* s) {
  std::string out = s->pucBuf ? std::string(reinterpret_cast<char*>(s->pucBuf), s->ulLen) : "";
  std::free(s->pucBuf);
  s->pucBuf = nullptr;
  s->ulLen = 0;
  return out;
}

class PushRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = dmctest::TempDir("pushrenderer");
    ASSERT_TRUE(dmctest::StartRygel(&rygel_, dir_, "Castora Push Renderer"));
    RegisterFileSlots();
    {
      std::lock_guard<std::mutex> lock(Log().mutex);
      Log().trace = true;
    }
    ASSERT_EQ(stack_.Start(9), 0);
    ASSERT_TRUE(dmctest::Recorder::Get().WaitUp(1, &up_, 20000)) << "renderer not admitted";
  }
  void TearDown() override {
    rygel_.Stop();
    {
      std::lock_guard<std::mutex> lock(Log().mutex);
      Log().trace = false;
    }
    enginetest::Shell("rm -rf " + Quote(dir_));
  }
  bool Served(const std::string& path) {
    std::lock_guard<std::mutex> lock(Log().mutex);
    for (const auto& p : Log().servedWhole)
      if (p == path) return true;
    return false;
  }
  // Pushes, plays, and waits (bounded) for PLAYING and the whole file sent.
  void PushAndPlay(const std::string& path) {
    SCOPED_TRACE(path);
    char url[1025] = {};
    DlnaStringS file = Counted(path);
    ASSERT_EQ(DlnaApiDmcSetPrivateAVTransportURI(up_.id, 0, &file, url), 0);
    ASSERT_NE(std::string(url).find("/upnp/service/local/"), std::string::npos);
    DlnaStringS speed = Counted(std::string("1"));
    static const std::string one = "1";
    speed = Counted(one);
    ASSERT_EQ(DlnaApiDmcPlay(up_.id, 0, &speed, nullptr), 0);
    int state = -1, status = -1;
    auto end = dmctest::Clock::now() + std::chrono::seconds(20);
    while (dmctest::Clock::now() < end) {
      DlnaStringS current{};
      if (DlnaApiDmcGetTransportInfo(up_.id, 0, &state, &status, &current, nullptr) == 0) {
        Take(&current);
        if (state == DLNA_TRANSPORT_PLAYING && Served(path)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(state, DLNA_TRANSPORT_PLAYING) << dmctest::ReadFile(dir_ + "/rygel.log");
    EXPECT_TRUE(Served(path)) << "the renderer did not get the whole file";

    DlnaTrackPosition p{};
    ASSERT_EQ(DlnaApiDmcGetPositionInfo(up_.id, 0, &p, nullptr), 0);
    EXPECT_EQ(Take(&p.stTrackURI), path);
    std::string meta = Take(&p.stTrackMetaData);
    DlnaDmcFreeTrackPosition(&p);
    EXPECT_EQ(DlnaApiDmcStop(up_.id, 0, nullptr), 0);
  }
  std::string dir_;
  dmctest::Peer rygel_;
  dmctest::Stack stack_;
  dmctest::Event up_;
};

TEST_F(PushRendererTest, JpegMp3AndMp4ArePlayedFromThePushedUrl) {
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  std::string jpg = dir_ + "/Photo & \"friends\".jpg";
  std::string mp3 = dir_ + "/tone.mp3";
  std::string mp4 = dir_ + "/clip.mp4";
  ASSERT_EQ(enginetest::Shell(ff + "-f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 " + Quote(jpg)), 0);
  ASSERT_EQ(enginetest::Shell(ff + "-f lavfi -i sine=frequency=440:duration=30 -c:a libmp3lame -b:a 64k " +
                              Quote(mp3)),
            0);
  ASSERT_EQ(enginetest::Shell(ff + "-f lavfi -i testsrc=size=160x120:rate=10:duration=30 -c:v libx264 "
                                   "-profile:v baseline -pix_fmt yuv420p -movflags +faststart " +
                              Quote(mp4)),
            0);
  PushAndPlay(jpg);
  PushAndPlay(mp3);
  PushAndPlay(mp4);
}

TEST_F(PushRendererTest, NextUriIsSetAndAFaultComesBack) {
  std::string mp3 = dir_ + "/next.mp3";
  ASSERT_EQ(enginetest::Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                              "sine=frequency=300:duration=5 -c:a libmp3lame " + Quote(mp3)),
            0);
  DlnaStringS file = Counted(mp3);
  char url[1025] = {};
  int rc = DlnaApiDmcSetNextPrivateAVTransportURI(up_.id, 0, &file, url);
  // rygel's renderer takes the next URI, or answers with a UPnP fault code.
  EXPECT_TRUE(rc == 0 || rc >= 400) << rc;
  EXPECT_NE(std::string(url).find("/upnp/service/local/"), std::string::npos);
  // A fault leaves the entry registered: the URL is still served.
  std::string out;
  enginetest::Shell("curl -s -o /dev/null -w '%{http_code}' " + Quote(url), &out);
  EXPECT_EQ(out, "200");
}

}  // namespace
