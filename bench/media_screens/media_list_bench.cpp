// media_list_bench: the phone's photo list with 10,000 photos (the sample
// catalogue), shown headless on the virtual clock. Prints one JSON line:
// the time from making the screen to its first drawn screen with rows, and
// the time of each scroll step (offset moved, rows laid out and the screen
// drawn), median and p99, over MEDIA_BENCH_FRAMES steps (600 by default).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"
#include "Castora/DLNA/UI/MediaView/MediaViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"
#include "tools/uishot/MediaSample.h"

#include <cairo.h>

namespace {
using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void drawScreen() {
  cairo_surface_t* s = ui::renderScreen();
  cairo_surface_destroy(s);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}
}  // namespace

int main() {
  int frames = std::getenv("MEDIA_BENCH_FRAMES") ? std::atoi(std::getenv("MEDIA_BENCH_FRAMES")) : 600;
  auto home = uishot::useTemporaryHome();
  ui::Application::Scope app;
  platform::VirtualTime time;
  ui::Driver driver(&time);
  uishot::fillMediaSample(10000);
  uishot::markPhoneScanFinished();
  uishot::useTilePictures();
  auto window = std::make_shared<ui::Window>(app->screenBounds());
  window->makeKeyAndVisible();

  auto start = Clock::now();
  auto host = MediaViewControllerFactory(0).createImageViewController();
  auto nav = std::make_shared<ui::NavigationController>(host);
  nav->setNavigationBarHidden(true, false);
  GlobalVariable::setNavigationController(nav);
  window->setRootViewController(nav);
  auto* list = dynamic_cast<MediaViewController*>(host->tableViewController.get());
  platform::RunLoop::main().runUntil([&] { return list->loadsFinished() > 0; }, std::chrono::seconds(60));
  driver.idle();
  drawScreen();
  double first = ms(Clock::now() - start);

  auto table = list->tableView();
  std::vector<double> steps;
  double y = 0, dy = 12;  // a brisk flick's step at 60 frames a second
  double maxY = table->contentSize().height - table->bounds().height();
  for (int i = 0; i < frames; ++i) {
    y += dy;
    if (y > maxY || y < 0) dy = -dy, y += 2 * dy;
    auto t0 = Clock::now();
    table->setContentOffset({0, y});
    ui::layoutAllWindows();
    drawScreen();
    steps.push_back(ms(Clock::now() - t0));
  }
  std::printf(
      "{\"bench\":\"media_list\",\"items\":%zu,\"first_screen_ms\":%.1f,\"frames\":%d,\"frame_median_ms\":%.2f,"
      "\"frame_p99_ms\":%.2f,\"rows_shown\":%zu}\n",
      list->dlnaInfoArray() ? list->dlnaInfoArray()->size() : 0, first, frames, percentile(steps, 0.5),
      percentile(steps, 0.99), table->cellsMade());
  nav->setViewControllers({}, false);
  window->setHidden(true);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
