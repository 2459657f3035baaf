#pragma once

// Every test program gets its own private application home, set before the
// logger first works out its file path.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/AppPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"

namespace testhome {
inline std::filesystem::path& dir() {
  static std::filesystem::path d;
  return d;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Inside the process's own home (test_main), which goes with the process
    // even when this tear-down never runs.
    const char* home = std::getenv("HOME");
    std::string tmpl = std::string(home && *home ? home : "/tmp") + "/castora-app-XXXXXX";
    dir() = mkdtemp(tmpl.data());
    platform::AppPaths::setHome(dir() / "home");
    defaults_.emplace();
  }
  void TearDown() override {
    defaults_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir(), ec);
  }

 private:
  std::optional<platform::AppContext::Hold<platform::UserDefaults>> defaults_;  // over the program's home
};
}  // namespace testhome
