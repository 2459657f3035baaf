/*
 * Turns PNG or JPEG bytes into an RGBA picture, and resamples pictures. decodeImage picks a
 * decoder from the leading signature bytes. The PNG path uses libpng's simplified reader. The JPEG
 * path drives libjpeg row by row and widens RGB to RGBA. Both refuse a picture whose width times
 * height exceeds maxPixels before its pixels are allocated. decodeImageAtSize hands the work to
 * the platform still decoder, and scaleImage samples by nearest neighbour.
 */
#include "Castora/DLNA/ImageManager/ZVImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "platform/media/StillDecode.h"

namespace {

ZVImagePtr decodePng(const std::string& bytes, std::uint64_t maxPixels) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return nullptr;
  // The product is taken in 64 bits so two large dimensions cannot wrap below the limit. Only the
  // header has been read here, so refusing costs no pixel memory.
  if (static_cast<std::uint64_t>(img.width) * img.height > maxPixels || img.width == 0 ||
      img.height == 0) {
    png_image_free(&img);
    return nullptr;
  }
  // Must be set before PNG_IMAGE_SIZE, which sizes the buffer from the format: four bytes per
  // pixel, so a 3 x 2 picture needs 24.
  img.format = PNG_FORMAT_RGBA;
  auto out = std::make_shared<ZVImage>();
  out->width = static_cast<int>(img.width);
  out->height = static_cast<int>(img.height);
  out->rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out->rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return nullptr;
  }
  return out;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Only plain pointers and the library's own structs live across the jump.
bool decodeJpegInto(const std::string& bytes, std::uint64_t maxPixels, ZVImage* out,
                    std::vector<std::uint8_t>* row) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.output_message = [](j_common_ptr) {};
  // setjmp returns nonzero only when jpegFail jumps back after a decoder error, replacing
  // libjpeg's default exit; the decompressor is then destroyed and the decode reported failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > maxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->rgba.resize(static_cast<std::size_t>(out->width) * out->height * 4);
  row->resize(static_cast<std::size_t>(out->width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row->data();
    // Read before jpeg_read_scanlines, which advances output_scanline. For width 2, pixel x = 1
    // copies row bytes 3 to 5 into dst bytes 4 to 6 and writes 255 at 7.
    std::size_t y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &r, 1);
    std::uint8_t* dst = out->rgba.data() + y * static_cast<std::size_t>(out->width) * 4;
    for (std::size_t x = 0; x < static_cast<std::size_t>(out->width); ++x) {
      dst[x * 4] = (*row)[x * 3];
      dst[x * 4 + 1] = (*row)[x * 3 + 1];
      dst[x * 4 + 2] = (*row)[x * 3 + 2];
      dst[x * 4 + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The picture and the row buffer are owned here, outside the setjmp frame, so their destructors
// run normally whether or not the decode jumped.
ZVImagePtr decodeJpeg(const std::string& bytes, std::uint64_t maxPixels) {
  auto out = std::make_shared<ZVImage>();
  std::vector<std::uint8_t> row;
  if (!decodeJpegInto(bytes, maxPixels, out.get(), &row)) return nullptr;
  return out;
}

}  // namespace

ZVImagePtr decodeImage(const std::string& bytes, std::uint64_t maxPixels) {
  // Checks the eight-byte PNG signature, then the JPEG start-of-image marker followed by the first
  // byte of the next marker; input that is shorter or different gives null.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return decodePng(bytes, maxPixels);
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0)
    return decodeJpeg(bytes, maxPixels);
  return nullptr;
}

ZVImagePtr decodeImageAtSize(const std::string& bytes,
                             const std::function<std::pair<int, int>(int, int)>& sizeFor) {
  auto still = platform::media::decodeStill(bytes, 4, sizeFor);
  if (!still) return nullptr;
  auto out = std::make_shared<ZVImage>();
  out->width = still->width;
  out->height = still->height;
  out->rgba = std::move(still->pixels);
  return out;
}

ZVImagePtr scaleImage(const ZVImage& image, int width, int height) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  auto out = std::make_shared<ZVImage>();
  out->width = width;
  out->height = height;
  out->rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // An empty source leaves the zero-filled buffer, so the result is transparent black at the
  // requested size.
  if (image.width <= 0 || image.height <= 0) return out;
  for (int y = 0; y < height; ++y) {
    // The source row is floor(y * image.height / height), computed in 64 bits. Scaling 4 rows to 2
    // takes rows 0 and 2; scaling 2 to 4 takes 0, 0, 1, 1. The result stays below image.height
    // because y < height.
    int sy = static_cast<int>(static_cast<std::int64_t>(y) * image.height / height);
    for (int x = 0; x < width; ++x) {
      int sx = static_cast<int>(static_cast<std::int64_t>(x) * image.width / width);
      std::memcpy(&out->rgba[(static_cast<std::size_t>(y) * width + x) * 4],
                  &image.rgba[(static_cast<std::size_t>(sy) * image.width + sx) * 4], 4);
    }
  }
  return out;
}
