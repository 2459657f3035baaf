#pragma once

// User defaults: a dictionary of settings kept in an XML property list
// ("castora.plist" under the home's Library/Preferences). Every change is
// written through at once, so settings survive a crash or restart. Callable
// from any thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

class UserDefaults {
 public:
  // The process's defaults, a lasting object of the application context: a
  // test holds fresh ones with AppContext::Hold<UserDefaults>.
  static UserDefaults& standard();
  // Defaults backed by the file under the current AppPaths home.
  UserDefaults();
  // Defaults backed by a given file.
  explicit UserDefaults(std::filesystem::path file);

  // nullopt when the key is absent: callers that must tell absent from NO use these.
  std::optional<Value> object(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  bool hasKey(const std::string& key) const { return object(key).has_value(); }

  // Absent keys read as false / 0 / 0.0.
  bool boolForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;

  void set(const std::string& key, Value v);
  void setBool(const std::string& key, bool b) { set(key, Value(b)); }
  void setInteger(const std::string& key, std::int64_t i) { set(key, Value(i)); }
  void setString(const std::string& key, std::string s) { set(key, Value(std::move(s))); }
  void remove(const std::string& key);

  // Re-reads the file (another process or test wrote it).
  void reload();
  const std::filesystem::path& file() const { return file_; }

 private:
  void loadLocked();
  bool saveLocked() const;

  std::filesystem::path file_;
  mutable std::mutex m_;
  Dictionary values_;
  bool loaded_ = false;
};

}  // namespace platform
