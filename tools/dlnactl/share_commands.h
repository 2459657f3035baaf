#pragma once

// Folder sharing from the command line: share DIR, unshare DIR and the
// --share DIR start option, through the shared-file update API.

#include <string>

namespace dlnactl {

// Adds (or removes) the whole folder; the stack's result code. The path is
// made absolute first, since the media server mirrors absolute paths.
int ShareFolder(const std::string& dir);
int UnshareFolder(const std::string& dir);

// "share 0"/"share 1" switch sharing; "share DIR" and "unshare DIR" change the
// shared folders. False when cmd is neither; else *rc holds the result.
bool ShareCommand(const std::string& cmd, const std::string& rest, int* rc);

}  // namespace dlnactl
