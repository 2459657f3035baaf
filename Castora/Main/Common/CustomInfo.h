#pragma once

// The bundle's "CustomInfo" property list: menu rows, the default screen, the
// settings rows and the share targets. Each reader reads the file afresh. A
// file that is missing, unreadable or not a dictionary is reported once per
// read and the built-in configuration is used instead; a key of the wrong type
// reads as absent, as a missing key does.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class CustomInfo {
 public:
  // The whole dictionary (the built-in one when the file is unusable).
  static platform::Dictionary read();
  static platform::Dictionary builtIn();
  static std::filesystem::path path();

  static bool boolValue(const std::string& key);                      // absent: NO
  static std::optional<std::string> stringValue(const std::string& key);
  static platform::Array arrayValue(const std::string& key);          // absent: empty
};
