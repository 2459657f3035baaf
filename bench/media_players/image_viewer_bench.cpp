// image_viewer_bench: the image viewer opened on one photo of a phone
// library of IMAGE_VIEWER_PHOTOS photos (12,000 by default), headless. The
// phone's pictures come from a stand-in that makes a 150-point picture per
// thumbnail (as the library's decode gives). Prints one JSON line: the time
// from opening the viewer to its first drawn screen, the time until the
// strip's pictures have come, the strip's row views, and the RSS before and
// after (and its peak).

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaPlayer/ImageMediaPlayViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <cairo.h>

namespace {
using Clock = std::chrono::steady_clock;
// Converts a steady_clock duration to fractional milliseconds; for example, 1,500 microseconds
// gives 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads one field of /proc/self/status, in kB. The key must match at the very start of a line,
// since rfind is anchored at position 0. atol then parses what follows the key and skips the
// padding, so "VmRSS:    51234 kB" gives 51234. Returns -1 when the file cannot be read or the key
// never appears.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

// Pictures as the phone library gives them, made rather than decoded.
class MadePictures : public LocalImageSource {
 public:
  // Every thumbnail is 150 by 150 whatever the item's other info says; items without a url all
  // hash the same string and so share one tint.
  ZVImagePtr thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo*) override {
    return make(item.url.value_or(""), 150, 150);
  }
  ZVImagePtr aspectRatioThumbnail(const std::string& url) override { return make(url, 300, 225); }
  ZVImagePtr fullScreenImage(const std::string& url) override { return make(url, 1024, 768); }

 private:
  // Builds an RGBA buffer of w*h*4 bytes; for 1024 by 768 that is 3,145,728 bytes. Red is the low
  // byte of the url's hash, so one url keeps the same tint across calls in a run. Green steps with
  // the pixel index, blue is fixed and alpha is opaque.
  static ZVImagePtr make(const std::string& url, int w, int h) {
    auto img = std::make_shared<ZVImage>();
    img->width = w;
    img->height = h;
    img->rgba.resize(static_cast<std::size_t>(w) * h * 4);
    std::uint8_t tint = static_cast<std::uint8_t>(std::hash<std::string>()(url));
    for (std::size_t i = 0; i < img->rgba.size(); i += 4) {
      img->rgba[i] = tint;
      img->rgba[i + 1] = static_cast<std::uint8_t>(i / 4 % 251);
      img->rgba[i + 2] = 160;
      img->rgba[i + 3] = 255;
    }
    return img;
  }
};
}  // namespace

int main() {
  // An unset variable gives 12000; a value that atoi cannot parse gives 0, which leaves the play
  // list empty.
  int photos = std::getenv("IMAGE_VIEWER_PHOTOS") ? std::atoi(std::getenv("IMAGE_VIEWER_PHOTOS")) : 12000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "castora-image-viewer-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so tmpl then names the directory that was made; if it
  // fails, the program exits with 1.
  if (!mkdtemp(tmpl.data())) return 1;
  // Deletes the temporary directory when main returns; the error_code overload keeps remove_all
  // from throwing during that cleanup.
  struct Remove {
    std::string d;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  } remove{tmpl};
  // Points the app's home at the temporary directory, which the Remove guard deletes at exit.
  platform::AppPaths::setHome(tmpl);

  platform::AppContext::Scope context;
  ui::Application::Scope app;
  platform::VirtualTime time;
  ui::Driver driver(&time);
  // The source is installed before the play list and the viewer exist, so thumbnails asked for by
  // the viewer come from MadePictures.
  ImageManager::getInstance()->setLocalImageSource(std::make_shared<MadePictures>());
  std::vector<std::shared_ptr<DLNAInfo>> images;
  // Photo i gets id "p<i>", a url and a title carrying i, and is marked local.
  for (int i = 0; i < photos; ++i) {
    auto p = std::make_shared<DLNAImageInfo>();
    p->set_id("p" + std::to_string(i));
    p->setUrl("assets-library://asset/asset.JPG?id=" + std::to_string(i));
    p->setTitle("IMG_" + std::to_string(i));
    p->setIsLocal(true);
    images.push_back(p);
  }
  MediaPlayManager::getInstance()->setLocalImagePlayList(images);
  auto window = std::make_shared<ui::Window>(app->screenBounds());
  window->makeKeyAndVisible();
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  GlobalVariable::setNavigationController(nav);
  window->setRootViewController(nav);
  // Idling here lets the root screen settle before the baseline RSS is read, so opening the viewer
  // is what the later RSS figures add.
  driver.idle();
  long rssBefore = statusKb("VmRSS:");

  auto start = Clock::now();
  // Opens on the middle photo, for example index 6000 of 12000; "0" and false are passed as they
  // are.
  auto viewer = ImageMediaPlayViewController::create(photos / 2, "0", false);
  GlobalVariable::pushViewController(viewer, false);
  driver.idle();
  // Rendering forces a full draw of the screen; the surface is thrown away at once because only
  // the elapsed time is kept.
  cairo_surface_destroy(ui::renderScreen());
  double firstScreen = ms(Clock::now() - start);
  // Runs the main loop until no thumbnail load is in flight, for at most five minutes; on a
  // timeout the time is still measured and printed.
  platform::RunLoop::main().runUntil([] { return ImageManager::thumbnailLoadsInFlight() == 0; },
                                     std::chrono::minutes(5));
  driver.idle();
  cairo_surface_destroy(ui::renderScreen());
  double pictures = ms(Clock::now() - start);
  // Prints -1 when the viewer has no gallery.
  int rows = viewer->gallery() ? viewer->gallery()->madeCells() : -1;
  // VmRSS is read again with the viewer open; VmHWM is the process's peak resident size so far.
  std::printf("{\"bench\":\"image_viewer\",\"photos\":%d,\"first_screen_ms\":%.1f,\"strip_pictures_ms\":%.1f,"
              "\"strip_views\":%d,\"rss_before_kb\":%ld,\"rss_open_kb\":%ld,\"peak_rss_kb\":%ld}\n",
              photos, firstScreen, pictures, rows, rssBefore, statusKb("VmRSS:"), statusKb("VmHWM:"));
  // Pops the viewer and idles, so its teardown runs before the scopes at the end of main are
  // destroyed.
  GlobalVariable::back();
  driver.idle();
  return 0;
}
