#include <gtest/gtest.h>
#include <malloc.h>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "Castora/DLNA/FileManager/MediaReaderManager.h"
#include "readers_support.h"
#include "../support/sanitizers.h"

using namespace readertest;

namespace {

#ifdef CASTORA_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes of live heap allocations.
size_t LiveHeap() {
#ifdef CASTORA_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// The bridge's file callbacks reach the registry once it is initialised, and
// streams dropped half-way free their readers.
TEST(ReaderBridge, FileCallbacksReachTheRegistryAndReadersAreFreed) {
  auto manager = MediaReaderManager::initialization();
  EXPECT_EQ(MediaReaderManager::initialization(), manager);  // once per context
  std::string song = PushURL(F().songUrl);
  std::string photo = PushURL(F().smallUrl);
  EXPECT_EQ(DLNACallBackCommon::getDlnaIosFileSize(song), 3 * 44100 + 44);
  EXPECT_EQ(*DLNACallBackCommon::getDlnaIosFileExtension(song), "wav");
  EXPECT_EQ(*DLNACallBackCommon::getCompressedImagePath(photo), "CompressImage:" + photo);

  char buf[4096];
  auto streams = [&](int count) {
    for (int i = 0; i < count; ++i) {
      void* h = DLNACallBackCommon::DlnaIosFileOpen(i % 2 ? song : photo);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(DLNACallBackCommon::DlnaIosFileSeek(h, 100 + i, 0), 0);
      ASSERT_GT(DLNACallBackCommon::DlnaIosFileRead(h, buf, sizeof buf), 0);
      DLNACallBackCommon::DlnaIosFileClose(h);  // the renderer went away mid-stream
    }
  };
  streams(20);  // caches and the decoder libraries' own tables settle
  size_t before = OpenDescriptors();
  size_t heap = LiveHeap();
  streams(500);
  EXPECT_EQ(manager->openReaderCount(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
  // A reader (decoder state, buffers) is tens of kilobytes: 500 kept ones
  // would be megabytes.
  EXPECT_LT(LiveHeap(), heap + 256 * 1024) << "live heap " << heap << " -> " << LiveHeap();
}

}  // namespace
