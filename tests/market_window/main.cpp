// The market's window test moves into a phone network namespace of its own
// (joined to the stand-in box's by a veth pair) before anything starts a
// thread, and keeps HOME and the XDG folders in a temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/remote_screens/link/BoxNet.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  char tmpl[] = "/tmp/market-window.XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 2;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("XDG_DATA_HOME", home, 1);
  setenv("XDG_CACHE_HOME", home, 1);
  std::string why;
  if (!boxnet::enterPhoneNamespace(&why)) {
    std::fprintf(stderr, "no namespaces for the market window test: %s\n", why.c_str());
    return 2;
  }
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
