#include "platform/foundation/AppPaths.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/PrivateFile.h"

namespace platform {

namespace {
std::mutex gMutex;
std::filesystem::path gHome;
std::filesystem::path gBundle;

std::filesystem::path defaultHome() {
  if (const char* h = std::getenv("CASTORA_HOME"); h && *h) return h;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::filesystem::path(x) / "castora";
  if (const char* h = std::getenv("HOME"); h && *h) {
    return std::filesystem::path(h) / ".local" / "share" / "castora";
  }
  return std::filesystem::temp_directory_path() / "castora";
}

std::filesystem::path sub(const char* a, const char* b = nullptr) {
  std::filesystem::path p = AppPaths::home() / a;
  if (b) p /= b;
  makePrivateDirectory(p);
  return p;
}
}  // namespace

void AppPaths::setHome(const std::filesystem::path& home) {
  std::lock_guard<std::mutex> g(gMutex);
  gHome = home;
}

std::filesystem::path AppPaths::home() {
  std::filesystem::path h;
  {
    std::lock_guard<std::mutex> g(gMutex);
    if (gHome.empty()) gHome = defaultHome();
    h = gHome;
  }
  makePrivateDirectory(h);
  return h;
}

std::filesystem::path AppPaths::documents() { return sub("Documents"); }
std::filesystem::path AppPaths::tmp() { return sub("tmp") / ""; }
std::filesystem::path AppPaths::preferences() { return sub("Library", "Preferences"); }

void AppPaths::setBundle(const std::filesystem::path& bundle) {
  std::lock_guard<std::mutex> g(gMutex);
  gBundle = bundle;
}

std::filesystem::path AppPaths::bundle() {
  std::lock_guard<std::mutex> g(gMutex);
  return gBundle;
}

}  // namespace platform
