#pragma once

// Property-list files (XML or binary) read and written through libplist.
// Writes go to a temporary file in the same folder, opened without following
// links with mode 0600, and are renamed into place, so a crash never leaves a
// half-written list behind.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

enum class PlistFormat { Xml, Binary };

std::optional<Value> parsePropertyList(const std::string& bytes);  // XML or binary
std::string serializePropertyList(const Value& v, PlistFormat format = PlistFormat::Xml);

std::optional<Value> readPropertyListFile(const std::filesystem::path& path);
bool writePropertyListFile(const std::filesystem::path& path, const Value& v,
                           PlistFormat format = PlistFormat::Xml);

// Reads a whole regular file without following a link at its last component.
std::optional<std::string> readFileNoFollow(const std::filesystem::path& path,
                                            std::size_t maxBytes = 64u << 20);
// Writes a private file (mode 0600) atomically by rename.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes);

}  // namespace platform
