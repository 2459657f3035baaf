// Frame time of a 200-row table scrolled by a pan on the virtual clock (layout
// and drawing of the whole screen at scale 2), beside the same rows drawn by a
// bare cairo/pango loop; and the resident memory of the toolkit with ten
// screens alive on a navigation stack.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <fstream>

#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Render.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using namespace ui;

namespace {

// Each row's cell is taken from the reuse queue under "row", or made with style 3 when none is
// queued, and its text, detail and icon are set again on every call, so a reused cell never shows
// an earlier row's text.
struct Rows : TableViewDataSource {
  int numberOfRowsInSection(TableView&, int) override { return 200; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto c = t.dequeueReusableCellWithIdentifier("row");
    if (!c) c = std::make_shared<TableViewCell>("row", 3);
    c->textLabel()->setText("第 " + std::to_string(ip.row) + " 首 · 歌曲名称 Song title");
    c->detailTextLabel()->setText("歌手 Artist · 03:42");
    c->imageView()->setImage(Image::named("music_icon"));
    return c;
  }
};

// One finger stays down and moves 4 points a frame, turning back at the edges. The whole screen is
// rendered each iteration, so the time covers the table's layout and drawing as well as the touch
// handling.
void BM_TablePanFrame(benchmark::State& state) {
  Application::Scope application;
  platform::VirtualTime time;
  auto window = std::make_shared<Window>(Rect{0, 0, 320, 568});
  auto table = std::make_shared<TableView>(Rect{0, 20, 320, 548});
  table->rowHeight = 60;
  Rows rows;
  table->dataSource = &rows;
  window->addSubview(table);
  window->makeKeyAndVisible();
  table->reloadData();
  // Trace: from y 300 stepping -4, the 66th frame reaches 36, which is below 40. That pan ends and
  // a new one begins at 36 with the step now +4.
  double y = 300, step = -4;
  window->sendTouch(0, TouchPhase::Began, {160, y});
  for (auto _ : state) {
    // One frame of a pan: the finger moves, time moves 1/60 s, the screen is drawn.
    y += step;
    // At either edge the gesture is ended and a new one begun at the same point before the
    // direction flips, so each pan moves one way only.
    if (y < 40 || y > 560) {
      window->sendTouch(0, TouchPhase::Ended, {160, y});
      step = -step;
      window->sendTouch(0, TouchPhase::Began, {160, y});
    }
    // The virtual clock moves one frame's worth before the touch, so successive Moved events are
    // 1/60 s apart on that clock.
    time.advanceSeconds(1.0 / 60);
    window->sendTouch(0, TouchPhase::Moved, {160, y});
    // The caller owns the surface renderScreen returns. Reading its data keeps the drawing from
    // being optimized away.
    cairo_surface_t* s = renderScreen();
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_surface_destroy(s);
  }
  // `rows` was declared after `table` and so is destroyed first. The table's raw pointer to it is
  // cleared here so it does not dangle.
  window->sendTouch(0, TouchPhase::Ended, {160, y});
  table->dataSource = nullptr;
  window->setHidden(true);
}
BENCHMARK(BM_TablePanFrame)->Unit(benchmark::kMillisecond);

// offset grows 4 a frame and wraps past 10000. The first row drawn is offset / 60, and 11 rows
// cover the 568-point screen. For example, offset 130 gives first row 2 at y = 20 + 120 - 130 =
// 10.
void BM_BareCairoRows(benchmark::State& state) {
  double offset = 0;
  for (auto _ : state) {
    offset = offset > 10000 ? 0 : offset + 4;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 1136);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, 2, 2);
    fillRect(cr, {0, 0, 320, 568}, Color::white(1));
    int first = static_cast<int>(offset / 60);
    for (int r = first; r < first + 11 && r < 200; ++r) {
      double y = 20 + r * 60 - offset;
      text::draw(cr, "第 " + std::to_string(r) + " 首 · 歌曲名称 Song title", Font::boldSystem(18), Color::black(),
                 {52, y + 2, 258, 33}, TextAlignment::Left, 1, LineBreak::TruncateTail);
      text::draw(cr, "歌手 Artist · 03:42", Font::system(14), Color::gray(), {52, y + 33, 258, 24},
                 TextAlignment::Left, 1, LineBreak::TruncateTail);
      drawIcon(cr, "music_note", {10, y + 14, 32, 32}, Color::white(0.3));
    }
    cairo_destroy(cr);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_surface_destroy(s);
  }
}
BENCHMARK(BM_BareCairoRows)->Unit(benchmark::kMillisecond);

// The second field of statm is resident pages. It is scaled by the page size in KiB, for example 4
// for 4096-byte pages.
long rssKb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The benchmark runs one iteration. `added` is the RSS after ten table screens are pushed and
// rendered, less the RSS taken before the application scope opened.
void BM_TenScreensResident(benchmark::State& state) {
  platform::VirtualTime time;
  Rows rows;
  long before = rssKb();
  long added = 0;
  for (auto _ : state) {
    Application::Scope application;
    auto window = std::make_shared<Window>(Rect{0, 0, 320, 568});
    auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    for (int i = 0; i < 10; ++i) {
      auto vc = std::make_shared<ViewController>();
      auto table = std::make_shared<TableView>(Rect{0, 64, 320, 504});
      table->dataSource = &rows;
      vc->view()->addSubview(table);
      table->reloadData();
      nav->pushViewController(vc, false);
    }
    cairo_surface_t* s = renderScreen();
    cairo_surface_destroy(s);
    added = rssKb() - before;
    for (auto& vc : nav->viewControllers()) {
      for (auto& v : vc->view()->subviews()) {
        if (auto* t = dynamic_cast<TableView*>(v.get())) t->dataSource = nullptr;
      }
    }
    window->setRootViewController(nullptr);
    window->setHidden(true);
  }
  // The total is read after teardown, so it shows what stays resident.
  state.counters["rss_kb_with_10_screens"] = static_cast<double>(added);
  state.counters["rss_kb_total"] = static_cast<double>(rssKb());
}
BENCHMARK(BM_TenScreensResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
