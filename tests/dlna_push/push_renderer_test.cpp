// Pushing host files to renderers on lo. An independent GUPnP renderer gets a
// JPEG, an MP3 and an MP4 made by ffmpeg: it reads the one-item DIDL-Lite,
// fetches the pushed URL, hashes what it receives and reports PLAYING, and
// GetPositionInfo reports the pushed file reference. rygel's playbin renderer
// plays a pushed MP3 (its playbin crashes on video and still images when no
// display exists, so those go to the GUPnP renderer only).

#include <gtest/gtest.h>

#include "../support/wait.h"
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


std::string FfmpegFixture(const std::string& dir, const std::string& name, const std::string& args) {
  std::string path = dir + "/" + name;
  int rc = enginetest::Shell("ffmpeg -hide_banner -loglevel error -y " + args + " " + Quote(path));
  return rc == 0 ? path : "";
}

std::string JsonText(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out;
}

class PushRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = dmctest::TempDir("pushrenderer");
    RegisterFileSlots();
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().trace = true;
    Log().servedWhole.clear();
  }
  void TearDown() override {
    renderer_.Stop();
    {
      std::lock_guard<std::mutex> lock(Log().mutex);
      Log().trace = false;
    }
    enginetest::Shell("rm -rf " + Quote(dir_));
  }
  // `who`: the renderer, as a failure names it.
  void StartAndAdmit(const std::string& who) {
    ASSERT_EQ(stack_.Start(9), 0);
    ASSERT_TRUE(dmctest::Recorder::Get().WaitUp(1, &up_, dmctest::kPeerStartMs))
        << dmctest::NeverWithin(who + " was never admitted");
  }
  bool Served(const std::string& path) {
    std::lock_guard<std::mutex> lock(Log().mutex);
    for (const auto& p : Log().servedWhole)
      if (p == path) return true;
    return false;
  }
  // Pushes and plays; waits (bounded) for PLAYING. Returns the URL.
  std::string PushAndPlay(const std::string& path) {
    char url[1025] = {};
    DlnaStringS file = Counted(path);
    EXPECT_EQ(DlnaApiDmcSetPrivateAVTransportURI(up_.id, 0, &file, url), 0);
    EXPECT_NE(std::string(url).find("/upnp/service/local/"), std::string::npos);
    static const std::string one = "1";
    DlnaStringS speed = Counted(one);
    // A renderer answers 701 while it still loads the new URI.
    int played = -1;
    testsupport::WaitUntil([&] { return (played = DlnaApiDmcPlay(up_.id, 0, &speed, nullptr)) != 701; },
                           std::chrono::seconds(60), std::chrono::milliseconds(200));
    EXPECT_EQ(played, 0);
    int state = -1, status = -1;
    testsupport::WaitUntil(
        [&] {
          DlnaStringS current{};
          if (DlnaApiDmcGetTransportInfo(up_.id, 0, &state, &status, &current, nullptr) != 0) return false;
          Take(&current);
          return state == DLNA_TRANSPORT_PLAYING && Served(path);
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    EXPECT_EQ(state, DLNA_TRANSPORT_PLAYING);
    EXPECT_TRUE(Served(path)) << "our server did not hand out the whole file";
    DlnaTrackPosition p{};
    EXPECT_EQ(DlnaApiDmcGetPositionInfo(up_.id, 0, &p, nullptr), 0);
    EXPECT_EQ(Take(&p.stTrackURI), path) << "the pushed file reference, not the URL";
    DlnaDmcFreeTrackPosition(&p);
    EXPECT_EQ(DlnaApiDmcStop(up_.id, 0, nullptr), 0);
    return url;
  }
  std::string dir_;
  dmctest::Peer renderer_;
  dmctest::Stack stack_;
  dmctest::Event up_;
};

TEST_F(PushRendererTest, GupnpRendererReceivesTheFilesBytesForJpegMp3AndMp4) {
  std::string log = dir_ + "/renderer.log";
  int ssdp = dmctest::OpenSsdpListener();
  ASSERT_TRUE(renderer_.Start({"/usr/bin/python3", dmctest::Peers("gupnp_renderer.py"), "120"}, {}, log));
  ASSERT_TRUE(dmctest::WaitFileHas(log, "\"ready\"", dmctest::kPeerStartMs))
      << dmctest::NeverWithin("the GUPnP renderer never said ready") << "\n" << dmctest::ReadFile(log);
  // Like rygel, the renderer says byebye before its first alive: start the
  // stack after that, so the admitted renderer is not removed again.
  ASSERT_GE(ssdp, 0);
  bool settled = dmctest::WaitForSsdpSettled(ssdp, "MediaRenderer", 120000);
  close(ssdp);
  ASSERT_TRUE(settled) << dmctest::NeverWithin("the GUPnP renderer's start-up announcements never ended",
                                               std::chrono::seconds(120));
  StartAndAdmit("the GUPnP renderer");
  std::string title = "Photo & <\"friends\">";
  std::string files[] = {
      FfmpegFixture(dir_, title + ".jpg", "-f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1"),
      FfmpegFixture(dir_, "tone.mp3", "-f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame"),
      FfmpegFixture(dir_, "clip.mp4",
                    "-f lavfi -i testsrc=size=160x120:rate=10:duration=3 -c:v libx264 "
                    "-pix_fmt yuv420p -movflags +faststart"),
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    std::string url = PushAndPlay(path);
    std::string fetched = "\"event\": \"fetched\", \"uri\": \"" + url + "\", \"sha256\": \"" + Sha256(path) + "\"";
    EXPECT_TRUE(dmctest::WaitFileHas(log, fetched, 5000)) << dmctest::ReadFile(log);
  }
  std::string text = dmctest::ReadFile(log);
  EXPECT_NE(text.find("\"items\": 1, \"parentID\": \"-1\", \"restricted\": \"1\", \"title\": \"" +
                      JsonText(title) + "\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("parse_error"), std::string::npos) << text;
  EXPECT_NE(text.find("\"features\": \"DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01\""), std::string::npos);

  char url[1025] = {};
  DlnaStringS next = Counted(files[1]);
  EXPECT_EQ(DlnaApiDmcSetNextPrivateAVTransportURI(up_.id, 0, &next, url), 0);
  EXPECT_TRUE(dmctest::WaitFileHas(log, "\"set_next_uri\", \"uri\": \"" + std::string(url) + "\"", 5000));
}

TEST_F(PushRendererTest, RygelPlaysAPushedMp3) {
  ASSERT_TRUE(dmctest::StartRygel(&renderer_, dir_, "Castora Push Renderer"))
      << dmctest::RygelNeverCame("Castora Push Renderer");
  StartAndAdmit("rygel renderer \"Castora Push Renderer\"");
  std::string mp3 = FfmpegFixture(dir_, "tone.mp3", "-f lavfi -i sine=frequency=440:duration=30 -c:a libmp3lame");
  ASSERT_FALSE(mp3.empty());
  PushAndPlay(mp3);
}

}  // namespace
