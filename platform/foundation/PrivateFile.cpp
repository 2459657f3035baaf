/*
 * Opens private files and makes private folders, and answers failure unless the file is regular,
 * or the folder belongs to the effective user.
 */
#include "platform/foundation/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

UniqueFd openPrivateFile(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fd;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

bool makePrivateDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path() && path.parent_path() != path &&
      !std::filesystem::exists(path.parent_path(), ec)) {
    // Parents are made first, by recursion, and each one must pass the same checks. So a parent
    // owned by another user fails the whole call.
    if (!makePrivateDirectory(path.parent_path())) return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace platform
