// castora in its window on a virtual X server beside a scripted GUPnP renderer,
// in the test's own network namespace, driven with xdotool as a person would,
// pushing from the tip the players show for an item the phone cannot play:
// - a song the phone cannot decode goes to the renderer as its own file, with
//   its own type, and plays there;
// - a video whose Play the renderer refuses (701, it stays stopped), pushed
//   while the renderer still plays a song pushed before, never shows playing:
//   the play mark and "sent to" until the push fails, then the failure, back
//   on the phone. In English and in Chinese.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "PhoneLibraryWindow.h"

using namespace xwindow;

namespace {

constexpr const char* kTipRenderer = "Castora renderer";

// A player notification with exactly this value.
std::string tipNote(const std::string& name, const std::string& value) {
  return "\"name\":\"" + name + "\",\"value\":" + value + "}";
}

std::string fileSha256(const std::filesystem::path& file) {
  std::string out;
  if (enginetest::Shell("sha256sum '" + file.string() + "'", &out) != 0 || out.size() < 64) return {};
  return out.substr(0, 64);
}

// The tip's push button is orange.
bool tipShown(const Shot& s, int top, int bottom) {
  for (int y = top; y < bottom; y += 2)
    for (int x = 40; x < 280; x += 2) {
      const unsigned char* c = s.at(x, y);
      if (c[0] > 220 && c[1] > 110 && c[1] < 170 && c[2] < 40) return true;
    }
  return false;
}

// The play button's mark around (x, y): the play triangle lights the
// button's centre, where the pause mark's two bars leave a dark gap.
bool tipShowsPlay(const Shot& s, int x, int y) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const unsigned char* c = s.at(x + dx, y + dy);
      if (c[0] < 200 || c[1] < 200 || c[2] < 200) return false;
    }
  return true;
}
bool tipShowsPause(const Shot& s, int x, int y) {
  // Two light bars either side of the dark centre.
  auto light = [&](int px) {
    const unsigned char* c = s.at(px, y);
    return c[0] > 200 && c[1] > 200 && c[2] > 200;
  };
  const unsigned char* mid = s.at(x, y);
  bool darkMiddle = mid[0] < 120 && mid[1] < 120 && mid[2] < 120;
  bool left = false, right = false;
  for (int d = 2; d <= 10; ++d) {
    left = left || light(x - d);
    right = right || light(x + d);
  }
  return darkMiddle && left && right;
}

// The renderer's panel of a player screen is up: its dark blue-grey ground.
bool tipRendererPanel(const Shot& s, int x, int y) {
  const unsigned char* c = s.at(x, y);
  return c[0] == 24 && c[1] == 28 && c[2] == 38;
}

class TipPushWindow : public PhoneLibraryWindow {
 protected:
  void TearDown() override {
    renderer_.Stop();
    // The screenshots, for a person to look at, when CASTORA_PLAYERS_SHOTS names a folder.
    const char* keep = std::getenv("CASTORA_PLAYERS_SHOTS");
    if (!keep) return;
    std::error_code ec;
    std::filesystem::create_directories(keep, ec);
    for (const auto& e : std::filesystem::directory_iterator(temp_.path(), ec))
      if (e.path().extension() == ".png")
        std::filesystem::copy_file(e.path(), std::filesystem::path(keep) / e.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
  }

  // The renderer, refusing Play of URIs with one of `refused` endings, up and
  // done announcing itself before castora starts looking.
  void startRenderer(const std::vector<std::string>& refused = {}) {
    log_ = dir_ + "/renderer.log";
    std::vector<std::string> argv = {"/usr/bin/python3", dmctest::Peers("tip_renderer.py"), kTipRenderer, "600"};
    argv.insert(argv.end(), refused.begin(), refused.end());
    int ssdp = dmctest::OpenSsdpListener();
    ASSERT_GE(ssdp, 0);
    ASSERT_TRUE(renderer_.Start(argv, {"TMPDIR=" + dir_}, log_));
    ASSERT_TRUE(dmctest::WaitFileHas(log_, "\"ready\"", 60000)) << dmctest::ReadFile(log_);
    bool settled = dmctest::WaitForSsdpSettled(ssdp, "MediaRenderer", 120000);
    close(ssdp);
    ASSERT_TRUE(settled) << "the renderer's start-up announcements did not end";
  }
  bool rendererSaid(const std::string& part, int ms = 120000) { return dmctest::WaitFileHas(log_, part, ms); }
  std::string rendererLog() { return dmctest::ReadFile(log_); }

  dmctest::Peer renderer_;
  std::string log_;
};

}  // namespace

TEST_F(TipPushWindow, SongThePhoneCannotDecodeIsPushedFromTheTipAsItsOwnFile) {
  const std::filesystem::path dir = temp_.path();
  // A song whose second half (and with it its index, written last) is gone.
  song("whole.m4a", "Whole", 20);
  auto music = dir / "library" / "Music";
  std::filesystem::resize_file(music / "whole.m4a", std::filesystem::file_size(music / "whole.m4a") / 2);
  std::filesystem::rename(music / "whole.m4a", music / "half.m4a");
  std::string digest = fileSha256(music / "half.m4a");
  ASSERT_EQ(digest.size(), 64u);
  startRenderer();

  Display x;
  const std::string& disp = x.name();
  auto app = start(x, "02:00:00:00:00:1e", {"LANGUAGE=zh_CN"});
  ASSERT_TRUE(windowShown(x, *app));
  ASSERT_TRUE(app->waitFor(kTipRenderer, std::chrono::seconds(120))) << app->lines();
  ASSERT_TRUE(openMediaTab(*app, x, 254, dir_)) << app->lines();

  std::size_t before = app->lines().size();
  ASSERT_TRUE(clickUntil(*app, x, 160, 200, "\"screen\":\"AudioMediaPlayerViewController\"", std::chrono::seconds(120),
                         std::chrono::seconds(15)))
      << app->lines().substr(before);
  ASSERT_TRUE(app->waitFor(tipNote("LocalAudioPlayErrorNotification", "-16"), std::chrono::seconds(120), before))
      << app->lines().substr(before);
  // The tip's card stands at y 124 to 304; its push button at y 250 to 290.
  Shot tip = shotUntil(x, dir, [](const Shot& s) { return tipShown(s, 250, 290); }, std::chrono::seconds(60),
                       "song-tip.png");
  ASSERT_TRUE(tip.width > 0 && tipShown(tip, 250, 290)) << "no push tip";

  std::size_t pushed = app->lines().size();
  click(disp, 160, 270);
  // The renderer is given the song's own file, typed as what it is, and gets
  // every byte of it.
  ASSERT_TRUE(rendererSaid("\"event\": \"set_uri\"")) << rendererLog() << app->lines().substr(pushed);
  std::smatch m;
  std::string text = rendererLog();
  ASSERT_TRUE(std::regex_search(text, m,
                                std::regex("\"event\": \"set_uri\", \"uri\": \"(http://[^\"]*/upnp/service/local/"
                                           "[0-9]+/[0-9]+/[0-9]+\\.m4a)\", \"protocolInfo\": \"([^\"]*)\"")))
      << text;
  std::string url = m[1];
  EXPECT_EQ(m[2].str().rfind("http-get:*:audio/mp4:", 0), 0u) << m[2];
  EXPECT_TRUE(rendererSaid("\"event\": \"fetched\", \"uri\": \"" + url + "\", \"sha256\": \"" + digest + "\""))
      << rendererLog();
  EXPECT_TRUE(rendererSaid("\"content_type\": \"audio/mp4\"")) << rendererLog();
  // It plays there, and the player says so.
  ASSERT_TRUE(app->waitFor(tipNote("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), pushed))
      << app->lines().substr(pushed);
  Shot playing = shotUntil(
      x, dir, [](const Shot& s) { return tipRendererPanel(s, 20, 80) && tipShowsPause(s, 160, 485); },
      std::chrono::seconds(60), "song-pushed.png");
  EXPECT_TRUE(tipRendererPanel(playing, 20, 80)) << "the player does not show the renderer";
  EXPECT_TRUE(tipShowsPause(playing, 160, 485)) << "the player does not show the song playing";
  EXPECT_EQ(app->lines().find("PlayErrorNotification\",\"value\":-7", pushed), std::string::npos)
      << app->lines().substr(pushed);

  int status = 0;
  EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
}

TEST_F(TipPushWindow, VideoWhosePlayTheRendererRefusesNeverShowsPlaying) {
  const std::filesystem::path dir = temp_.path();
  song("tune.m4a", "Tune", 60);
  std::filesystem::create_directories(dir / "library" / "Photos");
  ASSERT_TRUE(spoiledVideo((dir / "library" / "Photos" / "broken.mp4").string(), 12));
  startRenderer({".mp4"});

  struct Language {
    const char* env;
    const char* sent;     // the renderer text while the push loads
    const char* playing;  // and once the renderer plays
    const char* failed;   // the push's failure
  };
  for (const Language& lang :
       {Language{"LANGUAGE=en", "Sent to Castora renderer", "Playing on Castora renderer", "Push to the TV failed"},
        Language{"LANGUAGE=zh_CN", "已推送到Castora renderer", "正在Castora renderer上播放", "推送到电视失败"}}) {
    SCOPED_TRACE(lang.env);
    Display x;
    const std::string& disp = x.name();
    auto app = start(x, "02:00:00:00:00:1e", {lang.env});
    ASSERT_TRUE(windowShown(x, *app));
    ASSERT_TRUE(app->waitFor(kTipRenderer, std::chrono::seconds(120))) << app->lines();
    ASSERT_TRUE(openMediaTab(*app, x, 254, dir_)) << app->lines();

    // A song dragged up plays on the renderer; the player is left, the renderer plays on.
    std::size_t mark = app->lines().size();
    ASSERT_TRUE(dragUp(*app, x, 150, 200, "AudioMediaPlayerViewController")) << app->lines().substr(mark);
    ASSERT_TRUE(app->waitFor(tipNote("remoteAudioPlayStateChangeNotification", "2"), std::chrono::seconds(120), mark))
        << app->lines().substr(mark) << rendererLog();
    ASSERT_TRUE(app->waitFor(lang.playing, std::chrono::seconds(60), mark)) << app->lines().substr(mark);
    std::size_t back = app->lines().size();
    xdotool(disp, {"key", "Escape"});
    ASSERT_TRUE(app->waitFor("\"event\":\"screen\"", std::chrono::seconds(120), back));

    // The video, tapped: the phone cannot play it and offers the push.
    std::size_t tapped = app->lines().size();
    ASSERT_TRUE(selectMediaTab(x, 150, dir_)) << app->lines().substr(tapped);
    ASSERT_TRUE(clickUntil(*app, x, 160, 158, "\"screen\":\"VideoMediaPlayerViewController\"",
                           std::chrono::seconds(120), std::chrono::seconds(15)))
        << app->lines().substr(tapped);
    ASSERT_TRUE(app->waitFor(tipNote("LocalVideoPlayErrorNotification", "-16"), std::chrono::seconds(120), tapped))
        << app->lines().substr(tapped);
    // The tip's card stands at y 194 to 374; its push button at y 320 to 360.
    Shot tip = shotUntil(x, dir, [](const Shot& s) { return tipShown(s, 320, 360); }, std::chrono::seconds(60));
    ASSERT_TRUE(tip.width > 0 && tipShown(tip, 320, 360)) << "no push tip";

    // Pushed from the tip: the renderer refuses Play and stays stopped. Until
    // the push has failed the player shows the play mark, never pause.
    std::size_t pushed = app->lines().size();
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = rendererLog().find("play_refused", at)) != std::string::npos; ++at) ++refusals;
    click(disp, 160, 340);
    std::string failed = tipNote("remoteVideoPlayErrorNotification", "-7");
    int remoteShots = 0, pauseShots = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (app->lines().find(failed, pushed) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      Shot s = screenshot(x, dir, remoteShots == 2 ? std::string(lang.env + 9) + "-loading.png" : std::string());
      app->waitFor("\n", std::chrono::seconds(1), app->lines().size());  // what castora printed meanwhile
      if (s.width == 0 || !tipRendererPanel(s, 20, 100)) continue;
      ++remoteShots;
      if (!tipShowsPlay(s, 160, 534)) ++pauseShots;
    }
    ASSERT_NE(app->lines().find(failed, pushed), std::string::npos) << app->lines().substr(pushed) << rendererLog();
    std::string log = rendererLog();
    std::size_t now = 0;
    for (std::size_t at = 0; (at = log.find("play_refused", at)) != std::string::npos; ++at) ++now;
    EXPECT_GT(now, refusals) << log;
    EXPECT_GE(remoteShots, 2) << "the renderer's panel was hardly seen while the push loaded";
    EXPECT_EQ(pauseShots, 0) << "the play button showed pause while the renderer refused to play";
    std::string said = app->lines().substr(pushed);
    EXPECT_NE(said.find(std::string("renderer text: ") + lang.sent), std::string::npos) << said;
    EXPECT_EQ(said.find(std::string("renderer text: ") + lang.playing), std::string::npos) << said;
    EXPECT_EQ(said.find(tipNote("remoteVideoPlayStateChangeNotification", "2")), std::string::npos) << said;
    // The failure is said, and the player is back on the phone.
    std::string toast = std::string("\"event\":\"toast\",\"failed\":true,\"text\":\"") + lang.failed + "\"";
    EXPECT_TRUE(app->waitFor(toast, std::chrono::seconds(60), pushed)) << app->lines().substr(pushed);
    Shot after = shotUntil(x, dir, [](const Shot& s) { return !tipRendererPanel(s, 20, 100); }, std::chrono::seconds(60),
                           std::string(lang.env + 9) + "-failed.png");
    EXPECT_FALSE(tipRendererPanel(after, 20, 100)) << "still on the renderer after the push failed";

    int status = 0;
    EXPECT_TRUE(app->terminate(std::chrono::seconds(120), &status)) << app->lines();
  }
}
