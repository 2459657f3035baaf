#include <gtest/gtest.h>

#include <string>

#include "upnp/api/upnp_log.h"

namespace {
std::string Capture(int level, int rank) {
  int saved = gulUpnpLogLevel;
  gulUpnpLogLevel = level;
  testing::internal::CaptureStdout();
  UPNP_LOG(rank, "value %d", 7);
  gulUpnpLogLevel = saved;
  return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(EngineLog, LineFormatAndLevelFilter) {
  std::string line = Capture(3, DLNA_LOG_WARNING);
  EXPECT_EQ(line.rfind("\n[Dlna_Warning]: [NEBDLNA][", 0), 0u) << line;
  EXPECT_NE(line.find("][:"), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 7), "value 7");

  EXPECT_EQ(Capture(0, DLNA_LOG_ERROR).find("[Dlna_Error]: "), 1u);
  EXPECT_EQ(Capture(0, DLNA_LOG_WARNING), "");
  EXPECT_EQ(Capture(2, DLNA_LOG_TRACE), "");
  EXPECT_EQ(Capture(3, DLNA_LOG_TRACE).find("[Dlna_TRACE]: "), 1u);
}
