#pragma once

// The main of a test program whose tests talk to the stand-in box: it moves
// into a phone network namespace of its own (joined to the box's by a veth
// pair) before anything starts a thread, and keeps HOME and the XDG folders
// in a temporary folder removed at the end, with no session bus. Listing the
// tests needs neither.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/remote_screens/link/BoxNet.h"

namespace boxnet {

inline int runInPhoneNamespace(int argc, char** argv, const char* name) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = ::testing::GTEST_FLAG(list_tests);
  for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (listing) return RUN_ALL_TESTS();
  std::string tmpl = "/tmp/" + std::string(name) + ".XXXXXX";
  const char* home = mkdtemp(tmpl.data());
  if (!home) return 2;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("XDG_DATA_HOME", home, 1);
  setenv("XDG_CACHE_HOME", home, 1);
  setenv("XDG_STATE_HOME", home, 1);
  // A session bus that is not there: without an address the bus library
  // forks a launcher for one (and a forked child of a sanitizer build can
  // hang in its allocator), and castora's player object would reach a real
  // desktop's bus. Tests that want a bus start their own.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + std::string(home) + "/no-session-bus").c_str(), 1);
  std::string why;
  if (!enterPhoneNamespace(&why)) {
    std::fprintf(stderr, "no namespaces for the %s tests: %s\n", name, why.c_str());
    return 2;
  }
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}

}  // namespace boxnet
