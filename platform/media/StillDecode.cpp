/*
 * Decodes PNG and JPEG into packed 3- or 4-channel pixels at a size the caller's callback picks.
 * Rows are averaged as they decode, so the full-size picture is held only for interlaced PNGs. The
 * file also reads the EXIF orientation of JPEGs. decode checks the signature and hands a Source
 * (memory or FILE) to decodePng or decodeJpeg. These check the pixel limit, get the target from
 * wantedSize and feed rows to a Shrinker kept in Work, and the result comes from Shrinker::take.
 * Work lives in decode's frame because libpng and libjpeg report errors by longjmp, which skips
 * destructors in the frames it leaves.
 */
#include "platform/media/StillDecode.h"

#include <jpeglib.h>
#include <sys/stat.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace platform::media {

namespace {

// Averages source rows, as they arrive, into a picture of the wanted size.
class Shrinker {
 public:
  // col_ maps each source column to output column x*dstW/srcW, and colCount_ counts the source
  // columns in each output column. For srcW 5 and dstW 2, columns map to 0,0,0,1,1 with counts 3
  // and 2.
  Shrinker(int srcW, int srcH, int dstW, int dstH, int channels)
      : srcW_(srcW), srcH_(srcH), ch_(channels), col_(static_cast<size_t>(srcW)),
        colCount_(static_cast<size_t>(dstW), 0), acc_(static_cast<size_t>(dstW) * channels, 0) {
    out_.width = dstW;
    out_.height = dstH;
    out_.channels = channels;
    out_.pixels.resize(static_cast<size_t>(dstW) * dstH * channels);
    for (int x = 0; x < srcW; ++x) {
      col_[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * dstW / srcW);
      ++colCount_[static_cast<size_t>(col_[static_cast<size_t>(x)])];
    }
  }

  // Source row y, `channels` bytes per pixel, rows in order.
  void row(int y, const std::uint8_t* px) {
    // At equal sizes the row is copied straight to its place and nothing is accumulated.
    if (srcW_ == out_.width && srcH_ == out_.height) {  // nothing to average
      std::memcpy(out_.pixels.data() + static_cast<size_t>(y) * srcW_ * ch_, px, static_cast<size_t>(srcW_) * ch_);
      return;
    }
    // The output row is y*dstH/srcH. When it changes, the previous output row is finished, which
    // only works because rows arrive in order.
    int oy = static_cast<int>(static_cast<int64_t>(y) * out_.height / srcH_);
    if (oy != rowOut_) flush();
    rowOut_ = oy;
    ++rows_;
    for (int x = 0; x < srcW_; ++x) {
      std::uint64_t* a = &acc_[static_cast<size_t>(col_[static_cast<size_t>(x)]) * ch_];
      const std::uint8_t* p = px + static_cast<size_t>(x) * ch_;
      for (int c = 0; c < ch_; ++c) a[c] += p[c];
    }
  }

  // Writes the last pending output row before handing the pixels over.
  Still take() {
    flush();
    return std::move(out_);
  }

 private:
  // Each output value is the rounded mean over colCount*rows_ source samples. Example: 3 columns
  // by 2 rows give 6 samples, and a sum of 1000 becomes (1000+3)/6 = 167. The sums are then
  // cleared for the next output row.
  void flush() {
    if (rows_ == 0) return;
    std::uint8_t* dst = out_.pixels.data() + static_cast<size_t>(rowOut_) * out_.width * ch_;
    for (int ox = 0; ox < out_.width; ++ox) {
      std::uint64_t n = static_cast<std::uint64_t>(colCount_[static_cast<size_t>(ox)]) * rows_;
      for (int c = 0; c < ch_; ++c) {
        size_t i = static_cast<size_t>(ox) * ch_ + c;
        dst[i] = static_cast<std::uint8_t>(n != 0 ? (acc_[i] + n / 2) / n : 0);
        acc_[i] = 0;
      }
    }
    rows_ = 0;
  }

  int srcW_, srcH_, ch_;
  std::vector<int> col_;
  std::vector<int> colCount_;
  // Per output column and channel sums of the current output row; 64 bits hold many rows of 255s.
  std::vector<std::uint64_t> acc_;
  int rowOut_ = 0;
  // Source rows added into the current output row since the last flush.
  std::uint64_t rows_ = 0;
  Still out_;
};

// Where the encoded bytes come from.
struct Source {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  std::FILE* file = nullptr;
};

// The wanted size, never above the source's; false when refused.
bool wantedSize(const StillSizeFor& sizeFor, int w, int h, int* outW, int* outH) {
  auto [tw, th] = sizeFor ? sizeFor(w, h) : std::pair<int, int>{w, h};
  if (tw < 1 || th < 1) return false;
  *outW = std::min(tw, w);
  *outH = std::min(th, h);
  return true;
}

// Everything the decoders fill, kept outside the frames a jump leaves.
struct Work {
  const StillSizeFor* sizeFor;
  int channels;
  std::uint64_t maxSourcePixels;
  std::unique_ptr<Shrinker> shrinker;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> whole;  // interlaced PNGs only
  std::vector<png_bytep> rowPointers;
};

// Files up to this size are read whole before they are decoded.
constexpr std::uint64_t kMaxStillInMemoryBytes = 32ull << 20;

// Interlaced PNGs are read whole, so only up to this size.
constexpr std::uint64_t kMaxInterlacedBytes = 256ull << 20;

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  // A short read goes through png_error to pngFail, which jumps back to decodePng's setjmp.
  if (src->size - src->at < n) png_error(png, "short");
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
}

// Errors leave by longjmp to the setjmp in decodePng; warnings are dropped.
void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarn(png_structp, png_const_charp) {}

// Only plain values and the library's own records live in this frame.
bool decodePng(Source* src, Work* work) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Every later libpng error lands here and frees the read structures.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (src->file != nullptr) png_init_io(png, src->file);
  else png_set_read_fn(png, src, pngRead);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int color = png_get_color_type(png, info);
  // The pixel limit is checked before any buffer is sized from the header.
  if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > work->maxSourcePixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Palette, low bit depths and tRNS expand to 8 bits, 16-bit samples drop to 8, and gray becomes
  // RGB. Alpha is then added as opaque or stripped to match the requested channel count.
  png_set_expand(png);
  png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  bool alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
  if (work->channels == 4 && !alpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  if (work->channels == 3 && alpha) png_set_strip_alpha(png);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int outW = 0, outH = 0;
  // The row-size check confirms the transforms really give `channels` bytes per pixel.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * work->channels ||
      !wantedSize(*work->sizeFor, static_cast<int>(w), static_cast<int>(h), &outW, &outH)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  work->shrinker = std::make_unique<Shrinker>(static_cast<int>(w), static_cast<int>(h), outW, outH,
                                              work->channels);
  size_t rowBytes = static_cast<size_t>(w) * work->channels;
  // Interlaced rows are complete only after the last pass, so the whole image is read first. It is
  // capped at 256 MiB.
  if (passes > 1) {
    if (static_cast<std::uint64_t>(rowBytes) * h > kMaxInterlacedBytes) {
      png_destroy_read_struct(&png, &info, nullptr);
      return false;
    }
    work->whole.resize(rowBytes * h);
    work->rowPointers.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) work->rowPointers[y] = work->whole.data() + rowBytes * y;
    png_read_image(png, work->rowPointers.data());
    for (png_uint_32 y = 0; y < h; ++y) work->shrinker->row(static_cast<int>(y), work->rowPointers[y]);
  } else {
    work->row.resize(rowBytes);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, work->row.data(), nullptr);
      work->shrinker->row(static_cast<int>(y), work->row.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

bool decodeJpeg(Source* src, Work* work) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  // Warnings and trace messages are silenced; real errors still jump.
  err.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  if (src->file != nullptr) jpeg_stdio_src(&cinfo, src->file);
  else jpeg_mem_src(&cinfo, src->data, static_cast<unsigned long>(src->size));
  jpeg_read_header(&cinfo, TRUE);
  int w = static_cast<int>(cinfo.image_width), h = static_cast<int>(cinfo.image_height);
  int outW = 0, outH = 0;
  // Besides the size checks, CMYK and YCCK files are refused.
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * h > work->maxSourcePixels ||
      cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ||
      !wantedSize(*work->sizeFor, w, h, &outW, &outH)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The decoder's own scaling (1/2, 1/4, 1/8) does most of the work, as long
  // as it leaves at least the wanted size.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  // Picks the largest reduction whose output, rounded up, still covers the target. Example:
  // 4000x3000 wanted at 400x300 gives denom 8 and 500x375 out of the decoder, which the Shrinker
  // averages down to 400x300.
  for (unsigned d : {8u, 4u, 2u}) {
    if ((w + static_cast<int>(d) - 1) / static_cast<int>(d) >= outW &&
        (h + static_cast<int>(d) - 1) / static_cast<int>(d) >= outH) {
      cinfo.scale_denom = d;
      break;
    }
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  int sw = static_cast<int>(cinfo.output_width), sh = static_cast<int>(cinfo.output_height);
  // The minimum keeps the Shrinker's target within what the decoder actually produced.
  work->shrinker = std::make_unique<Shrinker>(sw, sh, std::min(outW, sw), std::min(outH, sh),
                                              work->channels);
  // Four bytes per pixel, so the RGB row can widen to RGBA in place.
  work->row.resize(static_cast<size_t>(sw) * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW r = work->row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    if (work->channels == 4) {
      // Spread RGB to RGBA in place, from the end.
      for (int x = sw - 1; x >= 0; --x) {
        std::uint8_t* p = work->row.data();
        p[x * 4 + 3] = 255;
        p[x * 4 + 2] = p[x * 3 + 2];
        p[x * 4 + 1] = p[x * 3 + 1];
        p[x * 4] = p[x * 3];
      }
    }
    work->shrinker->row(y, work->row.data());
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Only 3 or 4 channels are accepted. The first bytes select the decoder by the PNG or JPEG
// signature, and anything else gives nullopt.
std::optional<Still> decode(Source* src, std::string_view head, int channels, const StillSizeFor& sizeFor,
                            std::uint64_t maxSourcePixels) {
  if (channels != 3 && channels != 4) return std::nullopt;
  Work work{&sizeFor, channels, maxSourcePixels, nullptr, {}, {}, {}};
  bool png = head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
  bool jpeg = head.size() >= 3 && std::memcmp(head.data(), "\xff\xd8\xff", 3) == 0;
  bool ok = png ? decodePng(src, &work) : jpeg ? decodeJpeg(src, &work) : false;
  if (!ok || !work.shrinker) return std::nullopt;
  return work.shrinker->take();
}

// motorola means big-endian ("MM"); otherwise the bytes are little-endian ("II").
unsigned get16(const unsigned char* p, bool motorola) {
  return motorola ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

std::uint32_t get32(const unsigned char* p, bool motorola) {
  return motorola ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                  : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}

// The Orientation entry of the first directory of an EXIF block (after "Exif\0\0").
int tiffOrientation(const unsigned char* t, size_t n) {
  if (n < 8) return 1;
  bool motorola;
  if (t[0] == 'M' && t[1] == 'M') motorola = true;
  else if (t[0] == 'I' && t[1] == 'I') motorola = false;
  else return 1;
  if (get16(t + 2, motorola) != 42) return 1;
  std::uint32_t dir = get32(t + 4, motorola);
  // The directory offset must leave room for its 2-byte entry count.
  if (dir > n - 2) return 1;
  unsigned entries = get16(t + dir, motorola);
  for (unsigned k = 0; k < entries; ++k) {
    std::uint64_t e = dir + 2 + std::uint64_t{k} * 12;
    // Entries that would run past the block end the search.
    if (e + 12 > n) break;
    if (get16(t + e, motorola) != 0x0112) continue;
    // SHORT, at least one value, kept in the entry itself.
    if (get16(t + e + 2, motorola) != 3 || get32(t + e + 4, motorola) < 1) return 1;
    unsigned v = get16(t + e + 8, motorola);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

// Walks the markers before the picture data; `read(at, n, out)` fills out
// with n bytes at offset at, false past the end.
template <typename Read>
int jpegOrientation(Read read) {
  unsigned char b[4];
  if (!read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) return 1;
  std::uint64_t at = 2;
  // Enough for any header; a file without one stops far sooner.
  for (int markers = 0; markers < 256; ++markers) {
    if (!read(at, 2, b) || b[0] != 0xFF) return 1;
    unsigned m = b[1];
    if (m == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      at += 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9) return 1;  // picture data (or the end) before any EXIF
    if (!read(at + 2, 2, b)) return 1;
    unsigned len = get16(b, true);
    if (len < 2) return 1;
    // An APP1 segment is read only if it can hold "Exif\0\0" plus the 8-byte TIFF header.
    if (m == 0xE1 && len >= 2 + 6 + 8) {
      std::vector<unsigned char> seg(len - 2);
      if (!read(at + 4, seg.size(), seg.data())) return 1;
      if (std::memcmp(seg.data(), "Exif\0\0", 6) == 0) return tiffOrientation(seg.data() + 6, seg.size() - 6);
    }
    at += 2 + len;
  }
  return 1;
}

}  // namespace

// True for the JPEG start marker followed by another marker byte.
bool isJpeg(std::string_view head) {
  return head.size() >= 3 && std::memcmp(head.data(), "\xff\xd8\xff", 3) == 0;
}

// Each read fails unless n bytes remain at offset `at`.
int stillOrientation(std::string_view bytes) {
  return jpegOrientation([&](std::uint64_t at, size_t n, unsigned char* out) {
    if (at > bytes.size() || bytes.size() - at < n) return false;
    std::memcpy(out, bytes.data() + at, n);
    return true;
  });
}

// Each read seeks first. Offsets above LONG_MAX, failed seeks and short reads end the walk with
// orientation 1.
int stillOrientationOfFile(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!f) return 1;
  return jpegOrientation([&](std::uint64_t at, size_t n, unsigned char* out) {
    if (at > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0)
      return false;
    return std::fread(out, 1, n, f.get()) == n;
  });
}

// Accepts exactly the two signatures that decode dispatches on.
bool isStill(std::string_view head) {
  return (head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) ||
         (head.size() >= 3 && std::memcmp(head.data(), "\xff\xd8\xff", 3) == 0);
}

std::optional<Still> decodeStill(std::string_view bytes, int channels, const StillSizeFor& sizeFor,
                                 std::uint64_t maxSourcePixels) {
  Source src;
  src.data = reinterpret_cast<const unsigned char*>(bytes.data());
  src.size = bytes.size();
  return decode(&src, bytes, channels, sizeFor, maxSourcePixels);
}

std::optional<Still> decodeStillFile(const std::filesystem::path& file, int channels,
                                 const StillSizeFor& sizeFor, std::uint64_t maxSourcePixels) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!f) return std::nullopt;
  // A file of ordinary size is decoded from memory: the JPEG decoder's fast
  // path needs its input whole, and reads in 4 KiB steps cost more than one.
  struct stat st {};
  // Only a regular, non-empty file of at most 32 MiB is read whole. A failed nothrow allocation
  // falls through to reading from the stream.
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxStillInMemoryBytes) {
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(st.st_size)]);  // not zeroed
    if (bytes) {
      // A short read decodes only the bytes actually read.
      size_t got = std::fread(bytes.get(), 1, static_cast<size_t>(st.st_size), f.get());
      return decodeStill(std::string_view(bytes.get(), got), channels, sizeFor, maxSourcePixels);
    }
  }
  // The first 8 bytes pick the decoder; the rewind lets the decoder read from the start.
  char head[8] = {};
  size_t n = std::fread(head, 1, sizeof head, f.get());
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return std::nullopt;
  Source src;
  src.file = f.get();
  return decode(&src, std::string_view(head, n), channels, sizeFor, maxSourcePixels);
}

}  // namespace platform::media
