#pragma once

// Pushing host files to a renderer from the command line: push ID PATH and
// pushnext ID PATH (the path is the rest of the line).

#include <string>

namespace dlnactl {

// Runs push or pushnext and writes its answer line (with the pushed-file URL
// when one was made); false when cmd is neither.
bool RunPushCommand(const std::string& cmd, const std::string& args, std::string* reply);

}  // namespace dlnactl
