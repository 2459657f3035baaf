/*
 * Resolves and creates the application's home and its subfolders, and stores the bundle path. One
 * process-wide Paths record, guarded by its mutex, holds both. home() picks the default on first
 * use, and every folder accessor goes through home(), so the home exists before its child. The
 * bundle is only stored and returned, never defaulted or created.
 */
#include "platform/foundation/AppPaths.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/PrivateFile.h"

namespace platform {

namespace {
// Never destroyed: writers on pool threads may still ask for paths while the
// process exits.
struct Paths {
  std::mutex mutex;
  std::filesystem::path home;
  std::filesystem::path bundle;
};
Paths& paths() {
  static auto* p = new Paths;
  return *p;
}

std::filesystem::path defaultHome() {
  // Each variable counts only when set and non-empty; with none of them, the home becomes the
  // system temp directory plus "castora".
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
  std::lock_guard<std::mutex> g(paths().mutex);
  paths().home = home;
}

std::filesystem::path AppPaths::home() {
  std::filesystem::path h;
  {
    std::lock_guard<std::mutex> g(paths().mutex);
    // The default is chosen once and kept, so later environment changes have no effect unless
    // setHome() is called.
    if (paths().home.empty()) paths().home = defaultHome();
    h = paths().home;
  }
  makePrivateDirectory(h);
  return h;
}

std::filesystem::path AppPaths::documents() { return sub("Documents"); }
// Appending an empty component adds the trailing separator, so "/h/tmp" becomes "/h/tmp/".
std::filesystem::path AppPaths::tmp() { return sub("tmp") / ""; }
std::filesystem::path AppPaths::preferences() { return sub("Library", "Preferences"); }

void AppPaths::setBundle(const std::filesystem::path& bundle) {
  std::lock_guard<std::mutex> g(paths().mutex);
  paths().bundle = bundle;
}

std::filesystem::path AppPaths::bundle() {
  std::lock_guard<std::mutex> g(paths().mutex);
  return paths().bundle;
}

}  // namespace platform
