#pragma once

// The window tests of the phone's media: a folder of the test's own (removed
// at the end) with the preferences of a second start and a phone library that
// ffmpeg fills, castora started over it, and the media home opened from the
// menu once the stack runs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../dlna_dmc/dmc_test_support.h"
#include "../support/temp_dir.h"
#include "../support/window_app.h"

class PhoneLibraryWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xwindow::toolsPresent()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
    ASSERT_TRUE(enginetest::OwnNetwork());
    ASSERT_TRUE(xwindow::secondStart(dir_));
    std::filesystem::create_directories(dir_ + "/library/Music");
    std::filesystem::create_directories(dir_ + "/library/Photos");
  }

  // A song of `seconds` with its title, or a video with a sound track.
  void song(const std::string& file, const std::string& title, int seconds) {
    ASSERT_EQ(enginetest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                                std::to_string(seconds) + " -c:a aac -metadata 'title=" + title +
                                "' -metadata artist=Tests '" + dir_ + "/library/Music/" + file + "'"),
              0);
  }
  void video(const std::string& file, int seconds) {
    std::string d = std::to_string(seconds);
    ASSERT_EQ(enginetest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" +
                                d + " -f lavfi -i sine=frequency=300:duration=" + d +
                                " -c:v mpeg4 -c:a aac -shortest '" + dir_ + "/library/Photos/" + file + "'"),
              0);
  }

  // A photo of the test pattern, an hour older than what is made after it.
  void photo(const std::string& file) {
    std::string path = dir_ + "/library/Photos/" + file;
    ASSERT_EQ(enginetest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=1 "
                                "-frames:v 1 '" + path + "'"),
              0);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // castora over the folder, with the phone's address `mac` and no sound out;
  // `env` as for xwindow::Castora.
  std::unique_ptr<xwindow::Castora> start(const xwindow::Display& x, const std::string& mac,
                                          const std::vector<std::string>& env = {}) {
    return std::make_unique<xwindow::Castora>(xwindow::castoraBinary(), x, dir_, mac,
                                              std::vector<std::string>{"--audio-out", "null"}, env);
  }

  testsupport::TempDir temp_{"castora-phone-window"};
  std::string dir_ = temp_.string();

 public:
  // Spoils the video's picture parameters in its sample description: the file
  // opens, the sound plays and the time runs, but no picture decodes.
  static bool spoilVideo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
    auto avcC = bytes.find("avcC", bytes.find("stsd"));
    if (avcC == std::string::npos || avcC + 12 > bytes.size()) return false;
    // After the type: version, profile, compatibility, level, length size and
    // the count of sequence sets; the one set, then the count of picture sets
    // and the first picture set's length and bytes.
    std::size_t sps = avcC + 4 + 6;
    std::size_t pps = sps + 2 + ((byte(sps) << 8) | byte(sps + 1));
    if (pps + 3 > bytes.size()) return false;
    std::size_t length = (byte(pps + 1) << 8) | byte(pps + 2);
    if (pps + 3 + length > bytes.size()) return false;
    for (std::size_t i = pps + 4; i < pps + 3 + length; ++i) bytes[i] = '\xff';
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
  }
  // A video whose picture cannot be decoded (see spoilVideo), of `seconds`.
  static bool spoiledVideo(const std::string& path, int seconds) {
    std::string d = std::to_string(seconds);
    return enginetest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" +
                             d + " -f lavfi -i sine=frequency=440:duration=" + d +
                             " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + path +
                             "'") == 0 &&
           spoilVideo(path);
  }

  // The media home, once the stack has started.
  static bool openMedia(xwindow::Castora& app, const xwindow::Display& x) {
    return app.waitFor("\"event\":\"stack_started\"", std::chrono::seconds(120)) &&
           xwindow::openMediaHome(app, x, "\"open\":true,\"screen\":\"MainMediaViewController\"");
  }

  // The media home's tab at `tabX` (see openMedia), tapped until its green
  // bar stands under it and the window has come to rest: a tap while the
  // pages still slide lands on the page that leaves (on a loaded machine the
  // music page's foot was tapped while the photo page still lay there, and
  // its other-albums row opened instead).
  static bool openMediaTab(xwindow::Castora& app, const xwindow::Display& x, int tabX, const std::string& dir) {
    return openMedia(app, x) && selectMediaTab(x, tabX, dir);
  }
  // The same on the media home already shown.
  static bool selectMediaTab(const xwindow::Display& x, int tabX, const std::string& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      xwindow::click(x.name(), tabX, 87);
      xwindow::Shot last = xwindow::screenshot(x, dir);
      for (;;) {
        xwindow::Shot now = xwindow::screenshot(x, dir);
        if (now.width > 0 && last.width > 0 && now.changedFrom(last, 0, 0, 320, 568) == 0) {
          const unsigned char* bar = now.at(tabX, 113);
          if (bar[0] < 60 && bar[1] > 140 && bar[2] < 90) return true;
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        last = now;
      }
    }
    return false;
  }
};
