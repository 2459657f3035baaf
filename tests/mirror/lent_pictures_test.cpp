// Pictures decoded straight into the view's picture memory and drawn from
// there, against the path that copies each picture out and uploads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "Castora/Mirror/Decoder/ZVFFMPEGDecoder.h"
#include "Castora/Mirror/OpenGLView/MirrorGLPictureMemory.h"
#include "Castora/Mirror/OpenGLView/ZVGLView.h"
#include "MirrorTestSupport.h"

using namespace mirrortest;

namespace {

std::shared_ptr<ZVGLView> viewWithSink() {
  auto view = ZVGLView::initWithFrame(ZVRect{0, 0, 568, 320});
  if (view) view->layer().setFrameSink([](const platform::GLPicture&) {});
  return view;
}

// The largest difference between two pictures in any colour channel.
int largestDifference(const platform::GLPicture& a, const platform::GLPicture& b) {
  if (a.rgba.size() != b.rgba.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    most = std::max(most, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
  return most;
}

// Every unit of an Annex-B stream with four-byte start codes, padded for the decoder.
std::vector<std::vector<std::uint8_t>> unitsOf(const std::vector<unsigned char>& s) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) at.push_back(i);
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::size_t end = k + 1 < at.size() ? at[k + 1] : s.size();
    std::vector<std::uint8_t> unit(s.begin() + std::ptrdiff_t(at[k]), s.begin() + std::ptrdiff_t(end));
    unit.resize(unit.size() + ZVFFMPEGDecoder::kInputPadding, 0);
    units.push_back(std::move(unit));
  }
  return units;
}

}  // namespace

// One stream through both paths, unit by unit: the picture left in lent
// memory holds exactly the bytes the copy holds, and both views draw it alike.
// The shader follows the texture unit's filtering step by step, but the two
// still round a colour apart now and then: by one level where only chroma is
// scaled (the view's own size), by two where both planes are.
TEST(MirrorLentPictures, DecodedInPlaceMatchesTheCopyAndDrawsAlike) {
  TempDir dir;
  struct Segment {
    int w, h, frames, tolerance;
  } segments[] = {{568, 320, 6, 1}, {960, 640, 6, 2}, {160, 96, 6, 2}};
  std::vector<unsigned char> stream;
  std::vector<int> tolerances;
  for (const Segment& s : segments) {
    const std::string path = dir.file(std::to_string(s.w) + ".h264");
    ASSERT_TRUE(makeFixture(path, s.w, s.h, s.frames, "-bf 0"));
    auto bytes = withFourByteStartCodes(readFile(path));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    tolerances.insert(tolerances.end(), std::size_t(s.frames), s.tolerance);
  }
  auto copyView = viewWithSink();
  auto lentView = viewWithSink();
  ASSERT_TRUE(copyView && lentView);
  auto memory = lentView->pictureMemory();
  ASSERT_TRUE(memory) << "this GL cannot draw from mapped buffers";

  ZVFFMPEGDecoder copying, lending;
  ASSERT_EQ(copying.initDecoder(960, 640), 0);
  ASSERT_EQ(lending.initDecoder(960, 640), 0);
  lending.setPictureMemory(memory);
  std::vector<MirrorVideoFrameYUV> copies;
  std::size_t lentPictures = 0, compared = 0;
  for (auto& unit : unitsOf(stream)) {
    const int length = int(unit.size()) - ZVFFMPEGDecoder::kInputPadding;
    copying.decode(unit.data(), length, [&](MirrorVideoFrameYUV& f) {
      copies.push_back(f);
      copyView->render(&f);
    });
    lending.decode(unit.data(), length, [&](MirrorVideoFrameYUV& f) {
      const std::size_t i = compared++;
      ASSERT_LT(i, copies.size());
      SCOPED_TRACE(::testing::Message() << "picture " << i << ", " << f.width << "x" << f.height);
      ASSERT_TRUE(f.lent);
      ++lentPictures;
      lentView->render(&f);
      EXPECT_LE(largestDifference(lentView->layer().lastPicture(), copyView->layer().lastPicture()),
                tolerances[i]);
      MirrorVideoFrameYUV packed = f;
      packed.packLentPlanes();
      EXPECT_EQ(packed.width, copies[i].width);
      EXPECT_TRUE(packed.luma == copies[i].luma);
      EXPECT_TRUE(packed.chromaB == copies[i].chromaB);
      EXPECT_TRUE(packed.chromaR == copies[i].chromaR);
    });
  }
  EXPECT_EQ(compared, tolerances.size());
  EXPECT_EQ(lentPictures, compared);

  // The last picture outlives its decoder: the view still holds it.
  const platform::GLPicture shown = lentView->layer().lastPicture();
  lending.destroyDecoder();
  lentView->render(nullptr);
  EXPECT_TRUE(lentView->layer().lastPicture().rgba == shown.rgba);
}

// Blocks are reused, follow the size asked for, stop at the cap, and stay
// readable and writable while lent even when the view has gone.
TEST(MirrorLentPictures, MemoryLendsReusesAndOutlivesTheView) {
  auto view = ZVGLView::initWithFrame(ZVRect{0, 0, 64, 48});
  ASSERT_TRUE(view);
  auto memory = std::dynamic_pointer_cast<MirrorGLPictureMemory>(view->pictureMemory());
  ASSERT_TRUE(memory);

  std::vector<MirrorPictureMemory::Block> lent;
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto block = memory->lend(1000);
    ASSERT_TRUE(block);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->data) % MirrorPictureMemory::kAlignment, 0u);
    std::memset(block->data, i + 1, block->size);
    auto where = memory->find(block->data + 999);
    ASSERT_TRUE(where);
    ids.insert(where->block);
    lent.push_back(std::move(*block));
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(memory->find(lent[0].data + 1000 + MirrorPictureMemory::kAlignment * 4));

  // A block handed back is lent again rather than a new one made.
  const std::uint8_t* again = lent[1].data;
  lent.erase(lent.begin() + 1);
  EXPECT_FALSE(memory->find(again));
  auto reused = memory->lend(1000);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->data, again);
  EXPECT_EQ(memory->blockCount(), 3u);
  lent.push_back(std::move(*reused));

  // A new size: blocks of the old one go as soon as they are idle, and a
  // block made later has an id no block had before.
  auto bigger = memory->lend(5000);
  ASSERT_TRUE(bigger);
  ids.insert(memory->find(bigger->data)->block);
  EXPECT_EQ(ids.size(), 4u);
  lent.clear();
  EXPECT_EQ(memory->blockCount(), 1u);

  // The cap: past it the decoder is told to use its own memory.
  std::vector<MirrorPictureMemory::Block> all;
  for (std::size_t i = 1; i < MirrorGLPictureMemory::kMaxBlocks; ++i) {
    auto block = memory->lend(5000);
    ASSERT_TRUE(block) << i;
    all.push_back(std::move(*block));
  }
  EXPECT_FALSE(memory->lend(5000));
  all.clear();

  // The view goes; a block still lent stays usable, and the memory with it.
  std::weak_ptr<MirrorGLPictureMemory> weak = memory;
  memory.reset();
  view.reset();
  std::memset(bigger->data, 7, bigger->size);
  EXPECT_EQ(bigger->data[bigger->size - 1], 7);
  EXPECT_FALSE(weak.expired());
  bigger.reset();
  EXPECT_TRUE(weak.expired());
}

