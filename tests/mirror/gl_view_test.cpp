// The GL view on Mesa's software renderer: what it presents is read back and
// compared with the YUV-to-RGB formula of its fragment shader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "Castora/Mirror/OpenGLView/ZVGLView.h"
#include "platform/gl/GLContext.h"

namespace {

MirrorVideoFrameYUV flatFrame(unsigned w, unsigned h, int y, int u, int v) {
  MirrorVideoFrameYUV f;
  f.allocate(w, h);
  std::fill(f.luma.begin(), f.luma.end(), std::uint8_t(y));
  std::fill(f.chromaB.begin(), f.chromaB.end(), std::uint8_t(u));
  std::fill(f.chromaR.begin(), f.chromaR.end(), std::uint8_t(v));
  return f;
}

int channel(double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); }

// The shader's formula on 8-bit samples.
void expectedRgb(int y8, int u8, int v8, int rgb[3]) {
  double y = y8 / 255.0, u = u8 / 255.0 - 0.5, v = v8 / 255.0 - 0.5;
  rgb[0] = channel(y + 1.402 * v);
  rgb[1] = channel(y - 0.344 * u - 0.714 * v);
  rgb[2] = channel(y + 1.772 * u);
}

// Every pixel of the picture within 2 of the colour.
::testing::AssertionResult allPixelsNear(const platform::GLPicture& p, const int rgb[3]) {
  if (p.width == 0 || p.height == 0) return ::testing::AssertionFailure() << "no picture";
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = p.pixel(x, y);
      for (int c = 0; c < 3; ++c)
        if (std::abs(px[c] - rgb[c]) > 2)
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << " channel " << c << " is " << int(px[c])
                 << ", expected " << rgb[c];
      if (px[3] != 255) return ::testing::AssertionFailure() << "alpha " << int(px[3]);
    }
  return ::testing::AssertionSuccess();
}

// A frame sink makes every present read the picture back (lastPicture()).
std::shared_ptr<ZVGLView> landscapeView() {
  auto view = ZVGLView::initWithFrame(ZVRect{0, 0, 568, 320});
  EXPECT_TRUE(view) << "no GLES2 context on this machine";
  if (view) view->layer().setFrameSink([](const platform::GLPicture&) {});
  return view;
}

}  // namespace

TEST(MirrorGLView, RunsOnSoftwareRendererHeadless) {
  auto context = platform::GLContext::create();
  ASSERT_TRUE(context);
  EXPECT_NE(context->rendererName(), "");
  auto view = landscapeView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->backingWidth(), 568);
  EXPECT_EQ(view->backingHeight(), 320);
}

TEST(MirrorGLView, FlatColoursFollowTheFormula) {
  auto view = landscapeView();
  ASSERT_TRUE(view);
  struct Case {
    int y, u, v;
  } cases[] = {
      {16, 128, 128},  {235, 128, 128}, {128, 128, 128}, {81, 90, 240},  // red-ish
      {145, 54, 34},   {41, 240, 110},  {200, 20, 200},  {0, 255, 0},    {255, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "YUV " << c.y << " " << c.u << " " << c.v);
    // A 960 x 640 picture fills the whole 568 x 320 view: no bars at any edge.
    auto frame = flatFrame(960, 640, c.y, c.u, c.v);
    view->render(&frame);
    int rgb[3];
    expectedRgb(c.y, c.u, c.v, rgb);
    EXPECT_TRUE(allPixelsNear(view->layer().lastPicture(), rgb));
  }
}

TEST(MirrorGLView, FirstPictureRowIsDrawnOnTop) {
  auto view = landscapeView();
  ASSERT_TRUE(view);
  MirrorVideoFrameYUV f = flatFrame(64, 64, 0, 128, 128);
  std::fill(f.luma.begin(), f.luma.begin() + 64 * 32, std::uint8_t(255));  // top half white
  view->render(&f);
  platform::GLPicture p = view->layer().lastPicture();
  ASSERT_EQ(p.height, 320);
  int white[3], black[3];
  expectedRgb(255, 128, 128, white);
  expectedRgb(0, 128, 128, black);
  for (int y : {0, 10, 100, 150}) {
    const std::uint8_t* px = p.pixel(300, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], white[c], 2) << "row " << y;
  }
  for (int y : {170, 220, 310, 319}) {
    const std::uint8_t* px = p.pixel(300, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], black[c], 2) << "row " << y;
  }
}

TEST(MirrorGLView, RenderWithoutFrameBeforeAnyIsBlack) {
  auto view = landscapeView();
  ASSERT_TRUE(view);
  std::size_t presented = 0;
  view->layer().setFrameSink([&](const platform::GLPicture&) { ++presented; });
  view->render(nullptr);
  EXPECT_EQ(presented, 1u);
  const int black[3] = {0, 0, 0};
  EXPECT_TRUE(allPixelsNear(view->layer().lastPicture(), black));
}

TEST(MirrorGLView, SizeChangesContentModeAndResize) {
  auto view = landscapeView();
  ASSERT_TRUE(view);
  int rgb[3];

  // Another picture size re-specifies the textures; odd sizes keep their
  // last chroma column and row.
  for (auto [w, h] : {std::pair{64u, 32u}, std::pair{31u, 17u}, std::pair{5u, 3u}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    auto f = flatFrame(w, h, 180, 60, 200);
    view->render(&f);
    expectedRgb(180, 60, 200, rgb);
    EXPECT_TRUE(allPixelsNear(view->layer().lastPicture(), rgb));
  }

  // An aspect-fit mode keeps the geometry: the redraw still fills the view.
  auto before = view->layer().presentCount();
  view->setContentMode(ZVViewContentModeScaleAspectFit);
  EXPECT_EQ(view->layer().presentCount(), before + 1);
  EXPECT_TRUE(allPixelsNear(view->layer().lastPicture(), rgb));

  // A resize is picked up by the layout, and the next frame uses the new viewport.
  view->setFrame(ZVRect{0, 0, 320, 200});
  EXPECT_EQ(view->backingWidth(), 320);
  EXPECT_EQ(view->backingHeight(), 200);
  auto f = flatFrame(960, 640, 90, 200, 70);
  view->render(&f);
  platform::GLPicture p = view->layer().lastPicture();
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 200);
  expectedRgb(90, 200, 70, rgb);
  EXPECT_TRUE(allPixelsNear(p, rgb));
}

TEST(MirrorGLView, DrawsFromAnotherThreadThanItWasMadeOn) {
  auto view = landscapeView();
  ASSERT_TRUE(view);
  auto f = flatFrame(96, 64, 120, 100, 160);
  std::thread decodeThread([&] { view->render(&f); });
  decodeThread.join();
  int rgb[3];
  expectedRgb(120, 100, 160, rgb);
  EXPECT_TRUE(allPixelsNear(view->layer().lastPicture(), rgb));
  view->clearScreen(nullptr);  // back on this thread
  view->render(nullptr);
  EXPECT_TRUE(allPixelsNear(view->layer().lastPicture(), rgb));
}

// Pictures after the first of a size are written into the existing textures:
// what they present must be byte for byte what a fresh view presents for them.
TEST(MirrorGLView, LaterPicturesOfASizeMatchAFreshUpload) {
  auto patterned = [](unsigned w, unsigned h, int seed) {
    MirrorVideoFrameYUV f;
    f.allocate(w, h);
    for (std::size_t i = 0; i < f.luma.size(); ++i) f.luma[i] = std::uint8_t(i * 7 + seed);
    for (std::size_t i = 0; i < f.chromaB.size(); ++i) {
      f.chromaB[i] = std::uint8_t(i * 3 + seed * 5);
      f.chromaR[i] = std::uint8_t(i * 11 + seed * 2);
    }
    return f;
  };
  auto reused = landscapeView();
  ASSERT_TRUE(reused);
  struct Step {
    unsigned w, h;
    int seed;
  } steps[] = {{960, 640, 1}, {960, 640, 2}, {960, 640, 3}, {65, 33, 4}, {65, 33, 5}, {960, 640, 6}};
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " seed " << s.seed);
    auto f = patterned(s.w, s.h, s.seed);
    reused->render(&f);
    auto fresh = landscapeView();
    ASSERT_TRUE(fresh);
    fresh->render(&f);
    platform::GLPicture a = reused->layer().lastPicture(), b = fresh->layer().lastPicture();
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_TRUE(a.rgba == b.rgba);
  }
}

// Without a frame sink nothing is read back: render() hands the drawing on and
// returns, with at most two pictures still being drawn. Every present's fence
// signals, and the last picture is still exactly what a fresh view draws.
TEST(MirrorGLView, PresentsWithoutReadBackStayBoundedAndExact) {
  auto view = ZVGLView::initWithFrame(ZVRect{0, 0, 568, 320});
  ASSERT_TRUE(view);
  std::vector<platform::GLFence> fences;
  view->layer().setPresentObserver([&](const platform::GLFence& f) { fences.push_back(f); });
  MirrorVideoFrameYUV f;
  for (int seed = 0; seed < 12; ++seed) {
    f.allocate(seed < 8 ? 960 : 64, seed < 8 ? 640 : 48);
    for (std::size_t i = 0; i < f.luma.size(); ++i) f.luma[i] = std::uint8_t(i * 5 + seed * 31);
    std::fill(f.chromaB.begin(), f.chromaB.end(), std::uint8_t(40 + seed * 9));
    std::fill(f.chromaR.begin(), f.chromaR.end(), std::uint8_t(200 - seed * 7));
    view->render(&f);
    ASSERT_EQ(fences.size(), std::size_t(seed + 1));
    // Only the last two presents may still be in flight.
    for (std::size_t k = 0; k + 2 < fences.size(); ++k)
      EXPECT_TRUE(fences[k].signalled()) << "present " << k << " after " << seed;
  }
  for (const auto& fence : fences) EXPECT_TRUE(fence.wait(testsupport::kWaitLimit));
  EXPECT_TRUE(view->layer().lastPicture().rgba.empty());
  EXPECT_EQ(view->layer().presentCount(), fences.size());

  view->layer().setFrameSink([](const platform::GLPicture&) {});
  view->render(nullptr);
  auto fresh = landscapeView();
  ASSERT_TRUE(fresh);
  fresh->render(&f);
  platform::GLPicture a = view->layer().lastPicture(), b = fresh->layer().lastPicture();
  ASSERT_EQ(a.width, 568);
  ASSERT_EQ(b.height, 320);
  EXPECT_TRUE(a.rgba == b.rgba);
}

// Textures made ahead for the expected picture size show nothing by
// themselves, and pictures drawn into them, of that size or another, are
// byte for byte what a view without them draws.
TEST(MirrorGLView, ReservedTexturesDrawLikeFreshOnes) {
  auto reserved = landscapeView();
  ASSERT_TRUE(reserved);
  reserved->reserveTextures(960, 640);
  reserved->render(nullptr);
  const int black[3] = {0, 0, 0};
  EXPECT_TRUE(allPixelsNear(reserved->layer().lastPicture(), black));

  struct Step {
    unsigned w, h;
    int seed;
  } steps[] = {{960, 640, 1}, {960, 640, 2}, {960, 640, 3}, {960, 640, 4}, {64, 48, 5}, {960, 640, 6}};
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " seed " << s.seed);
    MirrorVideoFrameYUV f;
    f.allocate(s.w, s.h);
    for (std::size_t i = 0; i < f.luma.size(); ++i) f.luma[i] = std::uint8_t(i * 13 + s.seed);
    for (std::size_t i = 0; i < f.chromaB.size(); ++i) {
      f.chromaB[i] = std::uint8_t(i * 5 + s.seed * 3);
      f.chromaR[i] = std::uint8_t(i * 9 + s.seed * 7);
    }
    reserved->render(&f);
    auto fresh = landscapeView();
    ASSERT_TRUE(fresh);
    fresh->render(&f);
    platform::GLPicture a = reserved->layer().lastPicture(), b = fresh->layer().lastPicture();
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_TRUE(a.rgba == b.rgba);
  }
  // Once a picture is shown, reserving again keeps it.
  reserved->reserveTextures(960, 640);
  platform::GLPicture before = reserved->layer().lastPicture();
  reserved->render(nullptr);
  EXPECT_TRUE(reserved->layer().lastPicture().rgba == before.rgba);
}
