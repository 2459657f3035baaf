// The pictures of tools/uishot against the references kept beside this test,
// compared with a tolerance (font rasterising may move a few pixels).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Render.h"
#include "tools/uishot/Shots.h"

namespace {

// Starts as a total mismatch, with every pixel counted as changed and no colours; compare returns
// these values when the sizes differ.
struct Diff {
  double changedShare = 1;  // pixels off by more than 48 in a channel
  std::size_t colours = 0;
};

// Walks both surfaces row by row, 4 bytes per pixel, using each surface's own stride. A pixel
// counts as changed if any of its four bytes differs by more than 48. Distinct colours of the
// first image are also counted.
Diff compare(cairo_surface_t* a, cairo_surface_t* b) {
  Diff d;
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return d;
  int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  std::size_t changed = 0;
  std::set<uint32_t> colours;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = pa + y * sa + x * 4;
      const unsigned char* q = pb + y * sb + x * 4;
      // Colours come from the first three bytes, ignoring alpha. The set stops growing at 4096
      // entries, far above the 20 the blank check needs.
      if (colours.size() < 4096) colours.insert(p[0] | p[1] << 8 | p[2] << 16);
      for (int c = 0; c < 4; ++c) {
        if (std::abs(p[c] - q[c]) > 48) {
          changed++;
          break;
        }
      }
    }
  }
  // For example, 1000 changed pixels of 320 × 568 = 181760 is about 0.55%, under the 1% limit.
  d.changedShare = double(changed) / (double(w) * h);
  d.colours = colours.size();
  return d;
}

}  // namespace

TEST(UiPictures, EveryShotMatchesItsReference) {
  namespace fs = std::filesystem;
  fs::path refs = fs::path(CASTORA_TEST_DATA) / "reference";
  int compared = 0;
  for (auto& shot : uishot::shots()) {
    fs::path ref = refs / (shot.name + ".png");
    // Shots with no reference picture are skipped and are not counted in compared.
    if (!fs::exists(ref)) continue;
    // Each shot runs on its own virtual clock and driver.
    platform::VirtualTime time;
    ui::Driver driver(&time);
    shot.run(driver);
    cairo_surface_t* now = ui::renderScreen();
    cairo_surface_t* want = cairo_image_surface_create_from_png(ref.c_str());
    ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS) << ref;
    Diff d = compare(now, want);
    EXPECT_LT(d.changedShare, 0.01) << shot.name;
    // Twenty colours or fewer means the screen probably rendered empty.
    EXPECT_GT(d.colours, 20u) << shot.name << " looks blank";
    if (d.changedShare >= 0.01) {
      // A mismatch is saved to the build directory so it can be compared with the reference.
      fs::path out = fs::path(CASTORA_BINARY_DIR) / (shot.name + ".actual.png");
      cairo_surface_write_to_png(now, out.c_str());
      ADD_FAILURE() << "picture written to " << out;
    }
    cairo_surface_destroy(now);
    cairo_surface_destroy(want);
    compared++;
  }
  // Guards against a reference directory that is missing or almost empty, which would otherwise
  // pass silently.
  EXPECT_GE(compared, 5);
}
