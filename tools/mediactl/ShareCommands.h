#pragma once

// mediactl's sharing and push of phone items: the readers behind the stack's
// file slots (with their open and close events), the shared set and its
// sender (with its batch events), and the commands `sharing`, `share`,
// `unshare` and `push`.

#include <string>
#include <vector>

namespace mediactl {

// Before the stack starts: the reader registry, the shared set's check, the
// events.
void InstallReaders();

// Runs the command when it is one of these; false otherwise.
bool RunShareCommand(const std::vector<std::string>& words);

}  // namespace mediactl
