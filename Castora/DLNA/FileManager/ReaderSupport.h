#pragma once

// What every reader of phone items shares: the library the items come from,
// the sharing checks, and URL helpers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::media {
class MediaLibrary;
}

class ReaderSupport {
 public:
  // The library the current context's readers use (AppContext): the one set
  // here, else MediaLibrary::shared().
  static void setLibrary(std::shared_ptr<platform::media::MediaLibrary> library);
  static std::shared_ptr<platform::media::MediaLibrary> library();

  // Membership of the context's shared set, by library URL. Until one is set
  // no item counts as shared.
  static void setSharedSet(std::function<bool(const std::string& libraryUrl)> isFileShare);

  // The sharing checks: a push URL always passes; any other needs the setting
  // "ShareStatus" on and the item in the shared set (unknown items are refused).
  static bool sharingAllows(const std::string& url, const std::string& libraryUrl);

  // The library URL behind a share or push URL when it has the given prefix
  // ("assets-library:" or "ipod-library:"), else empty.
  static std::string libraryURL(const std::string& url, const char* prefix);

  // The text after the last '.' of the URL's path, never its last character
  // as the dot; empty without one.
  static std::string pathExtension(const std::string& url);

  // New position of a seek within [0, size], or -1 when refused.
  static std::int64_t seekTarget(std::int64_t current, std::int64_t size, std::int64_t offset, int whence);

};
