/*
 * Keeps one settings dictionary in memory, filled lazily from the property-list file and written
 * back whole after every set or remove. The reads and writes take m_ first, and loadLocked and
 * saveLocked run only under it.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/AppContext.h"

namespace platform {

UserDefaults& UserDefaults::standard() {
  return AppContext::lasting<UserDefaults>([] { return new UserDefaults(); });
}

UserDefaults::UserDefaults() : UserDefaults(AppPaths::preferences() / "castora.plist") {}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

void UserDefaults::loadLocked() {
  if (loaded_) return;
  // loaded_ is set before reading, so a missing, unreadable or non-dictionary file leaves empty
  // defaults instead of being retried on each access.
  loaded_ = true;
  values_.clear();
  if (auto v = readPropertyListFile(file_)) {
    if (auto* d = v->asDictionary()) values_ = std::move(*d);
  }
}

bool UserDefaults::saveLocked() const { return writePropertyListFile(file_, Value(values_)); }

std::optional<Value> UserDefaults::object(const std::string& key) const {
  std::lock_guard<std::mutex> g(m_);
  // Loading fills the cache, so this const reader casts away const; the lock taken above keeps
  // that from racing other calls.
  const_cast<UserDefaults*>(this)->loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto v = object(key);
  if (!v || !v->asString()) return std::nullopt;
  return *v->asString();
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = object(key);
  return v && v->asBool().value_or(false);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto v = object(key);
  return v ? v->asInteger().value_or(0) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto v = object(key);
  return v ? v->asReal().value_or(0.0) : 0.0;
}

void UserDefaults::set(const std::string& key, Value v) {
  std::lock_guard<std::mutex> g(m_);
  loadLocked();
  if (v.isNull()) {
    values_.erase(key);
  } else {
    values_[key] = std::move(v);
  }
  // The write's result is not passed on, so the in-memory change stands either way.
  saveLocked();
}

void UserDefaults::remove(const std::string& key) { set(key, Value()); }

void UserDefaults::reload() {
  std::lock_guard<std::mutex> g(m_);
  loaded_ = false;
  loadLocked();
}

}  // namespace platform
