#pragma once

// Files of the application's private folders: opened without following a link
// at the last component, created with mode 0600, and refused unless they are
// regular files.

#include <unistd.h>

#include <filesystem>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// open(2) flags such as O_WRONLY|O_APPEND|O_CREAT; O_NOFOLLOW and O_CLOEXEC are
// added. Answers an invalid fd when the path is a link or not a regular file.
UniqueFd openPrivateFile(const std::filesystem::path& path, int flags);

// Makes the folder (and its parents) when missing with mode 0700 and checks
// that it is a real folder of ours; tightens its mode to 0700.
bool makePrivateDirectory(const std::filesystem::path& path);

}  // namespace platform
