// A device that is neither renderer nor media server is described once and
// never admitted, however often it announces itself.

#include <gtest/gtest.h>

#include "dmc_test_support.h"

using namespace dmctest;

TEST(GatewayTest, NotAdmittedAndDescribedOnce) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  std::string dir = TempDir("gateway");
  Stack stack;
  ASSERT_EQ(stack.Start(), 0);
  Peer gateway;
  ASSERT_TRUE(gateway.Start({"/usr/bin/python3", Peers("fake_gateway.py"), "48401",
                             dir + "/count", "8", "150"},
                            {}, dir + "/gateway.log"));
  ASSERT_TRUE(WaitFileHas(dir + "/gateway.log", "done", 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ReadFile(dir + "/count"), "1");
  for (const auto& e : Recorder::Get().All()) EXPECT_NE(e.slot, 0) << e.text;
  gateway.Stop();
  enginetest::Shell("rm -rf '" + dir + "'");
}
