#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "Castora/DLNA/FileManager/AudioLibraryReader.h"
#include "readers_support.h"

using namespace readertest;

namespace {

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Root of the mean squared difference of two runs of 16-bit samples, relative
// to the first one's level.
double RelativeError(const std::uint8_t* a, const std::uint8_t* b, size_t bytes) {
  double diff = 0, level = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    int16_t x, y;
    std::memcpy(&x, a + i, 2);
    std::memcpy(&y, b + i, 2);
    diff += double(x - y) * (x - y);
    level += double(x) * x;
  }
  return level == 0 ? 1 : std::sqrt(diff / level);
}

TEST(WavReader, SizeFormulaAndHeader) {
  EXPECT_EQ(AudioLibraryReader::sizeForDuration(7960050, 44100), 7960094);
  auto h = AudioLibraryReader::header(7960094);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(&h[4]), 7960086u);
  EXPECT_EQ(Le32(&h[24]), 11025u);
  EXPECT_EQ(Le32(&h[28]), 44100u);
  EXPECT_EQ(Le32(&h[40]), 7960050u);
}

TEST(WavReader, WholeStreamReadsAsWavOfTheSongsDuration) {
  AudioLibraryReader r(PushURL(F().songUrl));
  ASSERT_TRUE(r.open());
  // Three seconds of a 44.1 kHz FLAC: 132300 samples at time scale 44100.
  EXPECT_EQ(r.size(), 3 * 44100 + 44);
  auto bytes = ReadAll(r, 1000);  // small reads split decoded blocks
  ASSERT_EQ(bytes.size(), static_cast<size_t>(r.size()));
  fs::path out = F().dir / "whole.wav";
  WriteBytes(out, bytes);
  EXPECT_EQ(Capture("soxi -r " + out.string()), "11025\n");
  EXPECT_EQ(Capture("soxi -c " + out.string()), "2\n");
  EXPECT_EQ(Capture("soxi -b " + out.string()), "16\n");
  double ours = std::stod(Capture("soxi -D " + out.string()));
  double probe = std::stod(Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                   F().song.string()));
  EXPECT_NEAR(ours, probe, 0.1);
  // The PCM is ffmpeg's own conversion of the song, give or take resampler detail.
  std::string ref = Capture("ffmpeg -nostdin -v error -i " + F().song.string() + " -ar 11025 -ac 2 -f s16le -");
  ASSERT_GT(ref.size(), 100000u);
  EXPECT_LT(RelativeError(reinterpret_cast<const std::uint8_t*>(ref.data()), bytes.data() + 44, 100000), 0.05);
}

TEST(WavReader, RangeStartsAtTheMatchingTimeOnAFrameBoundary) {
  AudioLibraryReader r(PushURL(F().songUrl));
  ASSERT_TRUE(r.open());
  std::vector<std::uint8_t> buf(40000);
  // Byte for byte what `ffmpeg -ss T` makes of the FLAC from time T on.
  for (const char* at : {"1", "0.6"}) {
    SCOPED_TRACE(at);
    std::string ref = Capture("ffmpeg -nostdin -v error -ss " + std::string(at) + " -i " + F().song.string() +
                              " -ar 11025 -ac 2 -f s16le -");
    ASSERT_GT(ref.size(), 40000u);
    std::int64_t position = 44 + std::llround(std::stod(at) * 44100);
    ASSERT_EQ(r.seek(position, 0), false);
    ASSERT_EQ(r.read(buf.data(), 40000), 40000u);
    EXPECT_EQ(0, std::memcmp(ref.data(), buf.data(), 40000));
    // A frame's worth off shows up at once on a sweep.
    EXPECT_GT(RelativeError(reinterpret_cast<const std::uint8_t*>(ref.data()) + 4, buf.data(), 40000), 0.05);
  }

  // A position inside a frame gives the same bytes as the aligned read, shifted.
  std::vector<std::uint8_t> odd(1000);
  ASSERT_EQ(r.seek(44 + 26460 + 2, 0), false);
  ASSERT_EQ(r.read(odd.data(), 1000), 1000u);
  EXPECT_EQ(0, std::memcmp(odd.data(), buf.data() + 2, 998));
}

TEST(WavReader, HeaderAndPcmAcrossReadsAndSeeks) {
  AudioLibraryReader r(PushURL(F().songUrl));
  ASSERT_TRUE(r.open());
  std::vector<std::uint8_t> a(100), b(20);
  ASSERT_EQ(r.read(a.data(), 100), 100u);  // 44 header bytes and 56 PCM bytes
  EXPECT_EQ(std::string(a.begin() + 36, a.begin() + 40), "data");
  ASSERT_FALSE(r.seek(30, 0));
  ASSERT_EQ(r.read(b.data(), 20), 20u);  // 14 header bytes, then PCM from the start again
  EXPECT_EQ(0, std::memcmp(b.data(), a.data() + 30, 20));
  EXPECT_TRUE(r.seek(r.size() + 1, 0));
  EXPECT_TRUE(r.seek(0, 3));
  EXPECT_FALSE(r.seek(0, 2));
  EXPECT_EQ(r.read(a.data(), 100), 0u);  // at the end
  EXPECT_EQ(r.getExtension(), "wav");
  EXPECT_EQ(AudioLibraryReader("/Push/Ipoditem.mp3?id=999ext=mp3").getTitle(), "unknown");
}

TEST(WavReader, SilenceFillsToTheDeclaredSize) {
  AudioLibraryReader r(PushURL(F().shortSongUrl));
  ASSERT_TRUE(r.open());
  std::int64_t size = r.size();
  EXPECT_EQ(size, 2 * 44100 + 44);
  auto bytes = ReadAll(r);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(size));
  // The last quarter second lies past what the cut file holds: silence.
  for (size_t i = bytes.size() - 11025; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(WavReader, UnreadableItemsCannotOpen) {
  for (std::string url : {"/Push/Ipoditem.mp3?id=999ext=mp3", "/Push/Ipodnothing", "/Push/x"}) {
    AudioLibraryReader r(url);
    EXPECT_FALSE(r.open()) << url;
    EXPECT_EQ(r.size(), -1);
    std::uint8_t b[4];
    EXPECT_EQ(r.read(b, 4), IMediaReader::kReadError);
  }
}

// Songs the decoder refuses (no song at all, and an AAC song cut in half
// before its index) go out as their own bytes with their own extension, so a
// renderer gets the chance the phone does not have; songs it decodes stay WAV.
TEST(WavReader, SongsTheDecoderRefusesAreServedAsTheirOwnFiles) {
  fs::path music = F().dir / "library" / "Music";
  std::vector<std::uint8_t> noise(20000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 7919) % 251);
  WriteBytes(music / "broken.m4a", noise);
  ASSERT_EQ(0, system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=6 -c:a aac " +
                       (music / "whole.m4a").string()).c_str()));
  fs::resize_file(music / "whole.m4a", fs::file_size(music / "whole.m4a") / 2);
  fs::rename(music / "whole.m4a", music / "half.m4a");
  F().library->refresh();

  for (const char* name : {"broken.m4a", "half.m4a"}) {
    SCOPED_TRACE(name);
    std::string url = SongUrlOf(name);
    ASSERT_FALSE(url.empty());
    std::ifstream in(music / name, std::ios::binary);
    std::vector<std::uint8_t> own((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AudioLibraryReader r(PushURL(url));
    EXPECT_EQ(r.getExtension(), "m4a");
    EXPECT_EQ(r.size(), static_cast<std::int64_t>(own.size()));
    EXPECT_TRUE(r.seek(0, 0)) << "a seek before open";
    ASSERT_TRUE(r.open());
    EXPECT_EQ(ReadAll(r, 4096), own);
    EXPECT_EQ(r.read(noise.data(), 16), 0u);  // at the end
    // A range from the middle, and a seek past the end refused.
    std::vector<std::uint8_t> part(100);
    ASSERT_FALSE(r.seek(static_cast<std::int64_t>(own.size() / 2), 0));
    ASSERT_EQ(r.read(part.data(), 100), 100u);
    EXPECT_EQ(0, std::memcmp(part.data(), own.data() + own.size() / 2, 100));
    EXPECT_TRUE(r.seek(r.size() + 1, 0));
    // Without the sharing checks passed (not a push URL, sharing off) nothing is served.
    AudioLibraryReader shared(Util::convertIpodURLToShareURL(url));
    EXPECT_FALSE(shared.open());
    EXPECT_EQ(shared.read(part.data(), 100), IMediaReader::kReadError);
  }
  EXPECT_EQ(AudioLibraryReader(PushURL(F().songUrl)).getExtension(), "wav");
  EXPECT_EQ(AudioLibraryReader(PushURL(F().shortSongUrl)).getExtension(), "wav");
}

}  // namespace
