#include <gtest/gtest.h>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "Castora/DLNA/FileManager/MediaReaderManager.h"
#include "readers_support.h"

using namespace readertest;

namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// The bridge's file callbacks reach the registry once it is initialised, and
// streams dropped half-way free their readers.
TEST(ReaderBridge, FileCallbacksReachTheRegistryAndReadersAreFreed) {
  auto manager = MediaReaderManager::initialization();
  EXPECT_EQ(MediaReaderManager::initialization(), manager);  // once per process
  std::string song = PushURL(F().songUrl);
  std::string photo = PushURL(F().smallUrl);
  EXPECT_EQ(DLNACallBackCommon::getDlnaIosFileSize(song), 3 * 44100 + 44);
  EXPECT_EQ(*DLNACallBackCommon::getDlnaIosFileExtension(song), "wav");
  EXPECT_EQ(*DLNACallBackCommon::getCompressedImagePath(photo), "CompressImage:" + photo);

  size_t before = OpenDescriptors();
  char buf[4096];
  for (int i = 0; i < 500; ++i) {
    void* h = DLNACallBackCommon::DlnaIosFileOpen(i % 2 ? song : photo);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DLNACallBackCommon::DlnaIosFileSeek(h, 100 + i, 0), 0);
    ASSERT_GT(DLNACallBackCommon::DlnaIosFileRead(h, buf, sizeof buf), 0);
    DLNACallBackCommon::DlnaIosFileClose(h);  // the renderer went away mid-stream
  }
  EXPECT_EQ(manager->openReaderCount(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
