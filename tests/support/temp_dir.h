#pragma once

// A folder of the test's own under the temporary directory, made fresh
// (mkdtemp) and removed with all it holds when the object goes: at the end of
// the test's scope, also when an assertion ends the test early.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  // `prefix` names what made the folder ("castora-mirror-screen"); a random
  // suffix keeps folders of tests running side by side apart.
  explicit TempDir(const std::string& prefix = "castora-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() { remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& sub) const { return path_ / sub; }
  std::string string() const { return path_.string(); }

  // Removes the folder now (the destructor then has nothing left to do).
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
