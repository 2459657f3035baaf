/*
 * Keeps per-context reader state in one Readers object made on first use: an optional library
 * override and the shared-set test. It also supplies the sharing decision, the URL helpers and the
 * seek arithmetic that the readers use.
 */
#include "Castora/DLNA/FileManager/ReaderSupport.h"

#include <mutex>

#include "Castora/DLNA/Util/Util.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MediaLibrary.h"
#include "platform/runtime/AppContext.h"

namespace {
// What the readers of a context share.
struct Readers {
  std::mutex mutex;
  std::shared_ptr<platform::media::MediaLibrary> library;
  std::function<bool(const std::string&)> sharedSet;
};
std::shared_ptr<Readers> Current() {
  // One Readers object per application context, made on its first request.
  return platform::AppContext::current()->service<Readers>([] { return std::make_shared<Readers>(); });
}
}  // namespace

void ReaderSupport::setLibrary(std::shared_ptr<platform::media::MediaLibrary> library) {
  auto r = Current();
  std::lock_guard<std::mutex> lock(r->mutex);
  r->library = std::move(library);
}

std::shared_ptr<platform::media::MediaLibrary> ReaderSupport::library() {
  {
    auto r = Current();
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->library) return r->library;
  }
  // The fallback is taken after the lock has been released.
  return platform::media::MediaLibrary::shared();
}

void ReaderSupport::setSharedSet(std::function<bool(const std::string&)> isFileShare) {
  auto r = Current();
  std::lock_guard<std::mutex> lock(r->mutex);
  r->sharedSet = std::move(isFileShare);
}

bool ReaderSupport::sharingAllows(const std::string& url, const std::string& libraryUrl) {
  // Push URLs pass before either the setting or the shared set is read.
  if (Util::isPushUrl(url)) return true;
  if (!platform::UserDefaults::standard().boolForKey("ShareStatus")) return false;
  std::function<bool(const std::string&)> shared;
  {
    auto r = Current();
    std::lock_guard<std::mutex> lock(r->mutex);
    // The test is copied out and called after unlocking, so a test that itself calls setSharedSet
    // or library() does not lock the non-recursive mutex twice.
    shared = r->sharedSet;
  }
  return shared && shared(libraryUrl);
}

std::string ReaderSupport::libraryURL(const std::string& url, const char* prefix) {
  std::string decoded = Util::getURLFromShareURL(url);
  // rfind at position 0 works as a prefix test.
  return decoded.rfind(prefix, 0) == 0 ? decoded : std::string();
}

std::string ReaderSupport::pathExtension(const std::string& url) {
  // The path: after "scheme://host", up to the query.
  std::string path;
  std::size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    std::size_t slash = url.find('/', scheme + 3);
    // With no query or fragment, find_first_of gives npos, and substr clips the path at the end of
    // the URL.
    if (slash != std::string::npos) path = url.substr(slash, url.find_first_of("?#", slash) - slash);
  }
  if (path.size() < 2) return {};
  // The search starts at the next-to-last character, so "/a.jpg" gives "jpg" and "/a." gives an
  // empty string.
  for (std::size_t i = path.size() - 1; i-- > 0;) {
    if (path[i] == '.') return path.substr(i + 1);
  }
  return {};
}

std::int64_t ReaderSupport::seekTarget(std::int64_t current, std::int64_t size, std::int64_t offset, int whence) {
  std::int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = current; break;
    case 2: base = size; break;
    default: return -1;
  }
  // Sums that would overflow are refused before they are added.
  if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
  std::int64_t p = base + offset;
  // With size 1000 and whence 2, an offset of -200 gives 800; an offset of 1 gives 1001, which is
  // past the end, so the result is -1.
  return p < 0 || p > size ? -1 : p;
}
