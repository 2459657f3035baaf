/*
 * Writes a GLPicture to disk as an 8-bit RGBA PNG through libpng. The picture is checked first,
 * then the file and libpng's write and info structs are made, each owned by a small holder that
 * releases it on every return. Rows are handed to libpng as pointers into the picture's own
 * buffer, top row first, so nothing is copied.
 */
#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/gl/GLPicture.h"

namespace platform {
namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct WriteStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // png_destroy_write_struct accepts a null write struct; the info struct is passed only once it
  // was made.
  ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};
}  // namespace

bool writePng(const GLPicture& picture, const std::string& path, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = std::string(why) + ": " + path;
    return false;
  };
  // The buffer must hold exactly width × height × 4 bytes: a 2×3 picture needs 24, and any other
  // size is refused before a file is created.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
    return fail("bad picture");
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail("cannot open");
  WriteStruct w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) return fail("png_create_write_struct");
  w.info = png_create_info_struct(w.png);
  if (!w.info) return fail("png_create_info_struct");
  // The row pointers point into picture.rgba, so the picture must stay unchanged until
  // png_write_end returns; the const_cast is needed only because libpng's row type is not const.
  std::vector<png_bytep> rows(picture.height);
  for (int y = 0; y < picture.height; ++y)
    rows[y] = const_cast<png_bytep>(picture.pixel(0, y));
  // libpng reports errors by longjmp; nothing with a destructor is made below.
  if (setjmp(png_jmpbuf(w.png))) return fail("png write error");
  png_init_io(w.png, file.get());
  png_set_IHDR(w.png, w.info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  png_write_image(w.png, rows.data());
  // A null info struct here means no chunks are written after the image data.
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace platform
