// huge_thumbnail_bench: a grid row of the phone's photos whose first photo is
// one huge PNG (HUGE_THUMB_SIDE pixels square, 16000 by default) beside three
// small ones, shown headless. Prints one JSON line: the time from asking the
// row for its pictures to the first screen drawn after it (the main thread's
// wait), the time until the huge photo's thumbnail has come, and the peak RSS.

#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaGridViewCell.h"
#include "Castora/DLNA/UI/MediaView/Cell/ThumbnailImageView.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/Picture.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <cairo.h>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Converts a steady_clock duration to fractional milliseconds.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A square PNG of one colour, written row by row (it never exists whole).
bool writeHugePng(const fs::path& file, int side) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  // With null error handlers, libpng reports errors by longjmp to the jump buffer that setjmp arms
  // just below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // After a libpng error, control comes back here with a nonzero setjmp result; the structs and
  // the file are released and false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  // Level 1 trades file size for speed when writing the image, which is 16000 pixels on a side by
  // default.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One RGB row of side*3 bytes, 48,000 for a side of 16000, is filled once and written for every
  // row, so memory stays at one row.
  std::vector<png_byte> row(static_cast<std::size_t>(side) * 3);
  for (int x = 0; x < side; ++x) {
    row[x * 3] = 40;
    // Green ramps across the width; with a side of 16000, x = 8000 gives 8000*255/16000 = 127.
    row[x * 3 + 1] = static_cast<png_byte>(x * 255 / side);
    row[x * 3 + 2] = 200;
  }
  for (int y = 0; y < side; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The result of fclose is returned, so an error while flushing the last data counts as failure.
  return std::fclose(f) == 0;
}

// Encodes a 640 by 480 picture with every channel at 120 and writes the JPEG bytes as they are.
void writeSmallJpeg(const fs::path& file) {
  platform::media::Picture p;
  p.width = 640;
  p.height = 480;
  p.rgb.assign(static_cast<std::size_t>(p.width) * p.height * 3, 120);
  auto bytes = platform::media::encodeJpeg(p);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// VmHWM is the peak resident size; the 6 skipped characters are "VmHWM:".
long peakRssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
}  // namespace

int main() {
  // An unset variable gives a side of 16000.
  int side = std::getenv("HUGE_THUMB_SIDE") ? std::atoi(std::getenv("HUGE_THUMB_SIDE")) : 16000;
  std::string tmpl = (fs::temp_directory_path() / "castora-huge-thumb-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  struct Remove {
    fs::path d;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } remove{dir};
  fs::create_directories(dir / "Photos");
  // Returns 1 if the PNG cannot be written; the three JPEGs are written after it in the same
  // Photos folder.
  if (!writeHugePng(dir / "Photos" / "a-huge.png", side)) return 1;
  for (int i = 0; i < 3; ++i) writeSmallJpeg(dir / "Photos" / ("small" + std::to_string(i) + ".jpg"));
  // The library is opened on the temporary directory with an index file inside it; the third field
  // is passed as false.
  auto library = platform::media::MediaLibrary::open({dir, dir / "index.sqlite", false});
  if (!library) return 1;
  auto provider = std::make_shared<LocalImageProvider>(library);
  std::map<std::string, platform::media::Asset> assets;
  auto items = std::make_shared<MediaItems>();
  // Walks every group returned for kGroupAll, or none if the call gives no value. An asset that
  // appears in several groups is taken only once, keyed by its url.
  for (const auto& group : library->groups(platform::media::kGroupAll).value_or(std::vector<platform::media::AssetGroup>{})) {
    for (auto& asset : library->assets(group, platform::media::AssetFilter::Photos)) {
      if (assets.count(asset.url)) continue;
      auto photo = std::make_shared<DLNAImageInfo>();
      photo->set_id(asset.url);
      photo->setUrl(asset.url);
      photo->setIsLocal(true);
      // The huge one first.
      if (asset.fileName == "a-huge.png") items->insert(items->begin(), photo);
      else items->push_back(photo);
      assets.emplace(asset.url, asset);
    }
  }
  // The provider receives the url-to-asset map before it becomes the image source, so a thumbnail
  // request for a url can find its asset.
  provider->addAssetDictionary(assets);
  ImageManager::getInstance()->setLocalImageSource(provider);

  ui::Application::Scope app;
  ui::Driver driver;
  auto window = std::make_shared<ui::Window>(app->screenBounds());
  window->makeKeyAndVisible();
  auto screen = std::make_shared<ui::ViewController>();
  window->setRootViewController(screen);
  // A row cell 320 by 79 for DLNAImageInfo items, placed inside the root view so that it gets
  // drawn.
  auto row = std::make_shared<MediaGridViewCell>("DLNAImageInfo", ui::Rect{0, 0, 320, 79});
  screen->view()->addSubview(row);
  // Idling before the clock starts keeps the first layout of the empty row out of the measured
  // time.
  driver.idle();

  auto start = Clock::now();
  // Asks the row for its pictures; the time from here until the drawn screen is the main thread's
  // wait.
  row->loadData(items, 0);
  ui::layoutAllWindows();
  cairo_surface_destroy(ui::renderScreen());
  double firstScreen = ms(Clock::now() - start);
  // The view of the row's first slot, where the huge photo was placed.
  auto* huge = row->imageViewArray()[0]->imageView();
  // Stops once no thumbnail load is in flight and the first view shows an image not named
  // image_default, or after five minutes.
  platform::RunLoop::main().runUntil(
      [&] { return ImageManager::thumbnailLoadsInFlight() == 0 && huge->image() && huge->image()->name() != "image_default"; },
      std::chrono::minutes(5));
  double thumbnail = ms(Clock::now() - start);
  // The item count is printed with %zu because size() returns std::size_t.
  std::printf("{\"bench\":\"huge_thumbnail\",\"side\":%d,\"items\":%zu,\"first_screen_ms\":%.1f,"
              "\"thumbnail_ms\":%.1f,\"peak_rss_kb\":%ld}\n",
              side, items->size(), firstScreen, thumbnail, peakRssKb());
  return 0;
}
