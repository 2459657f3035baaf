/*
 * Builds the environment the reader tests run in. One temporary directory holds a private home and
 * a small library of two generated photos and two sox-made FLAC songs, opened as a MediaLibrary
 * and handed to ReaderSupport. F() holds the paths and library URLs for the whole program. The
 * helpers turn file names into library URLs and those into push URLs, while Capture and WriteBytes
 * let tests compare reader output with external tools.
 */
#pragma once

// A private home and a small media library per test program, ffmpeg and sox as
// independent oracles.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Castora/DLNA/FileManager/IMediaReader.h"
#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/DLNA/Util/Util.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/Picture.h"
#include "platform/runtime/AppContext.h"

namespace readertest {

namespace fs = std::filesystem;

// Output of a shell command (fixture paths are ours, without quotes).
inline std::string Capture(const std::string& command) {
  std::string out;
  // A failed popen returns empty output, and the command's exit status is not checked, so callers
  // compare the text itself.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  // Parent folders are created first, so a path inside the library tree can be written before the
  // library exists.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A noisy picture (so its JPEG is large) of w x h.
inline void WritePhoto(const fs::path& file, int w, int h) {
  platform::media::Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<size_t>(w) * h * 3);
  // The fixed seed makes every run produce the same picture.
  std::uint32_t x = 12345;
  for (size_t i = 0; i < p.rgb.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // Each byte is 0..63 of noise from a linear congruential step plus a left-to-right ramp of
    // 0..127, so it never exceeds 190. For w = 4000, column 2000 adds 2000*128/4000 = 64.
    p.rgb[i] = static_cast<std::uint8_t>((x >> 16) & 0x3F) + static_cast<std::uint8_t>((i / 3 % w) * 128 / w);
  }
  WriteBytes(file, platform::media::encodeJpeg(p, 95));
}

inline std::vector<std::uint8_t> ReadAll(IMediaReader& r, unsigned chunk = 65536) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    unsigned n = r.read(buf.data(), chunk);
    // A read error ends the loop just like end of data, so tests detect it by comparing the
    // collected size with the reader's size.
    if (n == 0 || n == IMediaReader::kReadError) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<platform::media::MediaLibrary> library;
  fs::path bigPhoto, smallPhoto, song, shortSong;
  std::string bigUrl, smallUrl, songUrl, shortSongUrl;
};

inline Fixture& F() {
  // One function-local instance is shared by every test in the program and filled once by
  // Environment::SetUp.
  static Fixture f;
  return f;
}

// Returns an empty string when the library has no asset of that file name, which SetUp asserts
// against.
inline std::string AssetUrlOf(const std::string& fileName) {
  for (auto& a : F().library->allAssets(platform::media::AssetFilter::All)) {
    if (a.fileName == fileName) return a.url;
  }
  return {};
}

inline std::string SongUrlOf(const std::string& fileName) {
  for (auto& m : F().library->musicItems()) {
    if (m.fileName == fileName) return m.url;
  }
  return {};
}

inline std::string PushURL(const std::string& libraryUrl) {
  // A URL starting with "ipod" is treated as a song and anything else as a photo asset. The result
  // is dereferenced, so the conversion must succeed.
  std::string share = libraryUrl.rfind("ipod", 0) == 0 ? Util::convertIpodURLToShareURL(libraryUrl)
                                                       : Util::convertAssetURLToShareURL(libraryUrl);
  return *Util::converShareURLToPushURL(share);
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The context scope comes first, so the library and shared set installed later belong to this
    // run's context.
    context_ = std::make_unique<platform::AppContext::Scope>();
    // mkdtemp replaces the Xs in place, so the template must be a writable array.
    char tmpl[] = "/tmp/castora-readers-XXXXXX";
    Fixture& f = F();
    f.dir = mkdtemp(tmpl);
    platform::AppPaths::setHome(f.dir / "home");
    // The user defaults are held only after setHome, so they live under this run's home.
    defaults_.emplace();
    fs::path root = f.dir / "library";
    f.bigPhoto = root / "Photos" / "big.jpg";
    f.smallPhoto = root / "Photos" / "small.jpg";
    f.song = root / "Music" / "sweep.flac";
    f.shortSong = root / "Music" / "cut.flac";
    WritePhoto(f.bigPhoto, 4000, 3000);
    WritePhoto(f.smallPhoto, 200, 150);
    fs::create_directories(f.song.parent_path());
    // A sweep, so that audio from the wrong time cannot match.
    ASSERT_EQ(0, system(("sox -n -r 44100 -c 2 " + f.song.string() +
                         " synth 3 sine 200-3000 sine 300-5000 gain -3").c_str()));
    ASSERT_EQ(0, system(("sox -n -r 44100 -c 2 " + f.shortSong.string() + " synth 2 sine 440 gain -3").c_str()));
    platform::media::MediaLibrary::Options o;
    o.root = root;
    // With watching off, files added later show up only after refresh().
    o.watch = false;
    f.library = platform::media::MediaLibrary::open(o);
    ASSERT_TRUE(f.library);
    ReaderSupport::setLibrary(f.library);
    f.bigUrl = AssetUrlOf("big.jpg");
    f.smallUrl = AssetUrlOf("small.jpg");
    f.songUrl = SongUrlOf("sweep.flac");
    f.shortSongUrl = SongUrlOf("cut.flac");
    ASSERT_FALSE(f.bigUrl.empty());
    ASSERT_FALSE(f.songUrl.empty());
    // The decoder of this song ends at half of what its header declares.
    fs::resize_file(f.shortSong, fs::file_size(f.shortSong) / 2);
  }
  void TearDown() override {
    // Releases everything in the reverse order of SetUp and removes the temporary directory last,
    // ignoring errors.
    defaults_.reset();
    context_.reset();
    F().library.reset();
    std::error_code ec;
    fs::remove_all(F().dir, ec);
  }

 private:
  // The readers' library and shared set belong to the whole run's context.
  std::unique_ptr<platform::AppContext::Scope> context_;
  std::optional<platform::AppContext::Hold<platform::UserDefaults>> defaults_;  // over the run's home
};

}  // namespace readertest
