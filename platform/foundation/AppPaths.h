#pragma once

// The application's private home and its standard folders. Every folder is
// made on first use with mode 0700. The home is, in order: what setHome() set,
// $CASTORA_HOME, $XDG_DATA_HOME/castora, $HOME/.local/share/castora.

#include <filesystem>

namespace platform {

class AppPaths {
 public:
  static void setHome(const std::filesystem::path& home);
  static std::filesystem::path home();
  static std::filesystem::path documents();    // home/Documents
  static std::filesystem::path tmp();          // home/tmp (with a trailing separator)
  static std::filesystem::path preferences();  // home/Library/Preferences
  // Read-only resources (localized strings, bundled property lists).
  static void setBundle(const std::filesystem::path& bundle);
  static std::filesystem::path bundle();
};

}  // namespace platform
