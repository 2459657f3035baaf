// One JSON line per figure: ours beside the reference tool on the same input.

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Castora/DLNA/FileManager/AudioLibraryReader.h"
#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"
#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/DLNA/Util/Util.h"
#include "platform/foundation/AppPaths.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/Picture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The interval from a to b in milliseconds.
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Reads up to `limit` bytes of a command's output (0: all); answers the count.
size_t Drain(const std::string& command, size_t limit) {
  // Reads the command's stdout in 64 KiB chunks and returns 0 when popen fails. The limit is
  // checked only before each read, so a full chunk can pass it: a limit of 65536 stops after the
  // first full chunk.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  std::vector<char> buf(65536);
  size_t total = 0, n;
  while ((limit == 0 || total < limit) && (n = fread(buf.data(), 1, buf.size(), p)) > 0) total += n;
  pclose(p);
  return total;
}

}  // namespace

int main() {
  // Song length in seconds, 180 when the variable is unset.
  int seconds = getenv("DLNA_READERS_BENCH_SECONDS") ? atoi(getenv("DLNA_READERS_BENCH_SECONDS")) : 180;
  char tmpl[] = "/tmp/castora-readers-bench-XXXXXX";
  // mkdtemp fills in the XXXXXX of tmpl in place and returns it.
  fs::path dir = mkdtemp(tmpl);
  platform::AppPaths::setHome(dir / "home");
  fs::path root = dir / "library";
  fs::create_directories(root / "Music");
  fs::path song = root / "Music" / "song.flac";
  // sox synthesizes a stereo 44.1 kHz FLAC of two sine sweeps lasting `seconds`.
  std::string make = "sox -n -r 44100 -c 2 " + song.string() + " synth " + std::to_string(seconds) +
                     " sine 200-3000 sine 300-5000 gain -3";
  if (system(make.c_str()) != 0) return 1;
  fs::path photo = root / "Photos" / "photo.jpg";
  fs::create_directories(photo.parent_path());
  {
    platform::media::Picture p;
    p.width = 4000;
    p.height = 3000;
    p.rgb.resize(4000u * 3000u * 3u);
    // Fills 4000*3000*3 = 36,000,000 bytes with the top byte of a linear congruential step. The
    // fixed seed of 7 makes every run write the same photo.
    std::uint32_t x = 7;
    for (auto& b : p.rgb) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    auto bytes = platform::media::encodeJpeg(p, 92);
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  platform::media::MediaLibrary::Options o;
  o.root = root;
  o.watch = false;
  auto library = platform::media::MediaLibrary::open(o);
  if (!library) return 1;
  // Readers go through ReaderSupport's library, so it is set before any reader opens.
  ReaderSupport::setLibrary(library);
  std::string songUrl = library->musicItems().at(0).url;
  std::string photoUrl = library->allAssets(platform::media::AssetFilter::All).at(0).url;
  // The song's library URL becomes a share URL and then the push URL the reader opens. The
  // optional is dereferenced unchecked.
  std::string push = *Util::converShareURLToPushURL(Util::convertIpodURLToShareURL(songUrl));

  // Whole stream.
  std::vector<std::uint8_t> buf(65536);
  auto t0 = Clock::now();
  std::int64_t total = 0;
  {
    AudioLibraryReader r(push);
    if (!r.open()) return 1;
    // Reads until read returns 0 or kReadError, and total counts only real bytes.
    for (unsigned n; (n = r.read(buf.data(), buf.size())) > 0 && n != IMediaReader::kReadError;) total += n;
  }
  auto t1 = Clock::now();
  // Reference: ffmpeg decodes the same song to stereo WAV at 11025 Hz, draining all of it.
  size_t ref = Drain("ffmpeg -nostdin -v error -i " + song.string() + " -ar 11025 -ac 2 -f wav -", 0);
  auto t2 = Clock::now();
  printf("{\"figure\":\"wav_whole\",\"seconds\":%d,\"bytes\":%lld,\"ours_ms\":%.1f,\"ffmpeg_bytes\":%zu,\"ffmpeg_ms\":%.1f}\n",
         seconds, static_cast<long long>(total), Ms(t0, t1), ref, Ms(t1, t2));

  // Time to first 64 KiB after a Range at the middle.
  int at = seconds / 2;
  auto r0 = Clock::now();
  {
    AudioLibraryReader r(push);
    // A nonzero seek result counts as failure. For example, at=90 seeks to 44 + 90*44100 =
    // 3,969,044.
    if (!r.open() || r.seek(44 + static_cast<std::int64_t>(at) * 44100, 0)) return 1;
    // Only the first read after the seek is timed.
    r.read(buf.data(), buf.size());
  }
  auto r1 = Clock::now();
  // ffmpeg seeks with -ss before its input, and draining stops after 64 KiB.
  Drain("ffmpeg -nostdin -v error -ss " + std::to_string(at) + " -i " + song.string() +
            " -ar 11025 -ac 2 -f wav - 2>/dev/null",
        buf.size());
  auto r2 = Clock::now();
  printf("{\"figure\":\"wav_range_first_64k\",\"at_s\":%d,\"ours_ms\":%.1f,\"ffmpeg_ms\":%.1f}\n", at, Ms(r0, r1),
         Ms(r1, r2));

  // JPEG copy of the 12-megapixel photo.
  auto cache = ImageCompressCacheManager::getInstance();
  // The cached copy is deleted first, so compressedImage makes it anew inside the timed span.
  cache->delCompressedImageWithUrl(photoUrl);
  auto j0 = Clock::now();
  auto out = cache->compressedImage(photoUrl);
  auto j1 = Clock::now();
  fs::path converted = dir / "converted.jpg";
  // ImageMagick resizes to 1280x720 as the reference. A failed run reports its size as -1, as an
  // empty result does for ours.
  int rc = system(("/usr/bin/convert " + photo.string() + " -resize 1280x720 " + converted.string()).c_str());
  auto j2 = Clock::now();
  printf("{\"figure\":\"jpeg_copy_12mp\",\"photo_bytes\":%lld,\"ours_ms\":%.1f,\"ours_bytes\":%lld,\"convert_ms\":%.1f,\"convert_bytes\":%lld}\n",
         static_cast<long long>(fs::file_size(photo)), Ms(j0, j1),
         out ? static_cast<long long>(fs::file_size(*out)) : -1LL, Ms(j1, j2),
         rc == 0 ? static_cast<long long>(fs::file_size(converted)) : -1LL);
  // JPEG copy of a 16000x16000 PNG (a few hundred KB on disk): peak RSS of
  // this process while the copy is made, beside a full-size decode of it.
  fs::path huge = root / "Photos" / "huge.png";
  // Python writes a 16000x16000 RGB PNG row by row, flushing an IDAT chunk whenever compressed
  // data passes 1 MiB. Each row repeats one pixel, so the file stays small while the decoded image
  // holds 16000*16000*3 = 768,000,000 bytes.
  std::string makePng =
      "/usr/bin/python3 -c 'import struct,sys,zlib\n"
      "w=h=16000\n"
      "def chunk(k,d): return struct.pack(\">I\",len(d))+k+d+struct.pack(\">I\",zlib.crc32(k+d)&0xffffffff)\n"
      "f=open(sys.argv[1],\"wb\")\n"
      "f.write(b\"\\x89PNG\\r\\n\\x1a\\n\"+chunk(b\"IHDR\",struct.pack(\">IIBBBBB\",w,h,8,2,0,0,0)))\n"
      "c=zlib.compressobj(9);data=b\"\"\n"
      "for y in range(h):\n"
      "  data+=c.compress(b\"\\x00\"+bytes([y%256,(y//64)%256,128])*w)\n"
      "  if len(data)>1<<20: f.write(chunk(b\"IDAT\",data));data=b\"\"\n"
      "data+=c.flush();f.write(chunk(b\"IDAT\",data)+chunk(b\"IEND\",b\"\"))\n' " +
      huge.string();
  if (system(makePng.c_str()) != 0) return 1;
  // The library is reopened so it lists huge.png. hugeUrl stays empty if the file is not found.
  library = platform::media::MediaLibrary::open(o);
  if (!library) return 1;
  ReaderSupport::setLibrary(library);
  std::string hugeUrl;
  for (const auto& a : library->allAssets(platform::media::AssetFilter::All))
    if (a.fileName == "huge.png") hugeUrl = a.url;
  // VmHWM in MiB, or -1 if the line is missing.
  auto peakMb = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
    return -1.0;
  };
  // Writing 5 to clear_refs resets VmHWM to the current RSS, so each peak covers only what
  // follows.
  auto resetPeak = [] { std::ofstream("/proc/self/clear_refs") << "5"; };
  resetPeak();
  double before = peakMb();
  cache->delCompressedImageWithUrl(hugeUrl);
  auto h0 = Clock::now();
  // An empty URL skips the copy and yields nullopt.
  auto hugeOut = hugeUrl.empty() ? std::nullopt : cache->compressedImage(hugeUrl);
  auto h1 = Clock::now();
  double copyPeak = peakMb();
  resetPeak();
  // The full decode's peak is read after its own reset, and the picture is released after the
  // reading.
  auto full = platform::media::decodePicture(huge, 0, platform::media::Fit::Inside);
  double fullPeak = peakMb();
  full.reset();
  printf("{\"figure\":\"jpeg_copy_16000x16000_png\",\"png_bytes\":%lld,\"ours_ms\":%.1f,\"ours_bytes\":%lld,"
         "\"rss_at_start_mb\":%.1f,\"peak_rss_mb\":%.1f,\"goal_peak_rss_mb\":300,"
         "\"full_size_decode_peak_rss_mb\":%.1f}\n",
         static_cast<long long>(fs::file_size(huge)), Ms(h0, h1),
         hugeOut ? static_cast<long long>(fs::file_size(*hugeOut)) : -1LL, before, copyPeak, fullPeak);
  std::error_code ec;
  // The error_code form keeps a cleanup failure from throwing.
  fs::remove_all(dir, ec);
  return 0;
}
