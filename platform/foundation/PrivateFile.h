#pragma once

// Files of the application's private folders: opened without following a link
// at the last component, created with mode 0600, and refused unless they are
// regular files.

#include <filesystem>

#include "platform/foundation/UniqueFd.h"

namespace platform {

// open(2) flags such as O_WRONLY|O_APPEND|O_CREAT; O_NOFOLLOW and O_CLOEXEC are
// added. Answers an invalid fd when the path is a link or not a regular file.
UniqueFd openPrivateFile(const std::filesystem::path& path, int flags);

// Makes the folder (and its parents) when missing with mode 0700 and checks
// that it is a real folder of ours; tightens its mode to 0700.
bool makePrivateDirectory(const std::filesystem::path& path);

}  // namespace platform
