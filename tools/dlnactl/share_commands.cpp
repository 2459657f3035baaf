/*
 * Turns share and unshare into shared-file updates of the media server. Each folder becomes a
 * single record whose path is resolved with realpath when possible, and the stack's result code is
 * returned. "share 0" and "share 1" switch sharing off and on instead.
 */
#include "share_commands.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_share.h"

namespace dlnactl {
namespace {
int Update(const std::string& dir, uint32_t flag) {
  char resolved[PATH_MAX];
  std::string path = dir;
  // When realpath fails, for example because the folder does not exist, the path is passed on
  // unchanged.
  if (realpath(dir.c_str(), resolved) != nullptr) path = resolved;
  std::vector<char> text(path.begin(), path.end());
  text.push_back('\0');
  // The vector keeps a NUL-terminated copy of the path alive until the update call returns.
  DlnaDmsShareDir record{flag, 1, text.data(), static_cast<uint32_t>(path.size()), nullptr, 0};
  return DlnaApiDmsUpdateSharedFiles(&record, 1);
}
}  // namespace

int ShareFolder(const std::string& dir) { return Update(dir, 1); }
int UnshareFolder(const std::string& dir) { return Update(dir, 0); }

bool ShareCommand(const std::string& cmd, const std::string& rest, int* rc) {
  if (cmd == "share") {
    *rc = rest == "0" || rest == "1" ? DlnaApiDmsEnableShare(rest == "1") : ShareFolder(rest);
    return true;
  }
  if (cmd == "unshare") {
    *rc = UnshareFolder(rest);
    return true;
  }
  return false;
}

}  // namespace dlnactl
