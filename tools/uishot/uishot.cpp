// uishot: renders a named widget or screen after its scripted scenario.
//   uishot --list [-v]             names, one per line
//   uishot NAME --out FILE.png     the screen after the scenario, as PNG
//   uishot NAME --window           the same, in a window (mouse as finger)
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "platform/runtime/HeapBounds.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/WindowHost.h"
#include "tools/uishot/Shots.h"

int main(int argc, char** argv) {
  platform::boundHeap();  // before any thread starts
  std::string name, out;
  bool list = false, verbose = false, window = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") list = true;
    else if (a == "-v") verbose = true;
    else if (a == "--window") window = true;
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (!a.empty() && a[0] != '-') name = a;
    else {
      std::fprintf(stderr, "usage: uishot --list | NAME --out FILE.png | NAME --window\n");
      return 2;
    }
  }
  if (list) {
    for (auto& s : uishot::shots()) {
      if (verbose) std::printf("%s\t%s\n", s.name.c_str(), s.what.c_str());
      else std::printf("%s\n", s.name.c_str());
    }
    return 0;
  }
  const uishot::Shot* shot = uishot::findShot(name);
  if (!shot || (out.empty() && !window)) {
    std::fprintf(stderr, shot ? "uishot: give --out FILE.png or --window\n" : "uishot: no such name\n");
    return 2;
  }
  if (window) {
    ui::Driver driver;
    shot->run(driver);
    return ui::WindowHost::run(1, "uishot") ? 0 : 1;
  }
  platform::VirtualTime time;
  ui::Driver driver(&time);
  shot->run(driver);
  // Phone thumbnails come from a background queue: the picture shows them.
  platform::RunLoop::main().runUntil([] { return ImageManager::thumbnailLoadsInFlight() == 0; },
                                     std::chrono::seconds(30));
  driver.idle();
  if (!driver.savePNG(out)) {
    std::fprintf(stderr, "uishot: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("{\"shot\":\"%s\",\"file\":\"%s\"}\n", name.c_str(), out.c_str());
  return 0;
}
