#pragma once

// What mediactl holds between its commands: the output line writer, the
// registry's listeners that print device events, the library watch, and the
// commands themselves. No logic beyond parsing and printing: every answer is
// the application services'.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mediactl {

// One JSON object per line on standard output, whole lines only, from any
// thread; invalid UTF-8 in texts is written as U+FFFD.
void Emit(const nlohmann::json& line);
// JSON keeps the real standard output; everything else printed there (the
// stack's log) goes to standard error from then on.
bool KeepStandardOutputForJson();

// Registers the registry with the bridge and prints its device events; prints
// library changes.
void InstallListeners();

// Runs one command line; false when it was quit.
bool RunCommand(const std::string& line);

}  // namespace mediactl
