/*
 * Tests the engine's log macro UPNP_LOG and its UpnpLogWarning and UpnpLogError wrappers. Each
 * line is expected to start with a newline, then a level tag, the "[NEBDLNA][" prefix and a
 * bracketed part before the formatted text. Lines ranked above the global gulUpnpLogLevel are
 * dropped, and each kept line reaches stdout in a single write. Both tests change the global level
 * only for a moment and put it back before checking, so other tests see the old value.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "upnp/api/upnp_log.h"

namespace {
// Logs "value 7" at the given rank under the given level. The old level is restored before the
// captured text is returned, so no expectation can run while the level is still changed.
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
  // rfind with position 0 only matches at the start, so this is a prefix test; the leading newline
  // is part of the expected prefix.
  EXPECT_EQ(line.rfind("\n[Dlna_Warning]: [NEBDLNA][", 0), 0u) << line;
  EXPECT_NE(line.find("][:"), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 8), "value 7\n");

  // find returns 1 rather than 0 because every line starts with a newline. Level 0 keeps errors
  // but drops warnings, and trace needs level 3: at 2 it is dropped.
  EXPECT_EQ(Capture(0, DLNA_LOG_ERROR).find("[Dlna_Error]: "), 1u);
  EXPECT_EQ(Capture(0, DLNA_LOG_WARNING), "");
  EXPECT_EQ(Capture(2, DLNA_LOG_TRACE), "");
  EXPECT_EQ(Capture(3, DLNA_LOG_TRACE).find("[Dlna_TRACE]: "), 1u);
}

// Each line reaches the output in one write and ends its own line, so it
// cannot mix with another writer sharing the pipe (dlnactl ... 2>&1). A
// packet socket keeps write boundaries: one receive is one write.
TEST(EngineLog, EachLineIsOneWholeWrite) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  // Flushed before the redirect so earlier buffered stdout text is not counted as one of this
  // test's writes.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_EQ(dup2(sv[0], STDOUT_FILENO), STDOUT_FILENO);
  int savedLevel = gulUpnpLogLevel;
  gulUpnpLogLevel = 3;
  const std::string longText(900, 'x');
  UpnpLogWarning("value %d", 7);
  UpnpLogError("%s", longText.c_str());
  gulUpnpLogLevel = savedLevel;
  // Flushed while the socket is still stdout, so anything left in the stdio buffer lands in the
  // pair before it is checked.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(sv[0]);

  std::vector<std::string> writes;
  char buf[4096];
  // MSG_DONTWAIT stops the drain loop once the queue is empty instead of blocking; each recv
  // returns exactly one write.
  ssize_t n;
  while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) writes.emplace_back(buf, n);
  close(sv[1]);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].rfind("\n[Dlna_Warning]: [NEBDLNA][", 0), 0u) << writes[0];
  EXPECT_EQ(writes[0].substr(writes[0].size() - 8), "value 7\n");
  EXPECT_EQ(writes[1].rfind("\n[Dlna_Error]: [NEBDLNA][", 0), 0u) << writes[1];
  // 902 bytes are the closing bracket, the 900 'x' and the newline, so the long text arrived whole
  // in the same write as its header.
  EXPECT_EQ(writes[1].substr(writes[1].size() - 902), "]" + longText + "\n");
}
