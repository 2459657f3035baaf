#pragma once

// The localized-strings table: user-visible texts looked up by key. A key
// without a text reads as itself. Tables are ".strings" files
// ("key" = "text"; lines, with // and /* */ comments) or set directly.

#include <filesystem>
#include <initializer_list>
#include <string>

namespace platform {

class LocalizedStrings {
 public:
  static std::string lookup(const std::string& key);
  // Adds the entries of a ".strings" file; answers false when it cannot be read
  // or parsed (entries before the fault are kept).
  static bool loadFile(const std::filesystem::path& file);
  static bool loadText(const std::string& text);
  static void set(const std::string& key, const std::string& text);
  static void clear();
};

// Shorthand for LocalizedStrings::lookup.
inline std::string localized(const std::string& key) { return LocalizedStrings::lookup(key); }

// The texts of the keys, each looked up alone, joined with the language's
// comma ("TEXT_COMMA"; a plain "," while the table has none): an error and its
// hint read as one sentence ("Pause failed on the TV, check the network").
std::string localizedJoined(std::initializer_list<std::string> keys);

}  // namespace platform
