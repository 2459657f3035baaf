#pragma once

// Set-top-box content from the command line: "stb-sample" adds a small fixed
// set (a channel group with one channel, an EPG container with one programme,
// a download and a recording) through the database's insert rules, as a box
// host would.

#include <string>

namespace dlnactl {

// False when cmd is not an stb command; else *rc holds the result and *extra
// the JSON fields (the new object ids).
bool StbCommand(const std::string& cmd, const std::string& rest, int* rc, std::string* extra);

}  // namespace dlnactl
